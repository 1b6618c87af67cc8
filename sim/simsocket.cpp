/*
 * Turns byte streams from TCP clients into device requests and answers. TSimTcpServer runs one
 * thread that polls a wake pipe, a loopback listening socket and every client. Each accepted
 * connection gets its own framing from the factory, and whatever arrives is fed to that framing.
 * The framing splits the bytes into packets or headered frames, records each request, consults the
 * shared drop plan and the device's answer plan, and appends answers. The thread then sends those
 * answers, delays them or turns them into a close. Stop, also run by the destructor, signals the
 * thread through the pipe, joins it and closes the descriptors.
 */
#include "simsocket.h"

#include "frames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace frames;

namespace {

// Memory letter for each access code 0 to 4, indexed by the low seven bits of the command; code 2
// gives 'I'.
const char Letters[] = "RFIPD";

uint8_t* Data(QByteArray& a) { return reinterpret_cast<uint8_t*>(a.data()); }
const uint8_t* Data(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }

} // namespace

// ---- drop plan ---------------------------------------------------------------------------------

void TSimDropPlan::DropAt(int aRequest)
{
    std::lock_guard guard(FMutex);
    // Arms the countdown: DropAt(3) lets two more requests through and drops the third. 0 or a
    // negative count disarms it, and a later call replaces a pending countdown.
    FLeft = aRequest;
}

bool TSimDropPlan::Take()
{
    std::lock_guard guard(FMutex);
    // With FLeft at 0 or below nothing is dropped, so after a drop fires the plan stays quiet
    // until DropAt is called again.
    if (FLeft <= 0)
        return false;
    // Traced for DropAt(2): the first call takes FLeft to 1 and passes, the second takes it to 0
    // and drops.
    if (--FLeft > 0)
        return false;
    ++FDropped;
    return true;
}

int TSimDropPlan::Dropped() const
{
    std::lock_guard guard(FMutex);
    return FDropped;
}

// ---- Ethernet TCP packets ----------------------------------------------------------------------

TSimPacketFraming::TSimPacketFraming(std::shared_ptr<ISimDevice> aDevice, std::shared_ptr<TSimRecorder> aRecorder,
                                     std::shared_ptr<TSimDropPlan> aDrop)
    : FDevice(std::move(aDevice)), FRecorder(std::move(aRecorder)), FDrop(std::move(aDrop))
{
}

void TSimPacketFraming::Feed(const QByteArray& aBytes, std::vector<TSimAnswer>& aAnswers)
{
    FBuffer.append(aBytes);
    // Only whole packets are handled; a tail shorter than TCPPacketSize waits in FBuffer for the
    // next Feed, so a packet split across reads is still handled once.
    while (FBuffer.size() >= TCPPacketSize) {
        const QByteArray packet = FBuffer.left(TCPPacketSize);
        FBuffer.remove(0, TCPPacketSize);
        HandlePacket(packet, aAnswers);
    }
}

