// A 64-byte UDP read through the whole library (lock, socket, frame, judge) against the
// simulator on 127.0.0.1, beside a raw UDP ping-pong of the same sizes in the same run.

#include "exchange.h"
#include "exchangeinterface.h"
#include "operation.h"
#include "simdevice.h"
#include "simudp.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

void BM_UDPRead64(benchmark::State& aState)
{
    QTemporaryDir locks;
    qputenv("QRM_LOCK_DIR", QFile::encodeName(locks.path()));
    auto device = std::make_shared<TSimInstrument>();
    device->Poke('I', 0, QByteArray(64, '\x5A'));
    TSimUDPServer server(std::make_shared<TSimUDPFraming>(device, nullptr));
    server.Start(QStringLiteral("127.0.0.1"), 0);
    TExchangeInterface ei;
    ei.seteiInterface(8);
    ei.seteiIPAddress(QStringLiteral("127.0.0.1"));
    ei.seteiIPPort(server.Port());
    QByteArray buf(64, '\0');
    int64_t failures = 0;
    for (auto _ : aState) {
        if (!ExchangeRead(ei, 'I', 0, buf.data(), 64, 0))
            ++failures;
        benchmark::DoNotOptimize(buf.data());
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["failures"] = double(failures);
}
BENCHMARK(BM_UDPRead64)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 64-byte reads of one operation: one socket, one lock for all of them (the held link).
void BM_UDPRead64_Operation(benchmark::State& aState)
{
    QTemporaryDir locks;
    qputenv("QRM_LOCK_DIR", QFile::encodeName(locks.path()));
    auto device = std::make_shared<TSimInstrument>();
    device->Poke('I', 0, QByteArray(64, '\x5A'));
    TSimUDPServer server(std::make_shared<TSimUDPFraming>(device, nullptr));
    server.Start(QStringLiteral("127.0.0.1"), 0);
    TExchangeInterface ei;
    ei.seteiInterface(8);
    ei.seteiIPAddress(QStringLiteral("127.0.0.1"));
    ei.seteiIPPort(server.Port());
    TExchangeOperation operation(ei);
    QByteArray buf(64, '\0');
    int64_t failures = 0;
    for (auto _ : aState) {
        if (!operation.Read('I', 0, buf.data(), 64, 0))
            ++failures;
        benchmark::DoNotOptimize(buf.data());
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["failures"] = double(failures);
}
BENCHMARK(BM_UDPRead64_Operation)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of a held link against the same simulator: one connected socket, each read one
// request sent, a wait and the answer received.
void BM_RawUDPRead64_Held(benchmark::State& aState)
{
    auto device = std::make_shared<TSimInstrument>();
    device->Poke('I', 0, QByteArray(64, '\x5A'));
    TSimUDPServer server(std::make_shared<TSimUDPFraming>(device, nullptr));
    server.Start(QStringLiteral("127.0.0.1"), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server.Port());
    const char request[8] = {0, 0, 0, 0, 0x40, 0, char(0x82), 0};
    char answer[1032];
    int64_t failures = 0;
    const int client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    for (auto _ : aState) {
        send(client, request, sizeof request, 0);
        pollfd p{client, POLLIN, 0};
        poll(&p, 1, 2000);
        if (recv(client, answer, sizeof answer, MSG_DONTWAIT) != 68)
            ++failures;
    }
    close(client);
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["failures"] = double(failures);
}
BENCHMARK(BM_RawUDPRead64_Held)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: an 8-byte request and a 68-byte answer between two sockets and an echo thread.
void BM_RawUDPPingPong64(benchmark::State& aState)
{
    const int echo = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(echo, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(echo, reinterpret_cast<sockaddr*>(&a), &length);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        char request[64];
        char answer[68] = {};
        timeval tv{0, 100000};
        setsockopt(echo, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (!stop) {
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            if (recvfrom(echo, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength) > 0)
                sendto(echo, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
        }
    });
    const int client = socket(AF_INET, SOCK_DGRAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    char request[8] = {};
    char answer[1032];
    for (auto _ : aState) {
        send(client, request, sizeof request, 0);
        benchmark::DoNotOptimize(recv(client, answer, sizeof answer, 0));
    }
    aState.SetItemsProcessed(aState.iterations());
    stop = true;
    server.join();
    close(client);
    close(echo);
}
BENCHMARK(BM_RawUDPPingPong64)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What every operation must do whatever the library: take the link's lock file, open a socket of
// its own, connect, send the read request, wait, receive, close, against the same simulator.
// The gap to BM_UDPRead64 is the library's own cost.
void BM_RawUDPPerOperation64(benchmark::State& aState)
{
    QTemporaryDir locks;
    auto device = std::make_shared<TSimInstrument>();
    device->Poke('I', 0, QByteArray(64, '\x5A'));
    TSimUDPServer server(std::make_shared<TSimUDPFraming>(device, nullptr));
    server.Start(QStringLiteral("127.0.0.1"), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server.Port());
    const QByteArray lockPath = QFile::encodeName(locks.filePath(QStringLiteral("QRM_UDP.lock")));
    // The read request of 64 bytes from 'I' at 0, as the header framing builds it.
    const char request[8] = {0, 0, 0, 0, 0x40, 0, char(0x82), 0};
    char answer[1032];
    int64_t failures = 0;
    for (auto _ : aState) {
        const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ::flock(lock, LOCK_EX);
        const int client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        send(client, request, sizeof request, 0);
        pollfd p{client, POLLIN, 0};
        poll(&p, 1, 2000);
        if (recv(client, answer, sizeof answer, MSG_DONTWAIT) != 68)
            ++failures;
        close(client);
        close(lock);
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["failures"] = double(failures);
}
BENCHMARK(BM_RawUDPPerOperation64)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
BENCHMARK_MAIN();
