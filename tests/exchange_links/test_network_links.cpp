// Ethernet TCP and Wi-Fi against the simulator on loopback: the block sizes and pauses, the
// reuse of the Wi-Fi connection, its reconnect and block repeat, letters refused before a
// connect, short and damaged answers, and no descriptor left behind after many operations.

#include "blockloop.h"
#include "exchange.h"
#include "exchangestatus.h"
#include "kinds.h"
#include "simdevice.h"
#include "simsocket.h"
#include "tcptransport.h"
#include "wifitransport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono;

QByteArray Pattern(int aCount, int aSeed = 0)
{
    QByteArray d(aCount, '\0');
    for (int i = 0; i < aCount; ++i)
        d[i] = char(aSeed + i * 7 + i / 128);
    return d;
}

int OpenDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()); }

// The simulator runs in this process: its side of a connection closes a moment after ours.
void SettleServer(const TSimTcpServer& aServer, int aOpen)
{
    for (int i = 0; i < 400 && aServer.OpenConnections() != aOpen; ++i)
        std::this_thread::sleep_for(5ms);
}

// The simulator stamps a request when its thread gets to it, which may be a little after it came:
// a gap may look that much shorter than the pauses between the sends.
constexpr qint64 StampSlackMs = 30;

qint64 GapMs(const TSimRequest& aFrom, const TSimRequest& aTo)
{
    return duration_cast<milliseconds>(aTo.At - aFrom.At).count();
}

// One simulated instrument served on 127.0.0.1 with one framing.
template <typename Framing>
struct Served {
    std::shared_ptr<TSimInstrument> Device = std::make_shared<TSimInstrument>();
    std::shared_ptr<TSimRecorder> Recorder = std::make_shared<TSimRecorder>();
    std::shared_ptr<TSimDropPlan> Drop = std::make_shared<TSimDropPlan>();
    TSimTcpServer Server{[this] { return std::make_shared<Framing>(Device, Recorder, Drop); }};
    QString Host = QStringLiteral("127.0.0.1");

    Served()
    {
        Device->SetIdentification("QRM-7 12345678 r1.23");
        EXPECT_TRUE(Server.Start(0));
    }
    uint16_t Port() const { return Server.Port(); }
    std::vector<int> Counts() const
    {
        std::vector<int> counts;
        for (const TSimRequest& r : Recorder->Requests())
            counts.push_back(r.Count);
        return counts;
    }
    TExchangeInterface Record(int aKind) const
    {
        TExchangeInterface ei;
        ei.seteiInterface(aKind);
        ei.seteiIPAddress(Host);
        ei.seteiIPPort(Server.Port());
        return ei;
    }
};

constexpr int KindTCP = 5;
constexpr int KindWiFi = 10;

} // namespace

// ---- Ethernet TCP ------------------------------------------------------------------------------

TEST(EthernetTCP, ReadsAndWritesInBlocksOf1024OneConnectionPerOperation)
{
    Served<TSimPacketFraming> sim;
    TExchangeInterface ei = sim.Record(KindTCP);
    const QByteArray data = Pattern(2500);
    const TExchangeResult r6 = ExchangeWrite(ei, 'I', 0x100, data.constData(), uint16_t(data.size()), 64);
    ASSERT_TRUE(r6)
        << r6.Text().toStdString();
    EXPECT_EQ(sim.Device->Peek('I', 0x100, 2500), data);
    QByteArray back(2500, '\0');
    ASSERT_TRUE(ExchangeRead(ei, 'I', 0x100, back.data(), uint16_t(back.size()), 64));
    EXPECT_EQ(back, data);
    EXPECT_EQ(sim.Counts(), (std::vector<int>{1024, 1024, 452, 1024, 1024, 452}));
    const auto requests = sim.Recorder->Requests();
    EXPECT_EQ(requests[2].Addr, 0x100u + 2048);
    EXPECT_EQ(requests[0].Raw.size(), frames::TCPPacketSize);
    EXPECT_EQ(sim.Server.Accepted(), 2) << "one connection per operation";
    QString id;
    const TExchangeResult r7 = ExchangeIDRead(ei, id);
    EXPECT_FALSE(r7) << "no identification on Ethernet TCP";
    EXPECT_EQ(r7.Failure, TExchangeFailure::Unsupported);
}

