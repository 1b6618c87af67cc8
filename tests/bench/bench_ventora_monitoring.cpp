// Ventora's chart panel on a simulated clock, off-screen: one 1 Hz poll appended and replotted
// with 10 series x 86,400 points (24 hours in the window); resident memory and heap after 1, 12,
// 24 and 36 hours of polls with a 24-hour window (flat once it is full); the export of a
// 1920 x 1080 PNG of the full chart.
#include "chartpanel.h"

#include <QApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <string>

namespace {

// A fixed start makes the simulated clock the same on every run; second s is stamped `Start` plus
// s seconds.
const QDateTime Start(QDate(2026, 5, 4), QTime(8, 0, 0));

// One poll: slow waves, a lost poll now and then.
TZephyrData Poll(int aSecond)
{
    TZephyrData d;
    // `sin(s / 600)` repeats every 600·2π ≈ 3770 s, about an hour. Each field swings around its
    // base by its factor, for example `CurrentRPS` between 20 and 22.
    const double w = std::sin(aSecond / 600.0);
    d.ControlStructure.TargetFlow = 10;
    d.ControlStructure.CalculatedFlow = float(10 + 0.3 * w);
    d.ControlStructure.MeasuredFlow = float(10 + 0.2 * w);
    d.ControlStructure.TargetRPS = 21;
    d.ControlStructure.CurrentRPS = float(21 + w);
    d.ControlStructure.TubeTemperature = float(22 + w);
    d.ControlStructure.MeasuredTemperature = float(23 + w);
    d.DriverStateStructure.BlockTemperature = float(30 + w);
    d.DriverStateStructure.Voltage = float(12 + 0.1 * w);
    d.DriverStateStructure.Power = float(0.4 + 0.05 * w);
    return d;
}

// Covers seconds [aFrom, aTo). Each second that is a multiple of 997 passes nullptr as a lost
// poll, second 0 included, so a full day of 86,400 seconds loses 87 polls.
void Feed(TChartPanel& aPanel, int aFrom, int aTo)
{
    for (int s = aFrom; s < aTo; ++s) {
        const TZephyrData d = Poll(s);
        aPanel.ZephyrDataReadAt(s % 997 == 0 ? nullptr : &d, Start.addSecs(s));
    }
}

// The panel is created on the heap and shown; the caller owns and deletes it.
TChartPanel* DayPanel()
{
    auto* panel = new TChartPanel;
    TChartSettings s = panel->Settings();
    s.SlidingFrame = MaxSlidingFrameMs; // 23:59:59, the longest window the dialog takes
    s.ShowLabels = true;
    panel->ApplySettings(s);
    panel->resize(1000, 600);
    panel->show();
    return panel;
}

// VmRSS is given in kB: "VmRSS:   12345 kB" becomes "12345 kB" after the prefix and trim, then
// 12345 / 1024 ≈ 12.06 MiB. If the file is unreadable or has no such line, the result is 0.
double RssMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Bytes in use in the malloc arena plus bytes in mmapped blocks, in MiB, taken from two separate
// `mallinfo2` snapshots.
double HeapMiB() { return double(mallinfo2().uordblks + mallinfo2().hblkhd) / (1024.0 * 1024.0); }

void BM_ChartPollAndReplot10x86400(benchmark::State& state)
{
    TChartPanel* panel = DayPanel();
    int second = 0;
    // A whole day goes in before timing, so every timed poll lands on a full 24-hour window.
    Feed(*panel, 0, 86400);
    second = 86400;
    // The first full draw happens here, outside the timed loop.
    panel->Chart->replot(QCustomPlot::rpImmediateRefresh);
    for (auto _ : state) {
        const TZephyrData d = Poll(second);
        panel->ZephyrDataReadAt(&d, Start.addSecs(second));
        panel->Chart->replot(QCustomPlot::rpImmediateRefresh);
        ++second;
    }
    // Shows whether series 0 stays bounded by the window after the timed polls.
    state.counters["points_per_series"] = double(panel->Chart->Series(0)->data()->size());
    delete panel;
}
BENCHMARK(BM_ChartPollAndReplot10x86400)->Unit(benchmark::kMillisecond);

void BM_ChartMemoryOverHours(benchmark::State& state)
{
    for (auto _ : state) {
        const double rss0 = RssMiB(), heap0 = HeapMiB();
        TChartPanel* panel = DayPanel();
        int done = 0;
        // `done` carries on from the last hour, so the feeds are 0–1 h, 1–12 h, 12–24 h and 24–36
        // h. The 24 h and 36 h counters compare memory before and after the window is full.
        for (int hour : {1, 12, 24, 36}) {
            Feed(*panel, done, hour * 3600);
            done = hour * 3600;
            panel->Chart->replot(QCustomPlot::rpImmediateRefresh);
            state.counters["rss_MiB_" + std::to_string(hour) + "h"] = RssMiB();
            // Heap is reported as growth over `heap0`, taken before the panel existed. RSS is
            // reported absolute, with `rss_MiB_before` as its baseline.
            state.counters["heap_MiB_" + std::to_string(hour) + "h"] = HeapMiB() - heap0;
        }
        state.counters["rss_MiB_before"] = rss0;
        state.counters["points_per_series"] = double(panel->Chart->Series(0)->data()->size());
        delete panel;
    }
}
BENCHMARK(BM_ChartMemoryOverHours)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ChartExportPng1920x1080(benchmark::State& state)
{
    TChartPanel* panel = DayPanel();
    Feed(*panel, 0, 86400);
    TChartSettings s = panel->Settings();
    s.ExportWidth = 1920;
    s.ExportHeight = 1080;
    panel->ApplySettings(s);
    qint64 bytes = 0;
    for (auto _ : state)
        bytes = panel->SaveChart(QStringLiteral("png")).size();
    state.counters["png_KiB"] = double(bytes) / 1024.0;
    delete panel;
}
BENCHMARK(BM_ChartExportPng1920x1080)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Offscreen is used only when no platform is already set in the environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
