// "qrmtool rig" as a black box: against "qrmtool sim --rig" on a pty, against a rig simulator of
// this process on a pty (to see what reached the rig), and with the emulation terminal.

#include "rigdevice.h"
#include "simframing.h"
#include "simpty.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

QString Tool()
{
    return QStringLiteral(QRM_BINARY_DIR "/tools/qrmtool");
}

struct Result {
    int Status = -1;
    QString Out;
    QString Err;
};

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

Result RunTool(const QStringList& aArgs, int aTimeoutMs = 90000)
{
    QProcess LProcess;
    LProcess.start(Tool(), aArgs);
    if (!LProcess.waitForStarted(30000))
        return {};
    return Finish(LProcess, aTimeoutMs);
}

QStringList DataLines(const QString& aText)
{
    QStringList LResult;
    for (const QString& LLine : aText.split('\n'))
        if (!LLine.isEmpty() && !LLine.startsWith('#') && !LLine.startsWith("time,"))
            LResult << LLine;
    return LResult;
}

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
    LSim.start(Tool(), {"sim", "--rig", "--rig-config", "0x8000", "--serial", LPort});
    ASSERT_TRUE(LSim.waitForStarted(30000));
    QByteArray LSimOut;
    while (!LSimOut.contains("ready\n") && LSim.waitForReadyRead(30000))
        LSimOut += LSim.readAllStandardOutput();
    ASSERT_TRUE(LSimOut.contains("ready\n"));

    const QString LCsv = FDir.filePath("log.csv");
    const Result LRun = RunTool({"rig", "--kind", "com", "--port", LPort, "--speed", "115200", "--mode", "rps",
                                 "--target", "10", "--seconds", "12", "--interval", "300", "--csv", LCsv});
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
    EXPECT_FALSE(QFile::exists(LCsv + ".part"));
    ASSERT_GE(LLines.size(), 5);
    EXPECT_TRUE(LLines[0].startsWith("time,seconds,TechnicalNumber,"));
    const int LColumns = int(LLines[0].count(',')) + 1;
    EXPECT_EQ(LColumns, 20);
    for (const QString& LLine : LLines.mid(1))
        EXPECT_EQ(LLine.count(',') + 1, LColumns) << LLine.toStdString();
    // RPS mode: the flow targets are void; revolutions close to 10 at the end.
    const QStringList LLast = LLines.last().split(',');
    EXPECT_EQ(LLast[13], "nan");
    EXPECT_NEAR(LLast[8].toDouble(), 10.0, 0.2);
}

TEST_F(QrmtoolRig, SignalStopsWithTheZeroWrites)
{
    auto LRig = std::make_shared<TSimRig>();
    TSimPtyServer LServer(std::make_shared<TSimTextFraming>(
        std::make_shared<TSimSingleLine>(std::make_shared<TSimRigDevice>(LRig)), std::make_shared<TSimRecorder>()));
    const QString LPort = FDir.filePath("ttyRIG");
    ASSERT_TRUE(LServer.Start(LPort));

    for (int LSignal : {SIGINT, SIGTERM}) {
        LRig->ClearLog();
        QProcess LRun;
        LRun.start(Tool(), {"rig", "--kind", "com", "--port", LPort, "--speed", "115200", "--target", "3",
                            "--interval", "100"});
        ASSERT_TRUE(LRun.waitForStarted(30000));
        QByteArray LOut;
        while (DataLines(QString::fromUtf8(LOut)).size() < 2 && LRun.waitForReadyRead(30000))
            LOut += LRun.readAllStandardOutput();
        ASSERT_GE(DataLines(QString::fromUtf8(LOut)).size(), 2);
        if (LSignal == SIGINT) {
            // A failed poll is a line with the time and no values; the next good one has them all.
            LRig->SetOutOfConnection(true);
            auto LHasEmpty = [&] {
                for (const QString& LLine : DataLines(QString::fromUtf8(LOut)))
                    if (LLine.endsWith(QString(18, ',')))
                        return true;
                return false;
            };
            while (!LHasEmpty() && LRun.waitForReadyRead(30000))
                LOut += LRun.readAllStandardOutput();
            ASSERT_TRUE(LHasEmpty());
            LRig->SetOutOfConnection(false);
            const qsizetype LBefore = DataLines(QString::fromUtf8(LOut)).size();
            while (DataLines(QString::fromUtf8(LOut)).size() < LBefore + 2 && LRun.waitForReadyRead(30000))
                LOut += LRun.readAllStandardOutput();
            const QStringList LLines = DataLines(QString::fromUtf8(LOut));
            EXPECT_EQ(LLines.last().count(','), 19) << LLines.last().toStdString();
            EXPECT_FALSE(LLines.last().endsWith(','));
        }
        LRig->ClearLog();
        ::kill(static_cast<pid_t>(LRun.processId()), LSignal);
        const Result LResult = Finish(LRun, 30000);
        EXPECT_EQ(LResult.Status, 0) << LResult.Err.toStdString();
        const auto LLog = LRig->Log();
        ASSERT_GE(LLog.size(), 2u);
        const auto& LFirst = LLog[LLog.size() - 2];
        const auto& LSecond = LLog.back();
        EXPECT_TRUE(LFirst.IsWrite && LFirst.Addr == 0x00 && qFromLittleEndian<uint32_t>(LFirst.Data.constData()) == 0);
        EXPECT_TRUE(LSecond.IsWrite && LSecond.Addr == 0x18 && qFromLittleEndian<uint32_t>(LSecond.Data.constData()) == 0);
    }
}

TEST_F(QrmtoolRig, EmulationAndBadInput)
{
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

    const Result LNoRig = RunTool({"rig", "--kind", "emulation", "--emulate-no-rig", "--seconds", "2"});
    EXPECT_EQ(LNoRig.Status, 1);
    EXPECT_TRUE(LNoRig.Err.contains("Не удалось установить связь с блоком управления!"));

    struct Case {
        QStringList Args;
    };
    for (const QStringList& LArgs :
         {QStringList{"rig", "--kind", "emulation", "--mode", "fast"},
          QStringList{"rig", "--kind", "emulation", "--target", "abc"},
          QStringList{"rig", "--kind", "emulation", "--target", "nan"},
          QStringList{"rig", "--kind", "emulation", "--pressure", "5"},
          QStringList{"rig", "--kind", "com", "--port", "x", "--emulate-no-rig"},
          QStringList{"rig", "--terminal", FDir.filePath("missing.ini")}}) {
        const Result LBad = RunTool(LArgs);
        EXPECT_EQ(LBad.Status, 2) << LArgs.join(' ').toStdString() << LBad.Err.toStdString();
    }

    // A configuration whose terminal cannot run the rig link.
    QFile LIni(FDir.filePath("configuration.ini"));
    ASSERT_TRUE(LIni.open(QIODevice::WriteOnly));
    LIni.write("[CommunicationTerminal]\nTerminal=TCommunicationTerminalModbusTCP\nHost=plc\n");
    LIni.close();
    const Result LModbus = RunTool({"rig", "--terminal", LIni.fileName(), "--seconds", "1"});
    EXPECT_EQ(LModbus.Status, 1);
    EXPECT_TRUE(LModbus.Err.contains("[Ethernet (Modbus TCP)] cannot run the rig link"));
}
