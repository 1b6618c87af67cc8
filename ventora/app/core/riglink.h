#pragma once
// The few calls the main window makes on the rig thread, in one place, so a change of the thread's
// interface touches only this file.

#include "zephyrcommunicationthread.h"

#include <memory>
#include <optional>

using PZephyrCommunicationThread = std::unique_ptr<TZephyrCommunicationThread>;

inline PZephyrCommunicationThread StartRigLink(
    PCommunicationTerminal aTerminal, float aCurrentPressureHPa, TControlMode aControlMode,
    TZephyrCommunicationThread::TConnectionEstablishedProcedure aConnected,
    TZephyrCommunicationThread::TDataReadProcedure aDataRead, TZephyrCommunicationThread::TNotifyEvent aTerminated,
    int aPollIntervalMs = TZephyrCommunicationThread::DefaultPollIntervalMs)
{
    return std::make_unique<TZephyrCommunicationThread>(std::move(aTerminal), aCurrentPressureHPa, aControlMode,
                                                        std::move(aConnected), std::move(aDataRead),
                                                        std::move(aTerminated), aPollIntervalMs);
}

// Asks the worker to stop; returns at once (the zero writes go out on the worker).
inline void StopRigLink(TZephyrCommunicationThread& aThread) { aThread.Terminate(); }

// Never waits on the link; false (target kept) for a value the worker refuses.
inline bool SetRigLinkTask(TZephyrCommunicationThread& aThread, float aTask) { return aThread.SetTask(aTask); }

inline QString RigLinkFailure(const TZephyrCommunicationThread& aThread) { return aThread.FatalException(); }

// Whether the final zero writes went out, once the work has ended; nothing to say when the work
// failed before the poll loop (no target was ever written then).
inline std::optional<bool> RigLinkZeroWritesSent(const TZephyrCommunicationThread& aThread)
{
    if (!aThread.FatalException().isEmpty())
        return std::nullopt;
    return aThread.TargetsZeroed();
}
