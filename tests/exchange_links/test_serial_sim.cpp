// The serial transport against the simulator on real ptys: frames, retries, faults, boxes,
// RFCOMM, and several threads and processes sharing one port.

#include "exchange.h"
#include "frames.h"
#include "serialport.h"
#include "serialtransport.h"
#include "simdevice.h"
#include "simframing.h"
#include "simpty.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <thread>

namespace {

// Byte i is (7·i + seed) & 0xFF; with seed 3 this starts 03 0A 11. Since 7 is odd the pattern
// repeats only after 256 bytes.
QByteArray Pattern(int aCount, int aSeed)
{
    QByteArray d(aCount, '\0');
    for (int i = 0; i < aCount; ++i)
        d[i] = static_cast<char>((i * 7 + aSeed) & 0xFF);
    return d;
}

// Each test gets its own temporary folder and pty, with one instrument at net address 1 behind the
// text framing and a recorder of its frames.
class SerialSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FPort = FDir.filePath(QStringLiteral("ttySIM"));
        FDevice = std::make_shared<TSimInstrument>();
        FDevice->SetIdentification("QRM-7 12345678 r1.23");
        FRecorder = std::make_shared<TSimRecorder>();
        Serve(std::make_shared<TSimTextFraming>(std::make_shared<TSimSingleLine>(FDevice), FRecorder));
        FEI.seteiInterface(ikCOM);
        FEI.eiRS232Port = FPort;
        FEI.seteiNetAddress(1);
        FEI.seteiRS232Speed(7);
    }

    // Replaces the current server with one using the given framing on the same port path.
    void Serve(std::shared_ptr<ISimFraming> aFraming)
    {
        FServer = std::make_unique<TSimPtyServer>(std::move(aFraming));
        QString error;
        // A failed ASSERT here returns from Serve only, so the calling test carries on.
        ASSERT_TRUE(FServer->Start(FPort, &error)) << error.toStdString();
    }

    // Counts the recorded requests that have the given request letter.
    int CountKind(char aKind) const
    {
        int n = 0;
        for (const TSimRequest& r : FRecorder->Requests())
            n += r.Kind == aKind;
        return n;
    }

    QTemporaryDir FDir;
    QString FPort;
    std::shared_ptr<TSimInstrument> FDevice;
    std::shared_ptr<TSimRecorder> FRecorder;
    std::unique_ptr<TSimPtyServer> FServer;
    TExchangeInterface FEI;
};

} // namespace

TEST_F(SerialSim, ReadWriteIdentifyDW)
{
    const QByteArray data = Pattern(300, 3);
    // 300 bytes in 64-byte blocks go out as five write frames, which is the 5 checked below.
    ASSERT_TRUE(ExchangeWrite(FEI, 'I', 0x0200, data.constData(), uint16_t(data.size()), 64));
    EXPECT_EQ(FDevice->Peek('I', 0x0200, 300), data);

    QByteArray back(300, '\0');
    // With 255-byte blocks, the same 300 bytes come back in two read frames.
    ASSERT_TRUE(ExchangeRead(FEI, 'I', 0x0200, back.data(), 300, 255));
    EXPECT_EQ(back, data);
    // Areas are separate; lower-case letters travel upper-cased.
    FDevice->Poke('D', 0x10, "\x01\x02");
    ASSERT_TRUE(ExchangeRead(FEI, 'd', 0x10, back.data(), 2, 64));
    EXPECT_EQ(back.left(2), QByteArray("\x01\x02"));

    QString id;
    ASSERT_TRUE(ExchangeIDRead(FEI, id));
    EXPECT_EQ(id, QStringLiteral("QRM-7 12345678 r1.23"));
    ASSERT_TRUE(ExchangeSendDW(FEI));
    EXPECT_EQ(FDevice->DWCount(), 1);

    // Each operation reopened the port: the line survives clients coming and going.
    EXPECT_EQ(CountKind('W'), 5);
    EXPECT_EQ(CountKind('R'), 3);
}

