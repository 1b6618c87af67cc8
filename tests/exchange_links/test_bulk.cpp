// USB bulk through the stand-in bulk library, loaded by name for real: device index by serial
// number, 512-byte blocks in 1024-byte packets, 3 attempts, checksums from the device path, and
// clean failures without the library or one of its functions.

#include "bulktransport.h"
#include "exchange.h"
#include "exchangeinterface.h"
#include "exchangestatus.h"

#include <gtest/gtest.h>

#include <QLibrary>

namespace {

// The path of the simulated bulk library comes from the build directory, compiled in through
// QRM_BINARY_DIR.
const QString SimLibrary = QStringLiteral(QRM_BINARY_DIR "/sim/libusbbulk.so");

// Opens the same library file the code under test loads and resolves its four control functions.
// Load() returns true only when all four are found.
struct SimBulk {
    QLibrary Library{SimLibrary};
    void (*Reset)() = nullptr;
    int (*AddDevice)(const char*, const char*) = nullptr;
    void (*SetBadAnswers)(int, int) = nullptr;
    int (*Requests)() = nullptr;
    bool Load()
    {
        Reset = reinterpret_cast<decltype(Reset)>(Library.resolve("SimBulk_Reset"));
        AddDevice = reinterpret_cast<decltype(AddDevice)>(Library.resolve("SimBulk_AddDevice"));
        SetBadAnswers = reinterpret_cast<decltype(SetBadAnswers)>(Library.resolve("SimBulk_SetBadAnswers"));
        Requests = reinterpret_cast<decltype(Requests)>(Library.resolve("SimBulk_Requests"));
        return Reset && AddDevice && SetBadAnswers && Requests;
    }
};

} // namespace

// A missing file fails to load, and a later read reports CannotOpen. A library that loads but
// lacks the bulk functions is refused too and leaves nothing loaded, so the write also fails.
TEST(USBBulk, WithoutTheLibraryOrOneOfItsFunctionsEverythingFailsCleanly)
{
    uint8_t buf[4] = {};
    EXPECT_FALSE(LoadUSBBulkLibrary(QStringLiteral("/nonexistent/libusbbulk.so")));
    const TExchangeResult r42 = USBBulkRead("12345678", 'I', 0, buf, 4);
    EXPECT_FALSE(r42);
    EXPECT_EQ(r42.Failure, TExchangeFailure::CannotOpen);
    EXPECT_FALSE(LoadUSBBulkLibrary(QStringLiteral("libc.so.6"))) << "a library without the functions";
    EXPECT_FALSE(USBBulkLibraryLoaded());
    EXPECT_FALSE(USBBulkWrite("12345678", 'I', 0, buf, 4));
}

TEST(USBBulk, PacketsBlocksAttemptsAndDevicesBySerialNumber)
{
    SimBulk sim;
    ASSERT_TRUE(sim.Load()) << sim.Library.errorString().toStdString();
    ASSERT_TRUE(LoadUSBBulkLibrary(SimLibrary));
    // Reset runs before AddDevice so devices from an earlier test do not shift the indices.
    // AddDevice returns the index that SetBadAnswers takes.
    sim.Reset();
    sim.AddDevice("11111111", "\\\\?\\usb#vid_3412&pid_1005#11111111");
    const int second = sim.AddDevice("22222222", "\\\\?\\usb#vid_3412&pid_0005#22222222");

    QByteArray data(1030, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 5 + 3);
    ASSERT_TRUE(USBBulkWrite("22222222", 'P', 0x100, data.constData(), 1030));
    // 1030 bytes go as blocks of 512 + 512 + 6, one request each.
    EXPECT_EQ(sim.Requests(), 3) << "512 + 512 + 6";
    QByteArray back(1030, '\0');
    ASSERT_TRUE(USBBulkRead("22222222", 'P', 0x100, back.data(), 1030));
    EXPECT_EQ(back, data);
    ASSERT_TRUE(USBBulkRead("11111111", 'P', 0x100, back.data(), 4));
    EXPECT_EQ(back.left(4), QByteArray(4, '\0')) << "another device, another memory";

    const int before = sim.Requests();
    const TExchangeResult r43 = USBBulkRead("22222222", 'D', 0, back.data(), 4);
    EXPECT_FALSE(r43);
    EXPECT_EQ(r43.Failure, TExchangeFailure::BadRequest);
    // Area 'D' is refused before any request is made.
    EXPECT_EQ(sim.Requests(), before) << "'D' fails before anything is sent";

    // Two bad answers leave the third attempt to succeed. Three use up all attempts and fail with
    // BadAnswer.
    sim.SetBadAnswers(second, 2);
    EXPECT_TRUE(USBBulkRead("22222222", 'P', 0x100, back.data(), 8)) << "the third attempt answers";
    sim.SetBadAnswers(second, 3);
    const TExchangeResult r44 = USBBulkRead("22222222", 'P', 0x100, back.data(), 8);
    EXPECT_FALSE(r44);
    EXPECT_EQ(r44.Failure, TExchangeFailure::BadAnswer);

    // No device has this serial number, so the read fails with CannotOpen.
    const TExchangeResult r45 = USBBulkRead("33333333", 'P', 0, back.data(), 4);

    EXPECT_FALSE(r45);
    EXPECT_EQ(r45.Failure, TExchangeFailure::CannotOpen);

    // "99999999" is index 0, through the kind table as well.
    TExchangeInterface ei;
    ei.seteiInterface(3);
    ei.seteiTechNumber(QStringLiteral("99999999"));
    const uint8_t byte = 0x77;
    // The byte written through the kind table lands in the memory of "11111111", the device at
    // index 0, which the read below confirms.
    ASSERT_TRUE(ExchangeWrite(ei, 'F', 0x10, &byte, 1, 0));
    uint8_t got = 0;
    ASSERT_TRUE(USBBulkRead("11111111", 'F', 0x10, &got, 1));
    EXPECT_EQ(got, byte);
    QString id;
    // The bulk link has no identification read, so the call fails.
    EXPECT_FALSE(ExchangeIDRead(ei, id));
}

// The rows show the product id after "pid_" deciding the checksum, read in either case. A path
// with a short id, no id, or non-hex digits gets no checksum.
TEST(USBBulk, ChecksumsFollowTheProductIdInThePath)
{
    const struct { const char* path; bool checkSum; } cases[] = {
        {"\\\\?\\usb#vid_3412&pid_1005#x", true}, {"\\\\?\\usb#vid_3412&pid_0fff#x", false},
        {"\\\\?\\USB#VID_3412&PID_1000#x", true}, {"pid_12", false}, {"", false}, {"pid_zzzz", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BulkPathHasCheckSum(QString::fromLatin1(c.path)), c.checkSum) << c.path;
}
