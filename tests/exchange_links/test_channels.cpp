// Every link channel against the simulated instrument, with the same cases: a round trip,
// silence, refusal, damaged answers, late answers, a link that cannot be opened, and a cancel in
// the middle of a transfer. Each checks the failure reason as well as the result.

#include "bletransport.h"
#include "blockloop.h"
#include "exchange.h"
#include "exchangestatus.h"
#include "framing.h"
#include "serialchannel.h"
#include "serialtransport.h"
#include "simdevice.h"
#include "simframing.h"
#include "simpty.h"
#include "simgatt.h"
#include "simhid.h"
#include "simsocket.h"
#include "tcptransport.h"
#include "wifitransport.h"
#include "simudp.h"
#include "hidtransport.h"
#include "linklock.h"
#include "operation.h"
#include "exchange_links/opencounter.h"
#include "udptransport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <thread>


namespace {

struct LinkUnderTest {
    const char* Name;
    std::function<std::shared_ptr<ISimFraming>(std::shared_ptr<TSimInstrument>, std::shared_ptr<TSimRecorder>)>
        Framing;
    std::function<TExchangeResult(const QString& aPort, char, uint32_t, void*, uint16_t)> Read;
    std::function<TExchangeResult(const QString& aPort, char, uint32_t, const void*, uint16_t)> Write;
    int LateMs; // an answer delay just past the first answer window
    int Block = 64; // bytes per frame
    // Serves the framing on the row's own link and sets the address the operations take;
    // nullptr: a pty linked at the fixture's path. The result keeps the server alive.
    std::function<std::shared_ptr<void>(std::shared_ptr<ISimFraming>, QString& aAddress)> Serve = nullptr;
    const char* Missing = nullptr; // an address that cannot be opened; nullptr: a missing pty path
    bool RefusalResent = false;    // a refusal counts as a failed attempt (USB HID): sent 3 times
};

// The simulated HID backend stands in for the system's while a HID row runs.
struct HIDBackendHolder : ISimFraming {
    std::shared_ptr<TSimHIDBackend> Backend;
    void Feed(const QByteArray&, std::vector<TSimAnswer>&) override {}
};
// The caller's cache knows the instrument's path, as after its first exchange: a faulty device
// would otherwise not even be found (its tech number is learnt from its answers).
QString KnownHIDPath(const QString& aTech)
{
    return aTech == QLatin1String("12345678") ? QStringLiteral("sim-hid:0") : QString();
}
struct HIDBackendInstalled {
    explicit HIDBackendInstalled(std::shared_ptr<IHIDBackend> aBackend) { SetHIDBackend(std::move(aBackend)); }
    ~HIDBackendInstalled() { SetHIDBackend(nullptr); }
};

// The simulated GATT backend stands in for the system's while the Bluetooth LE row runs.
struct GATTBackendHolder : ISimFraming {
    std::shared_ptr<TSimGATTBackend> Backend;
    void Feed(const QByteArray&, std::vector<TSimAnswer>&) override {}
};
struct GATTBackendInstalled {
    explicit GATTBackendInstalled(std::shared_ptr<IGATTBackend> aBackend) { SetGATTBackend(std::move(aBackend)); }
    ~GATTBackendInstalled() { SetGATTBackend(nullptr); }
};

// "127.0.0.1:port" -> host and port.
std::pair<QString, uint16_t> HostPort(const QString& aAddress)
{
    const qsizetype colon = aAddress.lastIndexOf(QLatin1Char(':'));
    return {aAddress.left(colon), uint16_t(aAddress.mid(colon + 1).toUInt())};
}

// Socket links serve a framing per connection: the row's framing only carries the device.
struct DeviceHolder : ISimFraming {
    std::shared_ptr<TSimInstrument> Device;
    std::shared_ptr<TSimRecorder> Recorder;
    void Feed(const QByteArray&, std::vector<TSimAnswer>&) override {}
};

std::shared_ptr<ISimFraming> HoldDevice(std::shared_ptr<TSimInstrument> aDevice, std::shared_ptr<TSimRecorder> aRecorder)
{
    auto holder = std::make_shared<DeviceHolder>();
    holder->Device = std::move(aDevice);
    holder->Recorder = std::move(aRecorder);
    return holder;
}

template <typename Framing>
std::shared_ptr<void> ServeOnLoopback(std::shared_ptr<ISimFraming> aHolder, QString& aAddress)
{
    auto holder = std::static_pointer_cast<DeviceHolder>(aHolder);
    auto server = std::make_shared<TSimTcpServer>(
        [holder] { return std::make_shared<Framing>(holder->Device, holder->Recorder); });
    if (!server->Start(0))
        return nullptr;
    aAddress = QStringLiteral("127.0.0.1:%1").arg(server->Port());
    return server;
}

// Wi-Fi paces the device for seconds per transfer; the suite runs its row with short pauses.
TFraming QuickWiFi()
{
    TFraming f = WiFiFraming;
    f.Policy.WaitMs = 400;
    f.Policy.PauseAfterOpenMs = 20;
    f.Policy.PauseAfterBlockMs = 5;
    f.Policy.PauseBeforeReceiveMs = 0;
    f.Policy.PauseBeforeReceivePerByteMs = 0;
    return f;
}

void PrintTo(const LinkUnderTest& aLink, std::ostream* aOut) { *aOut << aLink.Name; }

// RFCOMM waits about 10 s for an answer; the suite runs its row with a shorter window.
TFraming QuickRFCOMM()
{
    TFraming f = RFCOMMFraming;
    f.Policy.WaitMs = 400;
    f.Policy.DrainQuietMs = 300;
    return f;
}

// UDP waits 2 s per datagram; the suite's row waits less.
TFraming QuickUDP()
{
    TFraming f = UDPFraming;
    f.Policy.WaitMs = 400;
    f.Policy.DrainQuietMs = 450;
    return f;
}

const LinkUnderTest Links[] = {
    {"serial",
     [](auto aDevice, auto aRecorder) {
         return std::make_shared<TSimTextFraming>(std::make_shared<TSimSingleLine>(aDevice), aRecorder);
     },
     [](const QString& p, char m, uint32_t a, void* d, uint16_t n) { return COMRead(p, 115200, 1, m, a, d, n, 64); },
     [](const QString& p, char m, uint32_t a, const void* d, uint16_t n) {
         return COMWrite(p, 115200, 1, m, a, d, n, 64);
     },
     COMPolls * COMPollMs + 10},
    {"rfcomm",
     [](auto aDevice, auto aRecorder) { return std::make_shared<TSimBangFraming>(aDevice, aRecorder); },
     [](const QString& p, char m, uint32_t a, void* d, uint16_t n) {
         TSerialChannel channel(p, RFCOMMBaud, COMOpenTries, TSerialChannel::TLog::Bytes);
         return LinkRead(channel, QuickRFCOMM(), TFrameContext(), m, a, d, n);
     },
     [](const QString& p, char m, uint32_t a, const void* d, uint16_t n) {
         TSerialChannel channel(p, RFCOMMBaud, COMOpenTries, TSerialChannel::TLog::Bytes);
         return LinkWrite(channel, QuickRFCOMM(), TFrameContext(), m, a, d, n);
     },
     410, 240},
    {"udp",
     [](auto aDevice, auto aRecorder) { return std::make_shared<TSimUDPFraming>(aDevice, aRecorder); },
     [](const QString& a, char m, uint32_t addr, void* d, uint16_t n) {
         TUDPChannel channel(a.section(':', 0, 0), uint16_t(a.section(':', 1).toUInt()));
         return LinkRead(channel, QuickUDP(), TFrameContext(), m, addr, d, n);
     },
     [](const QString& a, char m, uint32_t addr, const void* d, uint16_t n) {
         TUDPChannel channel(a.section(':', 0, 0), uint16_t(a.section(':', 1).toUInt()));
         return LinkWrite(channel, QuickUDP(), TFrameContext(), m, addr, d, n);
     },
     410, frames::UDPBlockSize,
     [](std::shared_ptr<ISimFraming> aFraming, QString& aAddress) -> std::shared_ptr<void> {
         auto server = std::make_shared<TSimUDPServer>(aFraming);
         if (!server->Start(QStringLiteral("127.0.0.1"), 0))
             return nullptr;
         aAddress = QStringLiteral("127.0.0.1:%1").arg(server->Port());
         return server;
     },
     ":1"},
    {"usbhid",
     [](auto aDevice, auto aRecorder) {
         auto holder = std::make_shared<HIDBackendHolder>();
         holder->Backend = std::make_shared<TSimHIDBackend>(aRecorder);
         holder->Backend->Add({.Device = aDevice, .ProductID = 0x1005, .ReportLength = 65});
         return holder;
     },
     [](const QString& t, char m, uint32_t a, void* d, uint16_t n) {
         QString path = KnownHIDPath(t);
         bool checkSum = true;
         return USBRead(t.toLatin1(), PIDAny, path, checkSum, m, a, d, n);
     },
     [](const QString& t, char m, uint32_t a, const void* d, uint16_t n) {
         QString path = KnownHIDPath(t);
         bool checkSum = true;
         return USBWrite(t.toLatin1(), PIDAny, path, checkSum, m, a, d, n);
     },
     30, 56,
     [](std::shared_ptr<ISimFraming> aFraming, QString& aAddress) -> std::shared_ptr<void> {
         aAddress = QStringLiteral("12345678");
         return std::make_shared<HIDBackendInstalled>(std::static_pointer_cast<HIDBackendHolder>(aFraming)->Backend);
     },
     "00000000", true},
    {"tcp", HoldDevice,
     [](const QString& p, char m, uint32_t a, void* d, uint16_t n) {
         const auto [host, port] = HostPort(p);
         return TCPRead(host, port, m, a, d, n);
     },
     [](const QString& p, char m, uint32_t a, const void* d, uint16_t n) {
         const auto [host, port] = HostPort(p);
         return TCPWrite(host, port, m, a, d, n);
     },
     TCPReadTimeoutMs + 10, frames::TCPBlockSize, ServeOnLoopback<TSimPacketFraming>, "127.0.0.1:1"},
    {"wifi", HoldDevice,
     [](const QString& p, char m, uint32_t a, void* d, uint16_t n) {
         const auto [host, port] = HostPort(p);
         TWiFiChannel channel(host, port, WiFiConnectTimeoutMs, 5);
         return LinkRead(channel, QuickWiFi(), TFrameContext(), m, a, d, n);
     },
     [](const QString& p, char m, uint32_t a, const void* d, uint16_t n) {
         const auto [host, port] = HostPort(p);
         TWiFiChannel channel(host, port, WiFiConnectTimeoutMs, 5);
         return LinkWrite(channel, QuickWiFi(), TFrameContext(), m, a, d, n);
     },
     410, frames::WiFiBlockSize, ServeOnLoopback<TSimHeaderFraming>, "127.0.0.1:1"},
    // The rig program's operations as they stand (search, lock per tech number, one try per frame).
    {"ble",
     [](auto aDevice, auto aRecorder) {
         auto holder = std::make_shared<GATTBackendHolder>();
         holder->Backend = std::make_shared<TSimGATTBackend>(aRecorder);
         holder->Backend->Add({.Name = QStringLiteral("TALVO-012-12345678"), .Device = aDevice});
         return holder;
     },
     [](const QString& t, char m, uint32_t a, void* d, uint16_t n) { return BLERead(t.toLatin1(), m, a, d, n); },
     [](const QString& t, char m, uint32_t a, const void* d, uint16_t n) { return BLEWrite(t.toLatin1(), m, a, d, n); },
     BLEAnswerTimeoutMs + 10, BLEBlockSize,
     [](std::shared_ptr<ISimFraming> aFraming, QString& aAddress) -> std::shared_ptr<void> {
         aAddress = QStringLiteral("12345678");
         return std::make_shared<GATTBackendInstalled>(std::static_pointer_cast<GATTBackendHolder>(aFraming)->Backend);
     },
     "00000000"},
};

// Every block of the pattern differs from its neighbours, so a shifted block shows.
QByteArray Pattern(int aCount)
{
    QByteArray d(aCount, '\0');
    for (int i = 0; i < aCount; ++i)
        d[i] = char(0xA0 + i / 64 + (i % 7));
    return d;
}

class Channels : public ::testing::TestWithParam<LinkUnderTest> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FPort = FDir.filePath(QStringLiteral("ttyLINK"));
        FDevice = std::make_shared<TSimInstrument>();
        FDevice->SetIdentification("QRM-7 12345678 r1.23");
        FRecorder = std::make_shared<TSimRecorder>();
        if (GetParam().Serve) {
            FHeld = GetParam().Serve(GetParam().Framing(FDevice, FRecorder), FPort);
            ASSERT_TRUE(FHeld);
            return;
        }
        FServer = std::make_unique<TSimPtyServer>(GetParam().Framing(FDevice, FRecorder));
        QString error;
        ASSERT_TRUE(FServer->Start(FPort, &error)) << error.toStdString();
    }

    TExchangeResult Read(QByteArray& aData, uint32_t aAddr = 0x100) const
    {
        return GetParam().Read(FPort, 'I', aAddr, aData.data(), uint16_t(aData.size()));
    }

    QTemporaryDir FDir;
    QString FPort;
    std::shared_ptr<TSimInstrument> FDevice;
    std::shared_ptr<TSimRecorder> FRecorder;
    std::unique_ptr<TSimPtyServer> FServer;
    std::shared_ptr<void> FHeld;
};

} // namespace