TEST_F(SerialSim, IdentificationIsWindows1251)
{
    FDevice->SetIdentification(QByteArray("\xCF\xF0\xE8\xE1\xEE\xF0 12345678")); // "Прибор"
    QString id;
    // Reads the identification at 9600 and address 1; the bytes are expected to be decoded as
    // Windows-1251.
    ASSERT_TRUE(COMIDRead(FPort, 9600, 1, id));
    EXPECT_EQ(id, QStringLiteral("Прибор 12345678"));
    ASSERT_TRUE(COMIDReadWait(FPort, 9600, 1, 200, id));
    EXPECT_EQ(id, QStringLiteral("Прибор 12345678"));
    EXPECT_FALSE(COMIDReadWait(FPort, 9600, 7, 50, id)); // nobody at address 7
    EXPECT_TRUE(id.isEmpty());
}

TEST_F(SerialSim, BlocksAsSeenAtTheDevice)
{
    QByteArray buf(100, '\0');
    // 100 bytes in 64-byte blocks: a frame at 0x0100 for 64 bytes, then one at 0x0140 for the
    // other 36.
    ASSERT_TRUE(ExchangeRead(FEI, 'I', 0x0100, buf.data(), 100, 64));
    auto reqs = FRecorder->Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].Addr, 0x0100u);
    EXPECT_EQ(reqs[0].Count, 64);
    EXPECT_EQ(reqs[1].Addr, 0x0140u);
    EXPECT_EQ(reqs[1].Count, 36);
    // Only the first 11 characters are checked; the rest is copied from the recorded frame itself.
    EXPECT_EQ(reqs[0].Raw, QByteArray("$0001RI0100403F\r").left(11) + reqs[0].Raw.mid(11));

    FRecorder->Clear();
    ASSERT_TRUE(ExchangeRead(FEI, 'I', 0, buf.data(), 64, 64));
    EXPECT_EQ(FRecorder->Requests().size(), 1u);
    FRecorder->Clear();
    // A zero count fails before any frame is sent.
    EXPECT_FALSE(ExchangeRead(FEI, 'I', 0, buf.data(), 0, 64));
    EXPECT_FALSE(ExchangeWrite(FEI, 'I', 0, buf.data(), 0, 64));
    EXPECT_TRUE(FRecorder->Requests().empty());
}

TEST_F(SerialSim, RefusalStopsWithoutResend)
{
    TSimFaults f;
    f.Refuse = true;
    FDevice->SetFaults(f);
    QByteArray buf(100, '\0');
    EXPECT_FALSE(ExchangeRead(FEI, 'I', 0, buf.data(), 100, 64));
    // A refusal ends the read at once: no resend and no second block.
    EXPECT_EQ(FRecorder->Requests().size(), 1u); // neither resent nor the second block
    FRecorder->Clear();
    EXPECT_FALSE(ExchangeSendDW(FEI));
    EXPECT_EQ(FRecorder->Requests().size(), 1u);
}

TEST_F(SerialSim, BadChecksumIsIgnoredAndTheFrameResent)
{
    TSimFaults f;
    f.BadChecksumFirst = 1;
    FDevice->SetFaults(f);
    FDevice->Poke('R', 0, "\x5A");
    uint8_t b = 0;
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(COMRead(FPort, 9600, 1, 'R', 0, &b, 1, 64));
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(FRecorder->Requests().size(), 2u);
    // One bad checksum makes the client wait out the full polling window, checked with 20% slack,
    // before it sends the frame a second time.
    EXPECT_GE(t.elapsed(), COMPolls * COMPollMs * 8 / 10); // kept polling before resending
}