TEST(EthernetTCP, FailuresAndTheirReasons)
{
    Served<TSimPacketFraming> sim;
    struct {
        const char* what;
        char mem;
        TSimFaults faults;
        int dropAt;
        QString host;
        TExchangeFailure reason;
        int connections; // accepted by the simulator
    } cases[] = {
        {"letter P fails before connecting", 'P', {}, 0, {}, TExchangeFailure::BadRequest, 0},
        {"letter D fails before connecting", 'D', {}, 0, {}, TExchangeFailure::BadRequest, 0},
        {"a short answer fails though byte 7 is 0", 'I', {.BadChecksumFirst = 1}, 0, {}, TExchangeFailure::BadAnswer, 1},
        {"status byte set", 'I', {.Refuse = true}, 0, {}, TExchangeFailure::Refused, 1},
        {"silence", 'R', {.Silent = true}, 0, {}, TExchangeFailure::NoAnswer, 1},
        {"peer closes mid-frame", 'I', {}, 1, {}, TExchangeFailure::CannotOpen, 1},
        {"host that cannot resolve", 'I', {}, 0, QStringLiteral("no such host"), TExchangeFailure::CannotOpen, 0},
        {"empty host", 'I', {}, 0, QStringLiteral(""), TExchangeFailure::CannotOpen, 0},
    };
    for (const auto& c : cases) {
        sim.Device->SetFaults(c.faults);
        sim.Drop->DropAt(c.dropAt);
        const int before = sim.Server.Accepted();
        const QString host = c.host.isNull() ? sim.Host : c.host;
        QByteArray data(16, '\0');
        const TExchangeResult r8 = TCPRead(host, sim.Port(), c.mem, 0, data.data(), 16);
        EXPECT_FALSE(r8) << c.what;
        EXPECT_EQ(r8.Failure, c.reason) << c.what;
        EXPECT_EQ(sim.Server.Accepted() - before, c.connections) << c.what;
    }
    sim.Device->SetFaults({});
    QByteArray data(16, '\0');
    EXPECT_TRUE(TCPRead(sim.Host, sim.Port(), 'F', 0, data.data(), 16)) << "the next operation goes through";
}

TEST(EthernetTCP, NoDescriptorLeftAfterAThousandOperations)
{
    Served<TSimPacketFraming> sim;
    sim.Device->Poke('R', 0, Pattern(64));
    QByteArray data(64, '\0');
    ASSERT_TRUE(TCPRead(sim.Host, sim.Port(), 'R', 0, data.data(), 64)); // settle lazily opened files
    SettleServer(sim.Server, 0);
    const int before = OpenDescriptors();
    int failed = 0;
    for (int i = 0; i < 1000; ++i) {
        sim.Device->SetFaults(i % 100 == 99 ? TSimFaults{.Refuse = true} : TSimFaults{});
        if (!TCPRead(sim.Host, sim.Port(), 'R', 0, data.data(), 64))
            ++failed;
    }
    EXPECT_EQ(failed, 10);
    SettleServer(sim.Server, 0);
    EXPECT_EQ(OpenDescriptors(), before);
}

// ---- Wi-Fi -------------------------------------------------------------------------------------

TEST(WiFi, A300ByteReadGoesIn128128And44WithThePauses)
{
    Served<TSimHeaderFraming> sim;
    const QByteArray data = Pattern(300, 3);
    sim.Device->Poke('F', 0x40, data);
    QByteArray back(300, '\0');
    QElapsedTimer clock;
    clock.start();
    const TExchangeResult r9 = WiFiRead(sim.Host, sim.Port(), 'F', 0x40, back.data(), 300);
    ASSERT_TRUE(r9) << r9.Text().toStdString();
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(back, data);
    EXPECT_EQ(sim.Counts(), (std::vector<int>{128, 128, 44}));
    const auto r = sim.Recorder->Requests();
    EXPECT_EQ(r[1].Addr, 0x40u + 128);
    EXPECT_EQ(r[2].Addr, 0x40u + 256);
    // Each block waits count + 100 ms before its answer is read, then 500 ms before the next.
    EXPECT_GE(GapMs(r[0], r[1]), 128 + 100 + 500 - StampSlackMs);
    EXPECT_GE(GapMs(r[1], r[2]), 128 + 100 + 500 - StampSlackMs);
    // 500 ms after connecting, and the last block's wait.
    EXPECT_GE(elapsed, 500 + 2 * (228 + 500) + 144);
}

