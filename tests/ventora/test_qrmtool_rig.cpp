// "qrmtool rig" as a black box: against "qrmtool sim --rig" on a pty, against a rig simulator of
// this process on a pty (to see what reached the rig), and with the emulation terminal.

#include "rigdevice.h"
#include "simframing.h"
#include "simpty.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>

namespace {

// Path of the built tool, fixed at compile time by pasting the QRM_BINARY_DIR macro in front of
// the relative path.
QString Tool()
{
    return QStringLiteral(QRM_BINARY_DIR "/tools/qrmtool");
}

// Outcome of one run; Status stays -1 when the process did not start, timed out or did not exit
// normally.
struct Result {
    int Status = -1;
    QString Out;
    QString Err;
};

// Waits up to aTimeoutMs; on timeout the process is killed and reaped, and an empty Result with
// Status -1 is returned, so a hung run's output is dropped. A crash also gives -1; otherwise
// Status is the exit code.
Result Finish(QProcess& aProcess, int aTimeoutMs)
{
    Result result;
    if (!aProcess.waitForFinished(aTimeoutMs)) {
        aProcess.kill();
        aProcess.waitForFinished();
        return result;
    }
    result.Status = aProcess.exitStatus() == QProcess::NormalExit ? aProcess.exitCode() : -1;
    // Output is read only after exit, so callers that already read part of stdout must prepend it
    // themselves.
    result.Out = QString::fromUtf8(aProcess.readAllStandardOutput());
    result.Err = QString::fromUtf8(aProcess.readAllStandardError());
    return result;
}

Result RunTool(const QStringList& aArgs, int aTimeoutMs = 90000)
{
    QProcess process;
    process.start(Tool(), aArgs);
    // A failed start returns the default Result with Status -1 and no output.
    if (!process.waitForStarted(30000))
        return {};
    return Finish(process, aTimeoutMs);
}

// Keeps only the CSV data rows of the output, dropping empty lines, # comment lines and the header
// that starts with time,.
QStringList DataLines(const QString& aText)
{
    QStringList result;
    for (const QString& line : aText.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#') && !line.startsWith("time,"))
            result << line;
    return result;
}

class QrmtoolRig : public ::testing::Test {
protected:
    // Skips every test of the fixture when the tool binary is missing; derived fixtures must check
    // IsSkipped after calling this.
    void SetUp() override
    {
        if (!QFileInfo(Tool()).isExecutable())
            GTEST_SKIP() << "qrmtool is not built";
        ASSERT_TRUE(FDir.isValid());
    }
    // Per-test directory for ptys, CSV logs and ini files, removed when the fixture is destroyed.
    QTemporaryDir FDir;
};

} // namespace

TEST_F(QrmtoolRig, ReachesTheTargetAgainstTheSimulatorProcess)
{
    // The simulator process creates its pty at this path, so the client is started only after the
    // ready line shows the port exists.
    const QString port = FDir.filePath("ttyRIG");
    QProcess sim;
    sim.start(Tool(), {"sim", "--rig", "--rig-config", "0x8000", "--serial", port});
    ASSERT_TRUE(sim.waitForStarted(30000));
    QByteArray simOut;
    // Accumulates stdout until "ready\n" appears or 30 s pass without new output.
    while (!simOut.contains("ready\n") && sim.waitForReadyRead(30000))
        simOut += sim.readAllStandardOutput();
    ASSERT_TRUE(simOut.contains("ready\n"));

    const QString csv = FDir.filePath("log.csv");
    // RPS mode with target 10, run for 12 s, polling every 300 ms, with a CSV log.
    const Result run = RunTool({"rig", "--kind", "com", "--port", port, "--speed", "115200", "--mode", "rps",
                                 "--target", "10", "--seconds", "12", "--interval", "300", "--csv", csv});
    // The simulator is stopped before asserting, so a failed assertion does not leave it running.
    sim.terminate();
    sim.waitForFinished(30000);
    ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.contains("# идентификация: Zephyr-04 12345678 v4 r2.0"));
    EXPECT_TRUE(run.Out.contains("# слово конфигурации: 0x8000 (по оборотам)"));
    EXPECT_TRUE(run.Out.contains("# цель достигнута через"));
    // The run must end with the stop line saying the targets were zeroed.
    EXPECT_TRUE(run.Out.trimmed().endsWith("# остановлено, задания обнулены"));

    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // No .part file may remain beside the finished CSV.
    EXPECT_FALSE(QFile::exists(csv + ".part"));
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith("time,seconds,TechnicalNumber,"));
    // The column count comes from the header: 19 commas give 20 columns, and every data row must
    // match.
    const int columns = int(lines[0].count(',')) + 1;
    EXPECT_EQ(columns, 20);
    for (const QString& line : lines.mid(1))
        EXPECT_EQ(line.count(',') + 1, columns) << line.toStdString();
    // RPS mode: the flow targets are void; revolutions close to 10 at the end.
    const QStringList last = lines.last().split(',');
    EXPECT_EQ(last[13], "nan");
    // Tolerance of 0.2 around target 10 in the last row.
    EXPECT_NEAR(last[8].toDouble(), 10.0, 0.2);
}