TEST_P(Channels, RoundTripLeavesNoFailure)
{
    const QByteArray data = Pattern(300);
    const TExchangeResult r1 = GetParam().Write(FPort, 'I', 0x100, data.constData(), uint16_t(data.size()));
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1.Failure, TExchangeFailure::None);
    QByteArray back(300, '\0');
    const TExchangeResult read = Read(back);
    ASSERT_TRUE(read);
    EXPECT_EQ(back, data);
    EXPECT_EQ(read.Failure, TExchangeFailure::None);
}

TEST_P(Channels, FaultsFailWithTheirReason)
{
    struct {
        const char* what;
        TSimFaults faults;
        TExchangeFailure reason;
    } cases[] = {
        {"silent", {.Silent = true}, TExchangeFailure::NoAnswer},
        {"refusing", {.Refuse = true},
         GetParam().RefusalResent ? TExchangeFailure::BadAnswer : TExchangeFailure::Refused},
        {"bad checksums", {.BadChecksumFirst = 1000}, TExchangeFailure::BadAnswer},
    };
    for (const auto& c : cases) {
        FDevice->SetFaults(c.faults);
        FRecorder->Clear();
        QByteArray data(8, '\0');
        const TExchangeResult r2 = Read(data);
        EXPECT_FALSE(r2) << c.what;
        EXPECT_EQ(r2.Failure, c.reason) << c.what;
        EXPECT_FALSE(r2.Text().isEmpty());
        if (c.faults.Refuse) {
            EXPECT_EQ(FRecorder->Requests().size(), GetParam().RefusalResent ? 3u : 1u)
                << "a refusal is asked again only where it counts as a failed attempt";
        }
    }
    FDevice->SetFaults({});
    QByteArray data(8, '\0');
    EXPECT_TRUE(Read(data)) << "the line recovers";
}

