// qrmtool as a black box: usage errors, and every command against "qrmtool sim" on a pty.

#include "linklock.h"
#include "serialchannel.h"
#include "toolrun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace {

// "qrmtool sim" in the background for one test.
class Simulator {
public:
    // Start blocks until the simulator prints "ready\n", so a test touches the port only after
    // that; it returns false if the process does not start or if any single wait for output passes
    // 30 seconds.
    bool Start(const QStringList& aArgs)
    {
        FProcess.start(QrmToolPath(), QStringList{"sim"} + aArgs);
        if (!FProcess.waitForStarted(30000))
            return false;
        QByteArray out;
        // Output is gathered across reads because the marker may arrive split over several chunks.
        while (!out.contains("ready\n")) {
            if (!FProcess.waitForReadyRead(30000))
                return false;
            out += FProcess.readAllStandardOutput();
        }
        return true;
    }
    // SIGTERM, as a user stopping it would.
    int Stop()
    {
        // Stop runs twice in most tests, once explicitly and once from the destructor; the second
        // call only returns the stored exit code.
        if (FProcess.state() == QProcess::NotRunning)
            return FProcess.exitCode();
        FProcess.terminate();
        // A simulator that ignores SIGTERM for 30 seconds is killed and reported as -1, which
        // fails a test expecting 0.
        if (!FProcess.waitForFinished(30000)) {
            FProcess.kill();
            FProcess.waitForFinished();
            return -1;
        }
        // A crash counts as -1 too, so only a normal exit passes on the simulator's own exit code.
        return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
    }
    // The destructor also stops the process when an ASSERT leaves a test early.
    ~Simulator() { Stop(); }

private:
    QProcess FProcess;
};

} // namespace

// Every case is malformed, so each one must exit with status 2 and print the usage line on stderr;
// checking the binary first turns a missing build into one clear message.
TEST(QrmTool, UsageErrorsExitTwoWithAUsageLine)
{
    ASSERT_TRUE(QFileInfo(QrmToolPath()).isExecutable()) << "build the qrmtool target first";
    const QStringList com{"--kind", "com", "--port", "/nonexistent/tty"};
    const QList<QStringList> cases = {
        {},
        {"frobnicate"},
        {"--bogus", "id"},
        {"read", "I", "0", "1"},                            // no connection
        {"--kind", "com", "id"},                            // no port
        {"--kind", "tcp", "id"},                            // no host
        {"--kind", "serial", "--port", "p", "id"},          // unknown kind
        {"--exchange", "/nonexistent/file.ini", "id"},
        com + QStringList{"read", "I", "0"},
        com + QStringList{"read", "IR", "0", "1"},
        com + QStringList{"read", "7", "0", "1"},
        com + QStringList{"read", "I", "0x", "1"},
        com + QStringList{"read", "I", "12abc", "1"},
        com + QStringList{"read", "I", "0", "0"},
        com + QStringList{"read", "I", "0", "70000"},
        com + QStringList{"read", "I", "-1", "4"},
        com + QStringList{"write", "I", "0", "0G"},
        com + QStringList{"write", "I", "0", "123"},
        com + QStringList{"--speed", "1234", "id"},
        com + QStringList{"--block", "256", "read", "I", "0", "1"},
        com + QStringList{"--count", "5", "read", "I", "0", "1"}, // an option of another command
        com + QStringList{"bench", "write", "I", "0", "1"},
        com + QStringList{"id", "extra"},
        com + QStringList{"--port", "again", "id"},
        {"sim"},
        {"sim", "--serial"},
    };
    // Each case runs against a port path that does not exist, so a status other than 2 means an
    // error was not caught by argument checking.
    for (const QStringList& args : cases) {
        const TToolRun r = RunQrmTool(args);
        EXPECT_EQ(r.Status, 2) << args.join(' ').toStdString() << "\n" << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains("использование: qrmtool")) << args.join(' ').toStdString();
    }
    const TToolRun help = RunQrmTool({"--help"});
    EXPECT_EQ(help.Status, 0);
    EXPECT_TRUE(help.Out.contains("bench read ОБЛАСТЬ АДРЕС ЧИСЛО"));
    // One language: no English prose in the help or in a usage error.
    const QRegularExpression english(QStringLiteral("\\b(the|of|and|to|with|is|for|needs|takes|given|unknown|usage)\\b"));
    const QRegularExpression optionNames(QStringLiteral("--[a-z0-9-]+"));
    for (const QString& line : help.Out.split('\n'))
        EXPECT_FALSE(QString(line).remove(optionNames).contains(english)) << line.toStdString();
    // The cases run a second time, now only to check the wording of their stderr.
    for (const QStringList& args : cases) {
        const TToolRun r = RunQrmTool(args);
        EXPECT_FALSE(QString(r.Err).remove(optionNames).contains(english)) << r.Err.toStdString();
    }
    // The short forms every program of the package accepts.
    EXPECT_EQ(RunQrmTool({"-h"}).Out, help.Out);
    // "-v" must give the same output as "--version", and that output must begin with the program
    // name.
    const TToolRun version = RunQrmTool({"-v"});
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, RunQrmTool({"--version"}).Out);
    EXPECT_TRUE(version.Out.startsWith("qrmtool ")) << version.Out.toStdString();
}

