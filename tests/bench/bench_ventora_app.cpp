// Time the main window spends on one poll result: the four panels and the journal check (it runs
// every second on the GUI thread). Quiet polls, and polls that flip an error bit (two entries).
#include "mainform.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

TZephyrPollResult QuietPoll()
{
    TZephyrData L;
    L.ControlStructure = TControlStructure{0, 0, 20, 5, 20, 0, 5, 5};
    L.DriverStateStructure = TDriverStateStructure{10, 0.5f, 24, 0, 30};
    TZephyrPollResult result;
    result.Data = L;
    result.SentTask = 5;
    return result;
}

void BM_PollQuiet(benchmark::State& aState)
{
    TMainForm form;
    const TZephyrPollResult poll = QuietPoll();
    for (auto _ : aState)
        form.Rig().HandlePoll(poll);
}
BENCHMARK(BM_PollQuiet);

void BM_PollErrorBitFlips(benchmark::State& aState)
{
    TMainForm form;
    TZephyrPollResult poll = QuietPoll();
    for (auto _ : aState) {
        poll.Data->ControlStructure.ErrorWord ^= 1u << 3;
        form.Rig().HandlePoll(poll); // one journal entry, kept in the daily file too
    }
}
BENCHMARK(BM_PollErrorBitFlips);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("AppData", dir.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
