/*
 * Tests the exchange log, whose per-kind switches send time-stamped lines to one text file per
 * kind in a settable folder. The folder and the switches are process-wide, so the fixture points
 * the folder at a temporary directory and, after each test, turns every kind off and clears the
 * folder. A file name is the running executable's base name plus a per-kind suffix, which is why
 * LogFile rebuilds it from /proc/self/exe. The tests cover that nothing is written while off, the
 * exact line formats, that lines from several threads stay whole, and that things another account
 * placed under a log's name are not written to.
 */
#include "exchangelog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads a file as UTF-8 and returns its non-empty lines, or an empty list if it cannot be opened,
// so a missing log counts as no lines.
QStringList ReadLines(const QString& aPath) {
    QFile f(aPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class ExchangeLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The "debug" subfolder does not exist yet; OffByDefaultWritesNothing relies on this to
        // see whether logging created it.
        SetExchangeLogFolder(dir.filePath(QStringLiteral("debug")));
        // canonicalFilePath follows the /proc link to the real binary, and completeBaseName then
        // drops only its last suffix.
        base = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        base = QFileInfo(base).completeBaseName();
    }
    void TearDown() override {
        // Turning all four kinds off restores the default state for the next test.
        for (auto k : {ExchangeLogKind::Serial, ExchangeLogKind::TCP, ExchangeLogKind::UDP, ExchangeLogKind::WiFi})
            SetExchangeLogEnabled(k, false);
        SetExchangeLogFolder(QString());
    }
    QString LogFile(const char* aSuffix) const { return dir.filePath(QStringLiteral("debug/") + base + aSuffix); }
    QTemporaryDir dir;
    QString base;
};

} // namespace

// With every kind off, the calls write nothing and do not even create the debug folder.
TEST_F(ExchangeLogTest, OffByDefaultWritesNothing) {
    LogExchangeText(QStringLiteral(">>"), "$0001IR");
    LogTCP(QStringLiteral("h"), 1, QStringLiteral("opened"), nullptr, 0);
    LogUDP(QStringLiteral("h"), 1, QStringLiteral(">>"), "a", 1);
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("debug"))).exists());
}

TEST_F(ExchangeLogTest, LineFormats) {
    SetExchangeLogEnabled(ExchangeLogKind::Serial, true);
    SetExchangeLogEnabled(ExchangeLogKind::TCP, true);
    SetExchangeLogEnabled(ExchangeLogKind::UDP, true);
    SetExchangeLogEnabled(ExchangeLogKind::WiFi, true);
    // The bytes show the hex letter case and that a newline byte is written as hex, not as a line
    // break.
    const unsigned char bytes[] = {0x21, 0x0A, 0xFF};
    LogExchangeText(QStringLiteral(">>"), "$0001IR9A");
    LogExchangeText(QStringLiteral("<<"), "");
    LogExchangeBytes(QStringLiteral(">>"), bytes, 3);
    LogTCP(QStringLiteral("10.0.0.1"), 1337, QStringLiteral(">>"), bytes, 3);
    LogTCP(QStringLiteral("10.0.0.1"), 1337, QStringLiteral("<connected>"), nullptr, 0, ExchangeLogKind::WiFi);
    LogUDP(QStringLiteral("10.0.0.2"), 1337, QStringLiteral("<<"), bytes, 3);

    // Matches the time stamp "[hh:mm:ss.mmm]".
    const QString t = QStringLiteral("\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]");
    const QStringList com = ReadLines(LogFile("_exchange_com.txt"));
    // Serial lines read "stamp: direction text"; an empty text still leaves the trailing space,
    // and byte input is written as lower-case hex.
    ASSERT_EQ(com.size(), 3);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + t + QStringLiteral(": >> \\$0001IR9A$")).match(com[0]).hasMatch()) << com[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + t + QStringLiteral(": << $")).match(com[1]).hasMatch());
    EXPECT_TRUE(com[2].endsWith(QStringLiteral(": >> 210aff")));
    const QStringList tcp = ReadLines(LogFile("_exchange_tcp.txt"));
    ASSERT_EQ(tcp.size(), 2);
    // Network lines put "host:port:" after the stamp and a space and write bytes in upper-case
    // hex; a call without bytes ends in a space. The WiFi-kind TCP call goes to the TCP file,
    // which therefore holds two lines.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + t + QStringLiteral(" 10\\.0\\.0\\.1:1337: >> 210AFF$")).match(tcp[0]).hasMatch()) << tcp[0].toStdString();
    EXPECT_TRUE(tcp[1].endsWith(QStringLiteral("10.0.0.1:1337: <connected> ")));
    const QStringList udp = ReadLines(LogFile("_exchange_udp.txt"));
    ASSERT_EQ(udp.size(), 1);
    // UDP lines go to a file of their own.
    EXPECT_TRUE(udp[0].endsWith(QStringLiteral(" 10.0.0.2:1337: << 210AFF")));

    // A host with a numeric IPv6 zone ("%2") is logged as it is, not filled with the port.
    LogUDP(QStringLiteral("fe80::1%2"), 1337, QStringLiteral(">>"), bytes, 1);
    LogTCP(QStringLiteral("fe80::1%3"), 502, QStringLiteral("opened"), nullptr, 0);
    // Only the first of the three bytes is passed, so the line ends in "21".
    EXPECT_TRUE(ReadLines(LogFile("_exchange_udp.txt")).last().endsWith(QStringLiteral(" fe80::1%2:1337: >> 21")));
    EXPECT_TRUE(ReadLines(LogFile("_exchange_tcp.txt")).last().endsWith(QStringLiteral(" fe80::1%3:502: opened ")));
}

