// USB HID against the simulated backend: enumeration and its order, tech numbers learnt from the
// identification or the fixed places of older devices, checksums by product id, blocks from the
// report length, busy answers, re-plugging, both program forms.

#include "exchange.h"
#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "hidtransport.h"
#include "linklock.h"
#include "pathcache.h"
#include "simdevice.h"
#include "simhid.h"
#include "simhidsocket.h"
#include "udptransport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>

namespace {

std::shared_ptr<TSimInstrument> Instrument(const QByteArray& aID)
{
    auto d = std::make_shared<TSimInstrument>();
    d->SetIdentification(aID);
    return d;
}

// Fixture giving each test a fresh simulated backend. It also clears the path and USB tech caches,
// so nothing cached by an earlier test can answer this test's lookups.
class HID : public ::testing::Test {
protected:
    void SetUp() override
    {
        FBackend = std::make_shared<TSimHIDBackend>();
        SetHIDBackend(FBackend);
        ClearPathCaches();
        ClearUSBTechCache();
    }
    // Resetting the backend keeps the tests outside this fixture from reaching this fixture's
    // devices.
    void TearDown() override { SetHIDBackend(nullptr); }

    std::shared_ptr<TSimHIDBackend> FBackend;
};

} // namespace

TEST_F(HID, EnumerationFiltersByVendorAndSortsByTechNumber)
{
    // Index 0 has report length 65, index 1 has 33, index 2 has a different vendor id, and index 3
    // cannot have its capabilities read.
    FBackend->Add({.Device = Instrument("QRM-7 22345678 r1"), .ProductID = 0x1005, .ReportLength = 65});
    FBackend->Add({.Device = Instrument("QRM-5 12345678 r1"), .ProductID = 0x0005, .ReportLength = 33});
    FBackend->Add({.Device = Instrument("OTHER 00000001"), .VendorID = 0x1234, .ProductID = 0x1005});
    FBackend->Add({.Device = Instrument("QRM-7 32345678 r1"), .ProductID = 0x1005, .CapabilitiesReadable = false});

    std::vector<USB_CONN_INFO> all;
    ASSERT_TRUE(USBEnumerate(PIDAny, all));
    // Device 2 is filtered out by vendor, and the rest are sorted by tech number with the empty
    // one first. The second field follows product id > 0x0FFF. The block size is the report length
    // minus 9: 65 gives 56 and 33 gives 24. Device 3's block size stays 0.
    const std::vector<USB_CONN_INFO> expected = {
        {FBackend->PathOf(3), true, "", 0, 0x1005}, // capabilities unreadable: listed, nothing learnt
        {FBackend->PathOf(1), false, "12345678", 24, 0x0005},
        {FBackend->PathOf(0), true, "22345678", 56, 0x1005},
    };
    EXPECT_EQ(all, expected);

    std::vector<USB_CONN_INFO> some;
    EXPECT_TRUE(USBEnumerate(0x0005, some));
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].ciTechNumber, "12345678");
    // Unlike finding, enumeration treats product id 0 as a real id, so nothing matches.
    EXPECT_FALSE(USBEnumerate(0, some)) << "0 is no wildcard in enumeration";
    EXPECT_TRUE(USBEnumerate(PIDAny, some, TUSBForm::Rig));
    EXPECT_EQ(some.size(), 2u) << "the rig program leaves out devices without a tech number";
}

// Finding keeps the backend's order rather than enumeration's sorting. Any device with pid 0 or
// PIDAny gives index 0 ("22345678"), not index 1, which holds the lower tech number. For finding,
// pid 0 is a wildcard. A known tech number under the wrong product id fails.
TEST_F(HID, FindingTakesThePlatformOrder)
{
    FBackend->Add({.Device = Instrument("QRM-7 22345678"), .ProductID = 0x1005});
    FBackend->Add({.Device = Instrument("QRM-5 12345678"), .ProductID = 0x0005});
    const struct { const char* tech; uint16_t pid; int index; } cases[] = {
        {AnyTechNumber, 0, 0}, {AnyTechNumber, PIDAny, 0}, {AnyTechNumber, 0x0005, 1},
        {"12345678", 0, 1},    {"12345678", 0x1005, -1},   {"99999998", 0, -1},
    };
    for (const auto& c : cases) {
        USB_CONN_INFO info;
        EXPECT_EQ(USBFindDevice(c.tech, c.pid, info), c.index >= 0) << c.tech << " " << c.pid;
        // A failed find leaves ciPath empty.
        EXPECT_EQ(info.ciPath, c.index >= 0 ? FBackend->PathOf(c.index) : QString()) << c.tech << " " << c.pid;
    }
    // The rig program takes "any device" without asking it anything.
    FBackend->Recorder()->Clear();
    USB_CONN_INFO info;
    ASSERT_TRUE(USBFindDevice(AnyTechNumber, 0, info, TUSBForm::Rig));
    EXPECT_TRUE(FBackend->Recorder()->Requests().empty());
    EXPECT_TRUE(info.ciTechNumber.isEmpty());
}

