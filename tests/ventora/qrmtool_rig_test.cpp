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

// The same qrmtool binary as QrmToolPath, kept local because this file does not include toolrun.h.
QString Tool()
{
    return QStringLiteral(QRM_BINARY_DIR "/tools/qrmtool");
}

struct Result {
    int Status = -1;
    QString Out;
    QString Err;
};

// A process still running after aTimeoutMs is killed and returns Status -1 with no output. One
// that crashed also gets Status -1.
Result Finish(QProcess& aProcess, int aTimeoutMs)
{
    Result LResult;
    if (!aProcess.waitForFinished(aTimeoutMs)) {
        aProcess.kill();
        aProcess.waitForFinished();
        return LResult;
    }
    LResult.Status = aProcess.exitStatus() == QProcess::NormalExit ? aProcess.exitCode() : -1;
    LResult.Out = QString::fromUtf8(aProcess.readAllStandardOutput());
    LResult.Err = QString::fromUtf8(aProcess.readAllStandardError());
    return LResult;
}

// A tool that does not start within 30 s yields a default Result with Status -1, which no check
// here accepts as success.
Result RunTool(const QStringList& aArgs, int aTimeoutMs = 90000)
{
    QProcess LProcess;
    LProcess.start(Tool(), aArgs);
    if (!LProcess.waitForStarted(30000))
        return {};
    return Finish(LProcess, aTimeoutMs);
}

// Keeps only CSV data rows: empty lines, # remarks and the header that begins with time, are
// dropped. For text holding a header, a # remark and the row 1,2, only 1,2 is kept.
QStringList DataLines(const QString& aText)
{
    QStringList LResult;
    for (const QString& LLine : aText.split('\n'))
        if (!LLine.isEmpty() && !LLine.startsWith('#') && !LLine.startsWith("time,"))
            LResult << LLine;
    return LResult;
}

// Every test in this family is skipped when the binary is missing. FDir holds the pty link and any
// CSV, and each test gets a fresh one.
class QrmtoolRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(Tool()).isExecutable())
            GTEST_SKIP() << "qrmtool is not built";
        ASSERT_TRUE(FDir.isValid());
    }
    QTemporaryDir FDir;
};

} // namespace

TEST_F(QrmtoolRig, ReachesTheTargetAgainstTheSimulatorProcess)
{
    const QString LPort = FDir.filePath("ttyRIG");
    QProcess LSim;
    // The simulator process creates the pty link at LPort with configuration word 0x8000, which
    // the tool later reports as the mode by revolutions.
    LSim.start(Tool(), {"sim", "--rig", "--rig-config", "0x8000", "--serial", LPort});
    ASSERT_TRUE(LSim.waitForStarted(30000));
    QByteArray LSimOut;
    // The tool is started only after ready, because before that the link at LPort may not exist
    // yet.
    while (!LSimOut.contains("ready\n") && LSim.waitForReadyRead(30000))
        LSimOut += LSim.readAllStandardOutput();
    ASSERT_TRUE(LSimOut.contains("ready\n"));

    const QString LCsv = FDir.filePath("log.csv");
    // Twelve seconds of polling every 300 ms in RPS mode with target 10, logged to the CSV as well
    // as to standard output.
    const Result LRun = RunTool({"rig", "--kind", "com", "--port", LPort, "--speed", "115200", "--mode", "rps",
                                 "--target", "10", "--seconds", "12", "--interval", "300", "--csv", LCsv});
    // The simulator is stopped before the first ASSERT, so a failing check cannot leave it
    // running.
    LSim.terminate();
    LSim.waitForFinished(30000);
    ASSERT_EQ(LRun.Status, 0) << LRun.Err.toStdString();
    EXPECT_TRUE(LRun.Out.contains("# identification: Zephyr-04 12345678 v4 r2.0"));
    EXPECT_TRUE(LRun.Out.contains("# configuration word: 0x8000 (по оборотам)"));
    EXPECT_TRUE(LRun.Out.contains("# target reached after"));
    EXPECT_TRUE(LRun.Out.trimmed().endsWith("# stopped, targets set to zero"));

    QFile LFile(LCsv);
    ASSERT_TRUE(LFile.open(QIODevice::ReadOnly));
    const QStringList LLines = QString::fromUtf8(LFile.readAll()).split('\n', Qt::SkipEmptyParts);
    // After a normal end, no file with the .part suffix is left beside the CSV.
    EXPECT_FALSE(QFile::exists(LCsv + ".part"));
    ASSERT_GE(LLines.size(), 5);
    EXPECT_TRUE(LLines[0].startsWith("time,seconds,TechnicalNumber,"));
    // Columns are counted from the header as commas plus one, and every data row must match that
    // count.
    const int LColumns = int(LLines[0].count(',')) + 1;
    EXPECT_EQ(LColumns, 20);
    for (const QString& LLine : LLines.mid(1))
        EXPECT_EQ(LLine.count(',') + 1, LColumns) << LLine.toStdString();
    // RPS mode: the flow targets are void; revolutions close to 10 at the end.
    const QStringList LLast = LLines.last().split(',');
    EXPECT_EQ(LLast[13], "nan");
    EXPECT_NEAR(LLast[8].toDouble(), 10.0, 0.2);
}

