#pragma once
// The stop of the rig on a terminating signal, without the main thread: a handler laid over the
// program's own (which it still calls) wakes a thread of its own, and that thread asks every rig
// worker to stop. The workers send their zero writes and end even while the window hangs in a
// file, a dialog or anything else; the window follows when it can. Make it after TStopSignals
// (or whatever handles the signals) and let it go first.

#include <functional>
#include <memory>
#include <vector>

class TRigSignalRelay {
public:
    // aOnSignal runs on the relay's thread; by default TZephyrCommunicationThread::TerminateAll.
    explicit TRigSignalRelay(const std::vector<int>& aSignals, std::function<void(int aSignal)> aOnSignal = {});
    ~TRigSignalRelay();
    TRigSignalRelay(const TRigSignalRelay&) = delete;
    TRigSignalRelay& operator=(const TRigSignalRelay&) = delete;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