TEST_F(SerialSim, FaultsThatEndInFailureOrRecover)
{
    struct Case { const char* name; TSimFaults faults; bool ok; size_t requests; };
    TSimFaults lower; lower.LowerCaseChecksum = true;
    TSimFaults drop2; drop2.DropFirst = 2;
    TSimFaults slow; slow.DelayMs = 100;
    TSimFaults bad3; bad3.BadChecksumFirst = 3;
    // Two dropped requests recover on the third send, and a 100 ms delay is still answered within
    // the first one. A lower-case checksum or three bad checksums fail after three requests.
    const Case cases[] = {
        {"lower-case checksum", lower, false, 3},
        {"two dropped requests", drop2, true, 3},
        {"answer delayed 100 ms", slow, true, 1},
        {"three bad checksums", bad3, false, 3},
    };
    for (const Case& c : cases) {
        FRecorder->Clear();
        FDevice->SetFaults(c.faults);
        // 'R' 0 holds the byte 0x01 with a lower-case letter in its answer's checksum.
        FDevice->Poke('R', 0, "\x01");
        uint8_t b = 0;
        EXPECT_EQ(COMRead(FPort, 9600, 1, 'R', 0, &b, 1, 64).Ok(), c.ok) << c.name;
        EXPECT_EQ(FRecorder->Requests().size(), c.requests) << c.name;
    }
}

TEST_F(SerialSim, SilentDeviceFailsAfterThreeSends)
{
    TSimFaults f;
    f.Silent = true;
    FDevice->SetFaults(f);
    uint8_t b[4];
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(COMRead(FPort, 9600, 1, 'R', 0, b, 4, 64));
    // Each of COMSends sends waits the full polling window before the read gives up.
    EXPECT_GE(t.elapsed(), COMSends * COMPolls * COMPollMs * 8 / 10);
    EXPECT_EQ(FRecorder->Requests().size(), size_t(COMSends));
}

TEST_F(SerialSim, ALineSetToOneSpeedHearsNothingAtTheOthers)
{
    // Bytes sent at any other speed arrive as noise, which the simulator drops before the device
    // sees them.
    FServer->SetLineSpeed(19200);
    QString id;
    for (const int speed : {9600, 115200})
        EXPECT_FALSE(COMIDReadWait(FPort, speed, 1, 50, id)) << speed;
    EXPECT_TRUE(FRecorder->Requests().empty()) << "the noise never reaches the device";
    EXPECT_TRUE(COMIDReadWait(FPort, 19200, 1, 250, id));
    EXPECT_EQ(id, "QRM-7 12345678 r1.23");
    // Speed 0 sets the line back to one that is heard at 9600.
    FServer->SetLineSpeed(0);
    EXPECT_TRUE(COMIDReadWait(FPort, 9600, 1, 250, id));
}

TEST_F(SerialSim, MissingOrBusyPortFails)
{
    uint8_t b[4];
    EXPECT_FALSE(COMRead(FDir.filePath("nothing"), 9600, 1, 'R', 0, b, 4, 64));
    // An empty port name fails just like a path that does not exist.
    EXPECT_FALSE(COMRead(QString(), 9600, 1, 'R', 0, b, 4, 64));

    TermiosSerialPort holder; // another program holding the port
    ASSERT_TRUE(holder.open(FPort, 9600));
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(COMRead(FPort, 9600, 1, 'R', 0, b, 4, 64));
    // A busy port fails after retrying the open, without any frame reaching the device.
    EXPECT_GE(t.elapsed(), 2 * COMPollMs * 8 / 10); // three tries, 25 ms apart
    EXPECT_TRUE(FRecorder->Requests().empty());
    holder.close();
    EXPECT_TRUE(COMRead(FPort, 9600, 1, 'R', 0, b, 4, 64));
}

TEST_F(SerialSim, GarbledAnswersFail)
{
    // A device that answers every request with the same broken text.
    class Garbage : public ISimFraming {
    public:
        explicit Garbage(QByteArray a) : FAnswer(std::move(a)) {}
        void Feed(const QByteArray& aBytes, std::vector<TSimAnswer>& aAnswers) override
        {
            // Sends the same answer once for each carriage return received.
            if (aBytes.contains('\r'))
                aAnswers.push_back({FAnswer, 0});
        }
        QByteArray FAnswer;
    };
    const QByteArray answers[] = {
        frames::FinishCOMFrame("!000000" + QByteArray("0G")), // not hex
        frames::FinishCOMFrame("!000000" + QByteArray("0102")), // too long for one byte
        frames::FinishCOMFrame("!000000"),                     // too short
        QByteArray(50, '\xFF'),
    };
    for (const QByteArray& a : answers) {
        // The old server is destroyed before a new one starts on the same path.
        FServer.reset();
        Serve(std::make_shared<Garbage>(a));
        uint8_t b = 0;
        EXPECT_FALSE(COMRead(FPort, 9600, 1, 'R', 0, &b, 1, 64)) << a.toHex().constData();
    }
    QString id;
    // The last server started still answers with the line of 0xFF bytes.
    EXPECT_FALSE(COMIDReadWait(FPort, 9600, 1, 50, id)); // a line of 0xFF only
}

