/*
 * On Unix, installs one handler for the given signals. It records the first signal in GSignal and
 * writes a byte into a non-blocking pipe. A QSocketNotifier on the read end calls OnNotifier in
 * the owner's thread, which drains the pipe and emits StopRequested once. Code without an event
 * loop polls Requested instead. The destructor restores the dispositions saved in TSaved and then
 * closes the pipe.
 */
#include "stopsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
volatile std::sig_atomic_t GSignal = 0;
#ifdef Q_OS_UNIX
int GPipe[2] = {-1, -1};

// Only GSignal and write are touched, and errno is put back, because the handler may interrupt any
// code.
extern "C" void OnStopSignal(int aSignal)
{
    const int savedErrno = errno;
    if (GSignal == 0)
        GSignal = aSignal;
    const char byte = char(aSignal);
    if (GPipe[1] >= 0)
        (void)::write(GPipe[1], &byte, 1);
    errno = savedErrno;
}
#endif
} // namespace

struct TStopSignals::TSaved {
    std::vector<int> Signals;
#ifdef Q_OS_UNIX
    std::vector<struct sigaction> Old;
#endif
};

std::vector<int> TStopSignals::TerminatingSignals()
{
#ifdef Q_OS_UNIX
    return {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
#else
    return {SIGINT, SIGTERM};
#endif
}

TStopSignals::TStopSignals(const std::vector<int>& aSignals, QObject* aParent)
    : QObject(aParent), FSaved(std::make_unique<TSaved>())
{
    GSignal = 0;
    FSaved->Signals = aSignals;
#ifdef Q_OS_UNIX
    // O_NONBLOCK keeps the handler from blocking on a full pipe. Without a pipe, Requested still
    // works but nothing is emitted.
    if (::pipe2(GPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        FNotifier = new QSocketNotifier(GPipe[0], QSocketNotifier::Read, this);
        connect(FNotifier, &QSocketNotifier::activated, this, &TStopSignals::OnNotifier);
    }
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    FSaved->Old.resize(aSignals.size());
    for (size_t i = 0; i < aSignals.size(); ++i)
        sigaction(aSignals[i], &action, &FSaved->Old[i]);
#endif
}

TStopSignals::~TStopSignals()
{
#ifdef Q_OS_UNIX
    // Handlers are restored before the pipe closes, so a late signal never writes to a closed
    // descriptor.
    for (size_t i = 0; i < FSaved->Signals.size(); ++i)
        sigaction(FSaved->Signals[i], &FSaved->Old[i], nullptr);
    delete FNotifier;
    FNotifier = nullptr;
    for (int& fd : GPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
#endif
}

bool TStopSignals::Requested()
{
    return GSignal != 0;
}

int TStopSignals::Signal()
{
    return int(GSignal);
}

void TStopSignals::OnNotifier()
{
#ifdef Q_OS_UNIX
    char buffer[64];
    // Reads until the non-blocking pipe is empty, so several signals cause one notification.
    while (::read(GPipe[0], buffer, sizeof buffer) > 0) {
    }
#endif
    if (!FEmitted && Requested()) {
        FEmitted = true;
        emit StopRequested(Signal());
    }
}
