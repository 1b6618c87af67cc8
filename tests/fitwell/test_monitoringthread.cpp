// The monitoring worker against the simulated instrument on a pty: one cycle's readings, NaN for
// what cannot be read, stopping during the wait and mid-read, and queued signals of a monitoring
// freed before they ran.
#include "monitoringworker.h"
#include "singles.h"
#include "simfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <functional>

namespace {
bool WaitFor(const std::function<bool()>& aDone, int aMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!aDone()) {
        if (clock.elapsed() > aMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

TMonitoringParameter Parameter(const QByteArray& aMemory, int32_t aAddr)
{
    TMonitoringParameter p;
    p.FName = QStringLiteral("P");
    p.FMemory = aMemory;
    p.FAddr = aAddr;
    return p;
}

class MonitoringThreadTest : public ::testing::Test {
protected:
    MonitoringThreadTest()
    {
        qputenv("QRM_LOCK_DIR", QFile::encodeName(FSim.FDir.path()));
        FScheme.FXMemory = "R";
        FScheme.FXAddr = 0x0000;
        FSim.FDevice->Poke('R', 0x0000, SingleBytes(101.25f));
        FSim.FDevice->Poke('R', 0x0004, SingleBytes(-3.5f));
    }
    std::unique_ptr<TMonitoring> Make()
    {
        auto monitoring = std::make_unique<TMonitoring>(FScheme, FSim.FEI);
        QObject::connect(monitoring.get(), &TMonitoring::CycleBegun, monitoring.get(), [this] { ++FBefore; });
        QObject::connect(monitoring.get(), &TMonitoring::CycleRead, monitoring.get(),
                         [this](const std::vector<float>& aValues) { FCycles.push_back(aValues); });
        QObject::connect(monitoring.get(), &TMonitoring::Ended, monitoring.get(),
                         [this](const QString& aError) { FError = aError; });
        return monitoring;
    }
    // Waits until the instrument has seen a request.
    bool WaitForRequest()
    {
        return WaitFor([this] { return !FSim.FRecorder->Requests().empty(); });
    }

    SimInstrumentOnPty FSim;
    TQScheme FScheme;
    int FBefore = 0;
    std::vector<std::vector<float>> FCycles;
    QString FError; // of a monitoring that ended on its own
};
} // namespace

TEST_F(MonitoringThreadTest, OneCycleReadsXThenEachParameterAsLittleEndianSingles)
{
    struct Case {
        const char* Name;
        std::vector<TMonitoringParameter> Parameters;
        std::vector<float> Expected; // NaN: not read
    };
    const float nan = std::nanf("");
    const std::vector<Case> cases = {
        {"no monitoring parameters: lists of one entry", {}, {101.25f}},
        {"two parameters in order", {Parameter("R", 0x0004), Parameter("R", 0x0000)}, {101.25f, -3.5f, 101.25f}},
        {"an area the instrument refuses stays NaN, the rest is read",
         {Parameter("E", 0x0004), Parameter("R", 0x0004)},
         {101.25f, nan, -3.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FScheme.FMonitoringParameters = c.Parameters;
        FCycles.clear();
        FBefore = 0;
        auto monitoring = Make();
        monitoring->Start();
        ASSERT_TRUE(WaitFor([this] { return !FCycles.empty(); }));
        monitoring.reset();
        const std::vector<float>& values = FCycles.front();
        ASSERT_EQ(values.size(), c.Expected.size());
        for (size_t i = 0; i < values.size(); ++i) {
            if (std::isnan(c.Expected[i]))
                EXPECT_TRUE(std::isnan(values[i])) << i;
            else
                EXPECT_EQ(values[i], c.Expected[i]) << i;
        }
        EXPECT_GE(FBefore, 1);
    }
}

TEST_F(MonitoringThreadTest, SilentInstrumentGivesNaNCyclesAndRecovers)
{
    FScheme.FMonitoringParameters = {Parameter("R", 0x0004)};
    TSimFaults silent;
    silent.Silent = true;
    FSim.FDevice->SetFaults(silent);
    auto monitoring = Make();
    monitoring->Start();
    ASSERT_TRUE(WaitFor([this] { return !FCycles.empty(); }));
    ASSERT_EQ(FCycles.front().size(), 2u);
    EXPECT_TRUE(std::isnan(FCycles.front()[0]));
    EXPECT_TRUE(std::isnan(FCycles.front()[1]));

    // The monitoring goes on: the next cycle after the instrument answers again has values.
    FSim.FDevice->SetFaults({});
    ASSERT_TRUE(WaitFor([this] { return !std::isnan(FCycles.back()[0]) && !std::isnan(FCycles.back()[1]); }));
    EXPECT_EQ(FCycles.back()[0], 101.25f);
    EXPECT_EQ(FCycles.back()[1], -3.5f);
}

TEST_F(MonitoringThreadTest, StopDuringTheWaitEndsTheThreadAtOnce)
{
    auto monitoring = Make();
    monitoring->Start();
    ASSERT_TRUE(WaitFor([this] { return !FCycles.empty(); }));
    EXPECT_TRUE(monitoring->Running());
    // The cycle is over: the worker waits its second.
    QElapsedTimer clock;
    clock.start();
    monitoring->Stop();
    EXPECT_LT(clock.elapsed(), TMonitoring::WaitMs * 7 / 10) << "waited out the pause";
    EXPECT_FALSE(monitoring->Running());
    QCoreApplication::processEvents();
    EXPECT_TRUE(FError.isEmpty()) << "a stop is no failure";
}

TEST_F(MonitoringThreadTest, StopMidReadCancelsTheExchangeAndDropsTheCycle)
{
    FScheme.FMonitoringParameters = {Parameter("R", 0x0004), Parameter("R", 0x0000)};
    TSimFaults silent;
    silent.Silent = true;
    FSim.FDevice->SetFaults(silent);
    auto monitoring = Make();
    monitoring->Start();
    // The first read is under way: it would send three times and wait 300 ms after each.
    ASSERT_TRUE(WaitForRequest());
    QElapsedTimer clock;
    clock.start();
    monitoring->Stop();
    EXPECT_LT(clock.elapsed(), 600) << "waited out the read's time-out";
    QCoreApplication::processEvents();
    EXPECT_TRUE(FCycles.empty()) << "a cycle cut short by the stop is no reading";
    // One request, maybe its repeat: none for the parameters.
    for (const TSimRequest& r : FSim.FRecorder->Requests())
        EXPECT_EQ(r.Addr, 0x0000u);
}

TEST_F(MonitoringThreadTest, QueuedSignalsOfAFreedMonitoringAreDropped)
{
    FScheme.FMonitoringParameters = {Parameter("R", 0x0004)};
    auto monitoring = Make();
    monitoring->Start();
    // Let it finish a cycle without serving the event loop: both calls are queued, not run.
    QElapsedTimer clock;
    clock.start();
    while (FSim.FRecorder->Requests().size() < 2 && clock.elapsed() < 10000)
        QThread::msleep(5);
    ASSERT_GE(FSim.FRecorder->Requests().size(), 2u);
    QThread::msleep(300);
    ASSERT_EQ(FBefore, 0);
    monitoring.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(FBefore, 0);
    EXPECT_TRUE(FCycles.empty());
}
