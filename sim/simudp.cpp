/*
 * Answers single datagrams the way the instrument would. TSimUDPFraming decodes each datagram as
 * one 8-byte-header request, records it, consults the device's answer plan and builds one answer.
 * TSimUDPServer owns a bound socket and a thread that blocks in recvfrom, feeds each datagram to
 * the shared framing and sends the answers back to the sender, optionally from a fixed source
 * address. Stop wakes the thread by setting FStopping and shutting the socket down, and a byte on
 * the wake pipe cuts an answer delay short.
 */
#include "simudp.h"

#include "frames.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

using namespace frames;

// ---- framing -----------------------------------------------------------------------------------

TSimUDPFraming::TSimUDPFraming(std::shared_ptr<ISimDevice> aDevice, std::shared_ptr<TSimRecorder> aRecorder)
    : FDevice(std::move(aDevice)), FRecorder(std::move(aRecorder))
{
}

void TSimUDPFraming::Feed(const QByteArray& aDatagram, std::vector<TSimAnswer>& aAnswers)
{
    // Datagrams shorter than a header are neither recorded nor answered.
    if (aDatagram.size() < 8)
        return; // not a request
    const uint8_t cmd = uint8_t(aDatagram.at(6));
    const int count = GetLE16(aDatagram, 4);
    TSimRequest req;
    req.Raw = aDatagram;
    req.Addr = GetLE32(aDatagram, 0);
    req.Count = count;
    // Fills in the request kind, and memory, that the switch below acts on.
    ClassifyBinaryCommand(cmd, req);
    if (FRecorder)
        FRecorder->Add(req);
    const TSimAnswerPlan plan = FDevice->PlanAnswer();
    if (plan.Mode == TSimAnswerMode::Silent)
        return;
    bool ok = plan.Mode != TSimAnswerMode::Refuse;
    // Default answer: an 8-byte header with status 0 at offset 0 and the command echoed at 6.
    QByteArray answer(8, '\0');
    answer[6] = char(cmd);
    if (ok) {
        switch (req.Kind) {
        case 'R': {
            QByteArray data(count, '\0');
            ok = FDevice->Read(req.Mem, req.Addr, reinterpret_cast<uint8_t*>(data.data()), count);
            // A read answer is the first 4 header bytes followed by count data bytes, so the
            // echoed command byte at 6 is not kept.
            answer = answer.left(4) + data;
            break;
        }
        case 'W':
            // A write whose datagram is shorter than its count is refused, never read past.
            ok = aDatagram.size() >= 8 + count &&
                 FDevice->Write(req.Mem, req.Addr, reinterpret_cast<const uint8_t*>(aDatagram.constData()) + 8, count);
            break;
        case 'I': {
            QByteArray id = FDevice->Identification();
            // Example: a 20-character identification with two blanks goes out as three
            // zero-terminated pieces, 21 bytes, with 21 in the length field.
            id.replace(' ', '\0');
            id.append('\0');
            PutLE16(answer, 4, uint16_t(id.size()));
            answer.append(id);
            break;
        }
        default: {
            // The payload is at most count bytes after the header; mid returns fewer when the
            // datagram is shorter.
            const auto reply = FDevice->BinaryCommand(cmd, aDatagram.mid(8, count));
            ok = reply.has_value();
            if (ok) {
                PutLE16(answer, 4, uint16_t(reply->size()));
                answer.append(*reply);
            }
            break;
        }
        }
    }
    if (!ok) {
        // A refusal as long as the answer asked for, so the client judges its status at once.
        answer = QByteArray(req.Kind == 'R' ? std::max(8, count + 4) : 8, '\0');
        // Example: a refused read of 100 bytes answers 104 bytes, and one of 2 bytes still answers
        // 8. Status 1 sits at offset 0.
        answer[0] = 1;
    }
    // Both checksum faults give the same 3-byte answer, too short to hold a header.
    if (plan.Mode == TSimAnswerMode::BadChecksum || plan.Mode == TSimAnswerMode::LowerCaseChecksum)
        answer.truncate(3);
    aAnswers.push_back({answer, plan.DelayMs});
}

// ---- server ------------------------------------------------------------------------------------

TSimUDPServer::TSimUDPServer(std::shared_ptr<ISimFraming> aFraming) : FFraming(std::move(aFraming)) {}

TSimUDPServer::~TSimUDPServer() { Stop(); }

