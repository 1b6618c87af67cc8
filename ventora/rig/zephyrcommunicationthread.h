#pragma once
// The worker that talks to the rig while it runs: identifies the control block, refuses old
// firmware, reads the identification and calibration data, sets the control mode, then polls once
// per interval (pressure and target written, control and driver blocks read) and hands every
// result to the main thread synchronously. Stopping writes zero targets. The connection steps,
// each poll and the stop are each one operation on the terminal: a serial port is opened and
// locked once for all of their frames, and is free for other programs between polls.
//
// Use from the main thread (the thread of QCoreApplication, which runs an event loop):
//   create      -> the worker starts at once;
//   SetTask()   -> a new target; returns at once, the worker writes it in its next cycle (woken);
//   Terminate() -> asks the worker to stop; the zero writes go out and the terminate handler
//                  follows in the main thread (read FatalException() and TargetsZeroed() there);
//   TerminateAll() (any thread: the signal relay) -> Terminate() for every worker alive; a worker
//                  waiting for the main thread stops waiting and goes on to the zero writes;
//   Stop()      -> the same, but waits until the worker has ended; no callback of any kind runs
//                  after it (pending ones are dropped), so it is safe in any handler and on close;
//   destroy     -> Stop() if still running.
// The worker's QThread is private: there is no way to end it that skips the zero writes.

#include "communicationterminal.h"
#include "exchangestatus.h"
#include "zephyrdata.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ICommunicationTerminalTalvo;
class ITalvoOperation;
class QThread;

// Firmware version in an identification text: "v<generation> r<major>.<minor>" anywhere in it.
// False when there is none or a number does not fit a 32-bit integer.
bool ParseZephyrFirmwareVersion(const QString& aID, int& aGeneration, int& aMajor, int& aMinor);
// Generation 4, revision 1.5 and later.
bool ZephyrFirmwareSupported(int aGeneration, int aMajor, int aMinor);

// One poll as the worker saw it, captured when the poll ended: what a receiver reads never
// belongs to a later cycle, also when the call reaches it after the worker went on.
struct TZephyrPollResult {
    std::optional<TZephyrData> Data; // none: the link failed in this cycle
    QString Failure;                 // why, when there is no data; empty while the link works
    float SentTask = ZephyrNaN;      // the target written in this cycle; NaN when that write failed
    PZephyrData DataPointer() const { return Data ? &*Data : nullptr; }
};

class TZephyrCommunicationThread {
public:
    using TConnectionEstablishedProcedure = std::function<void(const TCommonInformation& aCommonInformation)>;
    using TDataReadProcedure = std::function<void(PZephyrData aZephyrData)>; // nullptr: no data this cycle
    using TPollProcedure = std::function<void(const TZephyrPollResult& aResult)>;
    using TNotifyEvent = std::function<void(TZephyrCommunicationThread* aSender)>;

    static constexpr int DefaultPollIntervalMs = 1000;

    // Starts at once. Callbacks run in the main thread while the worker waits for them; the data
    // pointer is valid only during the call. aZephyrCommunicationThreadTerminated runs there after
    // the work has ended (unless Stop() came first); it may delete the object. Any callback may be
    // unset. The terminal is shared for the worker's whole life.
    TZephyrCommunicationThread(PCommunicationTerminal aCommunicationTerminal, float aCurrentPressureHPa,
                               TControlMode aControlMode,
                               TConnectionEstablishedProcedure aConnectionEstablishedProcedure,
                               TDataReadProcedure aDataReadProcedure, TNotifyEvent aZephyrCommunicationThreadTerminated,
                               int aPollIntervalMs = DefaultPollIntervalMs);
    // The same, with every poll delivered whole (data, failure and the target sent).
    TZephyrCommunicationThread(PCommunicationTerminal aCommunicationTerminal, float aCurrentPressureHPa,
                               TControlMode aControlMode,
                               TConnectionEstablishedProcedure aConnectionEstablishedProcedure,
                               TPollProcedure aPollProcedure, TNotifyEvent aZephyrCommunicationThreadTerminated,
                               int aPollIntervalMs = DefaultPollIntervalMs);
    // Stop() if the worker still runs.
    ~TZephyrCommunicationThread();
    TZephyrCommunicationThread(const TZephyrCommunicationThread&) = delete;
    TZephyrCommunicationThread& operator=(const TZephyrCommunicationThread&) = delete;

