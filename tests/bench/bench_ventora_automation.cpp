// The control panel on a shown window against the emulated rig: how far each hold of a 10-point
// automation sequence strays from its set time (the one-second timer, the target sent through the
// panel as the operator's would be), and what the panel costs the processor meanwhile; the share
// of a core the glows that lead the operator take on an idle window, against the same window
// without them.
#include "emulationterminal.h"
#include "mainform.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>

namespace {

// Runs the event loop (sleeping between events) until aDone says so or aMaxMs have passed.
void RunUntil(const std::function<bool()>& aDone, int aMaxMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (aDone())
            loop.quit();
    });
    check.start(20);
    QTimer::singleShot(aMaxMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// Process CPU time over wall time, in per cent of one core, of what aRun does.
double CpuSharePercent(const std::function<void()>& aRun)
{
    const std::clock_t cpuStart = std::clock();
    QElapsedTimer wall;
    wall.start();
    aRun();
    const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    return 100.0 * cpu / std::max(0.001, wall.elapsed() / 1000.0);
}

// The glows are objects named "Glow": widgets of their own or effects set on a control.
int CountGlows(const QWidget& aForm)
{
    int count = int(aForm.findChildren<QObject*>(QStringLiteral("Glow")).size());
    for (const QWidget* L : aForm.findChildren<QWidget*>())
        count += L->graphicsEffect() && L->graphicsEffect()->objectName() == QStringLiteral("Glow");
    return count;
}

void RemoveGlows(QWidget& aForm)
{
    for (QWidget* L : aForm.findChildren<QWidget*>())
        if (L->graphicsEffect() && L->graphicsEffect()->objectName() == QStringLiteral("Glow"))
            L->setGraphicsEffect(nullptr);
    qDeleteAll(aForm.findChildren<QObject*>(QStringLiteral("Glow")));
}

void OpenForm(TMainForm& aForm)
{
    aForm.Rig().SetPollIntervalMs(1000);
    aForm.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalEmulation>(), false);
    aForm.OperationalModeClick(TOperationalMode::Extended);
    aForm.show();
    RunUntil([] { return false; }, 500); // laid out and painted once
}

void BM_TenPointHolds(benchmark::State& aState)
{
    for (auto _ : aState) {
        TMainForm form;
        OpenForm(form);
        TControlFrame* panel = form.ControlFrame();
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
        RunUntil([&] { return panel->FZephyrCommunicationThread != nullptr; }, 10000);
        const double share = CpuSharePercent([&] {
            panel->AutomationStartClick();
            RunUntil([&] { return !panel->AutomationRunning(); }, 60000);
        });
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
        aState.counters["cpu_share_percent"] = share; // the process: window, rig thread, emulation
        form.Rig().StopNow();
    }
}
BENCHMARK(BM_TenPointHolds)->Iterations(1)->Unit(benchmark::kSecond);

// The window as it opens (the pressure's glow on) for 10 s; Glowing = false removes the glows first.
template <bool Glowing>
void BM_IdleWindow(benchmark::State& aState)
{
    for (auto _ : aState) {
        TMainForm form;
        OpenForm(form);
        if (!Glowing)
            RemoveGlows(form);
        aState.counters["glows"] = double(CountGlows(form));
        aState.counters["cpu_share_percent"] = CpuSharePercent([] { RunUntil([] { return false; }, 10000); });
    }
}
BENCHMARK(BM_IdleWindow<true>)->Name("IdleWindowWithGlow")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleWindow<false>)->Name("IdleWindowWithoutGlow")->Iterations(1)->Unit(benchmark::kSecond);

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