TEST(WiFi, TheSecondOperationReusesTheConnection)
{
    Served<TSimHeaderFraming> sim;
    QByteArray data(16, '\0');
    ASSERT_TRUE(WiFiRead(sim.Host, sim.Port(), 'I', 0, data.data(), 16));
    QString id;
    ASSERT_TRUE(WiFiIDRead(sim.Host, sim.Port(), id));
    EXPECT_EQ(id, QStringLiteral("QRM-7 12345678 r1.23"));
    ASSERT_TRUE(WiFiWrite(sim.Host, sim.Port(), 'R', 8, data.constData(), 16));
    EXPECT_EQ(sim.Server.Accepted(), 1) << "no new connect";
    EXPECT_EQ(sim.Server.OpenConnections(), 1) << "the connection stays open";
    // The second operation waits only for the rest of the device's 500 ms, never another
    // pause after connecting.
    const auto r = sim.Recorder->Requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_GE(GapMs(r[0], r[1]), 16 + 100 + 500 - StampSlackMs);
    EXPECT_LT(GapMs(r[0], r[1]), 16 + 100 + 500 + 500);
}

TEST(WiFi, ABlockOnADroppedConnectionIsWrittenAgainAfterAReconnect)
{
    Served<TSimHeaderFraming> sim;
    const QByteArray data = Pattern(300, 9);
    sim.Drop->DropAt(2); // the second block's request closes the connection
    const TExchangeResult r10 = WiFiWrite(sim.Host, sim.Port(), 'I', 0x200, data.constData(), 300);
    ASSERT_TRUE(r10)
        << r10.Text().toStdString();
    EXPECT_EQ(sim.Device->Peek('I', 0x200, 300), data);
    EXPECT_EQ(sim.Counts(), (std::vector<int>{128, 128, 128, 44}));
    const auto r = sim.Recorder->Requests();
    EXPECT_EQ(r[1].Addr, r[2].Addr) << "the same block again";
    EXPECT_GE(GapMs(r[1], r[2]), 500) << "500 ms after the reconnect";
    EXPECT_EQ(sim.Server.Accepted(), 2);
    EXPECT_EQ(sim.Drop->Dropped(), 1);
}

TEST(WiFi, FailuresAndReconnects)
{
    WiFiCloseConnections(); // connections of earlier tests are not this one's
    Served<TSimHeaderFraming> sim;
    QByteArray data(8, '\0');
    // Letters the link does not carry fail before anything is connected.
    for (char mem : {'P', 'D', 'X'}) {
        const TExchangeResult r11 = WiFiRead(sim.Host, sim.Port(), mem, 0, data.data(), 8);
        EXPECT_FALSE(r11) << mem;
        EXPECT_EQ(r11.Failure, TExchangeFailure::BadRequest);
    }
    EXPECT_EQ(sim.Server.Accepted(), 0);

    // A connection dropped between operations is made anew by the next one.
    ASSERT_TRUE(WiFiRead(sim.Host, sim.Port(), 'R', 0, data.data(), 8));
    sim.Server.DropConnections();
    while (sim.Server.OpenConnections() > 0)
        std::this_thread::sleep_for(5ms);
    const TExchangeResult r12 = WiFiRead(sim.Host, sim.Port(), 'R', 0, data.data(), 8);
    ASSERT_TRUE(r12) << r12.Text().toStdString();
    EXPECT_EQ(sim.Server.Accepted(), 2);

    // A silent device: the block is asked again once on a new connection, then the operation
    // fails and the connection is dropped, so a late answer never passes for the next one's.
    sim.Device->SetFaults({.Silent = true});
    sim.Recorder->Clear();
    {
        TWiFiChannel channel(sim.Host, sim.Port(), WiFiConnectTimeoutMs, 0);
        TFraming quick = WiFiFraming;
        quick.Policy.WaitMs = 200;
        const TExchangeResult r13 = LinkRead(channel, quick, TFrameContext(), 'R', 0, data.data(), 8);
        EXPECT_FALSE(r13);
        EXPECT_EQ(r13.Failure, TExchangeFailure::NoAnswer);
    }
    EXPECT_EQ(sim.Recorder->Requests().size(), 2u);
    EXPECT_EQ(sim.Server.Accepted(), 3);
    EXPECT_EQ(WiFiConnectedCount(), 0);

    // A refusal ends the operation at once, without a reconnect.
    sim.Device->SetFaults({.Refuse = true});
    sim.Recorder->Clear();
    const TExchangeResult r14 = WiFiWrite(sim.Host, sim.Port(), 'I', 0, data.constData(), 8);
    EXPECT_FALSE(r14);
    EXPECT_EQ(r14.Failure, TExchangeFailure::Refused);
    EXPECT_EQ(sim.Recorder->Requests().size(), 1u);
    sim.Device->SetFaults({});

    // Nobody listening: the block repeat reconnects once more and the operation fails.
    const TExchangeResult unheard = WiFiRead(sim.Host, 1, 'R', 0, data.data(), 8);
    EXPECT_FALSE(unheard);
    EXPECT_EQ(unheard.Failure, TExchangeFailure::CannotOpen);
    QString id;
    const TExchangeResult r15 = WiFiIDRead(QStringLiteral("no such host"), sim.Port(), id);
    EXPECT_FALSE(r15);
    EXPECT_EQ(r15.Failure, TExchangeFailure::CannotOpen);
}