bool TSimUDPServer::Start(const QString& aAddress, uint16_t aPort, QString* aError, const QString& aAnswerFrom)
{
    // A running server is stopped first, so Start can rebind with new settings.
    Stop();
    auto fail = [&](const QString& aWhat) {
        if (aError)
            *aError = QStringLiteral("%1 %2:%3: %4").arg(aWhat, aAddress).arg(aPort).arg(QString::fromLocal8Bit(strerror(errno)));
        Stop();
        return false;
    };
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(aPort);
    if (inet_pton(AF_INET, aAddress.toLatin1().constData(), &a.sin_addr) != 1) {
        // errno is set so that the strerror text in the message fits the bad address.
        errno = EINVAL;
        return fail(QStringLiteral("неверный адрес"));
    }
    FAnswerFrom = 0;
    if (!aAnswerFrom.isEmpty()) {
        in_addr from{};
        if (inet_pton(AF_INET, aAnswerFrom.toLatin1().constData(), &from) != 1) {
            errno = EINVAL;
            return fail(QStringLiteral("неверный адрес ответов"));
        }
        FAnswerFrom = from.s_addr;
    }
    FFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FFd < 0)
        return fail(QStringLiteral("не удалось создать сокет"));
    const int on = 1;
    // SO_REUSEADDR lets several servers bind the same address and port; SO_BROADCAST permits
    // broadcast on this socket.
    setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(FFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (::bind(FFd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return fail(QStringLiteral("не удалось занять адрес"));
    socklen_t length = sizeof a;
    // With port 0 the kernel chose the port; it is read back for Port().
    getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &length);
    FPort = ntohs(a.sin_port);
    // The pipe stays blocking, since it is only polled during answer delays.
    if (pipe2(FWake, O_CLOEXEC) != 0)
        return fail(QStringLiteral("не удалось создать канал pipe"));
    // Cleared before the thread starts, so a server restarted after Stop does not leave at once.
    FStopping = false;
    FThread = std::thread([this] { Run(); });
    return true;
}

void TSimUDPServer::Stop()
{
    if (FThread.joinable()) {
        // Set before waking the thread, so when recvfrom returns Run sees it and leaves without
        // handling a datagram.
        FStopping = true;
        const char c = 0;
        [[maybe_unused]] const ssize_t w = ::write(FWake[1], &c, 1);
        // On an unbound peer this reports ENOTCONN, yet it still wakes a blocked receive.
        ::shutdown(FFd, SHUT_RDWR);
        FThread.join();
    }
    // Descriptors are reset to -1, so the destructor's Stop after an explicit one closes nothing
    // twice.
    for (int* fd : {&FFd, &FWake[0], &FWake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void TSimUDPServer::Run()
{
    std::vector<TSimAnswer> answers;
    char buffer[65536];
    uint64_t lastSender = 0;
    for (;;) {
        // A blocking receive, as lean as an echo; Stop wakes it by shutting the socket down.
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t n = ::recvfrom(FFd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (FStopping.load())
            return;
        if (n < 0)
            continue;
        // Address in the upper bits and port in the low 16. Only the previous sender is compared,
        // so datagrams from A, B, A count three senders.
        const uint64_t sender = (uint64_t(peer.sin_addr.s_addr) << 16) | peer.sin_port;
        if (sender != lastSender)
            ++FSenders;
        lastSender = sender;
        answers.clear();
        FFraming->Feed(QByteArray(buffer, qsizetype(n)), answers);
        for (const TSimAnswer& a : answers) {
            if (a.DelayMs > 0) {
                pollfd wake{FWake[0], POLLIN, 0};
                // Any byte on the wake pipe means Stop: the thread leaves without sending.
                if (::poll(&wake, 1, a.DelayMs) > 0)
                    return;
            }
            msghdr msg{};
            iovec io{const_cast<char*>(a.Bytes.constData()), size_t(a.Bytes.size())};
            msg.msg_name = &peer;
            msg.msg_namelen = peerLength;
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
            // With an answer address set, an IP_PKTINFO control message names it as the source of
            // this datagram; otherwise the kernel chooses.
            if (FAnswerFrom) {
                msg.msg_control = control;
                msg.msg_controllen = sizeof control;
                cmsghdr* c = CMSG_FIRSTHDR(&msg);
                c->cmsg_level = IPPROTO_IP;
                c->cmsg_type = IP_PKTINFO;
                c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
                in_pktinfo info{};
                info.ipi_spec_dst.s_addr = FAnswerFrom;
                memcpy(CMSG_DATA(c), &info, sizeof info);
            }
            ::sendmsg(FFd, &msg, MSG_NOSIGNAL);
        }
    }
}