namespace {

// "qrmtool rig" against a rig simulator of this process on a pty, so the test sees what reached
// the rig.
class QrmtoolRigOnPty : public QrmtoolRig {
protected:
    // FRig is shared with the device chain behind the pty server, so the test can read its access
    // log and change its link and configuration while the tool runs. If the base SetUp skipped,
    // nothing is built.
    void SetUp() override
    {
        QrmtoolRig::SetUp();
        if (IsSkipped())
            return;
        FRig = std::make_shared<TSimRig>();
        FServer = std::make_unique<TSimPtyServer>(std::make_shared<TSimTextFraming>(
            std::make_shared<TSimSingleLine>(std::make_shared<TSimRigDevice>(FRig)), std::make_shared<TSimRecorder>()));
        FPort = FDir.filePath("ttyRIG");
        ASSERT_TRUE(FServer->Start(FPort));
    }
    // Destroying the server closes the pty before the fixture's directory is removed.
    void TearDown() override { FServer.reset(); }

    QStringList RigArgs(const QStringList& aMore) const
    {
        // Every run here polls every 100 ms over the pty at 115200; each test adds the mode and
        // the target.
        return QStringList{"rig", "--kind", "com", "--port", FPort, "--speed", "115200", "--interval", "100"} + aMore;
    }
    // Reads the tool's output until aPred holds for it (or the tool ends).
    template <class Pred>
    bool ReadUntil(QProcess& aProcess, QByteArray& aOut, Pred aPred)
    {
        // aOut belongs to the caller and keeps growing across calls, so a later predicate sees
        // everything read so far. If 30 s pass with no output, or the tool ends, the predicate
        // decides on what has already arrived.
        while (!aPred(QString::fromUtf8(aOut))) {
            if (!aProcess.waitForReadyRead(30000))
                return aPred(QString::fromUtf8(aOut));
            aOut += aProcess.readAllStandardOutput();
        }
        return true;
    }
    static bool HasEmptyLine(const QString& aOut)
    {
        // With 20 columns, a row ending in 18 commas has only its first two fields, time and
        // seconds, filled: the row written for a failed poll.
        for (const QString& LLine : DataLines(aOut))
            if (LLine.endsWith(QString(18, ',')))
                return true;
        return false;
    }
    // The last two accesses are the zero writes, and both targets are zero in the rig.
    void ExpectStoppedWithZeroTargets()
    {
        // Offsets 0x00 and 0x18 hold the two targets. The zero writes must each carry a 32-bit
        // little-endian 0, first to 0x00 and then to 0x18.
        const auto LLog = FRig->Log();
        ASSERT_GE(LLog.size(), 2u);
        const auto& LFirst = LLog[LLog.size() - 2];
        const auto& LSecond = LLog.back();
        EXPECT_TRUE(LFirst.IsWrite && LFirst.Addr == 0x00 && qFromLittleEndian<uint32_t>(LFirst.Data.constData()) == 0);
        EXPECT_TRUE(LSecond.IsWrite && LSecond.Addr == 0x18 &&
                    qFromLittleEndian<uint32_t>(LSecond.Data.constData()) == 0);
        // Seven 32-bit words, 28 bytes from offset 0 of region R, cover both targets, with 0x18 as
        // the last word.
        uint8_t LTargets[4 * 7] = {};
        ASSERT_TRUE(FRig->Peek('R', 0x00, LTargets, sizeof LTargets));
        EXPECT_EQ(qFromLittleEndian<uint32_t>(LTargets + 0x00), 0u);
        EXPECT_EQ(qFromLittleEndian<uint32_t>(LTargets + 0x18), 0u);
    }