// The simulator serves address 3 on a pty link inside the temporary directory and starts from the
// memory file written just below.
TEST(QrmTool, AgainstTheSimulator)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString port = dir.filePath("ttySIM");
    const QString memory = dir.filePath("memory.txt");
    {
        QFile f(memory);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# start values\nR 0x0010: 11 22 33\n");
    }
    Simulator sim;
    ASSERT_TRUE(sim.Start({"--serial", port, "--id", "Прибор 12345678 r1.23", "--address", "3", "--memory", memory,
                           "--save"}));
    const QStringList com{"--kind", "com", "--port", port, "--address", "3", "--speed", "115200"};

    TToolRun r = RunQrmTool(com + QStringList{"id"});
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "Прибор 12345678 r1.23\n");

    r = RunQrmTool(com + QStringList{"read", "R", "0x10", "3"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "11 22 33\n");

    QStringList bytes;
    // Twenty bytes, A0 through B3, are written at decimal address 256 and read back at 0x100 with
    // a lowercase area letter; the read prints 16 bytes per line, so the output has 16 bytes and
    // then 4.
    for (int i = 0; i < 20; ++i)
        bytes << QStringLiteral("%1").arg(i + 0xA0, 2, 16, QLatin1Char('0'));
    r = RunQrmTool(com + QStringList{"--block", "7", "write", "I", "256", bytes.join(' ')});
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    r = RunQrmTool(com + QStringList{"read", "i", "0x100", "20"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF\nB0 B1 B2 B3\n");

    EXPECT_EQ(RunQrmTool(com + QStringList{"dw"}).Status, 0);

    // The bench summary must count all 50 exchanges as successful and report a rate.
    r = RunQrmTool(com + QStringList{"bench", "read", "I", "0", "64", "--count", "50"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_TRUE(r.Out.endsWith("50 успешно, 0 неудачно\n")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("обменов/с: "));

    // The same device through a connection file, with the exchange log on.
    const QString ini = dir.filePath("exchange.ini");
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The connection file names the same port and address 3, so "id" must give the same answer
        // as with explicit options.
        f.write(QStringLiteral("[Device]\neiInterface=1\neiRS232Port=%1\neiRS232Speed=3\neiNetAddress=3\n")
                    .arg(port)
                    .toUtf8());
    }
    const QString logs = dir.filePath("logs");
    r = RunQrmTool({"--exchange", ini, "--section", "Device", "--log", logs, "id"});
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "Прибор 12345678 r1.23\n");
    // With --log on, exactly one file appears in the log directory, with a name ending in
    // "_exchange_com.txt".
    const QStringList logFiles = QDir(logs).entryList(QDir::Files);
    ASSERT_EQ(logFiles.size(), 1);
    EXPECT_TRUE(logFiles[0].endsWith("_exchange_com.txt"));

    // A device that is not there: exit 1 with one line on stderr.
    r = RunQrmTool({"--kind", "com", "--port", port, "--address", "4", "id"});
    // Nothing answers at address 4, so the tool exits with 1 and prints a single line saying the
    // device does not answer.
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("прибор не отвечает")) << r.Err.toStdString();
    // UDP to the local host with nothing listening also ends in status 1, not in a usage error.
    r = RunQrmTool({"--kind", "udp", "--host", "127.0.0.1", "read", "P", "0", "4"});
    EXPECT_EQ(r.Status, 1);
    // A port that is not there is called missing, in one language throughout.
    r = RunQrmTool({"--kind", "com", "--port", dir.filePath("ttyNONE"), "id"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("не удалось открыть канал связи: нет порта " + dir.filePath("ttyNONE"))) << r.Err.toStdString();
    // The error for a missing port must hold none of these English words, so the whole message
    // stays in one language.
    EXPECT_FALSE(r.Err.contains(QRegularExpression("\\b(exchange|failed|from|no)\\b"))) << r.Err.toStdString();
    // Scheme keywords name kinds too.
    r = RunQrmTool({"--kind", "broker485", "--port", port, "--address", "20", "id"});
    // "broker485" is accepted as a kind, so this is not a usage error; the failure comes from the
    // exchange and says the request is invalid.
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(r.Err.contains("недопустимый запрос")) << r.Err.toStdString();

    // A clean exit after SIGTERM is required here; the saved file must then hold both the starting
    // bytes and the bytes written over the link, and the port link must be gone.
    EXPECT_EQ(sim.Stop(), 0);
    QFile saved(memory);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_TRUE(text.contains("R 0x0010: 11 22 33")) << text.constData();
    EXPECT_TRUE(text.contains("I 0x0100: A0 A1")) << text.constData();
    EXPECT_FALSE(QFileInfo::exists(port)); // the link went with the simulator
}

TEST(QrmTool, SimulatorBoxAndFaults)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString port = dir.filePath("ttyBOX");
    Simulator sim;
    // The simulator gets --box485 16 and --bad-checksum 1; the id request must still succeed
    // through it.
    ASSERT_TRUE(sim.Start({"--serial", port, "--box485", "16", "--id", "DEV", "--bad-checksum", "1"}));
    TToolRun r = RunQrmTool({"--kind", "rs485box", "--port", port, "--address", "12", "id"});
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    // Address 12 answers with its number appended, while address 1 answers with the bare
    // identification.
    EXPECT_EQ(r.Out, "DEV #12\n");
    r = RunQrmTool({"--kind", "rs485box", "--port", port, "--address", "1", "id"});
    EXPECT_EQ(r.Out, "DEV\n");

    const QString rf = dir.filePath("ttyRF");
    Simulator rfsim;
    // A second simulator on an rfcomm link takes a write to an address above 16 bits, given as one
    // run of hex digits with no spaces, and prints it back as separate bytes.
    ASSERT_TRUE(rfsim.Start({"--rfcomm", rf}));
    EXPECT_EQ(RunQrmTool({"--kind", "rfcomm", "--port", rf, "write", "F", "0x20000", "CAFE"}).Status, 0);
    r = RunQrmTool({"--kind", "rfcomm", "--port", rf, "read", "F", "0x20000", "2"});
    EXPECT_EQ(r.Out, "CA FE\n");
}

TEST(QrmTool, ListPorts)
{
    // Only the exit status is checked, because which ports exist differs from one machine to
    // another.
    const TToolRun r = RunQrmTool({"list-ports"});
    EXPECT_EQ(r.Status, 0);
}

// A link held by another process: the tool waits without a limit and says so once after a second.
TEST(QrmTool, BusyLinkIsReportedWhileWaiting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString port = dir.filePath("ttySIM");
    Simulator sim;
    ASSERT_TRUE(sim.Start({"--serial", port, "--id", "Прибор 12345678 r1.23", "--address", "1"}));
    // The lock on the port's lock name is held by this test process, so the tool started next must
    // wait for it.
    auto held = std::make_unique<LinkLock>(PortLockName(port));
    ASSERT_TRUE(held->IsLocked());
    QProcess p;
    p.start(QrmToolPath(), {"--kind", "com", "--port", port, "--address", "1", "--speed", "115200", "id"});
    ASSERT_TRUE(p.waitForStarted(30000));
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    // stderr is polled in 200 ms steps for up to 30 seconds, stopping early if the tool exits.
    while (!err.contains("ожидание продолжается") && clock.elapsed() < 30000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        err += p.readAllStandardError();
    }
    // The message must name the lock file path, encoded with QFile::encodeName so that it matches
    // the raw stderr bytes.
    EXPECT_TRUE(err.contains("занят (блокировку " + QFile::encodeName(LinkLock::LockFilePath(PortLockName(port)))))
        << err.toStdString();
    EXPECT_EQ(p.state(), QProcess::Running); // still waiting, not given up
    // Releasing the lock lets the waiting tool open the port and finish the request.
    held.reset();
    ASSERT_TRUE(p.waitForFinished(30000));
    const TToolRun r = ToolRunOf(p);
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "Прибор 12345678 r1.23\n");
    // The waiting notice is counted over all stderr, both before and after the lock was released,
    // and must appear exactly once.
    EXPECT_EQ((err + r.Err.toUtf8()).count("ожидание продолжается"), 1);
}
