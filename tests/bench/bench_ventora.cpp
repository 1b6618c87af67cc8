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

// Each pass writes `pressure` to 0x38 and `target` to 0x18, 4 raw bytes each, then reads 32 bytes
// at 0x00 and 20 at 0x20. Only the reads' results are checked. The first failed read marks the run
// with an error and ends the loop, so a broken link shows as an error rather than as a time.
void Cycle(benchmark::State& aState, TCommunicationTerminalTalvo& aTerminal)
{
    float pressure = 1000.0f, target = 10.0f;
    uint8_t control[32], driver[20];
    for (auto _ : aState) {
        aTerminal.Write('R', 0x38, &pressure, 4);
        aTerminal.Write('R', 0x18, &target, 4);
        if (!aTerminal.Read('R', 0x00, control, 32) || !aTerminal.Read('R', 0x20, driver, 20)) {
            aState.SkipWithError("poll failed");
            break;
        }
        benchmark::DoNotOptimize(control);
    }
}

// The pty server answers in text framing from a simulated rig and records the traffic. Without a
// pty the benchmark is skipped instead of timed.
void BM_PollCycleSerialPty(benchmark::State& aState)
{
    QTemporaryDir dir;
    TSimPtyServer server(std::make_shared<TSimTextFraming>(
        std::make_shared<TSimSingleLine>(std::make_shared<TSimRigDevice>()), std::make_shared<TSimRecorder>()));
    if (!server.Start(dir.filePath("ttyRIG"))) {
        aState.SkipWithError("no pty");
        return;
    }
    TCommunicationTerminalTalvoCOM terminal;
    terminal.Port = dir.filePath("ttyRIG");
    Cycle(aState, terminal);
}
BENCHMARK(BM_PollCycleSerialPty)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_PollCycleEmulation(benchmark::State& aState)
{
    TCommunicationTerminalEmulation terminal;
    Cycle(aState, terminal);
}
BENCHMARK(BM_PollCycleEmulation)->Unit(benchmark::kMicrosecond);

// `i * 37` wraps into a byte (for example, `i = 7` gives 259, stored as 3), so no field is all
// zero. The 56 bytes are split the way `Cycle` reads them: 32 control bytes, then the driver block
// at 32 up to 52, and the last 4 bytes for the calibration.
void BM_ParseRecords(benchmark::State& aState)
{
    uint8_t bytes[56] = {};
    for (int i = 0; i < 56; ++i)
        bytes[i] = static_cast<uint8_t>(i * 37);
    for (auto _ : aState) {
        // A fresh `TZephyrData` each pass, so its construction is timed too.
        TZephyrData data;
        data.ControlStructure.Parse(bytes);
        data.DriverStateStructure.Parse(bytes + 32);
        data.CommonInformation.ParseBreezeCalibration(bytes + 52);
        ApplyInvalidationRules(data.ControlStructure, false);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_ParseRecords);

// The emulated rig whose flow-target write hangs while held, as on a dead link.
class HeldEmulation : public TCommunicationTerminalEmulation {
public:
    // Only a write of 'R' at 0x18 (the target in `Cycle`) can park. It copies `FHold` into `FHeld`
    // and notifies, then waits until `Hold(false)`. With hold off, `FHeld` stays false and the
    // write passes straight on to the emulation.
    TExchangeResult Write(char aMem, uint32_t aAddr, const void* aData, uint32_t aCount) override
    {
        if (aMem == 'R' && aAddr == 0x18) {
            std::unique_lock guard(FLock);
            FHeld = FHold;
            FCondition.notify_all();
            FCondition.wait(guard, [this] { return !FHold; });
            FHeld = false;
        }
        return TCommunicationTerminalEmulation::Write(aMem, aAddr, aData, aCount);
    }
    void Hold(bool aHold)
    {
        {
            std::lock_guard guard(FLock);
            FHold = aHold;
        }
        FCondition.notify_all();
    }
    // No timeout: this blocks for good if the worker never writes 'R' at 0x18 while hold is on.
    void WaitHeld()
    {
        std::unique_lock guard(FLock);
        FCondition.wait(guard, [this] { return FHeld; });
    }

private:
    // `FHold` asks writes to park and `FHeld` says one is parked now; both are read and written
    // only under this mutex.
    std::mutex FLock;
    std::condition_variable FCondition;
    bool FHold = false;
    bool FHeld = false;
};

// A new target while the worker hangs in a write: what the caller (the GUI thread) pays.
void BM_SetTaskWhileTheLinkHangs(benchmark::State& aState)
{
    auto terminal = std::make_shared<HeldEmulation>();
    // Hold is set before the thread exists, so its first target write parks.
    terminal->Hold(true);
    TZephyrCommunicationThread thread(terminal, ZephyrNaN, TControlMode::Flow, nullptr, TZephyrCommunicationThread::TPollProcedure(), nullptr, 60000);
    // From here the worker sits inside the write, so each `SetTask` measures only what the caller
    // pays.
    terminal->WaitHeld();
    float target = 0.0f;
    for (auto _ : aState) {
        // Steps 0, 0.5 … 30, then back to 0 (30 is not below 30), so each call carries a changed
        // value.
        target = target < 30.0f ? target + 0.5f : 0.0f;
        benchmark::DoNotOptimize(thread.SetTask(target));
    }
    // Releasing the parked write first lets the worker leave it before `Stop`.
    terminal->Hold(false);
    thread.Stop();
}
BENCHMARK(BM_SetTaskWhileTheLinkHangs);

} // namespace

BENCHMARK_MAIN();
