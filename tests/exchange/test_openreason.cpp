// An open refused for lack of rights: the reason names the device and says what to do.

#include "blockloop.h"
#include "exchangestatus.h"
#include "frames.h"
#include "hidtransport.h"
#include "openreason.h"
#include "serialchannel.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <thread>
#include <utility>

TEST(OpenReason, NamesTheDeviceAndTheRemedy)
{
    struct Case {
        const char* Device;
        int Errno;
        QStringList Expected; // empty: no reason at all
    };
    const std::vector<Case> cases = {
        {"/dev/ttyUSB0", EACCES, {"/dev/ttyUSB0", "dialout", "usermod"}},
        {"/dev/rfcomm1", EPERM, {"/dev/rfcomm1", "dialout"}},
        {"/dev/hidraw3", EACCES, {"/dev/hidraw3", "udev", "60-qrm-instruments.rules"}},
        {"/dev/ttyUSB0", ENOENT, {}},
        {"/dev/ttyUSB0", EBUSY, {}},
    };
    for (const Case& c : cases) {
        const QString reason = OpenPermissionReason(QString::fromLatin1(c.Device), c.Errno);
        EXPECT_EQ(reason.isEmpty(), c.Expected.isEmpty()) << c.Device << " " << c.Errno;
        for (const QString& e : c.Expected)
            EXPECT_TRUE(reason.contains(e)) << reason.toStdString();
        if (QString::fromLatin1(c.Device).contains("hidraw")) {
            EXPECT_FALSE(reason.contains("dialout")) << "HID devices are not the dialout group's";
        }
    }
}

namespace {

// A port that refuses to open with the errno it is given (0: opens), then answers each text read
// request with zero bytes.
class ScriptedPort : public ISerialPort {
public:
    explicit ScriptedPort(int aErrno) : FErrno(aErrno) {}
    bool open(const QString& aName, int) override
    {
        FDenial = OpenPermissionReason(SerialDevicePath(aName), FErrno);
        FOpen = FErrno == 0;
        return FOpen;
    }
    QString openDenial() const override { return FDenial; }
    void close() override { FOpen = false; }
    bool isOpen() const override { return FOpen; }
    void purge() override { FPending.clear(); }
    bool write(const QByteArray& aData) override
    {
        const int count = aData.mid(11, 2).toInt(nullptr, 16);
        FPending = frames::FinishCOMFrame("!000000" + QByteArray(2 * count, '0'));
        return true;
    }
    QByteArray readAvailable() override { return std::exchange(FPending, QByteArray()); }
    bool waitReadable(int) override { return !FPending.isEmpty(); }
    void setRTS(bool) override {}
    void setDTR(bool) override {}
    SerialLineSettings readSettings() override { return {}; }

private:
    int FErrno;
    QString FDenial;
    QByteArray FPending;
    bool FOpen = false;
};

TExchangeResult ReadTwoBytes(int aErrno)
{
    TSerialChannel channel(std::make_unique<ScriptedPort>(aErrno), QStringLiteral("ttyS4"), 9600, 1);
    uint8_t b[2];
    return LinkRead(channel, SerialTextFraming, TFrameContext{1, 0, false}, 'R', 0, b, 2, 64);
}

// A HID backend with one node of the maker's that this user may not open.
class DeniedHIDBackend : public IHIDBackend {
public:
    std::vector<THIDDeviceInfo> Enumerate() override
    {
        return {{QStringLiteral("/dev/hidraw3"), QRMVendorID, 0,
                 OpenPermissionReason(QStringLiteral("/dev/hidraw3"), EACCES)}};
    }
    std::unique_ptr<IHIDDevice> Open(const QString&) override { return nullptr; }
};

} // namespace

TEST(OpenReason, TravelsWithTheFailedOpenOnly)
{
    QTemporaryDir locks;
    ASSERT_TRUE(locks.isValid());
    const QByteArray lockDir = qgetenv("QRM_LOCK_DIR");
    qputenv("QRM_LOCK_DIR", QFile::encodeName(locks.path()));

    const TExchangeResult denied = ReadTwoBytes(EACCES);
    EXPECT_EQ(denied.Failure, TExchangeFailure::CannotOpen);
    EXPECT_TRUE(denied.Text().startsWith(QStringLiteral("не удалось открыть канал связи: нет прав на доступ к порту "
                                                        "/dev/ttyS4")))
        << denied.Text().toStdString();
    EXPECT_TRUE(denied.Denial.contains("dialout"));

    // The result is a value: a copy taken to another thread still says why.
    QString elsewhere;
    std::thread([&, copy = denied] { elsewhere = copy.Text(); }).join();
    EXPECT_EQ(elsewhere, denied.Text());

    const TExchangeResult missing = ReadTwoBytes(ENOENT); // no port at all: no remedy to offer
    EXPECT_EQ(missing.Failure, TExchangeFailure::CannotOpen);
    EXPECT_TRUE(missing.Denial.isEmpty());
    EXPECT_EQ(missing.Text(), QStringLiteral("не удалось открыть канал связи: ttyS4"));

    EXPECT_TRUE(ReadTwoBytes(0)) << "the port that opens is read";

    // A hidraw node the search may not open: the USB operation says which and what to do.
    SetHIDBackend(std::make_shared<DeniedHIDBackend>());
    std::vector<USB_CONN_INFO> devices;
    EXPECT_FALSE(USBEnumerate(PIDAny, devices)) << "a node that cannot be opened is no device";
    QString path;
    bool checkSum = false;
    uint8_t b[2];
    const TExchangeResult hid = USBRead("12345678", PIDAny, path, checkSum, 'I', 0, b, 2);
    SetHIDBackend(nullptr);
    qputenv("QRM_LOCK_DIR", lockDir);
    EXPECT_EQ(hid.Failure, TExchangeFailure::CannotOpen);
    EXPECT_TRUE(hid.Text().contains(QStringLiteral("нет прав на доступ к прибору /dev/hidraw3"))) << hid.Text().toStdString();
    EXPECT_TRUE(hid.Text().contains(QStringLiteral("60-qrm-instruments.rules")));
}
