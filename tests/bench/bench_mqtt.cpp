// MQTT: what one poll's publish costs the polling thread, and a fleet of emulated rigs publishing
// once a second to one local mosquitto (QRM_BENCH_MQTT_RIGS, default 50; QRM_BENCH_MQTT_SECONDS,
// default 20): messages per second delivered to a subscriber, end-to-end latency median and 99th
// percentile, lost messages, CPU of one publisher.

// The broker the mqtt tests start, reused as it is.
#include "../mqtt/broker.cpp"
#include "../mqtt/broker.h"

#include "mqttclient.h"
#include "zephyrmqtt.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int EnvInt(const char* aName, int aDefault)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(aName, &ok);
    return ok && v > 0 ? v : aDefault;
}

TMqttSettings Local(const TTestBroker& aBroker)
{
    TMqttSettings s;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = aBroker.Port();
    s.QueueCapacity = 100000;
    return s;
}

TZephyrData SampleData()
{
    TZephyrData d;
    d.ControlStructure.TargetFlow = 5.0f;
    d.ControlStructure.CalculatedFlow = 4.98f;
    d.ControlStructure.MeasuredFlow = 4.97f;
    d.ControlStructure.TargetRPS = 8.06f;
    d.ControlStructure.CurrentRPS = 8.01f;
    d.ControlStructure.TubeTemperature = 21.6f;
    d.ControlStructure.MeasuredTemperature = 21.1f;
    d.DriverStateStructure.BlockTemperature = 30.0f;
    d.DriverStateStructure.Voltage = 229.9f;
    d.DriverStateStructure.Power = 0.12f;
    return d;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Building a poll's messages and handing them to the client, on the polling thread. The client
// works on its own thread whether or not a broker listens; here none does, so the measured thread
// shares the cores only with the retries, and the queue stays at its bound (the oldest dropped).
void BM_PollPublish(benchmark::State& aState)
{
    TTestBroker unstarted; // a free port nobody listens on
    TMqttSettings s = Local(unstarted);
    s.QueueCapacity = 1000;
    TMqttClient client(s);
    const TZephyrData d = SampleData();
    const QString tech = QStringLiteral("101");
    for (auto _ : aState)
        client.Publish(ZephyrPollMessages(tech, &d, QDateTime::currentDateTime()));
}
BENCHMARK(BM_PollPublish)->Unit(benchmark::kMicrosecond);

// The messages alone, without the hand-over.
void BM_PollMessages(benchmark::State& aState)
{
    const TZephyrData d = SampleData();
    const QString tech = QStringLiteral("101");
    for (auto _ : aState)
        benchmark::DoNotOptimize(ZephyrPollMessages(tech, &d, QDateTime::currentDateTime()));
}
BENCHMARK(BM_PollMessages)->Unit(benchmark::kMicrosecond);

void BM_FleetOnceASecond(benchmark::State& aState)
{
    const int rigs = EnvInt("QRM_BENCH_MQTT_RIGS", 50);
    const int seconds = EnvInt("QRM_BENCH_MQTT_SECONDS", 20);
    TTestBroker broker;
    if (!broker.Start()) {
        aState.SkipWithError(broker.Error().toStdString().c_str());
        return;
    }
    // Send time of each rig's latest poll; a poll's json message closes its latency.
    std::vector<std::atomic<int64_t>> sentNs(size_t(rigs) + 1);
    std::mutex mutex;
    std::vector<double> latenciesMs;
    std::atomic<int64_t> received = 0;
    TMqttSettings subSettings = Local(broker);
    subSettings.Subscriptions = {QByteArrayLiteral("TALVO/+/data/+")};
    TMqttClient sub(subSettings, {}, [&](const QByteArray& aTopic, const QByteArray&) {
        const int64_t now = Clock::now().time_since_epoch().count();
        ++received;
        if (!aTopic.endsWith("/json"))
            return;
        const int rig = aTopic.split('/').value(1).toInt();
        if (rig < 1 || rig > rigs)
            return;
        std::lock_guard lock(mutex);
        latenciesMs.push_back(double(now - sentNs[size_t(rig)].load()) / 1e6);
    });
    WaitFor([&] { return sub.Status().State == TMqttState::Connected; }, 10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::vector<std::unique_ptr<TMqttClient>> publishers;
    for (int i = 1; i <= rigs; ++i) {
        TMqttSettings s = Local(broker);
        s.Will = ZephyrWillMessage(QString::number(i), TControlMode::Flow, 5.0f);
        publishers.push_back(std::make_unique<TMqttClient>(s));
    }
    WaitFor([&] {
        return std::all_of(publishers.begin(), publishers.end(),
                           [](const auto& p) { return p->Status().State == TMqttState::Connected; });
    }, 20000);

    const TZephyrData d = SampleData();
    const size_t perPoll = ZephyrPollMessages(QString(), &d, QDateTime()).size();
    int64_t sent = 0;
    for (auto _ : aState) {
        const double cpu0 = CpuSeconds();
        const auto start = Clock::now();
        for (int second = 0; second < seconds; ++second) {
            const auto tick = start + std::chrono::seconds(second);
            std::this_thread::sleep_until(tick);
            // The rigs' polls spread over the second, as independent rigs' would be.
            for (int i = 1; i <= rigs; ++i) {
                std::this_thread::sleep_until(tick + std::chrono::microseconds(1000000LL * (i - 1) / rigs));
                sentNs[size_t(i)] = Clock::now().time_since_epoch().count();
                publishers[size_t(i - 1)]->Publish(ZephyrPollMessages(QString::number(i), &d, QDateTime::currentDateTime()));
                sent += int64_t(perPoll);
            }
        }
        WaitFor([&] { return received.load() >= sent; }, 5000);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = CpuSeconds() - cpu0;
        std::lock_guard lock(mutex);
        std::sort(latenciesMs.begin(), latenciesMs.end());
        const auto at = [&](double q) {
            return latenciesMs.empty() ? 0.0 : latenciesMs[std::min(latenciesMs.size() - 1, size_t(q * double(latenciesMs.size())))];
        };
        aState.counters["rigs"] = rigs;
        aState.counters["delivered_per_s"] = double(received.load()) / wall;
        aState.counters["lost"] = double(sent - received.load());
        aState.counters["latency_median_ms"] = at(0.5);
        aState.counters["latency_p99_ms"] = at(0.99);
        // This process runs all the publishers and the subscriber: an upper bound per publisher.
        aState.counters["cpu_per_publisher_pct"] = 100.0 * cpu / wall / rigs;
    }
}
BENCHMARK(BM_FleetOnceASecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