TEST_P(Channels, LateAnswersNeverShiftData)
{
    const QByteArray data = Pattern(256);
    FDevice->Poke('I', 0x100, data);
    FDevice->Poke('I', 0x400, QByteArray(64, '\x5A'));
    TSimFaults late;
    late.DelayMs = GetParam().LateMs;
    FDevice->SetFaults(late);
    QByteArray back(256, '\0');
    if (const TExchangeResult read = Read(back)) {
        EXPECT_EQ(back, data) << "a late answer was taken for the next block";
    } else {
        EXPECT_EQ(read.Failure, TExchangeFailure::NoAnswer);
    }
    // Whatever was still on its way must not pass for the next operation's answer either.
    FDevice->SetFaults({});
    QByteArray next(64, '\0');
    ASSERT_TRUE(Read(next, 0x400));
    EXPECT_EQ(next, QByteArray(64, '\x5A'));
}

TEST_P(Channels, ALinkThatCannotBeOpenedFailsAsSuch)
{
    QByteArray data(4, '\0');
    const QString missing = GetParam().Missing ? QString::fromLatin1(GetParam().Missing)
                                               : FDir.filePath(QStringLiteral("ttyMISSING"));
    const TExchangeResult r3 = GetParam().Read(missing, 'I', 0, data.data(), 4);
    EXPECT_FALSE(r3);
    EXPECT_EQ(r3.Failure, TExchangeFailure::CannotOpen);
}