namespace {

// "qrmtool rig" against a rig simulator of this process on a pty, so the test sees what reached
// the rig.
class QrmtoolRigOnPty : public QrmtoolRig {
protected:
    void SetUp() override
    {
        QrmtoolRig::SetUp();
        if (IsSkipped())
            return;
        // The rig model is kept in FRig so tests can inspect its access log and state; the pty
        // server reaches it through the device, single-line and text-framing layers, with a
        // recorder attached.
        FRig = std::make_shared<TSimRig>();
        FServer = std::make_unique<TSimPtyServer>(std::make_shared<TSimTextFraming>(
            std::make_shared<TSimSingleLine>(std::make_shared<TSimRigDevice>(FRig)), std::make_shared<TSimRecorder>()));
        FPort = FDir.filePath("ttyRIG");
        // The server creates the pty at FPort; if it fails, the test ends before any tool run.
        ASSERT_TRUE(FServer->Start(FPort));
    }
    // Destroying the server closes the pty after each test.
    void TearDown() override { FServer.reset(); }

    QStringList RigArgs(const QStringList& aMore) const
    {
        // Common arguments: serial kind on the fixture's pty at 115200, polling every 100 ms.
        return QStringList{"rig", "--kind", "com", "--port", FPort, "--speed", "115200", "--interval", "100"} + aMore;
    }
    // Reads the tool's output until aPred holds for it (or the tool ends).
    template <class Pred>
    bool ReadUntil(QProcess& aProcess, QByteArray& aOut, Pred aPred)
    {
        // The predicate is checked before each wait, so data already in aOut is enough; when no
        // output arrives within 30 s or the process ends, the last check decides.
        while (!aPred(QString::fromUtf8(aOut))) {
            if (!aProcess.waitForReadyRead(30000))
                return aPred(QString::fromUtf8(aOut));
            aOut += aProcess.readAllStandardOutput();
        }
        return true;
    }
    // A failed poll prints time and seconds followed by 18 empty fields, so its row ends in 18 of
    // its 19 commas.
    static bool HasEmptyLine(const QString& aOut)
    {
        for (const QString& line : DataLines(aOut))
            if (line.endsWith(QString(18, ',')))
                return true;
        return false;
    }
    // The last two accesses are the zero writes, and both targets are zero in the rig.
    void ExpectStoppedWithZeroTargets()
    {
        // The log is copied, so the checks see a fixed snapshot.
        const auto log = FRig->Log();
        ASSERT_GE(log.size(), 2u);
        const auto& first = log[log.size() - 2];
        const auto& second = log.back();
        // The second-to-last access must write a 32-bit zero at 0x00 and the last must write zero
        // at 0x18, in that order.
        EXPECT_TRUE(first.IsWrite && first.Addr == 0x00 && qFromLittleEndian<uint32_t>(first.Data.constData()) == 0);
        EXPECT_TRUE(second.IsWrite && second.Addr == 0x18 &&
                    qFromLittleEndian<uint32_t>(second.Data.constData()) == 0);
        // 28 bytes read from address 0 cover both target fields, at offsets 0x00 and 0x18.
        uint8_t targets[4 * 7] = {};
        ASSERT_TRUE(FRig->Peek('R', 0x00, targets, sizeof targets));
        EXPECT_EQ(qFromLittleEndian<uint32_t>(targets + 0x00), 0u);
        EXPECT_EQ(qFromLittleEndian<uint32_t>(targets + 0x18), 0u);
    }

