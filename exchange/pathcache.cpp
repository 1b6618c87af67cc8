#include "pathcache.h"

#include <QHash>

#include <mutex>

namespace {

struct Caches {
    std::mutex Mutex;
    QHash<QByteArray, TUSBData> USB;
    QHash<QByteArray, QString> BLE;
};

// Created on first use, freed at shutdown.
Caches& TheCaches()
{
    static Caches caches;
    return caches;
}

} // namespace

std::optional<TUSBData> LookupUSBData(const QByteArray& aTechNumber)
{
    Caches& c = TheCaches();
    std::lock_guard<std::mutex> lock(c.Mutex);
    const auto it = c.USB.constFind(aTechNumber);
    if (it == c.USB.constEnd())
        return std::nullopt;
    return *it;
}

void StoreUSBData(const QByteArray& aTechNumber, const TUSBData& aData)
{
    Caches& c = TheCaches();
    std::lock_guard<std::mutex> lock(c.Mutex);
    c.USB.insert(aTechNumber, aData);
}

std::optional<QString> LookupBLEPath(const QByteArray& aTechNumber)
{
    Caches& c = TheCaches();
    std::lock_guard<std::mutex> lock(c.Mutex);
    const auto it = c.BLE.constFind(aTechNumber);
    if (it == c.BLE.constEnd())
        return std::nullopt;
    return *it;
}

void StoreBLEPath(const QByteArray& aTechNumber, const QString& aPath)
{
    Caches& c = TheCaches();
    std::lock_guard<std::mutex> lock(c.Mutex);
    c.BLE.insert(aTechNumber, aPath);
}

void ClearPathCaches()
{
    Caches& c = TheCaches();
    std::lock_guard<std::mutex> lock(c.Mutex);
    c.USB.clear();
    c.BLE.clear();
}

bool RunWithUSBCache(TExchangeInterface& aExchangeInterface, const std::function<bool()>& aExchange)
{
    const QByteArray tech = aExchangeInterface.eiTechNumber();
    const TUSBData cached = LookupUSBData(tech).value_or(TUSBData{});
    aExchangeInterface.eiUSBPath = cached.Path;
    aExchangeInterface.eiDeviceHasCheckSum = cached.CheckSum;
    const bool ok = aExchange();
    StoreUSBData(tech, {aExchangeInterface.eiUSBPath, aExchangeInterface.eiDeviceHasCheckSum});
    return ok;
}

bool RunWithBLECache(TExchangeInterface& aExchangeInterface, const std::function<bool()>& aExchange)
{
    const QByteArray tech = aExchangeInterface.eiTechNumber();
    aExchangeInterface.eiBLEPath = LookupBLEPath(tech).value_or(QString());
    const bool ok = aExchange();
    StoreBLEPath(tech, aExchangeInterface.eiBLEPath);
    return ok;
}
