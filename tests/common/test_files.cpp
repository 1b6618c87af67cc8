#include "files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Sets or clears an environment variable for one test.
class EnvGuard {
public:
    EnvGuard(const char* aName, const char* aValue) : FName(aName), FHad(qEnvironmentVariableIsSet(aName))
    {
        FOld = qgetenv(aName);
        if (aValue)
            qputenv(aName, aValue);
        else
            qunsetenv(aName);
    }
    ~EnvGuard()
    {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

} // namespace

TEST(Files, AppDataFolderOrder)
{
    {
        EnvGuard a("AppData", "/tmp/appdata");
        EnvGuard x("XDG_CONFIG_HOME", "/tmp/xdg");
        EXPECT_EQ(AppDataFolder(), "/tmp/appdata/");
    }
    {
        EnvGuard a("AppData", nullptr);
        EnvGuard x("XDG_CONFIG_HOME", "/tmp/xdg/");
        EXPECT_EQ(AppDataFolder(), "/tmp/xdg/");
    }
    {
        EnvGuard a("AppData", "");
        EnvGuard x("XDG_CONFIG_HOME", "relative/ignored");
        EXPECT_EQ(AppDataFolder(), QDir::homePath() + "/.config/");
    }
    {
        EnvGuard a("AppData", nullptr);
        EnvGuard x("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(AppDataFolder(), QDir::homePath() + "/.config/");
    }
}

TEST(Files, WriteAtomicReplacesAndCreatesFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath("a/b/c.ini");
    QString error = "stale";
    ASSERT_TRUE(WriteFileAtomic(name, "first", &error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    ASSERT_TRUE(WriteFileAtomic(name, QByteArray("sec\0ond", 7)));
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(name, data));
    EXPECT_EQ(data, QByteArray("sec\0ond", 7));
    EXPECT_EQ(QDir(dir.filePath("a/b")).entryList(QDir::Files | QDir::Hidden), QStringList{"c.ini"});
    EXPECT_NO_THROW(WriteFileAtomicOrThrow(name, ""));
    ASSERT_TRUE(ReadWholeFile(name, data));
    EXPECT_TRUE(data.isEmpty());
}

TEST(Files, WriteAtomicFailuresSayWhy)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath("file");
    ASSERT_TRUE(WriteFileAtomic(blocker, "keep"));
    const QString targets[] = {blocker + "/under-a-file.ini", dir.path(), QString()};
    for (const QString& target : targets) {
        QString error;
        EXPECT_FALSE(WriteFileAtomic(target, "x", &error)) << target.toStdString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("Не удалось записать файл"))) << error.toStdString();
        EXPECT_THROW(WriteFileAtomicOrThrow(target, "x"), std::runtime_error);
    }
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(blocker, data));
    EXPECT_EQ(data, "keep");
}

TEST(Files, ReadWholeFileLimits)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("f");
    ASSERT_TRUE(WriteFileAtomic(name, QByteArray(100000, 'z')));
    QByteArray data = "untouched";
    EXPECT_FALSE(ReadWholeFile(name, data, 99999));
    EXPECT_EQ(data, "untouched");
    EXPECT_TRUE(ReadWholeFile(name, data, 100000));
    EXPECT_EQ(data.size(), 100000);
    EXPECT_FALSE(ReadWholeFile(dir.filePath("missing"), data));
    EXPECT_FALSE(ReadWholeFile(dir.path(), data));
}

// What is not a regular file is refused at once, for reading and for replacing: a FIFO without a
// writer, a device that never ends, a symlink to either. Nothing blocks, and the reason is told.
TEST(Files, NonRegularFilesAreRefused)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo"), zero = dir.filePath("zero"), toFifo = dir.filePath("to-fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    ASSERT_TRUE(QFile::link(fifo, toFifo));
    for (const QString& path : {fifo, zero, toFifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        QByteArray data = "untouched";
        QString error;
        EXPECT_FALSE(ReadWholeFile(path, data, 1 << 20, &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("это не обычный файл, а "))) << error.toStdString();
        EXPECT_EQ(data, "untouched");
        EXPECT_FALSE(WriteFileAtomic(path, "x", &error));
        EXPECT_TRUE(error.contains(QStringLiteral("это не обычный файл, а "))) << error.toStdString();
    }
    QString error;
    QByteArray data;
    ASSERT_TRUE(WriteFileAtomic(dir.filePath("big"), QByteArray(3 * 1024 * 1024, 'x')));
    EXPECT_FALSE(ReadWholeFile(dir.filePath("big"), data, 2 * 1024 * 1024, &error));
    EXPECT_EQ(error, QStringLiteral("файл больше 2 МБ"));
}

