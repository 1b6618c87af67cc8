// An automation sequence of 10 points against the emulated rig: how far each hold strays from its
// set time (the one-second timer, the target sent through the panel as the operator's would be).
#include "emulationterminal.h"
#include "mainform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace {

void BM_TenPointHolds(benchmark::State& aState)
{
    for (auto _ : aState) {
        TMainForm form;
        form.PollIntervalMs = 1000;
        form.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalEmulation>(), false);
        form.OperationalModeClick(TOperationalMode::Extended);
        TControlFrame* panel = form.FControlFrame;
        panel->FFlowAutomationPoints.clear();
        for (int i = 0; i < 10; ++i)
            panel->FFlowAutomationPoints.push_back({true, float(i + 1), i % 3}); // holds of 1, 2 and 3 s
        panel->FillAutomationGrid(-1);
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> sent;
        auto journal = panel->AddEvent;
        panel->AddEvent = [&](const QDateTime& aTime, const QString& aText, TEventType aType) {
            if (aText.startsWith(QStringLiteral("Задано новое значение")) || aText == AutomationCompletedText)
                sent.push_back(clock.elapsed());
            journal(aTime, aText, aType);
        };
        panel->StartZephyrClick();
        while (!panel->FZephyrCommunicationThread)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        panel->AutomationStartClick();
        while (panel->AutomationRunning())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        double worst = 0, sum = 0;
        for (size_t i = 0; i + 1 < sent.size(); ++i) {
            const double expected = 1000.0 * ((i % 3) + 1);
            const double off = std::fabs(double(sent[i + 1] - sent[i]) - expected);
            worst = std::max(worst, off);
            sum += off;
        }
        aState.counters["holds"] = double(sent.size() - 1);
        aState.counters["worst_ms_off"] = worst;
        aState.counters["mean_ms_off"] = sent.size() > 1 ? sum / double(sent.size() - 1) : 0;
        form.FZephyrCommunicationThread.reset();
    }
}
BENCHMARK(BM_TenPointHolds)->Iterations(1)->Unit(benchmark::kSecond);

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