    std::shared_ptr<TSimRig> FRig;
    std::unique_ptr<TSimPtyServer> FServer;
    QString FPort;
};

} // namespace

TEST_F(QrmtoolRigOnPty, EverySignalStopsWithTheZeroWrites)
{
    // Each signal gets its own tool run against the same rig. Every run must end with status 0,
    // the stop remark and the zero writes.
    for (int LSignal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
        SCOPED_TRACE(strsignal(LSignal));
        FRig->ClearLog();
        QProcess LRun;
        LRun.start(Tool(), RigArgs({"--target", "3"}));
        ASSERT_TRUE(LRun.waitForStarted(30000));
        QByteArray LOut;
        ASSERT_TRUE(ReadUntil(LRun, LOut, [](const QString& aOut) { return DataLines(aOut).size() >= 2; }));
        // Only the SIGINT pass also drops the link, to check the failed-poll row and the recovery
        // after it.
        if (LSignal == SIGINT) {
            // A failed poll is a line with the time and no values; the next good one has them all.
            FRig->SetOutOfConnection(true);
            ASSERT_TRUE(ReadUntil(LRun, LOut, HasEmptyLine));
            FRig->SetOutOfConnection(false);
            // Waiting for two more rows after the link returns ensures the last row was polled
            // after recovery.
            const qsizetype LBefore = DataLines(QString::fromUtf8(LOut)).size();
            ReadUntil(LRun, LOut, [&](const QString& aOut) { return DataLines(aOut).size() >= LBefore + 2; });
            const QStringList LLines = DataLines(QString::fromUtf8(LOut));
            // 19 commas make 20 columns, and no trailing comma means the last column has a value
            // again.
            EXPECT_EQ(LLines.last().count(','), 19) << LLines.last().toStdString();
            EXPECT_FALSE(LLines.last().endsWith(','));
        }
        // 0x18 holding 3.0 shows that the target reached the rig before the signal.
        ASSERT_FLOAT_EQ(FRig->ReadFloatR(0x18), 3.0f); // running
        // Clearing the log here leaves only the accesses made after the signal, so the last-two
        // check sees the stop writes.
        FRig->ClearLog();
        ::kill(static_cast<pid_t>(LRun.processId()), LSignal);
        const Result LResult = Finish(LRun, 30000);
        EXPECT_EQ(LResult.Status, 0) << LResult.Err.toStdString();
        EXPECT_TRUE(LResult.Out.contains("# stopped, targets set to zero"));
        ExpectStoppedWithZeroTargets();
    }
}

TEST_F(QrmtoolRigOnPty, ClosedOutputStopsWithTheZeroWrites)
{
    // The reader goes away ("| head"): the next line cannot be written.
    const QString LCommand = QStringLiteral("'%1' %2 | head -n 12").arg(Tool(), RigArgs({"--target", "3"}).join(' '));
    // With pipefail, the shell's status is nonzero if qrmtool fails, so 0 means the tool itself
    // ended well once head stopped reading.
    QProcess LShell;
    LShell.start("bash", {"-o", "pipefail", "-c", LCommand});
    ASSERT_TRUE(LShell.waitForStarted(30000));
    const Result LResult = Finish(LShell, 60000);
    EXPECT_EQ(LResult.Status, 0) << LResult.Err.toStdString();
    // Of the 12 lines head passed on, three are data rows; the rest are header and remark lines.
    EXPECT_EQ(LResult.Out.count('\n'), 12);
    EXPECT_EQ(DataLines(LResult.Out).size(), 3);
    const auto LLog = FRig->Log();
    // This shows the rig had been given its target before the pipe closed, so the zero writes that
    // follow really stop it.
    EXPECT_TRUE(std::any_of(LLog.begin(), LLog.end(), [](const TSimRig::Access& aAccess) {
        return aAccess.IsWrite && aAccess.Addr == 0x18 && aAccess.Data == QByteArray::fromHex("00004040"); // 3.0f
    }));
    ExpectStoppedWithZeroTargets();

    // Output that cannot be written from the start (a full disk): the rig is not started at all.
    FRig->ClearLog();
    QProcess LRun;
    // Every write to /dev/full fails, so the first output already fails. The tool must then end
    // with status 1, and the rig's log may contain reads only.
    LRun.setStandardOutputFile("/dev/full");
    LRun.start(Tool(), RigArgs({"--target", "3"}));
    ASSERT_TRUE(LRun.waitForStarted(30000));
    const Result LFull = Finish(LRun, 60000);
    EXPECT_EQ(LFull.Status, 1);
    EXPECT_TRUE(LFull.Err.contains("the output could not be written")) << LFull.Err.toStdString();
    for (const auto& LAccess : FRig->Log())
        EXPECT_FALSE(LAccess.IsWrite);
}