// A replacement keeps what the old file had: its permissions, and a symlink stays a symlink to the
// file that was replaced.
TEST(Files, WriteAtomicKeepsModeAndSymlinks)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("target.ini"), link = dir.filePath("link.ini");
    ASSERT_TRUE(WriteFileAtomic(target, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(WriteFileAtomic(link, "new"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(target, data));
    EXPECT_EQ(data, "new");
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Names the program makes itself: a link, a FIFO, a device, a folder or a dangling link planted at
// the name is refused by every way of writing there, with the path and what it holds in the
// message; nothing reaches the link's target, nothing blocks. A plain name works as before.
TEST(Files, PlantedFilesAtProgramNamesAreRefused)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath("victim");
    ASSERT_TRUE(WriteFileAtomic(victim, "victim\n"));
    struct TCase {
        const char* Name;
        std::function<void(const QString&)> Plant;
        const char* Reason;
    };
    const std::vector<TCase> cases = {
        {"link", [&](const QString& p) { QFile::link(victim, p); }, "это символическая ссылка"},
        {"dangling", [&](const QString& p) { QFile::link(dir.filePath("nowhere"), p); }, "это символическая ссылка"},
        {"fifo", [](const QString& p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); },
         "это не обычный файл, а именованный канал (FIFO)"},
        {"folder", [](const QString& p) { QDir().mkpath(p); }, "это папка"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString append = dir.filePath(QStringLiteral("append-%1.log").arg(c.Name));
        const QString whole = dir.filePath(QStringLiteral("whole-%1.csv").arg(c.Name));
        c.Plant(append);
        c.Plant(whole);
        QString error;
        EXPECT_FALSE(AppendOwnFile(append, "entry\n", &error));
        EXPECT_EQ(error, WriteFileErrorText(append, QString::fromUtf8(c.Reason)));
        EXPECT_FALSE(WriteFileAtomic(whole, "data", &error, TFileOrigin::Program));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.Reason))) << error.toStdString();
        EXPECT_TRUE(error.contains(whole)) << error.toStdString();
        QString reason;
        EXPECT_EQ(OpenOwnFile(append, O_RDONLY, &reason), -1);
        EXPECT_EQ(reason, QString::fromUtf8(c.Reason));
    }
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(victim, data));
    EXPECT_EQ(data, "victim\n");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere")));
    // /dev/zero itself: opened, seen to be a device, closed.
    QString reason;
    EXPECT_EQ(OpenOwnFile(QStringLiteral("/dev/zero"), O_RDONLY, &reason), -1);
    EXPECT_EQ(reason, QStringLiteral("это не обычный файл, а устройство"));
    // The user's own link still works for the user's own path.
    const QString mine = dir.filePath("mine");
    ASSERT_TRUE(QFile::link(victim, mine));
    EXPECT_TRUE(WriteFileAtomic(mine, "replaced\n"));
    ASSERT_TRUE(ReadWholeFile(victim, data));
    EXPECT_EQ(data, "replaced\n");
    // Plain names: appended, created with their folder.
    const QString log = dir.filePath("sub/plain.log");
    ASSERT_TRUE(AppendOwnFile(log, "one\n"));
    ASSERT_TRUE(AppendOwnFile(log, "two\n", nullptr, true));
    ASSERT_TRUE(ReadWholeFile(log, data));
    EXPECT_EQ(data, "one\ntwo\n");
    EXPECT_TRUE(WriteFileAtomic(dir.filePath("sub/plain.csv"), "x", nullptr, TFileOrigin::Program));
}

// Another user's file at a program-made name is refused (root can make one; others skip).
TEST(Files, AnotherUsersFileAtAProgramNameIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making another user's file needs root";
    QTemporaryDir dir;
    const QString other = dir.filePath("other.log");
    ASSERT_TRUE(WriteFileAtomic(other, "theirs\n"));
    ASSERT_EQ(::chown(QFile::encodeName(other).constData(), 65534, 65534), 0);
    QString error;
    EXPECT_FALSE(AppendOwnFile(other, "mine\n", &error));
    EXPECT_TRUE(error.endsWith(QStringLiteral("файл принадлежит другому пользователю"))) << error.toStdString();
    const int fd = OpenOwnFile(other, O_RDWR, nullptr, true); // a lock file every account shares
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        ::close(fd);
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(other, data));
    EXPECT_EQ(data, "theirs\n");
}

// A temporary file left by an interrupted save is removed at the next save into its folder once
// it is a day old; a fresh one (a save running now) and other hidden files stay.
TEST(Files, StaleTemporaryFilesAreRemovedAtTheNextSave)
{
    QTemporaryDir dir;
    const QString stale = dir.filePath(".calib.dpcalib.0a1b2c3d.tmp");
    const QString fresh = dir.filePath(".calib.dpcalib.deadbeef.tmp");
    const QString other = dir.filePath(".hidden.tmp");
    for (const QString& f : {stale, fresh, other}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    const QDateTime old = QDateTime::currentDateTime().addDays(-2);
    for (const QString& f : {stale, other}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(WriteFileAtomic(dir.filePath("calib.dpcalib"), "saved"));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_TRUE(QFileInfo::exists(other));
}
