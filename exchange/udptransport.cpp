/*
 * Carries the header framing over UDP. The framing row builds requests and judges each datagram by
 * its length and status. TUDPChannel owns one connected non-blocking socket per Open and hands
 * each received datagram to the caller's completeness test. The discovery part sends an
 * identification request from one socket per binding and collects answers until the listen time
 * ends. FSent is set by Send and read by Purge, so a socket that has sent nothing is never
 * drained. Every wait goes through WaitSlice, so a cancel is seen within 25 ms.
 */
#include "udptransport.h"

#include "blockloop.h"
#include "netlink.h"
#include "exchangeinterface.h"
#include "exchangelog.h"
#include "exchangestatus.h"
#include "kinddrivers.h"
#include "linklock.h"
#include "textcodec.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkInterface>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

using namespace frames;

namespace {

// ---- framing row -------------------------------------------------------------------------------

QByteArray HeaderRead(const TFrameContext&, char aMem, uint32_t aAddr, uint16_t aCount)
{
    return BuildHeaderReadRequest(MemoryCode(aMem), aAddr, aCount);
}

QByteArray HeaderWrite(const TFrameContext&, char aMem, uint32_t aAddr, const uint8_t* aData, uint16_t aCount)
{
    return BuildHeaderWriteRequest(MemoryCode(aMem), aAddr, aData, aCount);
}

QByteArray HeaderCommand(const TFrameContext&, const QByteArray& aCommand)
{
    // An empty command gives an empty frame; otherwise the first byte is the command code and the
    // rest is its payload.
    if (aCommand.isEmpty())
        return QByteArray();
    return BuildHeaderCommandRequest(uint8_t(aCommand.at(0)), aCommand.mid(1));
}

// A datagram is a whole answer: too short is damaged (sent again); long enough with a status
// other than 0 is a refusal.
TVerdict ByLength(const QByteArray& r, qsizetype aNeeded)
{
    if (r.size() < aNeeded)
        return TVerdict::Rejected;
    return HeaderStatus(r) == 0 ? TVerdict::Accepted : TVerdict::Refused;
}

TVerdict UDPJudgeRead(const QByteArray& r, const TFrameContext&, uint16_t aCount, uint8_t* aData)
{
    // A read answer needs aCount + 4 bytes: a 16-byte read needs at least 20. Only an accepted
    // answer is checked further; a short or refused one is returned as ByLength judged it.
    const TVerdict v = ByLength(r, qsizetype(aCount) + 4);
    if (v == TVerdict::Accepted && !JudgeHeaderReadAnswer(r, aCount, aData))
        return TVerdict::Rejected;
    return v;
}

TVerdict UDPJudgeWrite(const QByteArray& r, const TFrameContext&) { return ByLength(r, 4); }

TVerdict UDPJudgeCommand(const QByteArray& r, const TFrameContext&, QByteArray& aReply)
{
    // The reply length sits at offsets 4-5, so a command answer needs 6 bytes before it can be read.
    TVerdict v = ByLength(r, 6);
    if (v != TVerdict::Accepted)
        return v;
    // The second check uses the length field: a field of 10 needs at least 18 bytes (8 header
    // bytes plus the reply), and anything between 6 bytes and that length is Rejected.
    v = ByLength(r, qsizetype(GetLE16(r, 4)) + 8);
    if (v == TVerdict::Accepted && !JudgeHeaderCommandAnswer(r, HeaderLink::UDP, aReply))
        return TVerdict::Rejected;
    return v;
}

// The identification reply goes into a 256-byte buffer: at most 255 bytes of text.
QByteArray UDPIDText(const QByteArray& aReply) { return HeaderIDText(aReply.left(255)); }

// UDPSends sends, each waited on for UDPReceiveMs; a bad answer leads to a send again rather than
// to the end of the attempt.
constexpr TRetryPolicy UDPPolicy = [] {
    TRetryPolicy p;
    p.Sends = UDPSends;
    p.WaitMs = UDPReceiveMs;
    p.ResendOnBadAnswer = true;
    // After a resend the first answer may still be on its way: it must not pass for the next one.
    p.DrainQuietMs = UDPReceiveMs + 50;
    return p;
}();

// ---- sockets -----------------------------------------------------------------------------------

std::optional<sockaddr_in> Resolve(const QString& aHost, uint16_t aPort)
{
    // Blanks around the host are dropped; an empty host or port 0 resolves to nothing.
    const QByteArray host = aHost.trimmed().toUtf8();
    if (host.isEmpty() || aPort == 0)
        return std::nullopt;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(aPort);
    // A dotted IPv4 literal is taken as it stands; only other text goes to getaddrinfo, limited to
    // IPv4 datagram results.
    if (inet_pton(AF_INET, host.constData(), &a.sin_addr) == 1)
        return a;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    // Only the first result's address is used; the port set above stays.
    a.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return a;
}

int UDPSocket()
{
    // Non-blocking, so a recv with nothing waiting returns at once; close-on-exec keeps the
    // descriptor out of child processes.
    return socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Waits up to aMs (in slices that see a cancel) for one of aFds to become readable.
int WaitSlice(pollfd* aFds, int aCount, int aMs)
{
    // The wait is clamped to 0..25 ms so the caller's loop checks for a cancel that often; an
    // interrupted poll counts as no event (0) rather than as an error.
    const int r = poll(aFds, nfds_t(aCount), std::clamp(aMs, 0, 25));
    return r < 0 && errno == EINTR ? 0 : r;
}

QByteArray Frame(uint8_t aCommand)
{
    // A command frame with an empty payload, the form discovery sends.
    return BuildHeaderCommandRequest(aCommand, QByteArray());
}

} // namespace

// Unlike the TCP row, this one fills the command builder, the command judge and the last two
// fields.
const TFraming UDPFraming = {
    "udp", Link::UDP, UDPBlockSize, UDPPolicy, HeaderRead, HeaderWrite, HeaderCommand,
    UDPJudgeRead, UDPJudgeWrite, UDPJudgeCommand, "\x8F", UDPIDText,
};

// ---- channel -----------------------------------------------------------------------------------

TUDPChannel::TUDPChannel(const QString& aHost, uint16_t aPort) : FHost(aHost), FPort(aPort) {}

TUDPChannel::~TUDPChannel() { Close(); }

QString UDPLockName(const QString& aHost, uint16_t aPort)
{
    // Host h and port 1337 give "UDP_h:1337".
    return QStringLiteral("UDP_%1:%2").arg(aHost).arg(aPort);
}

QString TUDPChannel::LockName() const { return UDPLockName(FHost, FPort); }

bool TUDPChannel::Open()
{
    // Closing first keeps a second Open from leaving the previous descriptor open.
    Close();
    const auto peer = Resolve(FHost, FPort);
    if (!peer)
        return false;
    FFd = UDPSocket();
    // FSent starts false on every new socket, so Purge drains nothing until the first Send.
    FSent = false;
    if (FFd < 0)
        return false;
    // A connected socket hears only the instrument's address and port.
    if (::connect(FFd, reinterpret_cast<const sockaddr*>(&*peer), sizeof(*peer)) != 0) {
        // Close puts FFd back to -1, which Send and Receive treat as closed.
        Close();
        return false;
    }
    return true;
}

void TUDPChannel::Close()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

void TUDPChannel::Purge()
{
    char junk[64];
    // Each recv takes and drops one whole datagram (its part beyond 64 bytes is discarded with
    // it); the loop ends when the non-blocking recv finds nothing.
    while (FSent && FFd >= 0 && ::recv(FFd, junk, sizeof junk, MSG_DONTWAIT) >= 0) {
    }
}

bool TUDPChannel::Send(const QByteArray& aFrame)
{
    if (FFd < 0)
        return false;
    if (ExchangeLogEnabled(ExchangeLogKind::UDP))
        LogUDP(FHost, FPort, QStringLiteral(">"), aFrame.constData(), int(aFrame.size()));
    // FSent is set before the send, so even a failed send lets a later Purge drain.
    FSent = true;
    // Success only when the whole frame went out; MSG_NOSIGNAL keeps a send error from raising
    // SIGPIPE.
    return ::send(FFd, aFrame.constData(), size_t(aFrame.size()), MSG_NOSIGNAL) == aFrame.size();
}

TReceiveStatus TUDPChannel::Receive(QByteArray& aReceived, const TCompleteTest& aComplete,
                                    const QDeadlineTimer& aDeadline)
{
    // A datagram longer than UDPMaxAnswer is cut to that size.
    char buffer[UDPMaxAnswer];
    for (;;) {
        if (ExchangeCancelled())
            return TReceiveStatus::Cancelled;
        if (FFd < 0)
            return TReceiveStatus::Closed;
        // The wait comes first: an answer is hardly ever there the moment the request leaves.
        pollfd p{FFd, POLLIN, 0};
        // Each poll lasts at most 25 ms, so the cancel and socket checks above run at least that
        // often.
        if (WaitSlice(&p, 1, int(std::min<qint64>(aDeadline.remainingTime(), 25))) > 0) {
            const ssize_t n = ::recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n >= 0) {
                aReceived = QByteArray(buffer, qsizetype(n));
                if (ExchangeLogEnabled(ExchangeLogKind::UDP))
                    LogUDP(FHost, FPort, QStringLiteral("<"), buffer, int(n));
                // A datagram that fails the test is dropped and the wait goes on; the next one
                // replaces it in aReceived.
                if (aComplete(aReceived))
                    return TReceiveStatus::Complete;
                continue;
            }
            // ECONNREFUSED (nobody on the port) is silence: the answer window runs on.
        }
        // The deadline is checked only after a wait, so even an expired deadline gets one
        // zero-length poll.
        if (aDeadline.hasExpired())
            return TReceiveStatus::TimedOut;
    }
}