TEST_P(Channels, CancelStopsATransferAndFreesTheLink)
{
    TSimFaults slow;
    slow.DelayMs = 60;
    FDevice->SetFaults(slow);
    auto cancel = std::make_shared<TExchangeCancel>();
    bool ok = true;
    TExchangeFailure reason = TExchangeFailure::None;
    std::thread worker([&] {
        TExchangeCancelScope scope(cancel);
        QByteArray data(GetParam().Block * 40, '\0');
        const TExchangeResult read = Read(data);
        ok = read.Ok();
        reason = read.Failure;
    });
    // Cancel once a few blocks have gone through.
    while (FRecorder->Requests().size() < 3)
        QThread::msleep(5);
    cancel->Cancel();
    worker.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, TExchangeFailure::Cancelled);
    EXPECT_LT(FRecorder->Requests().size(), 40u);
    // The lock is released and the port closed: the next exchange goes through, once the answer
    // to the cancelled frame, still on its way, has come and gone.
    FDevice->SetFaults({});
    QThread::msleep(3 * slow.DelayMs);
    QByteArray data(4, '\0');
    EXPECT_TRUE(Read(data));
}

TEST_P(Channels, ACancelledThreadDoesNotWaitForABusyLink)
{
    // Another thread holds the link for a long transfer; a cancelled waiter gives up.
    TSimFaults slow;
    slow.DelayMs = 40;
    FDevice->SetFaults(slow);
    std::thread holder([&] {
        QByteArray data(GetParam().Block * 20, '\0');
        Read(data);
    });
    while (FRecorder->Requests().empty())
        QThread::msleep(5);
    auto cancel = std::make_shared<TExchangeCancel>();
    std::thread waiter([&] {
        TExchangeCancelScope scope(cancel);
        QByteArray data(4, '\0');
        const TExchangeResult r4 = Read(data);
        EXPECT_FALSE(r4);
        EXPECT_EQ(r4.Failure, TExchangeFailure::Cancelled);
    });
    QThread::msleep(50);
    cancel->Cancel();
    waiter.join();
    EXPECT_LT(FRecorder->Requests().size(), 20u) << "the waiter ended before the holder";
    holder.join();
}

