// Serial round trips over a real pty against the in-process simulator, and the text codec.
// A read on its own takes the link lock and opens and closes the port; reads of one operation
// share the held link. Beside each, a raw client of the same line does the least the same
// exchange needs (its floor): the gap is the library's own cost.

#include "devicesearch.h"
#include "exchange.h"
#include "frames.h"
#include "operation.h"
#include "simdevice.h"
#include "simframing.h"
#include "simpty.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct SimLine {
    QTemporaryDir Dir;
    QTemporaryDir Locks;
    std::shared_ptr<TSimInstrument> Device = std::make_shared<TSimInstrument>();
    std::unique_ptr<TSimPtyServer> Server;
    TExchangeInterface EI;

    SimLine()
    {
        qputenv("QRM_LOCK_DIR", QFile::encodeName(Locks.path()));
        Server = std::make_unique<TSimPtyServer>(
            std::make_shared<TSimTextFraming>(std::make_shared<TSimSingleLine>(Device), nullptr));
        Server->Start(Dir.filePath("ttyBENCH"));
        EI.seteiInterface(ikCOM);
        EI.eiRS232Port = Dir.filePath("ttyBENCH");
        EI.seteiNetAddress(1);
        Device->Poke('I', 0, QByteArray(8192, '\x5A'));
    }
};

void ReadOverPty(benchmark::State& aState, int aCount, int aBlock)
{
    SimLine line;
    QByteArray buf(aCount, '\0');
    int64_t failures = 0;
    for (auto _ : aState) {
        if (!ExchangeRead(line.EI, 'I', 0, buf.data(), uint16_t(aCount), aBlock))
            ++failures;
        benchmark::DoNotOptimize(buf.data());
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.SetBytesProcessed(aState.iterations() * aCount);
    aState.counters["failures"] = double(failures);
}

void BM_SerialRead64(benchmark::State& aState) { ReadOverPty(aState, 64, 64); }
BENCHMARK(BM_SerialRead64)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 64-byte reads of one operation: the port opened, set and locked once (the held link).
void BM_SerialRead64_Operation(benchmark::State& aState)
{
    SimLine line;
    TExchangeOperation operation(line.EI);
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
BENCHMARK(BM_SerialRead64_Operation)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A raw client's answer: poll and read until the frame is complete.
bool RawAnswer(int aFd, QByteArray& aReceived)
{
    aReceived.clear();
    char chunk[512];
    for (;;) {
        pollfd p{aFd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            return false;
        const ssize_t n = ::read(aFd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        aReceived.append(chunk, int(n));
        if (frames::ExtractCOMFrame(aReceived).State != frames::COMFrameState::Incomplete)
            return frames::ExtractCOMFrame(aReceived).State == frames::COMFrameState::Accepted;
    }
}

int RawOpen(const QByteArray& aPath)
{
    const int fd = ::open(aPath.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    ::tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&tio, B9600);
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// The floor of a held link: the port open and set, each read one request written and the answer
// read back.
void BM_RawSerialRead64_Held(benchmark::State& aState)
{
    SimLine line;
    const QByteArray request = frames::BuildCOMReadRequest(1, 'I', 0, 64);
    const int fd = RawOpen(QFile::encodeName(line.EI.eiRS232Port));
    QByteArray answer;
    int64_t failures = 0;
    for (auto _ : aState) {
        if (::write(fd, request.constData(), size_t(request.size())) != request.size() || !RawAnswer(fd, answer))
            ++failures;
        benchmark::DoNotOptimize(answer.data());
    }
    ::close(fd);
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["failures"] = double(failures);
}
BENCHMARK(BM_RawSerialRead64_Held)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of a read on its own: the lock file taken, the port opened and set, the request
// written, the answer read, the port closed and the lock let go.
void BM_RawSerialRead64_PerOperation(benchmark::State& aState)
{
    SimLine line;
    const QByteArray request = frames::BuildCOMReadRequest(1, 'I', 0, 64);
    const QByteArray path = QFile::encodeName(line.EI.eiRS232Port);
    const QByteArray lockPath = QFile::encodeName(line.Locks.filePath(QStringLiteral("raw.lock")));
    QByteArray answer;
    int64_t failures = 0;
    for (auto _ : aState) {
        const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ::flock(lock, LOCK_EX);
        const int fd = RawOpen(path);
        if (::write(fd, request.constData(), size_t(request.size())) != request.size() || !RawAnswer(fd, answer))
            ++failures;
        ::close(fd);
        ::close(lock);
        benchmark::DoNotOptimize(answer.data());
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["failures"] = double(failures);
}
BENCHMARK(BM_RawSerialRead64_PerOperation)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SerialRead8KiB_Block255(benchmark::State& aState) { ReadOverPty(aState, 8192, 255); }
BENCHMARK(BM_SerialRead8KiB_Block255)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SerialWrite64(benchmark::State& aState)
{
    SimLine line;
    const QByteArray data(64, '\x33');
    for (auto _ : aState)
        benchmark::DoNotOptimize(ExchangeWrite(line.EI, 'I', 0x100, data.constData(), 64, 64));
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_SerialWrite64)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The calibration program's full search (8 speeds x 128 addresses, 250 ms answer wait) on a line
// with one instrument that hears only 19200 baud, at address 37: seven silent broadcasts, then 36
// silent addresses and the answer. A silent query is three tries of 250 ms each (the
// identification query of the search); "overhead_ms" is the time beyond those waits.
void BM_SerialSearchFull(benchmark::State& aState)
{
    SimLine line;
    line.Device->SetIdentification("QRM-DEMO 24681357 r1.05");
    line.Device->SetNetAddress(37);
    line.Server->SetLineSpeed(19200);
    TSerialSearchPlan plan;
    plan.Port = line.EI.eiRS232Port;
    plan.Speeds = SerialSpeeds();
    for (int a = 1; a <= 128; ++a)
        plan.Addresses.push_back(a);
    plan.BroadcastWaitMs = 250;
    plan.AddressWaitMs = 250;
    const double waitsMs = (7 + 36) * 3 * 250.0;
    int64_t failures = 0;
    double totalMs = 0;
    for (auto _ : aState) {
        QElapsedTimer timer;
        timer.start();
        const std::vector<TFoundSerialDevice> found = RunSerialSearch(plan, nullptr, nullptr);
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        if (found.size() != 1 || found[0].Speed != 19200 || found[0].Address != 37)
            ++failures;
    }
    aState.counters["waits_ms"] = waitsMs;
    aState.counters["overhead_ms"] = totalMs / double(aState.iterations()) - waitsMs;
    aState.counters["failures"] = double(failures);
}
BENCHMARK(BM_SerialSearchFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_JudgeReadAnswer255(benchmark::State& aState)
{
    const QByteArray answer = frames::FinishCOMFrame("!0001RI" + QByteArray(255, '\x5A').toHex().toUpper());
    uint8_t data[255];
    for (auto _ : aState) {
        const frames::COMFrame f = frames::ExtractCOMFrame(answer);
        benchmark::DoNotOptimize(frames::JudgeCOMReadAnswer(f.Text, 255, data));
    }
    aState.SetBytesProcessed(aState.iterations() * answer.size());
}
BENCHMARK(BM_JudgeReadAnswer255);

} // namespace

BENCHMARK_MAIN();