    std::shared_ptr<TSimRig> FRig;
    std::unique_ptr<TSimPtyServer> FServer;
    QString FPort;
};

} // namespace

TEST_F(QrmtoolRigOnPty, EverySignalStopsWithTheZeroWrites)
{
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        // Each signal gets a fresh run; ClearLog drops the accesses of the previous one.
        FRig->ClearLog();
        QProcess run;
        run.start(Tool(), RigArgs({"--target", "3"}));
        ASSERT_TRUE(run.waitForStarted(30000));
        QByteArray out;
        // Two data rows mean the tool is polling and has set the target.
        ASSERT_TRUE(ReadUntil(run, out, [](const QString& aOut) { return DataLines(aOut).size() >= 2; }));
        // Link-loss recovery is checked only once, in the SIGINT pass.
        if (signalNumber == SIGINT) {
            // A failed poll is a line with the time and no values; the next good one has them all.
            FRig->SetOutOfConnection(true);
            ASSERT_TRUE(ReadUntil(run, out, HasEmptyLine));
            FRig->SetOutOfConnection(false);
            const qsizetype before = DataLines(QString::fromUtf8(out)).size();
            // Waits for two more rows after recovery; its result is not asserted, and the row
            // checks below decide.
            ReadUntil(run, out, [&](const QString& aOut) { return DataLines(aOut).size() >= before + 2; });
            const QStringList lines = DataLines(QString::fromUtf8(out));
            // A full row has 19 commas and no empty last field.
            EXPECT_EQ(lines.last().count(','), 19) << lines.last().toStdString();
            EXPECT_FALSE(lines.last().endsWith(','));
        }
        ASSERT_FLOAT_EQ(FRig->ReadFloatR(0x18), 3.0f); // running
        // Clearing again lets ExpectStoppedWithZeroTargets see only the accesses made after the
        // signal.
        FRig->ClearLog();
        ::kill(static_cast<pid_t>(run.processId()), signalNumber);
        const Result result = Finish(run, 30000);
        // Status 0 means the tool caught the signal, zeroed the targets and exited normally; an
        // uncaught signal would give -1 through Finish.
        EXPECT_EQ(result.Status, 0) << result.Err.toStdString();
        EXPECT_TRUE(result.Out.contains("# остановлено, задания обнулены"));
        ExpectStoppedWithZeroTargets();
    }
}

TEST_F(QrmtoolRigOnPty, ClosedOutputStopsWithTheZeroWrites)
{
    // The reader goes away ("| head"): the next line cannot be written.
    const QString command = QStringLiteral("'%1' %2 | head -n 12").arg(Tool(), RigArgs({"--target", "3"}).join(' '));
    QProcess shell;
    // With pipefail the shell's status is nonzero if qrmtool fails, so status 0 means qrmtool
    // itself exited 0 after losing its reader.
    shell.start("bash", {"-o", "pipefail", "-c", command});
    ASSERT_TRUE(shell.waitForStarted(30000));
    const Result result = Finish(shell, 60000);
    EXPECT_EQ(result.Status, 0) << result.Err.toStdString();
    // head passes exactly 12 lines: 3 are data rows, and the other 9 are comment and header lines.
    EXPECT_EQ(result.Out.count('\n'), 12);
    EXPECT_EQ(DataLines(result.Out).size(), 3);
    const auto log = FRig->Log();
    // The bytes 00 00 40 40 are the little-endian float 3.0, so target 3 did reach the rig before
    // the stop.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const TSimRig::Access& aAccess) {
        return aAccess.IsWrite && aAccess.Addr == 0x18 && aAccess.Data == QByteArray::fromHex("00004040"); // 3.0f
    }));
    ExpectStoppedWithZeroTargets();

    // Output that cannot be written from the start (a full disk): the rig is not started at all.
    FRig->ClearLog();
    QProcess run;
    // Every write to /dev/full fails, so the very first output already fails.
    run.setStandardOutputFile("/dev/full");
    run.start(Tool(), RigArgs({"--target", "3"}));
    ASSERT_TRUE(run.waitForStarted(30000));
    const Result full = Finish(run, 60000);
    EXPECT_EQ(full.Status, 1);
    EXPECT_TRUE(full.Err.contains("не удалось записать вывод")) << full.Err.toStdString();
    // In this case only reads may reach the rig.
    for (const auto& access : FRig->Log())
        EXPECT_FALSE(access.IsWrite);
}

