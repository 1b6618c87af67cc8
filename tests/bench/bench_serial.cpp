// Serial round trips over a real pty against the in-process simulator, and the text codec.
// Every operation takes the link lock and opens and closes the port, as the library does.

#include "exchange.h"
#include "frames.h"
#include "simdevice.h"
#include "simframing.h"
#include "simpty.h"

#include <benchmark/benchmark.h>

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
