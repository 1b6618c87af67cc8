#include "files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
        EXPECT_EQ(error, QStringLiteral("это не обычный файл"));
        EXPECT_EQ(data, "untouched");
        EXPECT_FALSE(WriteFileAtomic(path, "x", &error));
        EXPECT_TRUE(error.endsWith(QStringLiteral("это не обычный файл"))) << error.toStdString();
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