TEST_F(QrmtoolRigOnPty, StopWithTheLinkGoneIsAFailure)
{
    QProcess run;
    run.start(Tool(), RigArgs({"--target", "3"}));
    ASSERT_TRUE(run.waitForStarted(30000));
    QByteArray out;
    ASSERT_TRUE(ReadUntil(run, out, [](const QString& aOut) { return DataLines(aOut).size() >= 2; }));
    // The link is lost while running; once a failed-poll row appears, SIGTERM asks for a stop the
    // rig cannot receive.
    FRig->SetOutOfConnection(true);
    ASSERT_TRUE(ReadUntil(run, out, HasEmptyLine));
    ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
    Result result = Finish(run, 60000);
    // Rows read before the signal are prepended, so the check covers the whole output.
    result.Out.prepend(QString::fromUtf8(out));
    EXPECT_EQ(result.Status, 1);
    EXPECT_FALSE(result.Out.contains("задания обнулены")) << result.Out.toStdString();
    EXPECT_TRUE(result.Err.contains("нулевые задания не дошли до установки")) << result.Err.toStdString();
    // The link is restored first, so the direct read below reaches the rig.
    FRig->SetOutOfConnection(false);
    EXPECT_FLOAT_EQ(FRig->ReadFloatR(0x18), 3.0f); // indeed still running
}

TEST_F(QrmtoolRigOnPty, RigBackInTheOtherModeIsPutBackBeforeTheTargetIsJudged)
{
    // RPS mode; during a link loss the rig comes back in flow mode, where it regulates the air speed
    // (target 0) and overwrites its own TargetRPS with 0: both values 0 must not pass for "reached".
    QProcess run;
    run.start(Tool(), RigArgs({"--mode", "rps", "--target", "10"}));
    ASSERT_TRUE(run.waitForStarted(30000));
    QByteArray out;
    ASSERT_TRUE(ReadUntil(run, out, [](const QString& aOut) { return DataLines(aOut).size() >= 2; }));
    FRig->SetOutOfConnection(true);
    // Clearing the configuration word while offline models the rig returning in flow mode.
    FRig->SetConfigurationWord(0);
    ASSERT_TRUE(ReadUntil(run, out, HasEmptyLine));
    FRig->SetOutOfConnection(false);
    ASSERT_TRUE(ReadUntil(run, out, [](const QString& aOut) { return aOut.contains("# цель достигнута"); }))
        << out.toStdString();
    // The tool has set the 0x8000 bit back.
    EXPECT_EQ(FRig->ConfigurationWord() & 0x8000u, 0x8000u);
    // The line before the announcement shows the fan at its target.
    const QStringList lines = QString::fromUtf8(out).split('\n');
    // Finds the announcement; the row just before it must show the fan at target with the 0x8000
    // word in column 3.
    qsizetype at = lines.indexOf(QRegularExpression("^# цель достигнута.*"));
    ASSERT_GT(at, 0);
    const QStringList values = lines[at - 1].split(',');
    ASSERT_EQ(values.size(), 20) << lines[at - 1].toStdString();
    EXPECT_NEAR(values[8].toDouble(), 10.0, 0.1) << lines[at - 1].toStdString(); // CurrentRPS
    EXPECT_EQ(values[3], "0x00008000");
    ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
    // SIGTERM with the link up stops normally, with status 0.
    EXPECT_EQ(Finish(run, 30000).Status, 0);
}

