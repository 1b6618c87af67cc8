#pragma once
// The worker that talks to the rig while it runs: identifies the control block, refuses old
// firmware, reads the identification and calibration data, sets the control mode, then polls once
// per interval (pressure and target written, control and driver blocks read) and hands every
// result to the main thread synchronously. Stopping writes zero targets.

#include "communicationterminal.h"
#include "zephyrdata.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class ICommunicationTerminalTalvo;

// Firmware version in an identification text: "v<generation> r<major>.<minor>" anywhere in it.
// False when there is none or a number does not fit a 32-bit integer.
bool ParseZephyrFirmwareVersion(const QString& aID, int& aGeneration, int& aMajor, int& aMinor);
// Generation 4, revision 1.5 and later.
bool ZephyrFirmwareSupported(int aGeneration, int aMajor, int aMinor);

class TZephyrCommunicationThread : public QThread {
public:
    using TConnectionEstablishedProcedure = std::function<void(const TCommonInformation& aCommonInformation)>;
    using TDataReadProcedure = std::function<void(PZephyrData aZephyrData)>; // nullptr: no data this cycle
    using TNotifyEvent = std::function<void(TZephyrCommunicationThread* aSender)>;

    static constexpr int DefaultPollIntervalMs = 1000;

    // Starts at once. Callbacks run in the thread that creates the object (the main thread, which
    // must run an event loop); the data pointer is valid only during the call. aTerminated runs
    // there after the work has ended (FatalException() tells why); it may delete the thread.
    // The terminal is shared for the thread's whole life.
    TZephyrCommunicationThread(PCommunicationTerminal aCommunicationTerminal, float aCurrentPressureHPa,
                               TControlMode aControlMode,
                               TConnectionEstablishedProcedure aConnectionEstablishedProcedure,
                               TDataReadProcedure aDataReadProcedure, TNotifyEvent aZephyrCommunicationThreadTerminated,
                               int aPollIntervalMs = DefaultPollIntervalMs);
    // Requests termination and waits until the work has ended (the zero writes still go out).
    // Callbacks not yet delivered are dropped, and the terminate handler is not called.
    ~TZephyrCommunicationThread() override;

    float Task() const;
    void SetTask(float aValue); // wakes the worker, so the target goes out at once

    bool IsStopping() const { return FTerminated.load(); }
    void Terminate();           // wakes the worker; returns at once
    // The message the work ended with (empty after a normal stop). Valid once finished.
    QString FatalException() const;

    float CurrentPressureHPa() const { return FCurrentPressureHPa; }
    TControlMode ControlMode() const { return FControlMode; }

protected:
    void run() override;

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

    void Execute();
    bool ReadBlock(char aMem, uint32_t aAddr, void* aData, uint32_t aCount);
    bool WriteBlock(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount);
    void WriteFloat(char aMem, uint32_t aAddr, float aValue);
    // Runs aProc in the creating thread and waits for it (or for the owner's destruction).
    void Synchronize(const std::function<void()>& aProc);
    void RunPendingSynchronize();

    PCommunicationTerminal FCommunicationTerminal;
    ICommunicationTerminalTalvo* FTalvo = nullptr;
    TCommonInformation FCommonInformation;
    TControlStructure FControlStructure;
    TDriverStateStructure FDriverStateStructure;
    float FTask = 0.0f;
    const float FCurrentPressureHPa;
    const TControlMode FControlMode;
    const TConnectionEstablishedProcedure FConnectionEstablishedProcedure;
    const TDataReadProcedure FDataReadProcedure;
    const TNotifyEvent FOnTerminate;
    const int FPollIntervalMs;
    TWakeupEvent FWakeupEvent;
    mutable std::mutex FMonitor; // guards FTask; held for a cycle's writes
    std::atomic<bool> FTerminated{false};

    mutable std::mutex FSyncLock;
    std::condition_variable FSyncCondition;
    std::function<void()> FSyncPending;
    bool FSyncDone = false;
    bool FSyncCancelled = false;
    QString FFatalException;

    // Alive while the object exists; queued calls into the main thread check it first.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
    const std::weak_ptr<int> FAliveWeak = FAlive;
};