void TSimPacketFraming::HandlePacket(const QByteArray& aPacket, std::vector<TSimAnswer>& aAnswers)
{
    // Packets whose little-endian 16-bit word at offset 2 is not 0x1337 get no answer and are not
    // recorded.
    if (GetLE16(aPacket, 2) != 0x1337)
        return; // not a request of this protocol
    // Request layout, all little-endian: address at offset 7 (32-bit), count at 11, command at 13,
    // write data from 15.
    const uint16_t cmd = GetLE16(aPacket, 13);
    TSimRequest req;
    req.Raw = aPacket;
    req.Addr = GetLE32(aPacket, 7);
    req.Count = GetLE16(aPacket, 11);
    const int code = cmd & 0x7F;
    // Codes 0 to 4 are memory access, a read when bit 7 is set; any other code becomes a 'C'
    // request named by its decimal number.
    if (code <= 4) {
        req.Kind = (cmd & 0x80) ? 'R' : 'W';
        req.Mem = Letters[code];
    } else {
        req.Kind = 'C';
        req.Command = QByteArray::number(cmd);
    }
    // Recorded before the drop and answer plans are consulted, so dropped and silent requests
    // still appear in the log.
    if (FRecorder)
        FRecorder->Add(req);
    if (FDrop && FDrop->Take()) {
        // An empty answer flagged to close makes the server drop the connection without replying.
        aAnswers.push_back({QByteArray(), 0, true});
        return;
    }
    const TSimAnswerPlan plan = FDevice->PlanAnswer();
    if (plan.Mode == TSimAnswerMode::Silent)
        return;
    QByteArray answer(TCPPacketSize, '\0');
    // The answer echoes the request's first 7 bytes and puts the status at offset 7, 0 on success
    // and 1 otherwise; 'C' requests always get status 1.
    memcpy(answer.data(), aPacket.constData(), 7);
    bool ok = plan.Mode != TSimAnswerMode::Refuse && req.Kind != 'C';
    if (ok && req.Kind == 'R') {
        // Reads and writes that would run past a packet fail instead. Read data starts at answer
        // offset 11 and write data at request offset 15, so a read fits while 11 + Count ≤
        // TCPPacketSize.
        ok = 11 + req.Count <= TCPPacketSize && FDevice->Read(req.Mem, req.Addr, Data(answer) + 11, req.Count);
    } else if (ok && req.Kind == 'W') {
        ok = 15 + req.Count <= TCPPacketSize && FDevice->Write(req.Mem, req.Addr, Data(aPacket) + 15, req.Count);
    }
    answer[7] = char(ok ? 0 : 1);
    if (plan.Mode == TSimAnswerMode::BadChecksum)
        answer.truncate(TCPPacketSize / 2);
    aAnswers.push_back({answer, plan.DelayMs});
}

// ---- 8-byte header framing on a stream ---------------------------------------------------------

TSimHeaderFraming::TSimHeaderFraming(std::shared_ptr<ISimDevice> aDevice, std::shared_ptr<TSimRecorder> aRecorder,
                                     std::shared_ptr<TSimDropPlan> aDrop)
    : FDevice(std::move(aDevice)), FRecorder(std::move(aRecorder)), FDrop(std::move(aDrop))
{
}

void TSimHeaderFraming::Feed(const QByteArray& aBytes, std::vector<TSimAnswer>& aAnswers)
{
    FBuffer.append(aBytes);
    // Header layout: 32-bit address at 0, 16-bit count at 4, command at 6, a zero at 7, then any
    // payload.
    while (FBuffer.size() >= 8) {
        const uint8_t cmd = uint8_t(FBuffer.at(6));
        const int count = GetLE16(FBuffer, 4);
        // A nonzero byte 7 means the stream is out of step; dropping one byte at a time finds the
        // next position where a header can start.
        if (FBuffer.at(7) != 0) { // not a header: resynchronise byte by byte
            FBuffer.remove(0, 1);
            continue;
        }
        // A read request carries no payload, so its frame is the 8-byte header alone, while every
        // other command carries count bytes after it. Example: a write with count 10 needs 18
        // buffered bytes.
        const bool read = (cmd & 0x80) && (cmd & 0x7F) <= 4;
        const int length = read ? 8 : 8 + count;
        // Incomplete frame: the bytes stay buffered until a later Feed completes it.
        if (FBuffer.size() < length)
            return;
        const QByteArray frame = FBuffer.left(length);
        FBuffer.remove(0, length);
        HandleFrame(frame, aAnswers);
    }
}