    // The target: m/s in flow mode, rev/s in RPS mode; 0 at creation.
    float Task() const;
    // Stores the target and wakes the worker; never waits for the link. False (target kept) for a
    // NaN, infinite or negative value. The limits of a mode are the caller's.
    bool SetTask(float aValue);
    // The target written in the cycle whose data is being delivered (read it in the data
    // callback); NaN when that write failed or no cycle has written one since the link came back.
    float SentTask() const;
    // Why the link failed in the cycle being delivered without data (read it in the data
    // callback); empty while the link works.
    QString LinkFailure() const;

    bool IsStopping() const { return FTerminated.load(); }
    // Asks the worker to stop and wakes it; returns at once. Safe from any thread: a worker that
    // waits for a callback in the main thread stops waiting (the call is still delivered, later).
    void Terminate();
    // Terminate() for every worker of the process, from any thread: a stalled main thread never
    // keeps a rig running.
    static void TerminateAll();
    // Asks the worker to stop and waits until it has ended (the zero writes included). No deadlock
    // when called from the main thread, also from inside a callback: a callback the worker waits
    // for is dropped, and none runs afterwards (the terminate handler neither). Returns
    // TargetsZeroed().
    bool Stop();

    bool IsFinished() const { return FFinished.load(); }
    // The message the work ended with (empty after a normal stop). Valid once finished.
    QString FatalException() const;
    // Both zero writes of the stop were acknowledged by the rig. Valid once finished; false when
    // the work ended before the poll loop (nothing was written to the targets then) or when the
    // link was gone at the stop, so the rig may still be running.
    bool TargetsZeroed() const { return FTargetsZeroed.load(); }

    float CurrentPressureHPa() const { return FCurrentPressureHPa; }
    TControlMode ControlMode() const { return FControlMode; }

private:
    class TWakeupEvent {
    public:
        void Signal();
        void WaitFor(int aMs); // auto-reset
    private:
        std::mutex FLock;
        std::condition_variable FCondition;
        bool FSignalled = false;
    };
    // Shared with the calls queued into the main thread, which may outlive the object.
    struct TSyncState {
        std::mutex Lock;
        std::condition_variable Condition;
        bool Cancelled = false; // Stop() was called: no callback runs any more
        bool Terminating = false; // Terminate() was called: the worker no longer waits for a callback
    };

    void Run();
    void Execute();
    // Connection steps from the technical number to the mode bit, within aLink's operation.
    TExchangeResult ReadConfiguration(ITalvoOperation& aLink, TCommonInformation& aInfo);
    // One poll (pressure and target written, control and driver blocks read) in one operation.
    TExchangeResult Poll(ITalvoOperation& aLink, uint8_t* aControl, uint8_t* aDriver);
    void SetLinkFailure(const TExchangeResult& aResult);
    // Runs aProc in the main thread and waits for it, or until Stop(). aProc must not refer to
    // the worker's stack: a dropped call may still be running when the worker goes on.
    void Synchronize(std::function<void()> aProc);

    PCommunicationTerminal FCommunicationTerminal;
    ICommunicationTerminalTalvo* FTalvo = nullptr;
    TCommonInformation FCommonInformation;
    TControlStructure FControlStructure;
    TDriverStateStructure FDriverStateStructure;
    std::atomic<float> FTask{0.0f};
    std::atomic<float> FSentTask;
    const float FCurrentPressureHPa;
    const TControlMode FControlMode;
    const TConnectionEstablishedProcedure FConnectionEstablishedProcedure;
    const TPollProcedure FPollProcedure;
    const TNotifyEvent FOnTerminate;
    const int FPollIntervalMs;
    TWakeupEvent FWakeupEvent;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTargetsZeroed{false};

    const std::shared_ptr<TSyncState> FSync = std::make_shared<TSyncState>();
    QString FFatalException; // guarded by FSync->Lock
    QString FLinkFailure;    // guarded by FSync->Lock

    std::unique_ptr<QThread> FThread;
};