// Four threads each write 100 lines of 200 copies of one letter; all 400 lines must arrive, each
// whole and made of a single letter, so any interleaving inside a line fails the check.
TEST_F(ExchangeLogTest, LinesOfThreadsNeverMix) {
    SetExchangeLogEnabled(ExchangeLogKind::Serial, true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            const QByteArray text(200, char('a' + t));
            for (int i = 0; i < 100; ++i)
                LogExchangeText(QStringLiteral(">>"), text);
        });
    for (auto& th : threads)
        th.join();
    const QStringList lines = ReadLines(LogFile("_exchange_com.txt"));
    ASSERT_EQ(lines.size(), 400);
    for (const QString& l : lines)
        EXPECT_TRUE(QRegularExpression(QStringLiteral(": >> (a{200}|b{200}|c{200}|d{200})$")).match(l).hasMatch());
}

// A shared log folder: what another account planted at a log's name (a symlink to a file of ours, a
// file of its own, a FIFO) is never written through or blocked on; the other logs go on.
TEST_F(ExchangeLogTest, ThingsPlantedByAnotherAccountAreNotWritten) {
    // Acting as another account needs chown, so the test runs only as root and acts for uid 65534.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second account";
    const uid_t other = 65534;
    const QString folder = dir.filePath(QStringLiteral("debug"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), other, other), 0);
    // Mode 01777 makes the folder writable by all with the sticky bit set, and the other account
    // owns it.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    const QString secret = dir.filePath(QStringLiteral("secret"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("root only\n");
    }
    // The secret is readable and writable by root only, so a line written through the symlink
    // would change a file the other account may not touch.
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    const QByteArray link = QFile::encodeName(LogFile("_exchange_com.txt"));
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), link.constData()), 0);
    // lchown changes the owner of the link itself, not of the secret it points to.
    ASSERT_EQ(::lchown(link.constData(), other, other), 0);
    const QByteArray foreign = QFile::encodeName(LogFile("_exchange_tcp.txt"));
    {
        QFile f(QFile::decodeName(foreign));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The TCP log name is an empty regular file owned by the other account, and the UDP name
    // becomes a FIFO, which a plain open for writing would block on while no reader exists.
    ASSERT_EQ(::chown(foreign.constData(), other, other), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(LogFile("_exchange_udp.txt")).constData(), 0666), 0);

    for (auto k : {ExchangeLogKind::Serial, ExchangeLogKind::TCP, ExchangeLogKind::UDP})
        SetExchangeLogEnabled(k, true);
    LogExchangeText(QStringLiteral(">>"), "$0001IR");
    LogTCP(QStringLiteral("h"), 1, QStringLiteral("opened"), nullptr, 0);
    LogUDP(QStringLiteral("h"), 1, QStringLiteral(">>"), "a", 1); // returns: a FIFO never blocks
    // The secret keeps its one line and the foreign file stays empty.
    EXPECT_EQ(ReadLines(secret), QStringList{QStringLiteral("root only")});
    EXPECT_TRUE(ReadLines(QFile::decodeName(foreign)).isEmpty());

    // Our own log beside them is still written.
    ASSERT_TRUE(QFile::remove(QFile::decodeName(foreign)));
    LogTCP(QStringLiteral("h"), 1, QStringLiteral("opened"), nullptr, 0);
    EXPECT_EQ(ReadLines(QFile::decodeName(foreign)).size(), 1);
}