TEST_F(QrmtoolRig, EmulationAndBadInput)
{
    // Forced error word 0x41 and no Breeze, target 5 for 2 s at 100 ms.
    const Result ok = RunTool({"rig", "--kind", "emulation", "--emulate-errors", "0x41", "--emulate-no-breeze",
                                "--target", "5", "--seconds", "2", "--interval", "100"});
    ASSERT_EQ(ok.Status, 0) << ok.Err.toStdString();
    EXPECT_TRUE(ok.Out.contains("# терминал: [Эмуляция блока управления]"));
    const QStringList lines = DataLines(ok.Out);
    ASSERT_GE(lines.size(), 2);
    const QStringList last = lines.last().split(',');
    EXPECT_EQ(last[12], "0x00000061"); // forced bits 0 and 6, Breeze bit 5
    EXPECT_EQ(last[9], "nan");         // tube temperature void (bit 0)
    EXPECT_EQ(last[10], "nan");        // Breeze flow void (bit 5)

    // With no rig emulated the connection fails: status 1, not a usage error.
    const Result noRig = RunTool({"rig", "--kind", "emulation", "--emulate-no-rig", "--seconds", "2"});
    EXPECT_EQ(noRig.Status, 1);
    EXPECT_TRUE(noRig.Err.contains("Не удалось установить связь с блоком управления!"));

    struct Case {
        QStringList Args;
    };
    // Each case is a usage error and must exit 2 with the usage text: unknown mode, unparsable or
    // non-finite targets, a negative target, above 30 in flow mode or above 52 in RPS mode,
    // --pressure 5, an emulation flag with the serial kind, and a missing terminal ini.
    for (const QStringList& args :
         {QStringList{"rig", "--kind", "emulation", "--mode", "fast"},
          QStringList{"rig", "--kind", "emulation", "--target", "abc"},
          QStringList{"rig", "--kind", "emulation", "--target", "nan"},
          QStringList{"rig", "--kind", "emulation", "--target", "inf"},
          QStringList{"rig", "--kind", "emulation", "--target", "-inf"},
          QStringList{"rig", "--kind", "emulation", "--target", "-5"},
          QStringList{"rig", "--kind", "emulation", "--target", "1000"},
          QStringList{"rig", "--kind", "emulation", "--target", "30.01"},
          QStringList{"rig", "--kind", "emulation", "--mode", "rps", "--target", "52.01"},
          QStringList{"rig", "--kind", "emulation", "--pressure", "5"},
          QStringList{"rig", "--kind", "com", "--port", "x", "--emulate-no-rig"},
          QStringList{"rig", "--terminal", FDir.filePath("missing.ini")}}) {
        const Result bad = RunTool(args);
        EXPECT_EQ(bad.Status, 2) << args.join(' ').toStdString() << bad.Err.toStdString();
        EXPECT_TRUE(bad.Err.contains("использование:")) << bad.Err.toStdString();
    }
    // The limits themselves are good targets.
    for (const QStringList& args : {QStringList{"rig", "--kind", "emulation", "--target", "30", "--seconds", "1"},
                                     QStringList{"rig", "--kind", "emulation", "--mode", "rps", "--target", "52",
                                                 "--seconds", "1"}}) {
        const Result good = RunTool(args);
        EXPECT_EQ(good.Status, 0) << args.join(' ').toStdString() << good.Err.toStdString();
    }

    // A configuration whose terminal cannot run the rig link.
    QFile ini(FDir.filePath("configuration.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // A configuration selecting Modbus TCP; the tool loads it but refuses to run the rig link and
    // exits 1.
    ini.write("[CommunicationTerminal]\nTerminal=TCommunicationTerminalModbusTCP\nHost=plc\n");
    ini.close();
    const Result modbus = RunTool({"rig", "--terminal", ini.fileName(), "--seconds", "1"});
    EXPECT_EQ(modbus.Status, 1);
    EXPECT_TRUE(modbus.Err.contains("[Ethernet (Modbus TCP)] не может вести связь с установкой"));
}
