/*
 * Keeps one non-blocking TCP socket. Connect resolves the host and tries each address until one
 * connects or the deadline passes; Send and ReadAvailable move bytes without blocking, and every
 * wait goes through poll. FPeerClosed is set when a send fails hard or a read sees end of stream
 * or an error, and IsConnected stays false from then until the next Connect. TSocketStreamChannel
 * forwards calls to whatever socket Socket() returns and treats having none as closed.
 */
#include "tcpsocket.h"

#include "exchangestatus.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int SliceMs = 25;

// Waits for aEvents on aFd until aDeadline, in slices so a cancel is seen. Returns revents, 0 on
// time-out, -1 when cancelled or on a poll error.
int PollSliced(int aFd, short aEvents, const QDeadlineTimer& aDeadline)
{
    for (;;) {
        if (ExchangeCancelled())
            return -1;
        const qint64 left = aDeadline.remainingTime();
        // A deadline with no limit reports a negative remaining time, so it polls in 25 ms slices
        // until something happens. With 60 ms left, the slices are 25, 25 and 10.
        const int slice = int(left < 0 ? SliceMs : std::min<qint64>(left, SliceMs));
        pollfd p{aFd, aEvents, 0};
        const int r = ::poll(&p, 1, slice);
        if (r > 0)
            return p.revents;
        if (r < 0 && errno != EINTR)
            return -1;
        if (left == 0 || aDeadline.hasExpired())
            return 0;
    }
}

} // namespace

TTCPSocket::~TTCPSocket() { Disconnect(); }

bool TTCPSocket::PlausibleHost(const QString& aHost)
{
    // 253 is the longest DNS name. The code-point test refuses non-ASCII letters, which
    // isLetterOrNumber alone would accept.
    if (aHost.isEmpty() || aHost.size() > 253)
        return false;
    return std::all_of(aHost.begin(), aHost.end(), [](QChar c) {
        return (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('.') || c == QLatin1Char('-') ||
               c == QLatin1Char('_') || c == QLatin1Char(':');
    });
}

bool TTCPSocket::Connect(const QString& aHost, uint16_t aPort, int aTimeoutMs)
{
    Disconnect();
    // Host and port are stored before the checks, so every log line of this attempt names the
    // peer.
    FHost = aHost;
    FPort = aPort;
    const bool wifi = FLog == ExchangeLogKind::WiFi;
    if (!PlausibleHost(aHost) || aPort == 0)
        return false;
    // The deadline starts before the look-up, so any time spent resolving is taken from the
    // connect attempts.
    const QDeadlineTimer deadline(aTimeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray host = aHost.toLatin1();
    const QByteArray port = QByteArray::number(aPort);
    // A failed look-up is logged with the same time-out word as an unanswered connect.
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &list) != 0 || !list) {
        Log(wifi ? QStringLiteral("<timeout>") : QStringLiteral("timeout"));
        return false;
    }
    for (addrinfo* a = list; a && FFd < 0 && !deadline.hasExpired(); a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        bool ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        // A non-blocking connect normally reports EINPROGRESS. Writability then only means the
        // attempt finished; SO_ERROR tells whether it succeeded.
        if (!ok && errno == EINPROGRESS) {
            const int ev = PollSliced(fd, POLLOUT, deadline);
            int err = 0;
            socklen_t len = sizeof err;
            ok = ev > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (ok) {
            // TCP_NODELAY sends small frames at once instead of holding them back to coalesce.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            FFd = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(list);
    FPeerClosed = false;
    Log(FFd >= 0 ? (wifi ? QStringLiteral("<connected>") : QStringLiteral("opened"))
                 : (wifi ? QStringLiteral("<timeout>") : QStringLiteral("timeout")));
    return FFd >= 0;
}

void TTCPSocket::Disconnect()
{
    if (FFd < 0)
        return;
    ::close(FFd);
    FFd = -1;
    FPeerClosed = false;
    if (FLog == ExchangeLogKind::TCP)
        Log(QStringLiteral("closed"));
}

bool TTCPSocket::Send(const QByteArray& aData, int aTimeoutMs)
{
    if (!IsConnected())
        return false;
    Log(QStringLiteral(">>"), aData);
    const QDeadlineTimer deadline(aTimeoutMs);
    qsizetype done = 0;
    while (done < aData.size()) {
        // MSG_NOSIGNAL turns a broken pipe into an EPIPE error instead of a SIGPIPE.
        const ssize_t n = ::send(FFd, aData.constData() + done, size_t(aData.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A time-out or cancel fails the send but leaves the connection counted as open.
            if (PollSliced(FFd, POLLOUT, deadline) <= 0)
                return false;
            continue;
        }
        FPeerClosed = true; // reset or broken pipe: the connection is gone
        return false;
    }
    return true;
}

QByteArray TTCPSocket::ReadAvailable()
{
    QByteArray out;
    if (FFd < 0)
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(FFd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            out.append(buf, int(n));
            if (out.size() >= MaxReceiveBytes || size_t(n) < sizeof buf)
                break; // a short read took all there was; the next call sees a closed peer
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // recv returning 0 is the peer's orderly close. Any error other than an empty queue also
        // marks the connection gone.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            FPeerClosed = true;
        break;
    }
    if (!out.isEmpty())
        Log(QStringLiteral("<<"), out);
    return out;
}

bool TTCPSocket::WaitReadable(int aMs)
{
    if (FFd < 0 || FPeerClosed)
        return false;
    pollfd p{FFd, POLLIN, 0};
    // The poll also wakes when the peer closes, and the following ReadAvailable then records the
    // close.
    return ::poll(&p, 1, std::max(aMs, 0)) > 0;
}

void TTCPSocket::Purge()
{
    // Purging means reading what has arrived and dropping it; ReadAvailable also logs it.
    if (FFd >= 0 && !FPeerClosed)
        ReadAvailable();
}

void TTCPSocket::Log(const QString& aEvent, const QByteArray& aData) const
{
    if (!ExchangeLogEnabled(FLog))
        return;
    LogTCP(FHost, FPort, aEvent, aData.constData(), int(aData.size()), FLog);
}

QByteArray TSocketStreamChannel::ReadAvailable()
{
    TTCPSocket* s = Socket();
    return s ? s->ReadAvailable() : QByteArray();
}

bool TSocketStreamChannel::WaitReadable(int aMs)
{
    TTCPSocket* s = Socket();
    if (!s || !s->IsConnected()) {
        if (aMs > 0)
            ::poll(nullptr, 0, aMs); // nothing will come; keep the caller's pace
        return false;
    }
    return s->WaitReadable(aMs);
}

bool TSocketStreamChannel::PeerClosed() const
{
    // Having no socket and having one whose peer has closed both count as closed.
    TTCPSocket* s = Socket();
    return !s || !s->IsConnected();
}

bool TSocketStreamChannel::SendOn(const QByteArray& aFrame, int aTimeoutMs)
{
    TTCPSocket* s = Socket();
    return s && s->Send(aFrame, aTimeoutMs);
}