TEST_F(HID, OlderDevicesGiveTheirTechNumberFromAFixedPlace)
{
    // Stores the text with two bytes per character, the second byte being zero.
    auto wide = [](const char* aText) {
        QByteArray b;
        for (const char* p = aText; *p; ++p)
            b.append(*p).append('\0');
        return b;
    };
    // The product id chooses the fixed address: 2 and 4098 use 6412, 3 and 4099 use 6448, 1 uses
    // 8170, and 4117 uses 0. For 4117, only the first eight characters of "10203040xx" are taken.
    const struct { uint16_t pid; uint32_t addr; QByteArray stored; const char* tech; } cases[] = {
        {2, 6412, wide("87654321"), "87654321"},
        {4098, 6412, wide("8765"), "8765"},             // zero-terminated
        {3, 6448, wide("11223344"), "11223344"},
        {4099, 6448, QByteArray("55667788"), "55667788"}, // second byte not 0: single-byte
        {1, 8170, QByteArray("44332211"), "44332211"},
        {4117, 0, QByteArray("10203040xx"), "10203040"},
        {0x2222, 0, QByteArray("10203040"), ""},         // no fixed place for this product id
    };
    for (const auto& c : cases) {
        // Each case gets its own backend so that devices from earlier cases do not pile up in the
        // enumeration.
        auto backend = std::make_shared<TSimHIDBackend>();
        SetHIDBackend(backend);
        auto device = Instrument("NO DIGITS HERE");
        device->Poke('I', c.addr, c.stored);
        // Odd product ids never answer the identification. Even ones answer "NO DIGITS HERE",
        // which holds no tech number. Either way the number must come from the fixed place.
        backend->Add({.Device = device, .ProductID = c.pid, .AnswersIdentification = c.pid % 2 == 0});
        std::vector<USB_CONN_INFO> found;
        USBEnumerate(PIDAny, found);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].ciTechNumber, QByteArray(c.tech)) << c.pid;
    }
}

TEST_F(HID, BlocksFollowTheReportLengthAndChecksumsTheProductId)
{
    // Blocks are the report length minus 9. For 65 that gives 56, and 200 = 3×56 + 32. For 33 it
    // gives 24, and 200 = 8×24 + 8. For 255 it gives 246, so one block covers all 200 bytes.
    const struct { uint16_t pid; int reportLength; std::vector<int> blocks; } cases[] = {
        {0x1005, 65, {56, 56, 56, 32}},
        {0x0005, 65, {56, 56, 56, 32}},
        {0x0005, 33, {24, 24, 24, 24, 24, 24, 24, 24, 8}},
        {0x1FFF, 255, {200}},
    };
    // A varying pattern makes a block landing at the wrong offset show up as a mismatch. The value
    // wraps within char.
    QByteArray data(200, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 13 + 1);
    for (const auto& c : cases) {
        auto backend = std::make_shared<TSimHIDBackend>();
        SetHIDBackend(backend);
        auto device = Instrument("QRM 12345678");
        device->Poke('D', 0x300, data);
        backend->Add({.Device = device, .ProductID = c.pid, .ReportLength = c.reportLength});
        QString path;
        bool checkSum = false;
        QByteArray back(200, '\0');
        ASSERT_TRUE(USBRead("12345678", PIDAny, path, checkSum, 'D', 0x300, back.data(), 200)) << c.pid;
        EXPECT_EQ(back, data) << c.pid;
        // The checksum flag is reported as set only for product ids above 0x0FFF.
        EXPECT_EQ(checkSum, c.pid > 0x0FFF);
        std::vector<int> blocks;
        // Only requests recorded with kind 'R' are counted as data blocks.
        for (const TSimRequest& r : backend->Recorder()->Requests())
            if (r.Kind == 'R')
                blocks.push_back(r.Count);
        EXPECT_EQ(blocks, c.blocks) << c.pid << " " << c.reportLength;
    }
}