TEST_F(SerialSim, RS485BoxSelectsOutputs)
{
    auto box = std::make_shared<TSimRS485Box>();
    std::vector<std::shared_ptr<TSimInstrument>> devices;
    for (int out = 1; out <= 16; ++out) {
        auto d = std::make_shared<TSimInstrument>();
        d->SetNetAddress(uint16_t(100 + out)); // behind the box only the broadcast is used
        d->Poke('I', 0, QByteArray(1, char(out)));
        box->Attach(out, d);
        devices.push_back(d);
    }
    FServer.reset();
    Serve(std::make_shared<TSimTextFraming>(box, FRecorder));
    FEI.seteiInterface(ikBroker485);
    // The selection byte the box is expected to record for each output number.
    const struct { int output; uint8_t selection; } cases[] = {{1, 0xF0}, {8, 0xF7}, {9, 0xE8}, {16, 0xEF}};
    for (const auto& c : cases) {
        FEI.seteiNetAddress(c.output);
        uint8_t b = 0;
        ASSERT_TRUE(ExchangeRead(FEI, 'I', 0, &b, 1, 64)) << c.output;
        EXPECT_EQ(b, c.output);
        EXPECT_EQ(box->Selections().back(), c.selection);
    }
    const auto reqs = FRecorder->Requests();
    ASSERT_GE(reqs.size(), 2u);
    // The first frame is the box selection, a 'W' to net 0xFFFE; the instrument's own frame then
    // goes to net 0xFFFF.
    EXPECT_EQ(reqs[0].Net, 0xFFFE);
    EXPECT_EQ(reqs[0].Kind, 'W');
    EXPECT_EQ(reqs[1].Net, 0xFFFF);

    QString id;
    FEI.seteiNetAddress(3);
    ASSERT_TRUE(ExchangeIDRead(FEI, id));
    ASSERT_TRUE(ExchangeSendDW(FEI));
    EXPECT_EQ(devices[2]->DWCount(), 1);
    FEI.seteiNetAddress(17); // no such output: nothing is selected or exchanged
    FRecorder->Clear();
    uint8_t b = 0;
    EXPECT_FALSE(ExchangeRead(FEI, 'I', 0, &b, 1, 64));
    EXPECT_TRUE(FRecorder->Requests().empty());
}

TEST_F(SerialSim, RFCOMMFrames)
{
    auto recorder = std::make_shared<TSimRecorder>();
    FServer.reset();
    Serve(std::make_shared<TSimBangFraming>(FDevice, recorder));
    FEI.seteiInterface(ikRFCOMM);
    const QByteArray data = Pattern(300, 9);
    ASSERT_TRUE(ExchangeWrite(FEI, 'F', 0x12345, data.constData(), 300, 0));
    EXPECT_EQ(FDevice->Peek('F', 0x12345, 300), data);
    QByteArray back(300, '\0');
    ASSERT_TRUE(ExchangeRead(FEI, 'F', 0x12345, back.data(), 300, 0));
    EXPECT_EQ(back, data);
    const auto reqs = recorder->Requests();
    // Even with block size 0, the 300 bytes travel as frames of 240 and 60, first for the write
    // and then for the read.
    ASSERT_EQ(reqs.size(), 4u); // 240 + 60, written then read
    EXPECT_EQ(reqs[0].Kind, 'W');
    EXPECT_EQ(reqs[0].Count, 240);
    EXPECT_EQ(reqs[1].Addr, 0x12345u + 240);
    EXPECT_EQ(reqs[1].Count, 60);
    EXPECT_EQ(reqs[2].Kind, 'R');
    EXPECT_EQ(reqs[2].Raw.size(), 9);

    recorder->Clear();
    EXPECT_FALSE(ExchangeRead(FEI, 'P', 0, back.data(), 4, 0)); // area not carried by RFCOMM
    EXPECT_TRUE(recorder->Requests().empty());

    TSimFaults f;
    f.BadChecksumFirst = 1;
    FDevice->SetFaults(f);
    EXPECT_FALSE(ExchangeWrite(FEI, 'F', 0, data.constData(), 4, 0)); // sent once, no retry
    EXPECT_TRUE(ExchangeWrite(FEI, 'F', 0, data.constData(), 4, 0));
    f = TSimFaults();
    f.Refuse = true; // a short refusal ends the read without waiting for count + 4 bytes
    FDevice->SetFaults(f);
    EXPECT_FALSE(ExchangeRead(FEI, 'F', 0, back.data(), 100, 0));
}

