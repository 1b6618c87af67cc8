// Ethernet TCP and Wi-Fi on loopback against the in-process simulator. A 64-byte TCP read (lock,
// connect, one 1460-byte packet each way, close) beside a bare connect + request + answer + close
// of the same sizes to the same server; and a 1024-byte Wi-Fi read, paced by the device on purpose:
// 8 blocks x (128 + 100 ms) + 7 x 500 ms = 5324 ms is the least it can take.

#include "exchange.h"
#include "frames.h"
#include "operation.h"
#include "simdevice.h"
#include "simsocket.h"
#include "wifitransport.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

template <typename Framing>
struct NetSim {
    QTemporaryDir Locks;
    std::shared_ptr<TSimInstrument> Device = std::make_shared<TSimInstrument>();
    TSimTcpServer Server{[this] { return std::make_shared<Framing>(Device, nullptr); }};
    TExchangeInterface EI;

    explicit NetSim(int aKind)
    {
        qputenv("QRM_LOCK_DIR", QFile::encodeName(Locks.path()));
        Server.Start(0);
        EI.seteiInterface(aKind);
        EI.seteiIPAddress(QStringLiteral("127.0.0.1"));
        EI.seteiIPPort(Server.Port());
        Device->Poke('I', 0, QByteArray(4096, '\x5A'));
    }
};

void BM_TCPRead64(benchmark::State& aState)
{
    NetSim<TSimPacketFraming> sim(5);
    QByteArray buf(64, '\0');
    int64_t failures = 0;
    for (auto _ : aState) {
        if (!ExchangeRead(sim.EI, 'I', 0, buf.data(), 64, 64))
            ++failures;
        benchmark::DoNotOptimize(buf.data());
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["failures"] = double(failures);
}
BENCHMARK(BM_TCPRead64)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 64-byte reads of one operation: one connection and one lock for all of them.
void BM_TCPRead64_Operation(benchmark::State& aState)
{
    NetSim<TSimPacketFraming> sim(5);
    TExchangeOperation operation(sim.EI);
    QByteArray buf(64, '\0');
    int64_t failures = 0;
    for (auto _ : aState) {
        if (!operation.Read('I', 0, buf.data(), 64, 64))
            ++failures;
        benchmark::DoNotOptimize(buf.data());
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["failures"] = double(failures);
}
BENCHMARK(BM_TCPRead64_Operation)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of a held link: one connected socket, each read the request packet and the whole
// answer.
void BM_RawTCPRead64_Held(benchmark::State& aState)
{
    NetSim<TSimPacketFraming> sim(5);
    const QByteArray request = frames::BuildTCPReadPacket(2, 0, 64);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(sim.Server.Port());
    char answer[frames::TCPPacketSize];
    int64_t failures = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    for (auto _ : aState) {
        bool ok = connected && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
        size_t got = 0;
        while (ok && got < sizeof answer) {
            const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
            ok = n > 0;
            got += size_t(std::max<ssize_t>(n, 0));
        }
        failures += ok ? 0 : 1;
        benchmark::DoNotOptimize(answer);
    }
    ::close(fd);
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["failures"] = double(failures);
}
BENCHMARK(BM_RawTCPRead64_Held)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: a blocking socket, connect, the same request packet, the whole answer, close.
void BM_RawTCPConnectRequestAnswerClose(benchmark::State& aState)
{
    NetSim<TSimPacketFraming> sim(5);
    const QByteArray request = frames::BuildTCPReadPacket(2, 0, 64);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(sim.Server.Port());
    char answer[frames::TCPPacketSize];
    int64_t failures = 0;
    for (auto _ : aState) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
        size_t got = 0;
        while (ok && got < sizeof answer) {
            const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
            ok = n > 0;
            got += size_t(std::max<ssize_t>(n, 0));
        }
        ::close(fd);
        failures += ok ? 0 : 1;
        benchmark::DoNotOptimize(answer);
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["failures"] = double(failures);
}
BENCHMARK(BM_RawTCPConnectRequestAnswerClose)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WiFiRead1024(benchmark::State& aState)
{
    NetSim<TSimHeaderFraming> sim(10);
    QByteArray buf(1024, '\0');
    ExchangeRead(sim.EI, 'I', 0, buf.data(), 16, 64); // connect first: the pause after it is not the read's
    int64_t failures = 0;
    for (auto _ : aState) {
        if (!ExchangeRead(sim.EI, 'I', 0, buf.data(), 1024, 64))
            ++failures;
    }
    aState.counters["failures"] = double(failures);
    // Back to back, each read also waits the device's rest after the previous one's last block.
    aState.counters["paced_floor_ms"] = 8 * (128 + 100 + 500);
    WiFiCloseConnections();
}
BENCHMARK(BM_WiFiRead1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