TEST_F(HID, ABusyDeviceIsAskedAgain)
{
    // No product id is given, so the backend's default is used.
    const int device = FBackend->Add({.Device = Instrument("QRM-7 12345678 r1.5")});
    QString path;
    bool checkSum = false;
    QString id;
    ASSERT_TRUE(USBIDRead("12345678", PIDAny, path, checkSum, id));
    // The recorder is cleared after the first read so the count covers only the busy exchange.
    FBackend->Recorder()->Clear();
    FBackend->SetBusy(device, 5);
    ASSERT_TRUE(USBIDRead("12345678", PIDAny, path, checkSum, id));
    EXPECT_EQ(id, QStringLiteral("QRM-7 12345678 r1.5"));
    // Each busy answer makes the link send the request again, so five busy answers plus the final
    // reply come to six requests.
    EXPECT_EQ(FBackend->Recorder()->Requests().size(), 6u) << "five busy answers, then the reply";
}

TEST_F(HID, ARePluggedDeviceIsFoundAgainWithoutTheUser)
{
    const int index = FBackend->Add({.Device = Instrument("QRM-7 12345678 r1"), .ProductID = 0x1005});
    TExchangeInterface ei;
    // Interface kind 2 sends ExchangeRead down the USB HID path under this tech number.
    ei.seteiInterface(2);
    ei.seteiTechNumber(QStringLiteral("12345678"));
    uint8_t buf[4] = {};
    const TExchangeResult r29 = ExchangeRead(ei, 'I', 0, buf, 4, 0);
    ASSERT_TRUE(r29) << r29.Text().toStdString();
    // A successful read caches the device's path, and its checksum flag from product id 0x1005,
    // under the tech number.
    EXPECT_EQ(LookupUSBData("12345678")->Path, FBackend->PathOf(index));
    EXPECT_TRUE(LookupUSBData("12345678")->CheckSum);

    FBackend->Unplug(index);
    // The cached path is gone, so the read fails as CannotOpen rather than as a bad answer.
    const TExchangeResult r30 = ExchangeRead(ei, 'I', 0, buf, 4, 0);
    EXPECT_FALSE(r30);
    EXPECT_EQ(r30.Failure, TExchangeFailure::CannotOpen);
    EXPECT_FALSE(USBRead("12345678", 'I', 0, buf, 4)) << "rig form";

    // After replugging, the cached path alone is not enough. More than one open shows that other
    // devices were opened while searching.
    FBackend->Replug(index);
    const int opensBefore = FBackend->OpenCount();
    ASSERT_TRUE(ExchangeRead(ei, 'I', 0, buf, 4, 0));
    EXPECT_EQ(LookupUSBData("12345678")->Path, FBackend->PathOf(index)) << "the new path is cached";
    EXPECT_GT(FBackend->OpenCount(), opensBefore + 1) << "found by a search";
    // This rig-form read fills the rig's own cache. The read after it opens exactly one device.
    ASSERT_TRUE(USBRead("12345678", 'I', 0, buf, 4)) << "rig form";
    const int opensCached = FBackend->OpenCount();
    ASSERT_TRUE(USBRead("12345678", 'I', 0, buf, 4));
    EXPECT_EQ(FBackend->OpenCount(), opensCached + 1) << "the rig's cache spares the search";

    QString id;
    EXPECT_TRUE(ExchangeIDRead(ei, id));
    EXPECT_EQ(id, QStringLiteral("QRM-7 12345678 r1"));
    EXPECT_TRUE(ExchangeSendDW(ei));
    // Only the last recorded command's bytes are checked.
    EXPECT_EQ(FBackend->Recorder()->Requests().back().Command, QByteArray(1, char(0x56)));
}

