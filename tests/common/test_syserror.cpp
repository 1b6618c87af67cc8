// Reasons of failed system calls: Russian first, the system's text after it.

#include "files.h"
#include "syserror.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace {
QString System(int aErrno) { return QString::fromStdString(std::generic_category().message(aErrno)); }
} // namespace

TEST(SystemErrorReason, RussianBeforeTheSystemText)
{
    const struct {
        int Errno;
        const char* Russian;
    } cases[] = {{EISDIR, "это папка"},
                 {EACCES, "нет прав доступа"},
                 {ENOENT, "нет такого файла или папки"},
                 {ENOSPC, "на диске нет места"},
                 {EROFS, "файловая система доступна только для чтения"},
                 {ETIMEDOUT, "истекло время ожидания соединения"}};
    for (const auto& c : cases) {
        const QString expected = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(c.Russian), System(c.Errno));
        EXPECT_EQ(SystemErrorReason(c.Errno), expected) << c.Errno;
        EXPECT_EQ(SystemErrorReason(System(c.Errno)), expected) << c.Errno; // the text QFile gives
        EXPECT_EQ(RussianErrnoText(c.Errno), QString::fromUtf8(c.Russian));
    }
    // Qt writes these in English whatever the system's language.
    EXPECT_EQ(SystemErrorReason(QStringLiteral("Permission denied")), QStringLiteral("нет прав доступа (Permission denied)"));
    // Uncommon errors and texts that are no errno text stay the system's own.
    EXPECT_EQ(SystemErrorReason(EDOM), System(EDOM));
    EXPECT_TRUE(RussianErrnoText(EDOM).isEmpty());
    for (const QString& L : {QString(), QStringLiteral("Unknown error"), QStringLiteral("Filename refers to a directory")})
        EXPECT_EQ(SystemErrorReason(L), L);
}

TEST(SystemErrorReason, FileWriteMessagesCarryTheRussianReason)
{
    QTemporaryDir dir;
    QString error;
    // A name longer than any file system takes: the system's own reason, with the Russian one before it.
    EXPECT_FALSE(WriteFileAtomic(dir.filePath(QString(300, QLatin1Char('x'))), "x", &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Не удалось записать файл"))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(": слишком длинное имя файла (%1)").arg(System(ENAMETOOLONG))))
        << error.toStdString();
}
