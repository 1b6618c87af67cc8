#pragma once
// The monitoring: a thread that reads the live X value and the scheme's monitoring parameters
// once a cycle, and hands each cycle's readings to the window through queued calls.

#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "qscheme.h"

#include <QThread>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

class TExchangeOperation;

class TMonitoringThread : public QThread {
    Q_OBJECT
public:
    // Run on the thread that created the monitoring thread (the window's), through its event loop.
    using TBeforeUpdateEvent = std::function<void()>;
    // aValues: 1 + n entries, the X value then each monitoring parameter; NaN = not read.
    using TAfterUpdateEvent = std::function<void(const std::vector<float>& aValues)>;

    // Created stopped; the caller starts it. Takes its own copies of the scheme and the connection.
    TMonitoringThread(const TQScheme& aScheme, const TExchangeInterface& aExchangeInterface,
                      TBeforeUpdateEvent aBeforeUpdateEvent, TAfterUpdateEvent aAfterUpdateEvent);
    // Stops and waits: a running read is cancelled, so this never waits out a time-out.
    ~TMonitoringThread() override;

    // Tells the thread to stop: wakes its wait and cancels the exchange under way. Any thread.
    void TerminatedSet();
    bool Terminated() const { return isInterruptionRequested(); }

    // The pause between cycles.
    static constexpr int WaitMs = 1000;

    // The error that ended the thread on its own (none when it was stopped). Read after it ended.
    std::exception_ptr FatalError() const { return FFatalError; }

protected:
    void run() override; // Execute

private:
    void Cycle();
    float ReadSingle(const QByteArray& aMemory, int32_t aAddr);

    TQScheme* FPQScheme;
    TExchangeInterface FExchangeInterface;
    TExchangeOperation* FOperation = nullptr; // the running cycle's
    TBeforeUpdateEvent FBeforeUpdate;
    TAfterUpdateEvent FAfterUpdate;

    // FTerminatedEvent: manual reset, set once by TerminatedSet.
    std::mutex FEventMutex;
    std::condition_variable FTerminatedEvent;
    bool FTerminatedSignalled = false;
    PExchangeCancel FCancel;
    std::exception_ptr FFatalError;
};
