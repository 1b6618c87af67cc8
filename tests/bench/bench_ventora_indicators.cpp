// The indicators: one paint of a dial and of a bar at 200 x 200 (antialiased, off-screen), and
// the CPU time that 11 flashing dials cost over 10 s of their alarm animation.
#include "arrowmonitoringelement.h"
#include "barmonitoringelement.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

namespace {

template <class T>
void Scale(T& aElement, double aValue)
{
    aElement.resize(200, 200);
    aElement.SetMaximum(35);
    aElement.SetHighYellow(25);
    aElement.SetHighRed(30);
    aElement.SetMajorTicksCount(8);
    aElement.SetValue(aValue);
}

template <class T>
void BM_Paint(benchmark::State& aState)
{
    T element;
    Scale(element, 26);
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : aState) {
        element.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_Paint<TArrowMonitoringElement>)->Name("PaintDial200");
BENCHMARK(BM_Paint<TBarMonitoringElement>)->Name("PaintBar200");

// 11 dials (in alarm, or quiet) on a shown window, the event loop running for 10 s; reports the process's CPU
// time as a share of one core.
template <bool Flashing>
void BM_ElevenDials(benchmark::State& aState)
{
    for (auto _ : aState) {
        QWidget window;
        window.resize(11 * 100, 100);
        std::vector<std::unique_ptr<TArrowMonitoringElement>> dials;
        for (int i = 0; i < 11; ++i) {
            auto dial = std::make_unique<TArrowMonitoringElement>(&window);
            Scale(*dial, !Flashing ? 10 : i % 2 ? 26 : 31);
            dial->setGeometry(i * 100, 0, 100, 100);
            dials.push_back(std::move(dial));
        }
        window.show();
        QApplication::processEvents();
        const std::clock_t cpuStart = std::clock();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop; // sleeps between events (processEvents with a time limit would spin)
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        aState.counters["cpu_share_percent"] = 100.0 * cpu / (wall.elapsed() / 1000.0);
    }
}
BENCHMARK(BM_ElevenDials<true>)->Name("ElevenFlashingDials")->Iterations(1)->Unit(benchmark::kSecond);
// The same window with no alarm: what the event loop and the window cost by themselves.
BENCHMARK(BM_ElevenDials<false>)->Name("ElevenQuietDials")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