// ---- operations --------------------------------------------------------------------------------

bool IsValidIPAddress(const QString& aText)
{
    // inet_pton takes only the dotted-decimal form; writing it back finds leading zeros.
    const QByteArray text = aText.toLatin1();
    // Text with any character outside Latin-1 fails here, since the round trip through Latin-1
    // changes it.
    if (QString::fromLatin1(text) != aText)
        return false;
    in_addr a{};
    if (inet_pton(AF_INET, text.constData(), &a) != 1)
        return false;
    char back[INET_ADDRSTRLEN] = {};
    // A form that inet_pton accepts but inet_ntop writes back differently fails the comparison, so
    // only the canonical text passes.
    return inet_ntop(AF_INET, &a, back, sizeof back) && text == back;
}

// ---- discovery ---------------------------------------------------------------------------------

bool ParseDiscoveryAnswer(const QByteArray& aDatagram, QString& aIDText)
{
    aIDText.clear();
    // Byte 0 is the status: a datagram shorter than 6 bytes or with a nonzero status is not an
    // answer.
    if (aDatagram.size() < 6 || aDatagram.at(0) != 0)
        return false;
    if (qsizetype(GetLE16(aDatagram, 4)) > aDatagram.size() + 8)
        return false;
    // The text starts after the 8-byte header.
    const QByteArray payload = aDatagram.mid(8);
    QStringList pieces;
    qsizetype from = 0;
    // At most three zero-terminated pieces are taken, each decoded with FromCp1251 and joined by
    // single blanks; a trailing piece without a zero is left out, and a payload with no zero gives
    // an empty text while still returning true.
    while (pieces.size() < 3) {
        const qsizetype zero = payload.indexOf('\0', from);
        if (zero < 0)
            break;
        pieces << FromCp1251(payload.mid(from, zero - from));
        from = zero + 1;
    }
    aIDText = pieces.join(QLatin1Char(' '));
    return true;
}

