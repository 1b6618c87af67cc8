// Fitwell's monitoring chart: heap in use over long runs of 1 Hz cycles with 5 series on a
// simulated clock (flat once the 8-hour window is full), and one replot of 5 series x 28,800
// points (8 hours at 1 Hz). Off-screen.
#include "monitoringchart.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>

namespace {
TQScheme FiveSeriesScheme()
{
    TQScheme s;
    s.FXName = QStringLiteral("Сопротивление");
    s.FXSymbol = QStringLiteral("Ом");
    s.FXDecimal = 3;
    for (int i = 0; i < 4; ++i) {
        TMonitoringParameter p;
        p.FName = QStringLiteral("Параметр %1").arg(i + 1);
        p.FSymbol = QStringLiteral("ед");
        p.FDecimal = 2;
        s.FMonitoringParameters.push_back(p);
    }
    return s;
}

// One cycle's readings: slow waves, and now and then a lost reading.
std::vector<float> Readings(int aSecond)
{
    std::vector<float> values(5);
    for (int i = 0; i < 5; ++i)
        values[size_t(i)] = (aSecond % 997 == i) ? std::numeric_limits<float>::quiet_NaN()
                                                   : float(100 * i + 10 * std::sin(aSecond / (300.0 + 40 * i)));
    return values;
}

// Heap in use, the large blocks (mapped) included.
double HeapMiB()
{
    return double(mallinfo2().uordblks + mallinfo2().hblkhd) / (1024.0 * 1024.0);
}

void BM_MonitoringMemoryOverHours(benchmark::State& state)
{
    const TQScheme scheme = FiveSeriesScheme();
    for (auto _ : state) {
        const double base = HeapMiB();
        TMonitoringChart chart;
        chart.resize(1000, 600);
        chart.AdjustToScheme(scheme);
        const double t0 = 1.8e9;
        // The largest heap in use during each hour.
        std::vector<double> peak(17, 0.0);
        for (int second = 1; second <= 16 * 3600; ++second) {
            chart.AddReadings(t0 + second, Readings(second));
            double& p = peak[size_t((second + 3599) / 3600)];
            if (second % 60 == 0 || second % 3600 == 0)
                p = std::max(p, HeapMiB() - base);
        }
        for (int hour : {1, 2, 4, 8, 9, 10, 12, 16})
            state.counters["heap_MiB_" + std::to_string(hour) + "h"] = peak[size_t(hour)];
        state.counters["points_per_series"] = double(chart.MonitoringSeries->data()->size());
    }
}
BENCHMARK(BM_MonitoringMemoryOverHours)->Unit(benchmark::kSecond)->Iterations(1);

void BM_MonitoringReplot5x28800(benchmark::State& state)
{
    TMonitoringChart chart;
    chart.resize(1000, 600);
    chart.AdjustToScheme(FiveSeriesScheme());
    const double t0 = 1.8e9;
    const int points = 8 * 3600;
    for (int second = 1; second <= points; ++second)
        chart.AddReadings(t0 + second, Readings(second));
    chart.show();
    chart.replot(QCustomPlot::rpImmediateRefresh);
    for (auto _ : state)
        chart.replot(QCustomPlot::rpImmediateRefresh);
    state.counters["points_per_series"] = double(chart.MonitoringSeries->data()->size());
}
BENCHMARK(BM_MonitoringReplot5x28800)->Unit(benchmark::kMillisecond);

// One cycle's update of a full 8-hour chart (points, titles, ranges), without the replot.
void BM_MonitoringCycleOnFullChart(benchmark::State& state)
{
    TMonitoringChart chart;
    chart.resize(1000, 600);
    chart.AdjustToScheme(FiveSeriesScheme());
    const double t0 = 1.8e9;
    int second = 1;
    for (; second <= 8 * 3600; ++second)
        chart.AddReadings(t0 + second, Readings(second));
    for (auto _ : state) {
        chart.AddReadings(t0 + second, Readings(second));
        ++second;
    }
}
BENCHMARK(BM_MonitoringCycleOnFullChart)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