TEST_F(QrmtoolRigOnPty, StopWithTheLinkGoneIsAFailure)
{
    QProcess LRun;
    LRun.start(Tool(), RigArgs({"--target", "3"}));
    ASSERT_TRUE(LRun.waitForStarted(30000));
    QByteArray LOut;
    ASSERT_TRUE(ReadUntil(LRun, LOut, [](const QString& aOut) { return DataLines(aOut).size() >= 2; }));
    FRig->SetOutOfConnection(true);
    // The link is cut and a failed-poll row is awaited before SIGTERM, so the stop happens while
    // the rig cannot be reached.
    ASSERT_TRUE(ReadUntil(LRun, LOut, HasEmptyLine));
    ::kill(static_cast<pid_t>(LRun.processId()), SIGTERM);
    Result LResult = Finish(LRun, 60000);
    // ReadUntil already consumed part of standard output, so prepending it lets the check cover
    // the whole output.
    LResult.Out.prepend(QString::fromUtf8(LOut));
    EXPECT_EQ(LResult.Status, 1);
    EXPECT_FALSE(LResult.Out.contains("targets set to zero")) << LResult.Out.toStdString();
    EXPECT_TRUE(LResult.Err.contains("the zero targets did not reach the rig")) << LResult.Err.toStdString();
    // The link is restored only to confirm that the rig still holds its target.
    FRig->SetOutOfConnection(false);
    EXPECT_FLOAT_EQ(FRig->ReadFloatR(0x18), 3.0f); // indeed still running
}

TEST_F(QrmtoolRigOnPty, RigBackInTheOtherModeIsPutBackBeforeTheTargetIsJudged)
{
    // RPS mode; during a link loss the rig comes back in flow mode, where it regulates the air speed
    // (target 0) and overwrites its own TargetRPS with 0: both values 0 must not pass for "reached".
    QProcess LRun;
    LRun.start(Tool(), RigArgs({"--mode", "rps", "--target", "10"}));
    ASSERT_TRUE(LRun.waitForStarted(30000));
    QByteArray LOut;
    ASSERT_TRUE(ReadUntil(LRun, LOut, [](const QString& aOut) { return DataLines(aOut).size() >= 2; }));
    FRig->SetOutOfConnection(true);
    // While the link is down, the rig's configuration word is cleared, which drops the RPS bit
    // 0x8000.
    FRig->SetConfigurationWord(0);
    ASSERT_TRUE(ReadUntil(LRun, LOut, HasEmptyLine));
    FRig->SetOutOfConnection(false);
    ASSERT_TRUE(ReadUntil(LRun, LOut, [](const QString& aOut) { return aOut.contains("# target reached"); }))
        << LOut.toStdString();
    // The tool has set the RPS bit back before it announces the target as reached.
    EXPECT_EQ(FRig->ConfigurationWord() & 0x8000u, 0x8000u);
    // The line before the announcement shows the fan at its target.
    const QStringList LLines = QString::fromUtf8(LOut).split('\n');
    qsizetype LAt = LLines.indexOf(QRegularExpression("^# target reached.*"));
    // The announcement must not be the first line, so that a data row precedes it.
    ASSERT_GT(LAt, 0);
    const QStringList LValues = LLines[LAt - 1].split(',');
    ASSERT_EQ(LValues.size(), 20) << LLines[LAt - 1].toStdString();
    EXPECT_NEAR(LValues[8].toDouble(), 10.0, 0.1) << LLines[LAt - 1].toStdString(); // CurrentRPS
    // Column 3 is the configuration word as eight hex digits, already back in RPS mode in that
    // row.
    EXPECT_EQ(LValues[3], "0x00008000");
    ::kill(static_cast<pid_t>(LRun.processId()), SIGTERM);
    // SIGTERM with the link up ends with status 0.
    EXPECT_EQ(Finish(LRun, 30000).Status, 0);
}

