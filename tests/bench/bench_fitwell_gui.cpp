// Fitwell's window with the demo scheme and a 100-point calibration: start-up to the first painted
// window (against an empty main window in the same run), and the redraw of table and chart after a
// point drag. Off-screen.
#include "calibchart.h"
#include "mainform.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QTableWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {
struct Files {
    QTemporaryDir Dir;
    QString Scheme, Calib;
    Files()
    {
        qputenv("AppData", QFile::encodeName(Dir.path()));
        Scheme = Dir.filePath("thermo.ini");
        QFile::copy(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"), Scheme);
        QByteArray text = "[Points]\n";
        for (int i = 0; i < 100; ++i) {
            const double t = -50 + 2.5 * i;
            text += QStringLiteral("X%1=%2\nY%1=%3\nActive%1=1\n")
                        .arg(i)
                        .arg(LocaleFloatToStr(100 * (1 + 0.00385 * t)), LocaleFloatToStr(t))
                        .toUtf8();
        }
        text += "[Signature]\nQuadratic=1\n";
        Calib = Dir.filePath("c100.dpcalib");
        QFile f(Calib);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        QFile ex(Dir.filePath("exchange.ini"));
        ex.open(QIODevice::WriteOnly);
        ex.write("[ExchangeInterface]\neiInterface=1\neiRS232Port=/nonexistent\n");
    }
    QStringList Parameters() const
    {
        return {"/scheme:" + Scheme, "/calib:" + Calib, "/exchange:" + Dir.filePath("exchange.ini")};
    }
};

void BM_StartupToFirstPaint(benchmark::State& state)
{
    Files files;
    for (auto _ : state) {
        TMainForm form(files.Parameters());
        form.FQuiet = true;
        form.Startup();
        form.show();
        form.findChild<TCalibChart*>()->replot(QCustomPlot::rpImmediateRefresh);
        form.repaint(); // the first paint, synchronously
        benchmark::DoNotOptimize(form.findChild<QTableWidget*>(QStringLiteral("sgCalibPoints"))->rowCount());
        state.PauseTiming();
        form.Calib().FChanged = false;
        form.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupToFirstPaint)->Unit(benchmark::kMillisecond);

// The yardstick for the start-up above, in the same run: an empty main window shown and painted.
void BM_EmptyWindowToFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        QMainWindow window;
        window.resize(860, 640); // Fitwell's size
        window.show();
        window.repaint();
        state.PauseTiming();
        window.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EmptyWindowToFirstPaint)->Unit(benchmark::kMillisecond);

void BM_RedrawAfterDrag(benchmark::State& state)
{
    Files files;
    TMainForm form(files.Parameters());
    form.FQuiet = true;
    form.Startup();
    form.show();
    form.repaint();
    auto* chart = form.findChild<TCalibChart*>();
    auto* table = form.findChild<QTableWidget*>(QStringLiteral("sgCalibPoints"));
    int step = 0;
    for (auto _ : state) {
        // What the end of a drag does: the point moved, sort, table, chart and caption, painted.
        TCalibPoint& p = form.Calib().Points[50];
        p.X += (++step % 2) ? 0.01f : -0.01f;
        chart->OnDragFinished(50);
        chart->replot(QCustomPlot::rpImmediateRefresh);
        table->viewport()->repaint();
    }
    form.Calib().FChanged = false;
}
BENCHMARK(BM_RedrawAfterDrag)->Unit(benchmark::kMillisecond);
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