void TSimHeaderFraming::HandleFrame(const QByteArray& aFrame, std::vector<TSimAnswer>& aAnswers)
{
    const uint8_t cmd = uint8_t(aFrame.at(6));
    TSimRequest req;
    req.Raw = aFrame;
    req.Addr = GetLE32(aFrame, 0);
    req.Count = GetLE16(aFrame, 4);
    // The identification command is checked first, so it is never classified by its low seven
    // bits.
    if (cmd == CmdIdentification) {
        req.Kind = 'I';
    } else if ((cmd & 0x7F) <= 4) {
        req.Kind = (cmd & 0x80) ? 'R' : 'W';
        req.Mem = Letters[cmd & 0x7F];
    } else {
        req.Kind = 'C';
        req.Command = QByteArray(1, char(cmd));
    }
    if (FRecorder)
        FRecorder->Add(req);
    if (FDrop && FDrop->Take()) {
        aAnswers.push_back({QByteArray(), 0, true});
        return;
    }
    const TSimAnswerPlan plan = FDevice->PlanAnswer();
    if (plan.Mode == TSimAnswerMode::Silent)
        return;
    bool ok = plan.Mode != TSimAnswerMode::Refuse;
    QByteArray answer;
    // Read and write answers: status byte, command byte, two zeros, then Count data bytes for a
    // successful read. A failed or refused read stays at 4 bytes.
    if (req.Kind == 'R' || req.Kind == 'W') {
        answer = QByteArray(4, '\0');
        answer[1] = char(cmd);
        if (ok && req.Kind == 'R') {
            answer.append(QByteArray(req.Count, '\0'));
            ok = FDevice->Read(req.Mem, req.Addr, Data(answer) + 4, req.Count);
            if (!ok)
                answer.truncate(4);
        } else if (ok) {
            ok = FDevice->Write(req.Mem, req.Addr, Data(aFrame) + 8, req.Count);
        }
    } else {
        // For identification and other commands, a missing reply (std::nullopt) or a refusal
        // answers with status 1 and an empty reply.
        std::optional<QByteArray> reply;
        if (ok)
            reply = req.Kind == 'I' ? std::optional<QByteArray>(FDevice->Identification())
                                    : FDevice->BinaryCommand(cmd, aFrame.mid(8));
        ok = reply.has_value();
        // The reply length travels in 16 bits at offset 4, so a longer reply is cut to 0xFFFF
        // bytes.
        const QByteArray r = reply.value_or(QByteArray()).left(0xFFFF);
        answer = QByteArray(8, '\0');
        PutLE16(answer, 4, uint16_t(r.size()));
        answer[6] = char(cmd);
        answer.append(r);
    }
    answer[0] = char(ok ? 0 : 1);
    // The bad-checksum fault removes the last byte, leaving the answer one byte shorter than its
    // framing announces.
    if (plan.Mode == TSimAnswerMode::BadChecksum)
        answer.chop(1);
    aAnswers.push_back({answer, plan.DelayMs});
}

// ---- server ------------------------------------------------------------------------------------

TSimTcpServer::TSimTcpServer(TFramingFactory aFactory) : FFactory(std::move(aFactory)) {}

TSimTcpServer::~TSimTcpServer() { Stop(); }

bool TSimTcpServer::Start(uint16_t aPort, QString* aError)
{
    // Every failure writes the step and strerror(errno) to aError and runs Stop, which closes
    // whatever was opened so far.
    auto fail = [&](const QString& aMessage) {
        if (aError)
            *aError = aMessage + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
        Stop();
        return false;
    };
    if (IsRunning())
        return fail(QStringLiteral("уже запущен"));
    // Nonblocking, so the accept4 in Run never blocks the serving thread.
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FListen < 0)
        return fail(QStringLiteral("не удалось создать сокет"));
    const int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never reachable from outside the machine
    addr.sin_port = htons(aPort);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail(QStringLiteral("не удалось слушать 127.0.0.1:%1").arg(aPort));
    if (::listen(FListen, 16) != 0)
        return fail(QStringLiteral("не удалось слушать 127.0.0.1:%1").arg(aPort));
    // With port 0 the kernel picks a free port; getsockname reads it back so Port() reports the
    // real one.
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    // The wake pipe lets Stop and DropConnections interrupt the thread's poll.
    if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(QStringLiteral("не удалось создать канал pipe"));
    // The thread starts last, once every descriptor it uses is open.
    FThread = std::thread([this] { Run(); });
    return true;
}

void TSimTcpServer::Wake()
{
    // A 'w' byte only wakes the poll, after which Run checks FDropAll. Before Start, with no pipe,
    // nothing is written.
    if (FWake[1] >= 0) {
        const char c = 'w';
        [[maybe_unused]] ssize_t n = ::write(FWake[1], &c, 1);
    }
}

