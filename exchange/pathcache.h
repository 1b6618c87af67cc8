#pragma once
// Process-wide caches of device paths by tech number (USB HID and Bluetooth LE), so that a
// device found once is not searched for again. Every lookup and store-back is done under one
// lock, which is not held while a transport talks to the device.

#include "exchangeinterface.h"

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

// Loads the cached USB path and checksum flag of the record's tech number into the record
// (an empty path when none), runs aExchange, and stores whatever the transport left there back,
// whether the exchange succeeded or not.
bool RunWithUSBCache(TExchangeInterface& aExchangeInterface, const std::function<bool()>& aExchange);
// The same with the Bluetooth LE path.
bool RunWithBLECache(TExchangeInterface& aExchangeInterface, const std::function<bool()>& aExchange);
