// Cost of one rig poll cycle (pressure and target written, control and driver blocks read) over a
// pty with the serial terminal and in-process with the emulation terminal, and of parsing.
#include "emulationterminal.h"
#include "rigdevice.h"
#include "simframing.h"
#include "simpty.h"
#include "talvoterminals.h"
#include "zephyrcommunicationthread.h"
#include "zephyrdata.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

namespace {

void Cycle(benchmark::State& aState, TCommunicationTerminalTalvo& aTerminal)
{
    float LPressure = 1000.0f, LTarget = 10.0f;
    uint8_t LControl[32], LDriver[20];
    for (auto _ : aState) {
        aTerminal.Write('R', 0x38, &LPressure, 4);
        aTerminal.Write('R', 0x18, &LTarget, 4);
        if (!aTerminal.Read('R', 0x00, LControl, 32) || !aTerminal.Read('R', 0x20, LDriver, 20)) {
            aState.SkipWithError("poll failed");
            break;
        }
        benchmark::DoNotOptimize(LControl);
    }
}

void BM_PollCycleSerialPty(benchmark::State& aState)
{
    QTemporaryDir LDir;
    TSimPtyServer LServer(std::make_shared<TSimTextFraming>(
        std::make_shared<TSimSingleLine>(std::make_shared<TSimRigDevice>()), std::make_shared<TSimRecorder>()));
    if (!LServer.Start(LDir.filePath("ttyRIG"))) {
        aState.SkipWithError("no pty");
        return;
    }
    TCommunicationTerminalTalvoCOM LTerminal;
    LTerminal.Port = LDir.filePath("ttyRIG");
    Cycle(aState, LTerminal);
}
BENCHMARK(BM_PollCycleSerialPty)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_PollCycleEmulation(benchmark::State& aState)
{
    TCommunicationTerminalEmulation LTerminal;
    Cycle(aState, LTerminal);
}
BENCHMARK(BM_PollCycleEmulation)->Unit(benchmark::kMicrosecond);

void BM_ParseRecords(benchmark::State& aState)
{
    uint8_t LBytes[56] = {};
    for (int i = 0; i < 56; ++i)
        LBytes[i] = static_cast<uint8_t>(i * 37);
    for (auto _ : aState) {
        TZephyrData LData;
        LData.ControlStructure.Parse(LBytes);
        LData.DriverStateStructure.Parse(LBytes + 32);
        LData.CommonInformation.ParseBreezeCalibration(LBytes + 52);
        ApplyInvalidationRules(LData.ControlStructure, false);
        benchmark::DoNotOptimize(LData);
    }
}
BENCHMARK(BM_ParseRecords);

// The emulated rig whose flow-target write hangs while held, as on a dead link.
class HeldEmulation : public TCommunicationTerminalEmulation {
public:
    bool Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) override
    {
        if (aMem == 'R' && aAddr == 0x18) {
            std::unique_lock LGuard(FLock);
            FHeld = FHold;
            FCondition.notify_all();
            FCondition.wait(LGuard, [this] { return !FHold; });
            FHeld = false;
        }
        return TCommunicationTerminalEmulation::Write(aMem, aAddr, aData, aCount);
    }
    void Hold(bool aHold)
    {
        {
            std::lock_guard LGuard(FLock);
            FHold = aHold;
        }
        FCondition.notify_all();
    }
    void WaitHeld()
    {
        std::unique_lock LGuard(FLock);
        FCondition.wait(LGuard, [this] { return FHeld; });
    }

private:
    std::mutex FLock;
    std::condition_variable FCondition;
    bool FHold = false;
    bool FHeld = false;
};

// A new target while the worker hangs in a write: what the caller (the GUI thread) pays.
void BM_SetTaskWhileTheLinkHangs(benchmark::State& aState)
{
    auto LTerminal = std::make_shared<HeldEmulation>();
    LTerminal->Hold(true);
    TZephyrCommunicationThread LThread(LTerminal, ZephyrNaN, TControlMode::Flow, nullptr, nullptr, nullptr, 60000);
    LTerminal->WaitHeld();
    float LTarget = 0.0f;
    for (auto _ : aState) {
        LTarget = LTarget < 30.0f ? LTarget + 0.5f : 0.0f;
        benchmark::DoNotOptimize(LThread.SetTask(LTarget));
    }
    LTerminal->Hold(false);
    LThread.Stop();
}
BENCHMARK(BM_SetTaskWhileTheLinkHangs);

} // namespace

BENCHMARK_MAIN();
