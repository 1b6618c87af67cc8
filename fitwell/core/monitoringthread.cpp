#include "monitoringthread.h"

#include "operation.h"
#include "singles.h"

#include <QScopeGuard>
#include <QtEndian>

#include <chrono>
#include <cstring>
#include <exception>
#include <limits>

TMonitoringThread::TMonitoringThread(const TQScheme& aScheme, const TExchangeInterface& aExchangeInterface,
                                     TBeforeUpdateEvent aBeforeUpdateEvent, TAfterUpdateEvent aAfterUpdateEvent)
    : FPQScheme(new TQScheme(aScheme)), FExchangeInterface(aExchangeInterface),
      FBeforeUpdate(std::move(aBeforeUpdateEvent)), FAfterUpdate(std::move(aAfterUpdateEvent)),
      FCancel(std::make_shared<TExchangeCancel>())
{
    setObjectName(QStringLiteral("MonitoringThread"));
}

TMonitoringThread::~TMonitoringThread()
{
    TerminatedSet();
    wait();
    delete FPQScheme;
    // Calls queued by this thread and not yet run die with this object (their context).
}

void TMonitoringThread::TerminatedSet()
{
    requestInterruption();
    FCancel->Cancel();
    {
        std::lock_guard<std::mutex> lock(FEventMutex);
        FTerminatedSignalled = true;
    }
    FTerminatedEvent.notify_all();
}

float TMonitoringThread::ReadSingle(const QByteArray& aMemory, int32_t aAddr)
{
    unsigned char data[4] = {};
    const char mem = aMemory.isEmpty() ? 'E' : aMemory.at(0);
    // Every item is tried, whatever its address; a failed read stays NaN.
    if (!FOperation->Read(mem, uint32_t(aAddr), data, 4, FPQScheme->FCOMChunk))
        return std::numeric_limits<float>::quiet_NaN();
    return SingleAt(data);
}

void TMonitoringThread::Cycle()
{
    // One cycle is one operation: the link is opened and locked once for all its readings, and
    // free for others between cycles.
    TExchangeOperation operation(FExchangeInterface);
    FOperation = &operation;
    const auto done = qScopeGuard([this] { FOperation = nullptr; });
    if (FBeforeUpdate)
        QMetaObject::invokeMethod(this, FBeforeUpdate, Qt::QueuedConnection);
    const size_t n = FPQScheme->FMonitoringParameters.size();
    std::vector<float> values(1 + n, std::numeric_limits<float>::quiet_NaN());
    values[0] = ReadSingle(FPQScheme->FXMemory, FPQScheme->FXAddr);
    for (size_t i = 0; i < n; ++i) {
        if (Terminated())
            return;
        const TMonitoringParameter& p = FPQScheme->FMonitoringParameters[i];
        values[i + 1] = ReadSingle(p.FMemory, p.FAddr);
    }
    // A read cut short by the stop request is not a reading.
    if (Terminated())
        return;
    if (FAfterUpdate)
        QMetaObject::invokeMethod(this, [event = FAfterUpdate, values = std::move(values)] { event(values); },
                                  Qt::QueuedConnection);
}

void TMonitoringThread::run()
{
    // The queued calls have this object as context: it lives on the creating thread, so they
    // run there, and they are dropped when it is destroyed first.
    TExchangeCancelScope scope(FCancel);
    try {
        while (!Terminated()) {
            Cycle();
            std::unique_lock<std::mutex> lock(FEventMutex);
            FTerminatedEvent.wait_for(lock, std::chrono::milliseconds(WaitMs), [this] { return FTerminatedSignalled; });
        }
    } catch (...) {
        FFatalError = std::current_exception();
    }
}