INSTANTIATE_TEST_SUITE_P(EveryLink, Channels, ::testing::ValuesIn(Links),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(SerialBoxes, RS232BoxSelectsThenExchangesWithTheBroadcastAddress)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto device = std::make_shared<TSimInstrument>();
    device->SetNetAddress(7);
    device->Poke('I', 0x20, QByteArray("\x01\x02\x03\x04", 4));
    auto recorder = std::make_shared<TSimRecorder>();
    TSimPtyServer server(std::make_shared<TSimTextFraming>(std::make_shared<TSimSingleLine>(device), recorder));
    ASSERT_TRUE(server.Start(dir.filePath("ttyBOX")));
    TExchangeInterface ei;
    ei.seteiInterface(ikBroker232);
    ei.eiRS232Port = dir.filePath("ttyBOX");
    ei.seteiRS232Speed(4);
    ei.seteiNetAddress(2);
    uint8_t buf[4] = {};
    const TExchangeResult r5 = ExchangeRead(ei, 'I', 0x20, buf, 4, 64);
    ASSERT_TRUE(r5) << r5.Text().toStdString();
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buf), 4), QByteArray("\x01\x02\x03\x04", 4));
    ASSERT_EQ(recorder->Requests().size(), 1u);
    EXPECT_EQ(recorder->Requests()[0].Net, 0xFFFF);
}