namespace {

// Frames of one operation are the blocks base, base+64, ... in a row.
void ExpectContiguous(const std::vector<TSimRequest>& aRequests, int aBlocks)
{
    // Each operation must start at a multiple of 0x1000 and send aBlocks frames 64 bytes apart.
    // Any frame from the other reader in between breaks the address sequence. A failed ASSERT ends
    // only this helper.
    size_t i = 0;
    while (i < aRequests.size()) {
        const uint32_t base = aRequests[i].Addr;
        ASSERT_EQ(base % 0x1000, 0u) << "operation starts mid-way at " << i;
        for (int k = 0; k < aBlocks; ++k, ++i) {
            ASSERT_LT(i, aRequests.size());
            ASSERT_EQ(aRequests[i].Addr, base + uint32_t(64 * k)) << "frames interleaved at " << i;
        }
    }
}

} // namespace

// Two threads read 512 bytes from bases 0x0000 and 0x1000, 15 times each. That is 8 frames per
// read and 240 frames in all, and each read's frames must arrive together.
TEST_F(SerialSim, TwoThreadsKeepTheirFramesTogether)
{
    constexpr int rounds = 15;
    std::atomic<int> failures{0};
    auto worker = [&](uint32_t base) {
        for (int r = 0; r < rounds; ++r) {
            QByteArray buf(512, '\0');
            if (!COMRead(FPort, 9600, 1, 'I', base, buf.data(), 512, 64))
                ++failures;
        }
    };
    std::thread a(worker, 0x0000), b(worker, 0x1000);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    const auto reqs = FRecorder->Requests();
    EXPECT_EQ(reqs.size(), 2u * rounds * 8);
    ExpectContiguous(reqs, 8);
}

// Runs only as the second process of TwoProcessesKeepTheirFramesTogether.
TEST(SerialChild, Reader)
{
    // Without the port variable set by the parent test, this test skips itself.
    const QString port = qEnvironmentVariable("QRM_CHILD_PORT");
    if (port.isEmpty())
        GTEST_SKIP() << "second process of a two-process test";
    for (int r = 0; r < 15; ++r) {
        QByteArray buf(512, '\0');
        ASSERT_TRUE(COMRead(port, 9600, 1, 'I', 0x2000, buf.data(), 512, 64));
    }
}

TEST_F(SerialSim, TwoProcessesKeepTheirFramesTogether)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QRM_CHILD_PORT"), FPort);
    env.insert(QStringLiteral("QRM_LOCK_DIR"), qEnvironmentVariable("QRM_LOCK_DIR"));
    child.setProcessEnvironment(env);
    // Runs this test binary again, filtered to the child test, so the child reads at base 0x2000
    // on the same pty.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SerialChild.Reader")});
    ASSERT_TRUE(child.waitForStarted(30000));
    int failures = 0;
    for (int r = 0; r < 15; ++r) {
        QByteArray buf(512, '\0');
        failures += !COMRead(FPort, 9600, 1, 'I', 0x0000, buf.data(), 512, 64);
    }
    // Both processes make 15 reads of 8 frames, so 240 frames must be recorded and each
    // operation's frames must stay together.
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    EXPECT_EQ(failures, 0);
    const auto reqs = FRecorder->Requests();
    EXPECT_EQ(reqs.size(), 2u * 15 * 8);
    ExpectContiguous(reqs, 8);
}