void TSimTcpServer::Stop()
{
    if (FThread.joinable()) {
        // A 'q' byte makes Run leave its loop; joining before closing keeps the thread from
        // touching closed descriptors.
        const char c = 'q';
        [[maybe_unused]] ssize_t n = ::write(FWake[1], &c, 1);
        FThread.join();
    }
    // Descriptors are reset to -1, so a second Stop, as from the destructor, closes nothing twice.
    for (int* fd : {&FListen, &FWake[0], &FWake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void TSimTcpServer::Run()
{
    // Clients live only on this thread; other threads see them through FAccepted and FOpen.
    std::vector<TClient> clients;
    auto closeClient = [&](size_t i) {
        ::close(clients[i].Fd);
        clients.erase(clients.begin() + qsizetype(i));
        FOpen.store(int(clients.size()));
    };
    auto closeAll = [&] {
        while (!clients.empty())
            closeClient(clients.size() - 1);
    };
    // Waits aMs on the wake pipe; true when asked to stop.
    auto sleepOrStop = [&](int aMs) {
        // Used for answer delays, so the whole thread waits and every client stalls, but a 'q'
        // ends the wait at once. A 'w' read here is consumed, yet FDropAll stays set for the next
        // pass.
        pollfd wake{FWake[0], POLLIN, 0};
        if (::poll(&wake, 1, aMs) <= 0)
            return false;
        char c = 0;
        while (::read(FWake[0], &c, 1) > 0)
            if (c == 'q')
                return true;
        return false;
    };
    std::vector<TSimAnswer> answers;
    char buf[4096];
    for (;;) {
        // Index 0 is the wake pipe and 1 the listener, followed by the clients in list order at
        // the time of this poll.
        std::vector<pollfd> fds{{FWake[0], POLLIN, 0}, {FListen, POLLIN, 0}};
        for (const TClient& c : clients)
            fds.push_back({c.Fd, POLLIN, 0});
        // The 250 ms timeout bounds how long the loop goes without checking FDropAll; EINTR just
        // runs the loop again.
        if (::poll(fds.data(), nfds_t(fds.size()), 250) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            char c = 0;
            bool stop = false;
            // All pending wake bytes are drained so the pipe stops making poll return; any 'q'
            // among them stops the thread.
            while (::read(FWake[0], &c, 1) > 0)
                stop = stop || c == 'q';
            if (stop)
                break;
        }
        if (FDropAll.exchange(false))
            closeAll();
        if (fds[1].revents & POLLIN) {
            // One connection is accepted per pass, and others still waiting keep the listener
            // readable. Each connection gets its own framing, so buffers are never shared.
            const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                clients.push_back({fd, FFactory()});
                ++FAccepted;
                FOpen.store(int(clients.size()));
            }
        }
        // Clients by descriptor: the list may shrink while answering.
        for (size_t k = 2; k < fds.size(); ++k) {
            if (!fds[k].revents)
                continue;
            // The client is found by descriptor because closeClient and closeAll may have removed
            // entries, and a client accepted in this pass has no poll entry yet.
            size_t i = 0;
            while (i < clients.size() && clients[i].Fd != fds[k].fd)
                ++i;
            if (i == clients.size())
                continue;
            const ssize_t n = ::recv(clients[i].Fd, buf, sizeof buf, MSG_DONTWAIT);
            // 0 means the peer closed; any error other than EAGAIN or EINTR closes the client too.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                closeClient(i);
                continue;
            }
            if (n < 0)
                continue;
            answers.clear();
            clients[i].Framing->Feed(QByteArray(buf, int(n)), answers);
            bool closed = false;
            // Answers go out in order; a close answer ends the connection and discards the answers
            // after it.
            for (const TSimAnswer& a : answers) {
                if (a.DelayMs > 0 && sleepOrStop(a.DelayMs)) {
                    closeAll();
                    return;
                }
                if (a.Close) {
                    closeClient(i);
                    closed = true;
                    break;
                }
                qsizetype done = 0;
                int idle = 0;
                // On EAGAIN the loop waits up to 10 ms for room, at most 100 times (about a
                // second), then gives up on this answer. MSG_NOSIGNAL keeps a closed peer from
                // raising SIGPIPE.
                while (done < a.Bytes.size()) {
                    const ssize_t w = ::send(clients[i].Fd, a.Bytes.constData() + done,
                                             size_t(a.Bytes.size() - done), MSG_NOSIGNAL);
                    if (w > 0) {
                        done += w;
                    } else if (w < 0 && (errno == EAGAIN || errno == EINTR) && idle++ < 100) {
                        pollfd out{clients[i].Fd, POLLOUT, 0};
                        ::poll(&out, 1, 10);
                    } else {
                        break; // the client went away or does not read: drop the rest
                    }
                }
            }
            if (closed)
                continue;
        }
    }
    // Reached on 'q' or a poll error: every client is closed and FOpen drops to 0.
    closeAll();
}
