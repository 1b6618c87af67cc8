/*
 * Keeps two process-wide maps from tech number to the last known USB HID data and Bluetooth LE
 * path, both guarded by one shared mutex. Lookups copy a value out and stores replace it under
 * that mutex. The Run helpers look up, run the exchange with the mutex released, then store back
 * what the exchange left. Two threads on the same tech number may therefore both search, and the
 * later store wins.
 */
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
    // A function-local static is built on first call in a thread-safe way, so the mutex exists
    // before any lookup.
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
    // Returns a copy, so the caller never touches the map once the mutex is released.
    return *it;
}

void StoreUSBData(const QByteArray& aTechNumber, const TUSBData& aData)
{
    Caches& c = TheCaches();
    std::lock_guard<std::mutex> lock(c.Mutex);
    // insert replaces any earlier entry for the same tech number.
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

TExchangeResult RunWithUSBCache(const QByteArray& aTechNumber,
                                const std::function<TExchangeResult(TUSBData& aData)>& aExchange)
{
    TUSBData data = LookupUSBData(aTechNumber).value_or(TUSBData{});
    const TExchangeResult result = aExchange(data);
    // Stored even when the exchange failed, so a path the transport changed or cleared is what the
    // next run starts from.
    StoreUSBData(aTechNumber, data);
    return result;
}

TExchangeResult RunWithBLECache(const QByteArray& aTechNumber,
                                const std::function<TExchangeResult(QString& aPath)>& aExchange)
{
    QString path = LookupBLEPath(aTechNumber).value_or(QString());
    const TExchangeResult result = aExchange(path);
    StoreBLEPath(aTechNumber, path);
    return result;
}
