// The RS-232 switching box is clocked on the modem lines: checked against a recording port.

#include "blockloop.h"
#include "exchange.h"
#include "serialchannel.h"
#include "frames.h"
#include "linklock.h"
#include "serialport.h"
#include "serialtransport.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QFile>
#include <QTemporaryDir>

#include <QThread>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Shared by the test and a reader thread, so every addition takes the mutex.
struct Journal {
    std::mutex Mutex;
    QStringList Events;
    void Add(const QString& e)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Events << e;
    }
};

// Records every call; answers each text read request with zero bytes.
class RecordingPort : public ISerialPort {
public:
    // The journal is shared, so events stay readable after the channel takes ownership of the
    // port.
    explicit RecordingPort(std::shared_ptr<Journal> aJournal) : FJournal(std::move(aJournal)) {}
    bool open(const QString& aName, int aBaud) override
    {
        FJournal->Add(QStringLiteral("open %1 %2").arg(aName).arg(aBaud));
        FOpen = true;
        return true;
    }
    void close() override { FJournal->Add(QStringLiteral("close")); FOpen = false; }
    bool isOpen() const override { return FOpen; }
    void purge() override { FPending.clear(); }
    bool write(const QByteArray& aData) override
    {
        FJournal->Add(QStringLiteral("write ") + QString::fromLatin1(aData.trimmed()));
        // Only read requests ('R' at offset 5) are answered: the two hex characters at offsets 11
        // and 12 give the count, answered with twice that many '0' characters.
        if (aData.size() >= 15 && aData.at(5) == 'R') {
            const int count = aData.mid(11, 2).toInt(nullptr, 16);
            FPending = frames::FinishCOMFrame("!000000" + QByteArray(2 * count, '0'));
        }
        return true;
    }
    QByteArray readAvailable() override { return std::exchange(FPending, QByteArray()); }
    bool waitReadable(int) override { return !FPending.isEmpty(); }
    // The bool is printed as an integer, giving "rts 1" or "rts 0".
    void setRTS(bool aOn) override { FJournal->Add(QStringLiteral("rts %1").arg(aOn)); }
    void setDTR(bool aOn) override { FJournal->Add(QStringLiteral("dtr %1").arg(aOn)); }
    SerialLineSettings readSettings() override
    {
        FJournal->Add(QStringLiteral("settings"));
        return {};
    }

private:
    std::shared_ptr<Journal> FJournal;
    QByteArray FPending;
    bool FOpen = false;
};

class RS232Box : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FLocks.isValid());
        qputenv("QRM_LOCK_DIR", QFile::encodeName(FLocks.path()));
    }

    // A serial channel over a recording port, as the transport would make it.
    TSerialChannel Channel(const QString& aPort, int aBaud, int aTries = 1)
    {
        // Each channel gets a fresh recording port writing to the fixture's one journal.
        return TSerialChannel(std::make_unique<RecordingPort>(FJournal), aPort, aBaud, aTries);
    }

    // The clock sequence for one bit: data on RTS, then DTR up and down, each read back.
    static QStringList Bit(bool aOne)
    {
        // RTS is inverted: a one bit sets RTS to 0. Every line change is followed by a settings
        // read.
        return {QStringLiteral("rts %1").arg(aOne ? 0 : 1), "settings", "dtr 1", "settings", "dtr 0", "settings"};
    }

    QTemporaryDir FLocks;
    std::shared_ptr<Journal> FJournal = std::make_shared<Journal>();
};

} // namespace

TEST_F(RS232Box, ClocksOutputMinusOneMostSignificantBitFirst)
{
    // The box gets output minus one in four bits, most significant first: 6 gives 5, bits 0101;
    // only the low byte counts, so 0x10A gives 10 - 1 = 9, bits 1001.
    const struct { int output; bool bits[4]; } cases[] = {
        {1, {false, false, false, false}},
        {16, {true, true, true, true}},
        {6, {false, true, false, true}},  // value 5
        {0x10A, {true, false, false, true}}, // low byte 10 -> value 9
    };
    for (const auto& c : cases) {
        FJournal->Events.clear();
        TSerialChannel channel = Channel("COM7", 9600);
        ASSERT_TRUE(SelectRS232Output(channel, c.output)) << c.output;
        // Selection opens the port once, clocks all four bits, then closes it.
        QStringList expected{"open COM7 9600"};
        for (bool b : c.bits)
            expected << Bit(b);
        expected << "close";
        EXPECT_EQ(FJournal->Events, expected) << c.output;
    }
    FJournal->Events.clear();
    TSerialChannel channel = Channel("COM7", 9600);
    // Outputs outside 1 to 16 are refused before the port is touched.
    EXPECT_FALSE(SelectRS232Output(channel, 0));
    EXPECT_FALSE(SelectRS232Output(channel, 17));
    EXPECT_TRUE(FJournal->Events.isEmpty());
}

TEST_F(RS232Box, BothSpellingsOfAPortShareOneLock)
{
    // A bare name and the same name under /dev share a lock; another folder does not.
    EXPECT_EQ(BrokerLockName("/dev/COM7"), BrokerLockName("COM7"));
    EXPECT_NE(BrokerLockName("/dev/serial/COM7"), BrokerLockName("COM7"));
    // A link to a device locks as the device itself.
    QTemporaryDir links;
    ASSERT_TRUE(links.isValid());
    const QString device = links.filePath("ttyREAL");
    QFile(device).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(device, links.filePath("by-id-link")));
    EXPECT_EQ(BrokerLockName(links.filePath("by-id-link")), BrokerLockName(device));
    // Held in an optional so it can be let go while the reader is still waiting.
    std::optional<LinkLock> held(std::in_place, QStringLiteral("COM7"));
    ASSERT_TRUE(held->IsLocked());
    std::atomic<bool> done{false};
    std::thread reader([&] {
        uint8_t b[2];
        // Three tries under the "/dev/COM7" spelling, which must wait on the lock held as "COM7".
        TSerialChannel channel = Channel("/dev/COM7", 9600, 3);
        EXPECT_TRUE(LinkRead(channel, SerialTextFraming, TFrameContext{1, 0, false}, 'R', 0, b, 2, 64));
        done = true;
    });
    // After 300 ms the reader is still waiting and the port was never opened.
    QThread::msleep(300);
    EXPECT_FALSE(done); // waits for the holder of "COM7" instead of opening the same device
    {
        // The reader thread may write to the journal, so reading it takes the mutex.
        std::lock_guard<std::mutex> lock(FJournal->Mutex);
        EXPECT_TRUE(FJournal->Events.isEmpty());
    }
    held.reset();
    reader.join();
    EXPECT_TRUE(done);
    // Once released, the reader opens the port under the name it was given.
    EXPECT_EQ(FJournal->Events.value(0), "open /dev/COM7 9600");
}

TEST(SerialPorts, NaturalOrderAndDevicePath)
{
    // Names with the same prefix sort by their numeric suffix, so COM2 comes before COM10.
    EXPECT_EQ(SortPortNames({"COM10", "COM2", "ttyUSB0", "COM1", "ttyS10", "ttyS9"}),
              QStringList({"COM1", "COM2", "COM10", "ttyS9", "ttyS10", "ttyUSB0"}));
    // Bare names get /dev/ in front; full paths stay as they are.
    EXPECT_EQ(SerialDevicePath("COM3"), "/dev/COM3");
    EXPECT_EQ(SerialDevicePath("/tmp/x/ttySIM"), "/tmp/x/ttySIM");
    EXPECT_EQ(RS485SelectionByte(0), 0);
    EXPECT_EQ(RS485SelectionByte(12), 0xEB);
}