// An operation opens the port and takes its lock once for all its frames, and sends the very
// frames the calls on their own send; between operations the link is free for others.
TEST(Operation, OneOperationOpensAndLocksTheLinkOnceWithTheSameFrames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto device = std::make_shared<TSimInstrument>();
    device->Poke('I', 0x100, Pattern(600));
    device->SetIdentification("QRM-7 12345678 r1.23");
    auto recorder = std::make_shared<TSimRecorder>();
    TSimPtyServer server(std::make_shared<TSimTextFraming>(std::make_shared<TSimSingleLine>(device), recorder));
    ASSERT_TRUE(server.Start(dir.filePath("ttyOP")));
    TExchangeInterface ei;
    ei.seteiInterface(ikCOM);
    ei.eiRS232Port = dir.filePath("ttyOP");
    ei.seteiRS232Speed(7);
    {
        // The lock file exists once the link has been used.
        QByteArray warm(4, '\0');
        ASSERT_TRUE(ExchangeRead(ei, 'I', 0x100, warm.data(), 4, 64));
    }
    TOpenCounter portOpens(QFileInfo(ei.eiRS232Port).canonicalFilePath());
    TOpenCounter lockOpens(LinkLock::LockFilePath(PortLockName(ei.eiRS232Port)));
    ASSERT_TRUE(portOpens.Watching());
    ASSERT_TRUE(lockOpens.Watching());

    struct {
        const char* what;
        bool inOperation;
        int opens;
    } cases[] = {{"call by call", false, 6}, {"one operation", true, 1}};
    std::vector<QByteArray> frames[2];
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        recorder->Clear();
        portOpens.Take();
        lockOpens.Take();
        QByteArray back(600, '\0');
        QString id;
        std::unique_ptr<TExchangeOperation> operation;
        if (c.inOperation)
            operation = std::make_unique<TExchangeOperation>(ei);
        const auto read = [&](uint32_t aAddr, void* aData, uint16_t aCount) {
            return operation ? operation->Read('I', aAddr, aData, aCount, 255)
                             : ExchangeRead(ei, 'I', aAddr, aData, aCount, 255);
        };
        for (int part = 0; part < 3; ++part)
            ASSERT_TRUE(read(0x100 + 200 * part, back.data() + 200 * part, 200)) << c.what;
        ASSERT_TRUE(operation ? operation->Write('I', 0x400, back.constData(), 16, 255)
                              : ExchangeWrite(ei, 'I', 0x400, back.constData(), 16, 255))
            << c.what;
        ASSERT_TRUE(operation ? operation->SendDW() : ExchangeSendDW(ei)) << c.what;
        ASSERT_TRUE(operation ? operation->IDRead(id) : ExchangeIDRead(ei, id)) << c.what;
        operation.reset();
        EXPECT_EQ(back, Pattern(600)) << c.what;
        EXPECT_EQ(id, QStringLiteral("QRM-7 12345678 r1.23")) << c.what;
        EXPECT_EQ(portOpens.Take(), c.opens) << c.what;
        EXPECT_EQ(lockOpens.Take(), c.opens) << c.what;
        for (const TSimRequest& r : recorder->Requests())
            frames[i].push_back(r.Raw);
    }
    EXPECT_EQ(frames[0].size(), 6u);
    EXPECT_EQ(frames[0], frames[1]) << "the same frames go out either way";

    // A failed call closes the port: the next call of the operation opens it anew.
    {
        TExchangeOperation operation(ei);
        QByteArray back(4, '\0');
        ASSERT_TRUE(operation.Read('I', 0x100, back.data(), 4, 64));
        device->SetFaults({.Silent = true});
        EXPECT_EQ(operation.Read('I', 0x100, back.data(), 4, 64).Failure, TExchangeFailure::NoAnswer);
        device->SetFaults({});
        portOpens.Take();
        ASSERT_TRUE(operation.Read('I', 0x100, back.data(), 4, 64));
        EXPECT_EQ(portOpens.Take(), 1);
    }

    // While an operation holds the link another thread waits for it, as another process would;
    // once it has ended the link is free.
    {
        TExchangeOperation operation(ei);
        QByteArray back(4, '\0');
        ASSERT_TRUE(operation.Read('I', 0x100, back.data(), 4, 64));
        auto cancel = std::make_shared<TExchangeCancel>();
        bool waited = false;
        std::thread other([&] {
            TExchangeCancelScope scope(cancel);
            LinkLock lock(PortLockName(ei.eiRS232Port));
            waited = lock.Cancelled();
        });
        QThread::msleep(100);
        cancel->Cancel();
        other.join();
        EXPECT_TRUE(waited);
    }
    LinkLock free(PortLockName(ei.eiRS232Port));
    EXPECT_TRUE(free.IsLocked());
}
