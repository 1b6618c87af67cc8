#pragma once
// Process-wide caches of device paths by tech number (USB HID and Bluetooth LE), so that a
// device found once is not searched for again. Every lookup and store-back is done under one
// lock, which is not held while a transport talks to the device.

#include "exchangestatus.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

struct TUSBData {
    QString Path;
    bool CheckSum = false;
    bool operator==(const TUSBData&) const = default;
};

std::optional<TUSBData> LookupUSBData(const QByteArray& aTechNumber);
void StoreUSBData(const QByteArray& aTechNumber, const TUSBData& aData);
std::optional<QString> LookupBLEPath(const QByteArray& aTechNumber);
void StoreBLEPath(const QByteArray& aTechNumber, const QString& aPath);
void ClearPathCaches();

// Runs aExchange over the cached USB path and checksum flag of aTechNumber (an empty path when
// none) and stores whatever the transport left there back, whether the exchange succeeded or not.
// The learned path lives here only: no caller's record is written, whatever thread runs this.
TExchangeResult RunWithUSBCache(const QByteArray& aTechNumber,
                                const std::function<TExchangeResult(TUSBData& aData)>& aExchange);
// The same with the Bluetooth LE path.
TExchangeResult RunWithBLECache(const QByteArray& aTechNumber,
                                const std::function<TExchangeResult(QString& aPath)>& aExchange);
