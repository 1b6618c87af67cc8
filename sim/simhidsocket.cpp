/*
 * Carries HID backend calls over a Unix seqpacket socket. On the client side, each call becomes
 * one datagram that starts with a command letter and waits for one reply; TSimHIDSocketServer
 * answers these from the IHIDBackend it wraps. Enumerate uses a short connection of its own, while
 * Open keeps its connection for the device's life. The server thread for that connection holds the
 * opened device, which is released once the client closes the socket. Start binds the socket and
 * starts an accept thread, which starts a detached thread per client; Stop shuts every socket down
 * and waits until each client thread has removed its descriptor.
 */
#include "simhidsocket.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How long the client waits for a single reply before treating the server as gone.
constexpr int ReplyWaitMs = 2000;
// The largest datagram either side reads; recv on a seqpacket socket drops anything beyond the
// buffer.
constexpr size_t MaxMessage = 64 * 1024;

bool Address(const QString& aPath, sockaddr_un& aAddress)
{
    const QByteArray path = QFile::encodeName(aPath);
    aAddress = {};
    aAddress.sun_family = AF_UNIX;
    // Rejects empty paths and paths that leave no room for a terminating NUL in sun_path; the
    // zeroed struct provides that NUL.
    if (path.isEmpty() || size_t(path.size()) >= sizeof aAddress.sun_path)
        return false;
    memcpy(aAddress.sun_path, path.constData(), size_t(path.size()));
    return true;
}

int Connect(const QString& aPath)
{
    sockaddr_un a;
    if (!Address(aPath, a))
        return -1;
    // Seqpacket keeps message boundaries, so each send arrives as one whole request or reply. A
    // failed socket call also returns -1.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendMessage(int aFd, const QByteArray& aMessage)
{
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a send that goes out only in part
    // counts as a failure.
    return ::send(aFd, aMessage.constData(), size_t(aMessage.size()), MSG_NOSIGNAL) == aMessage.size();
}

// One request and its reply; false when the server is gone or silent.
bool Ask(int aFd, const QByteArray& aRequest, QByteArray& aReply)
{
    // A negative descriptor from a failed Connect fails here, so callers need not check it first.
    if (aFd < 0 || !SendMessage(aFd, aRequest))
        return false;
    pollfd p{aFd, POLLIN, 0};
    // A timeout and a poll error both give false.
    if (::poll(&p, 1, ReplyWaitMs) <= 0)
        return false;
    aReply.resize(MaxMessage);
    const ssize_t n = ::recv(aFd, aReply.data(), MaxMessage, 0);
    if (n <= 0)
        return false;
    aReply.resize(n);
    return true;
}

// Writes 16 bits little-endian, low byte first: 65 becomes bytes 0x41 0x00.
void PutU16(QByteArray& aOut, int aValue)
{
    aOut.append(char(aValue & 0xFF));
    aOut.append(char((aValue >> 8) & 0xFF));
}

int GetU16(const QByteArray& aIn, qsizetype aAt)
{
    // No bounds check is made: callers must ensure that aAt + 1 lies inside aIn.
    return uint8_t(aIn[aAt]) | (uint8_t(aIn[aAt + 1]) << 8);
}

class TSocketHIDDevice : public IHIDDevice {
public:
    explicit TSocketHIDDevice(int aFd) : FFd(aFd) {}
    ~TSocketHIDDevice() override { ::close(FFd); }

    int FeatureReportLength() override
    {
        QByteArray reply;
        // No reply, or a reply of any length other than 2 bytes, gives 0.
        return Ask(FFd, QByteArray(1, 'L'), reply) && reply.size() == 2 ? GetU16(reply, 0) : 0;
    }
    bool SetFeature(const QByteArray& aReport) override
    {
        QByteArray reply;
        // The server's reply to a set report is the single byte '1' on success.
        return Ask(FFd, 'S' + aReport, reply) && reply == "1";
    }
    bool GetFeature(QByteArray& aReport) override
    {
        QByteArray request(1, 'G');
        // The request carries the wanted size, and the reply must be '1' followed by exactly that
        // many bytes.
        PutU16(request, int(aReport.size()));
        QByteArray reply;
        if (!Ask(FFd, request, reply) || reply.size() != aReport.size() + 1 || reply[0] != '1')
            return false;
        aReport = reply.mid(1);
        return true;
    }

private:
    int FFd;
};

} // namespace