// A device whose identification holds zero bytes and runs past the 256-byte buffer.
class TLongIDInstrument : public TSimInstrument {
public:
    QByteArray Identification() const override { return QByteArray("QRM\0007", 5) + QByteArray(300, 'x'); }
};

TEST(WiFi, IdentificationBlanksZeroBytesAndStopsAt255)
{
    auto device = std::make_shared<TLongIDInstrument>();
    TSimTcpServer server([&] { return std::make_shared<TSimHeaderFraming>(device, nullptr); });
    ASSERT_TRUE(server.Start(0));
    TExchangeInterface ei;
    ei.seteiInterface(KindWiFi);
    ei.seteiIPAddress(QStringLiteral("127.0.0.1"));
    ei.seteiIPPort(server.Port());
    QString id;
    const TExchangeResult r16 = ExchangeIDRead(ei, id);
    ASSERT_TRUE(r16) << r16.Text().toStdString();
    EXPECT_EQ(id.size(), 255);
    EXPECT_TRUE(id.startsWith(QStringLiteral("QRM 7xxx")));
    EXPECT_FALSE(ExchangeSendDW(ei));
}

TEST(WiFi, TwoHostsFromTwoThreadsAtOnce)
{
    Served<TSimHeaderFraming> a, b;
    a.Device->Poke('I', 0, Pattern(200, 1));
    b.Device->Poke('I', 0, Pattern(200, 2));
    bool okA = false, okB = false;
    QByteArray backA(200, '\0'), backB(200, '\0');
    std::thread ta([&] { okA = WiFiRead(a.Host, a.Port(), 'I', 0, backA.data(), 200).Ok(); });
    std::thread tb([&] { okB = WiFiRead(b.Host, b.Port(), 'I', 0, backB.data(), 200).Ok(); });
    ta.join();
    tb.join();
    ASSERT_TRUE(okA && okB);
    EXPECT_EQ(backA, Pattern(200, 1));
    EXPECT_EQ(backB, Pattern(200, 2));
    // Neither waited for the other: their first requests came at about the same time.
    const auto ra = a.Recorder->Requests(), rb = b.Recorder->Requests();
    EXPECT_LT(std::abs(GapMs(ra[0], rb[0])), 500);
}

TEST(WiFi, NoDescriptorLeftAfterAThousandOperations)
{
    WiFiCloseConnections();
    Served<TSimHeaderFraming> sim;
    TFraming quick = WiFiFraming; // the device's pacing is not what this is about
    quick.Policy.WaitMs = 300;
    quick.Policy.PauseAfterOpenMs = 0;
    quick.Policy.PauseAfterBlockMs = 0;
    quick.Policy.PauseBeforeReceiveMs = 0;
    quick.Policy.PauseBeforeReceivePerByteMs = 0;
    QByteArray data(200, '\0');
    auto read = [&] {
        TWiFiChannel channel(sim.Host, sim.Port(), WiFiConnectTimeoutMs, 0);
        return LinkRead(channel, quick, TFrameContext(), 'I', 0, data.data(), 200);
    };
    ASSERT_TRUE(read());
    SettleServer(sim.Server, 1);
    const int before = OpenDescriptors();
    int failed = 0;
    for (int i = 0; i < 1000; ++i) {
        if (i % 100 == 50)
            sim.Drop->DropAt(1); // and a dropped connection now and then
        if (!read())
            ++failed;
    }
    EXPECT_EQ(failed, 0) << "each drop is mended by the block repeat";
    EXPECT_EQ(sim.Drop->Dropped(), 10);
    SettleServer(sim.Server, 1);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(WiFiConnectedCount(), 1);
    // Closing the table closes the connection, both ends of which live in this process.
    WiFiCloseConnections();
    SettleServer(sim.Server, 0);
    EXPECT_EQ(OpenDescriptors(), before - 2);
}
