// An open refused for lack of rights: the reason names the device and says what to do.

#include "exchangestatus.h"
#include "openreason.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cerrno>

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

TEST(OpenReason, TravelsWithTheOpenFailureOnly)
{
    ExchangeNoteOpenError(QStringLiteral("/dev/ttyS4"), EACCES);
    ExchangeFail(TExchangeFailure::CannotOpen);
    EXPECT_TRUE(ExchangeLastFailureText().startsWith(QStringLiteral("не удалось открыть канал связи: нет прав")));
    EXPECT_TRUE(ExchangeLastOpenDenial().contains("/dev/ttyS4"));

    ExchangeFail(TExchangeFailure::NoAnswer); // a later failure of another kind says only its own
    EXPECT_EQ(ExchangeLastFailureText(), QStringLiteral("прибор не отвечает"));

    ExchangeNoteOpenError(QStringLiteral("/dev/ttyS4"), 0); // the next open succeeded
    ExchangeFail(TExchangeFailure::CannotOpen);
    EXPECT_EQ(ExchangeLastFailureText(), QStringLiteral("не удалось открыть канал связи"));

    ExchangeNoteOpenError(QStringLiteral("/dev/ttyS4"), EACCES);
    ExchangeSucceeded();
    ExchangeFail(TExchangeFailure::CannotOpen);
    EXPECT_TRUE(ExchangeLastOpenDenial().isEmpty()) << "a success forgets the refusal";
    ExchangeSucceeded();
}