// ---- client ------------------------------------------------------------------------------------

std::vector<THIDDeviceInfo> TSocketHIDBackend::Enumerate()
{
    // Each listing uses a fresh connection; a server that is gone gives an empty list.
    std::vector<THIDDeviceInfo> devices;
    const int fd = Connect(FPath);
    QByteArray reply;
    if (Ask(fd, QByteArray(1, 'E'), reply)) {
        // Per device: vendor id, product id, path length (16 bits each), path.
        for (qsizetype at = 0; at + 6 <= reply.size();) {
            // A record whose path would run past the end of the reply ends the parse, and the
            // records before it are kept.
            const int length = GetU16(reply, at + 4);
            if (at + 6 + length > reply.size())
                break;
            devices.push_back({QString::fromUtf8(reply.mid(at + 6, length)), uint16_t(GetU16(reply, at)),
                               uint16_t(GetU16(reply, at + 2)), QString()});
            at += 6 + length;
        }
    }
    if (fd >= 0)
        ::close(fd);
    return devices;
}

std::unique_ptr<IHIDDevice> TSocketHIDBackend::Open(const QString& aPath)
{
    const int fd = Connect(FPath);
    QByteArray reply;
    // Any reply other than '1' closes the connection and fails; on success the device object owns
    // the descriptor and closes it in its destructor.
    if (!Ask(fd, 'O' + aPath.toUtf8(), reply) || reply != "1") {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    return std::make_unique<TSocketHIDDevice>(fd);
}

// ---- server ------------------------------------------------------------------------------------

TSimHIDSocketServer::TSimHIDSocketServer(std::shared_ptr<IHIDBackend> aBackend) : FBackend(std::move(aBackend)) {}

TSimHIDSocketServer::~TSimHIDSocketServer() { Stop(); }

bool TSimHIDSocketServer::Start(const QString& aPath, QString* aError)
{
    // Stopping first means a second Start releases the socket and threads of the earlier one.
    Stop();
    auto fail = [&](const QString& aWhat) {
        if (aError)
            *aError = QStringLiteral("%1 %2: %3").arg(aWhat, aPath, QString::fromLocal8Bit(strerror(errno)));
        Stop();
        return false;
    };
    sockaddr_un a;
    if (!Address(aPath, a)) {
        // Sets errno so that the message built by fail shows a matching cause.
        errno = ENAMETOOLONG;
        return fail(QStringLiteral("неверный путь сокета"));
    }
    // A socket left by a simulator that was killed is replaced; a file of any other kind is not.
    struct stat st {};
    // lstat does not follow a symlink. A socket that accepts a connection belongs to a live server
    // and is left alone; one that refuses is stale and gets removed.
    if (::lstat(a.sun_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            return fail(QStringLiteral("не сокет"));
        }
        const int probe = Connect(aPath);
        if (probe >= 0) {
            ::close(probe);
            errno = EADDRINUSE;
            return fail(QStringLiteral("уже обслуживает другой имитатор"));
        }
        ::unlink(a.sun_path);
    }
    FListen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (FListen < 0)
        return fail(QStringLiteral("не удалось создать сокет"));
    // A umask of 077 while binding makes the socket file usable by its owner only; the old mask is
    // restored right after.
    const mode_t old = umask(077);
    const bool bound = ::bind(FListen, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    umask(old);
    if (!bound || ::listen(FListen, 16) != 0)
        return fail(QStringLiteral("не удалось слушать"));
    FPath = aPath;
    FStopping = false;
    FAcceptThread = std::thread([this] { Accept(); });
    return true;
}

void TSimHIDSocketServer::Stop()
{
    // The flag is set before the listener is shut down; the accept loop checks it after every
    // poll, so it exits within about 100 ms.
    FStopping = true;
    if (FListen >= 0)
        ::shutdown(FListen, SHUT_RDWR);
    if (FAcceptThread.joinable())
        FAcceptThread.join();
    {
        std::unique_lock<std::mutex> guard(FMutex);
        // Shutting client sockets down makes their blocked recv return 0, so each Serve loop ends,
        // removes its descriptor and signals the condition.
        for (int fd : FClients)
            ::shutdown(fd, SHUT_RDWR);
        FClientsGone.wait(guard, [this] { return FClients.empty(); });
    }
    // The listener is closed and the socket file removed only after all threads are gone; if Start
    // never ran, FListen is -1 and nothing is unlinked.
    if (FListen >= 0) {
        ::close(FListen);
        FListen = -1;
        ::unlink(QFile::encodeName(FPath).constData());
    }
}

void TSimHIDSocketServer::Accept()
{
    for (;;) {
        pollfd p{FListen, POLLIN, 0};
        // Polling in 100 ms steps bounds how long Stop waits for this thread.
        const int r = ::poll(&p, 1, 100);
        if (FStopping)
            return;
        if (r <= 0)
            continue;
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> guard(FMutex);
        // Checked again under the lock, so no client thread starts once stopping has begun.
        if (FStopping) {
            ::close(fd);
            return;
        }
        FClients.push_back(fd);
        std::thread([this, fd] { Serve(fd); }).detach();
    }
}

void TSimHIDSocketServer::Serve(int aFd)
{
    std::unique_ptr<IHIDDevice> device;
    // One receive buffer, reused for every request on this connection.
    QByteArray request(MaxMessage, '\0');
    for (;;) {
        const ssize_t n = ::recv(aFd, request.data(), MaxMessage, 0);
        // Ends when the peer closes, on an error, or on stop; a zero-length datagram also reads as
        // 0 and ends the session, so r[0] below always exists.
        if (n <= 0 || FStopping)
            break;
        const QByteArray r = request.left(n);
        QByteArray reply;
        switch (r[0]) {
        case 'E':
            for (const THIDDeviceInfo& d : FBackend->Enumerate()) {
                // The path is cut to 4096 bytes so its length always fits the 16-bit field.
                const QByteArray path = d.Path.toUtf8().left(4096);
                PutU16(reply, d.VendorID);
                PutU16(reply, d.ProductID);
                PutU16(reply, int(path.size()));
                reply.append(path);
            }
            break;
        case 'O':
            // A new Open replaces any device this connection already holds; a failed Open leaves
            // none.
            device = FBackend->Open(QString::fromUtf8(r.mid(1)));
            reply = device ? "1" : "0";
            break;
        case 'L':
            PutU16(reply, device ? device->FeatureReportLength() : 0);
            break;
        case 'S':
            reply = device && device->SetFeature(r.mid(1)) ? "1" : "0";
            break;
        case 'G': {
            // The report size comes from the request, capped at 4096; a request too short to hold
            // a size gives an empty report and the reply '0'.
            QByteArray report(r.size() >= 3 ? std::min(GetU16(r, 1), 4096) : 0, '\0');
            if (device && !report.isEmpty() && device->GetFeature(report))
                reply = '1' + report;
            else
                reply = "0";
            break;
        }
        default:
            reply = "0";
        }
        // An empty device list is an empty message.
        if (!SendMessage(aFd, reply) && !reply.isEmpty())
            break;
    }
    // The device is released before the descriptor leaves FClients, so Stop's wait also covers the
    // release of opened devices.
    device.reset();
    std::lock_guard<std::mutex> guard(FMutex);
    std::erase(FClients, aFd);
    ::close(aFd);
    FClientsGone.notify_all();
}