QList<TBroadcastBinding> LocalBroadcastBindings()
{
    QList<TBroadcastBinding> bindings;
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        // Only interfaces that are down are skipped; nothing else is filtered out.
        if (!(nic.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& e : nic.addressEntries()) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const quint32 ip = e.ip().toIPv4Address();
            const quint32 mask = e.netmask().toIPv4Address();
            bindings.append({e.ip().toString(), QHostAddress((ip & mask) | ~mask).toString()});
        }
    }
    return bindings;
}

void UDPDiscover(const TDiscoveryOptions& aOptions, TUDPDiscoveryReports& aReports)
{
    aReports.clear();
    // The lock pairs the broadcast name with the local port, so two discoveries on one local port
    // never overlap; without the lock the list stays empty.
    LinkLock lock(QStringLiteral("UDP_255.255.255.255:%1").arg(aOptions.LocalPort));
    if (!lock.IsLocked())
        return;
    QList<TBroadcastBinding> bindings;
    // Target wins over AnyAddress; with neither, each local IPv4 address gets its own binding.
    if (!aOptions.Target.isEmpty())
        bindings.append({QStringLiteral("0.0.0.0"), aOptions.Target});
    else if (aOptions.AnyAddress)
        bindings.append({QStringLiteral("0.0.0.0"), QStringLiteral("255.255.255.255")});
    else
        bindings = LocalBroadcastBindings();

    std::vector<pollfd> sockets;
    const QByteArray request = Frame(CmdIdentification);
    for (const TBroadcastBinding& b : bindings) {
        // Port 1 only gets past Resolve, which refuses port 0; the real local port is set just
        // below, and LocalPort 0 lets the system pick one.
        const auto local = Resolve(b.Local, 1);
        const auto target = Resolve(b.Broadcast, aOptions.InstrumentPort);
        if (!local || !target)
            continue;
        sockaddr_in bindTo = *local;
        bindTo.sin_port = htons(aOptions.LocalPort);
        const int fd = UDPSocket();
        if (fd < 0)
            continue;
        const int on = 1;
        // SO_BROADCAST permits sending to a broadcast address; SO_REUSEADDR lets the sockets of
        // several bindings share LocalPort.
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A socket that cannot bind or send simply gets no answers.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&bindTo), sizeof bindTo) != 0 ||
            ::sendto(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&*target), sizeof(*target)) != request.size()) {
            ::close(fd);
            continue;
        }
        sockets.push_back({fd, POLLIN, 0});
    }

    // Arrival order, all sockets together; datagrams longer than any answer are cut, never overrun.
    const QDeadlineTimer listen(aOptions.ListenMs);
    // Listening ends when the time is up, on a cancel, or at once when no socket could be set up.
    while (!sockets.empty() && !listen.hasExpired() && !ExchangeCancelled()) {
        // No event or a poll error just loops back to the deadline and cancel checks.
        if (WaitSlice(sockets.data(), int(sockets.size()), int(std::min<qint64>(listen.remainingTime(), 25))) <= 0)
            continue;
        for (pollfd& p : sockets) {
            if (!(p.revents & POLLIN))
                continue;
            // Each ready socket yields one datagram per pass; any others wait for the next poll.
            char buffer[2048];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(p.fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0)
                continue;
            QString text;
            if (!ParseDiscoveryAnswer(QByteArray(buffer, qsizetype(n)), text))
                continue;
            char address[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
            // PeerIP is the sender's address as recvfrom gave it; nothing removes duplicates, so
            // one instrument heard on two sockets is listed twice.
            aReports.append({QString::fromLatin1(address), text});
        }
    }
    for (const pollfd& p : sockets)
        ::close(p.fd);
}

bool UDPBroadcastIDRead(uint16_t aPort, TUDPDiscoveryReports& aReports)
{
    TDiscoveryOptions options;
    options.LocalPort = aPort;
    UDPDiscover(options, aReports);
    // Always true: an empty list, even when the lock was not taken, is not a failure.
    return true;
}

// ---- kind driver -------------------------------------------------------------------------------

const TKindDriver UDPKindDriver = {HoldNetLink<TUDPChannel, UDPFraming, true>};
