// A 64-byte USB HID read through the whole library (lock, open, frames, judge, close) against
// the simulated backend: the 10 ms between set-feature and get-feature dominates.

#include "exchange.h"
#include "exchangeinterface.h"
#include "hidbackend.h"
#include "simdevice.h"
#include "simhid.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

void HIDRead(benchmark::State& aState, int aReportLength)
{
    // Locks go into a fresh temporary folder, so repeated runs start with no lock files.
    QTemporaryDir locks;
    qputenv("QRM_LOCK_DIR", QFile::encodeName(locks.path()));
    auto backend = std::make_shared<TSimHIDBackend>();
    auto device = std::make_shared<TSimInstrument>();
    device->SetIdentification("QRM-7 12345678 r1");
    // The report length varies with the benchmark, while the read asks for 64 bytes in both cases.
    backend->Add({.Device = device, .ProductID = 0x1005, .ReportLength = aReportLength});
    SetHIDBackend(backend);
    TExchangeInterface ei;
    ei.seteiInterface(2);
    ei.seteiTechNumber(QStringLiteral("12345678"));
    QByteArray buf(64, '\0');
    int64_t failures = 0;
    for (auto _ : aState) {
        // A failed read is counted and the loop goes on, so failures show in the counter instead
        // of stopping the run.
        if (!ExchangeRead(ei, 'I', 0, buf.data(), 64, 0))
            ++failures;
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["failures"] = double(failures);
    // The process-wide backend is cleared, so the next benchmark installs its own.
    SetHIDBackend(nullptr);
}

void BM_HIDRead64_Report65(benchmark::State& aState) { HIDRead(aState, 65); }
BENCHMARK(BM_HIDRead64_Report65)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HIDRead64_Report73(benchmark::State& aState) { HIDRead(aState, 73); }
BENCHMARK(BM_HIDRead64_Report73)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
BENCHMARK_MAIN();
