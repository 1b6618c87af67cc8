/*
 * Relays terminating signals from a signal handler to an ordinary thread through a pipe. The
 * handler writes the signal number as one byte and then calls whatever handler was installed
 * before it. The relay thread reads those bytes and runs the callback, by default stopping every
 * rig worker. The pipe and the saved handlers are file-level globals, so they are shared by every
 * relay object.
 */
#include "rigsignalrelay.h"

#include "zephyrcommunicationthread.h"

#include <QtGlobal>

#include <csignal>
#include <thread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
#ifdef Q_OS_UNIX
// Read and write ends of the relay pipe; -1 while no relay is open, which the handler checks
// before writing.
int GRelayPipe[2] = {-1, -1};
constexpr int kMaxSignal = 65;
// Earlier dispositions indexed by signal number, saved when a relay installs and put back when it
// is destroyed; only numbers 1 to kMaxSignal-1 are used.
struct sigaction GPrevious[kMaxSignal];

extern "C" void OnRelayedSignal(int aSignal)
{
    // errno is saved and restored because write can change it under whatever code the signal
    // interrupted.
    const int savedErrno = errno;
    // The signal number fits in one byte since only numbers below kMaxSignal are installed. Byte 0
    // is never a signal, which leaves it free as the stop marker.
    const char byte = char(aSignal);
    if (GRelayPipe[1] >= 0)
        (void)::write(GRelayPipe[1], &byte, 1);
    // The program's own handler still runs: the window closes as after a confirmed close.
    if (aSignal > 0 && aSignal < kMaxSignal) {
        const struct sigaction& previous = GPrevious[aSignal];
        // A SA_SIGINFO handler is called through sa_sigaction with no info or context; SIG_IGN,
        // SIG_DFL and null are not called.
        if (previous.sa_flags & SA_SIGINFO) {
            if (previous.sa_sigaction)
                previous.sa_sigaction(aSignal, nullptr, nullptr);
        } else if (previous.sa_handler != SIG_IGN && previous.sa_handler != SIG_DFL && previous.sa_handler) {
            previous.sa_handler(aSignal);
        }
    }
    errno = savedErrno;
}
#endif
} // namespace

struct TRigSignalRelay::TState {
    std::vector<int> Signals;
    std::function<void(int)> OnSignal;
    std::thread Thread;
};

TRigSignalRelay::TRigSignalRelay(const std::vector<int>& aSignals, std::function<void(int)> aOnSignal)
    : FState(std::make_unique<TState>())
{
    // An empty callback is replaced by one that asks every rig worker to stop.
    FState->OnSignal = aOnSignal ? std::move(aOnSignal) : [](int) { TZephyrCommunicationThread::TerminateAll(); };
#ifdef Q_OS_UNIX
    // If the pipe cannot be made, no thread is started and no handler is installed, and the
    // signals keep their earlier dispositions.
    if (::pipe2(GRelayPipe, O_CLOEXEC) != 0)
        return;
    // The read end is captured by value, and the state by raw pointer; the destructor joins the
    // thread before that state goes away.
    FState->Thread = std::thread([state = FState.get(), readEnd = GRelayPipe[0]] {
        for (;;) {
            char byte = 0;
            const ssize_t n = ::read(readEnd, &byte, 1);
            // A read broken by a signal is retried rather than taken for the end of the pipe.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || byte == 0) // the write end closed, or the destructor's byte
                return;
            state->OnSignal(int(byte));
        }
    });
    struct sigaction action = {};
    action.sa_handler = OnRelayedSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : aSignals) {
        // Numbers outside 1..kMaxSignal-1 are skipped and never restored, since they are not
        // recorded in Signals.
        if (signal <= 0 || signal >= kMaxSignal)
            continue;
        FState->Signals.push_back(signal);
        sigaction(signal, &action, &GPrevious[signal]);
    }
#endif
}

TRigSignalRelay::~TRigSignalRelay()
{
#ifdef Q_OS_UNIX
    // Previous handlers come back first, so no new bytes are written while the pipe is being shut.
    for (int signal : FState->Signals)
        sigaction(signal, &GPrevious[signal], nullptr);
    if (FState->Thread.joinable()) {
        // A zero byte tells the thread to return, because byte 0 is never a signal number.
        const char stop = 0;
        (void)::write(GRelayPipe[1], &stop, 1);
        FState->Thread.join();
    }
    // The ends are reset to -1 so the handler's check skips writing.
    for (int& fd : GRelayPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
#endif
}
