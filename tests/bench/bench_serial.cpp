// Serial round trips over a real pty against the in-process simulator, and the text codec.
// Every operation takes the link lock and opens and closes the port, as the library does.

#include "devicesearch.h"
#include "exchange.h"
#include "frames.h"
#include "simdevice.h"
#include "simframing.h"
#include "simpty.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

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