TEST_F(QrmtoolRig, EmulationAndBadInput)
{
    // The emulated terminal runs for 2 s with forced errors 0x41 and without the Breeze.
    const Result LOk = RunTool({"rig", "--kind", "emulation", "--emulate-errors", "0x41", "--emulate-no-breeze",
                                "--target", "5", "--seconds", "2", "--interval", "100"});
    ASSERT_EQ(LOk.Status, 0) << LOk.Err.toStdString();
    EXPECT_TRUE(LOk.Out.contains("# terminal: [Эмуляция блока управления]"));
    const QStringList LLines = DataLines(LOk.Out);
    ASSERT_GE(LLines.size(), 2);
    const QStringList LLast = LLines.last().split(',');
    EXPECT_EQ(LLast[12], "0x00000061"); // forced bits 0 and 6, Breeze bit 5
    EXPECT_EQ(LLast[9], "nan");         // tube temperature void (bit 0)
    EXPECT_EQ(LLast[10], "nan");        // Breeze flow void (bit 5)

    // --emulate-no-rig makes the connection fail. That is a run-time failure with status 1, not a
    // usage error.
    const Result LNoRig = RunTool({"rig", "--kind", "emulation", "--emulate-no-rig", "--seconds", "2"});
    EXPECT_EQ(LNoRig.Status, 1);
    EXPECT_TRUE(LNoRig.Err.contains("Не удалось установить связь с блоком управления!"));

    struct Case {
        QStringList Args;
    };
    // Each argument set must be refused as usage, with status 2. They cover an unknown mode,
    // targets that are not numbers or are infinite, negative, or above 30 without --mode or above
    // 52 with rps, --pressure 5, an emulation option with a com link, and a terminal file that
    // does not exist.
    for (const QStringList& LArgs :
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
        const Result LBad = RunTool(LArgs);
        EXPECT_EQ(LBad.Status, 2) << LArgs.join(' ').toStdString() << LBad.Err.toStdString();
        EXPECT_TRUE(LBad.Err.contains("usage:")) << LBad.Err.toStdString();
    }
    // The limits themselves are good targets.
    for (const QStringList& LArgs : {QStringList{"rig", "--kind", "emulation", "--target", "30", "--seconds", "1"},
                                     QStringList{"rig", "--kind", "emulation", "--mode", "rps", "--target", "52",
                                                 "--seconds", "1"}}) {
        // The bounds 30 and 52 themselves are accepted, so both limits are inclusive.
        const Result LGood = RunTool(LArgs);
        EXPECT_EQ(LGood.Status, 0) << LArgs.join(' ').toStdString() << LGood.Err.toStdString();
    }

    // A configuration whose terminal cannot run the rig link.
    QFile LIni(FDir.filePath("configuration.ini"));
    ASSERT_TRUE(LIni.open(QIODevice::WriteOnly));
    // A configuration naming the Modbus TCP terminal. The tool reads it but ends with status 1,
    // not a usage error, because that terminal cannot carry the rig link.
    LIni.write("[CommunicationTerminal]\nTerminal=TCommunicationTerminalModbusTCP\nHost=plc\n");
    LIni.close();
    const Result LModbus = RunTool({"rig", "--terminal", LIni.fileName(), "--seconds", "1"});
    EXPECT_EQ(LModbus.Status, 1);
    EXPECT_TRUE(LModbus.Err.contains("[Ethernet (Modbus TCP)] cannot run the rig link"));
}