// An unknown letter 'X' and a zero-length write are both refused. An open count of 0 shows neither
// reached the backend.
TEST_F(HID, LettersAndSizesAreCheckedBeforeAnythingIsOpened)
{
    FBackend->Add({.Device = Instrument("QRM-7 12345678")});
    QString path;
    bool checkSum = false;
    uint8_t buf[4] = {};
    const TExchangeResult r31 = USBRead("12345678", PIDAny, path, checkSum, 'X', 0, buf, 4);
    EXPECT_FALSE(r31);
    EXPECT_EQ(r31.Failure, TExchangeFailure::BadRequest);
    EXPECT_FALSE(USBWrite("12345678", PIDAny, path, checkSum, 'I', 0, buf, 0));
    EXPECT_EQ(FBackend->OpenCount(), 0);
}

TEST(LinkNames, HostsTechNumbersAndPathsStayInTheLockFolder)
{
    // Pinned hash values, so any change to USBPathHash is caught.
    EXPECT_EQ(USBPathHash(QStringLiteral("sim-hid:0")), 481650467);
    EXPECT_EQ(USBPathHash(QStringLiteral("/dev/hidraw0")), -1033609806);
    // canonicalPath resolves links on both sides, so the comparison does not depend on how the
    // lock folder is reached.
    const QString folder = QDir(LinkLock::LockFolder()).canonicalPath();
    // Names built from paths holding "..", slashes or a newline must still land directly in the
    // lock folder, with no slash in the file name.
    for (const QString& name : {USBPathLockName(QStringLiteral("/dev/../../etc/passwd")),
                                UDPLockName(QStringLiteral("../../etc/x"), 1337),
                                UDPLockName(QStringLiteral("/tmp/evil\n"), 1)}) {
        const QFileInfo file(LinkLock::LockFilePath(name));
        EXPECT_EQ(QDir(file.absolutePath()).canonicalPath(), folder) << name.toStdString();
        EXPECT_FALSE(file.fileName().contains(QLatin1Char('/')));
    }
}

// The simulated devices shared over a socket: stopping the server never waits on a client that
// still holds a device open, the client then fails instead of hanging, and only a stale socket
// is ever replaced.
TEST(HIDSocket, StopsUnderAnOpenDeviceAndReplacesOnlyAStaleSocket)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hid.sock"));
    auto backend = std::make_shared<TSimHIDBackend>();
    backend->Add({.Device = std::make_shared<TSimInstrument>()});
    auto server = std::make_unique<TSimHIDSocketServer>(backend);
    ASSERT_TRUE(server->Start(path));
    TSimHIDSocketServer second(backend);
    // A second server on the same path fails while the first is still listening.
    EXPECT_FALSE(second.Start(path)) << "a live simulator keeps its socket";

    TSocketHIDBackend client(path);
    const auto devices = client.Enumerate();
    ASSERT_EQ(devices.size(), 1u);
    auto device = client.Open(devices[0].Path);
    ASSERT_TRUE(device);
    // The device was added without a report length, and the client sees 65.
    EXPECT_EQ(device->FeatureReportLength(), 65);
    // A path the backend does not list cannot be opened.
    EXPECT_FALSE(client.Open(QStringLiteral("sim-hid:9")));

    // Stop returns even though the client still holds the device open. After that the open
    // device's calls fail instead of blocking, and enumeration comes back empty.
    server->Stop();
    EXPECT_FALSE(device->SetFeature(QByteArray(65, '\0')));
    EXPECT_TRUE(client.Enumerate().empty());

    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Start on a path holding an ordinary file fails and leaves the file in place.
    EXPECT_FALSE(server->Start(plain.fileName())) << "never unlinks a file that is not a socket";
    EXPECT_TRUE(plain.exists());

    // A socket left behind by a simulator that was killed: bound, never listening, still on disk.
    const QString stale = dir.filePath(QStringLiteral("stale.sock"));
    {
        // The address is zero-initialised, so the copied path stays terminated. The socket is
        // bound but never listened on, and closing it leaves the socket file on disk.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(stale);
        memcpy(a.sun_path, p.constData(), size_t(p.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    // Start replaces that leftover socket, and a fresh client enumerates the one simulated device
    // through it.
    EXPECT_TRUE(server->Start(stale));
    EXPECT_EQ(TSocketHIDBackend(stale).Enumerate().size(), 1u);
}
