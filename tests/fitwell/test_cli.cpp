// The fitwell executable, headless: switches, exit codes, terminate modes, stand-alone copies.

#include "attacheddata.h"
#include "qrmversion.h"
#include "fitwelltestutil.h"
#include "plainmeminifile.h"
#include "schemecodec.h"
#include "simfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

namespace {

const QString kFitwell = QStringLiteral(QRM_BINARY_DIR "/fitwell/fitwell");

struct RunResult {
    int code = -1;
    QString err;
};

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(kFitwell).isExecutable()) << "build the fitwell target";
        ASSERT_TRUE(FSim.FStarted);
        FWork = FSim.FDir.path();
        FCalibs = FWork + "/calibs";
        FScheme = FWork + "/thermo.ini";
        QByteArray scheme = ReadBytes(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"));
        scheme.replace("DecryptedUseHomeDirectory=1", "Calibs=" + FCalibs.toUtf8() + "\nReports=" + FCalibs.toUtf8());
        WriteText(FScheme, scheme);
        FExchange = FWork + "/exchange.ini";
        WriteText(FExchange, FSim.ExchangeIni());
        FCalib = QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/demo.dpcalib");
        FSim.FDevice->SetIdentification("QRM-DEMO 12345678 r1.05");
        FSim.FDevice->Poke('I', 0x10, "24681357");
    }

    RunResult Run(const QStringList& aArgs, const QString& aProgram = kFitwell, const QString& aLocale = "C")
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("AppData", FWork + "/appdata");
        env.insert("LC_ALL", aLocale);
        p.setProcessEnvironment(env);
        p.start(aProgram, aArgs);
        EXPECT_TRUE(p.waitForFinished(120000)) << aArgs.join(' ').toStdString();
        RunResult r;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    SimInstrumentOnPty FSim;
    QString FWork, FCalibs, FScheme, FExchange, FCalib;
};

float SingleAt(const QByteArray& aData, int aOffset)
{
    return qFromLittleEndian<float>(aData.constData() + aOffset);
}

} // namespace

TEST_F(Cli, MissingFilesGiveTheirExitCodes)
{
    struct Case { QStringList args; int code; const char* text; } cases[] = {
        {{"/scheme:C:\\missing.otp", "/writeandterminate"}, 128, "Не найден указанный файл схемы \"C:\\missing.otp\"!"},
        {{"-SCHEME", FWork + "/none.ini", "/saveandterminate"}, 128, "Не найден указанный файл схемы"},
        {{"/scheme:" + FScheme, "/exchange:" + FWork + "/none.ini", "/saveandterminate"}, 129,
         "Не найден указанный файл настроек связи с прибором"},
        {{"/scheme:" + FScheme, "/calib", "/saveandterminate"}, 130, "Не найден указанный файл калибровки \"\"!"},
        {{"/writeandterminate"}, 131, "Не найден файл схемы!"}, // no scheme attached to the program itself
    };
    for (const auto& c : cases) {
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.text))) << r.err.toStdString();
    }
}

TEST_F(Cli, SaveAndTerminate)
{
    RunResult r = Run({"/scheme:" + FScheme, "/calib:" + FCalib, "-tn", "12345678", "/SaveAndTerminate"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    TPlainMemIniFile saved(FCalibs + "/12345678.dpcalib");
    EXPECT_EQ(saved.ReadString("Points", "X3", ""), "138.505996704102");
    EXPECT_EQ(saved.ReadString("Parameters", "Filter", ""), "8");

    // A number that cannot be a file name: the save fails, 65535 arrives as 255.
    r = Run({"/scheme:" + FScheme, "/tn:../evil", "/saveandterminate"});
    EXPECT_EQ(r.code, 255);
    EXPECT_TRUE(r.err.contains("не может быть именем файла")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(FWork + "/evil.dpcalib"));
    // "-tn" as the last parameter leaves the number empty.
    EXPECT_EQ(Run({"/scheme:" + FScheme, "/saveandterminate", "-tn"}).code, 255);
}

// A file manager passes the file alone: a calibration opens as with /calib, a scrambled scheme as
// with /scheme; the value of a switch written apart is no file.
TEST_F(Cli, FileArgumentOpensCalibrationOrScheme)
{
    RunResult r = Run({"/scheme:" + FScheme, "-tn", "12345678", FCalib, "/saveandterminate"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(TPlainMemIniFile(FCalibs + "/12345678.dpcalib").ReadString("Points", "X3", ""), "138.505996704102");

    // The demo scheme keeps a scrambled scheme's calibrations in the per-user folder.
    WriteText(FWork + "/thermo.otp",
              EncodeSchemeText(TPlainMemIniFile(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"))));
    r = Run({FWork + "/thermo.otp", FCalib, "/tn:87654321", "/saveandterminate"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(TPlainMemIniFile(FWork + "/appdata/fitwell/87654321.dpcalib").ReadString("Points", "X3", ""),
              "138.505996704102")
        << r.err.toStdString();

    const struct {
        QStringList args;
        int code;
    } missing[] = {
        {{"/scheme:" + FScheme, FWork + "/gone.dpcalib", "/saveandterminate"}, 130},
        {{FWork + "/gone.otp", "/saveandterminate"}, 128},
    };
    for (const auto& c : missing)
        EXPECT_EQ(Run(c.args).code, c.code) << c.args.join(' ').toStdString();
}

TEST_F(Cli, HelpAndVersionAnswerAtOnce)
{
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"/?"}, QStringList{"/scheme:" + FScheme, "/HELP"}}) {
        QProcess p;
        p.start(kFitwell, args);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        for (const char* text : {"/writeandterminate", "/createportableversion", "131", "65535", "ФАЙЛ"})
            EXPECT_TRUE(out.contains(QString::fromUtf8(text))) << args.join(' ').toStdString() << ": " << text;
    }
    QProcess p;
    p.start(kFitwell, {"--version"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), QStringLiteral("fitwell ") + QrmVersionText() + QStringLiteral("\n"));
}

TEST_F(Cli, WriteAndTerminateHeadless)
{
    const RunResult r = Run({"/scheme:" + FScheme, "/exchange:" + FExchange, "/calib:" + FCalib, "/writeandterminate"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Запись: OK")) << r.err.toStdString();
    const QByteArray table = FSim.FDevice->Peek('I', 0x100, 32);
    EXPECT_FLOAT_EQ(SingleAt(table, 0), 80.306f);
    EXPECT_FLOAT_EQ(SingleAt(table, 28), 100.0f);
    EXPECT_EQ(FSim.FDevice->Peek('I', 0xF0, 2), QByteArray("\x04\x00", 2));
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x20A, 2), QByteArray("\xFD\xFF", 2)); // -30 / 10, plain scheme
    EXPECT_TRUE(QFile::exists(FCalibs + "/10000000.fitwell.log"));

    // Unattended writes skip the product id and firmware checks: a "refused" firmware is written.
    FSim.FDevice->SetIdentification("QRM-DEMO 12345678 r2.00");
    FSim.FRecorder->Clear();
    const RunResult unchecked =
        Run({"/scheme:" + FScheme, "/exchange:" + FExchange, "/calib:" + FCalib, "/writeandterminate"});
    EXPECT_EQ(unchecked.code, 0) << unchecked.err.toStdString();
    bool wrote = false;
    for (const auto& req : FSim.FRecorder->Requests())
        wrote = wrote || req.Kind == 'W';
    EXPECT_TRUE(wrote);

    // A silent instrument: 131.
    FSim.FDevice->SetFaults(TSimFaults{.Silent = true});
    EXPECT_EQ(Run({"/scheme:" + FScheme, "/exchange:" + FExchange, "/calib:" + FCalib, "/writeandterminate",
                   "/ignorerequirements"}).code, 131);
}

TEST_F(Cli, ReadAndTerminate)
{
    ASSERT_EQ(Run({"/scheme:" + FScheme, "/exchange:" + FExchange, "/calib:" + FCalib, "/writeandterminate"}).code, 0);
    const RunResult r = Run({"/scheme:" + FScheme, "/exchange:" + FExchange, "/readandterminate"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    TPlainMemIniFile saved(FCalibs + "/24681357.dpcalib"); // the number read from the instrument
    EXPECT_EQ(saved.ReadString("Points", "Active3", ""), "1");
    EXPECT_EQ(saved.ReadString("Points", "Active4", "none"), "none");
    EXPECT_EQ(saved.ReadString("Parameters", "Trim", ""), "-30");

    FSim.FDevice->SetFaults(TSimFaults{.Silent = true});
    EXPECT_EQ(Run({"/scheme:" + FScheme, "/exchange:" + FExchange, "/readandterminate"}).code, 132);
}

TEST_F(Cli, UsageWithoutTerminateSwitch)
{
    const RunResult r = Run({"/scheme:" + FScheme});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.contains("/writeandterminate"));
    EXPECT_TRUE(r.err.contains("Демо: канал температуры"));
}

TEST_F(Cli, StandaloneCopyFindsItsScheme)
{
    const QString copy = FWork + "/bin/fitwell-thermo";
    QDir().mkpath(FWork + "/bin");
    RunResult r = Run({"/scheme:" + FScheme, "/createportableversion:" + copy});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_TRUE(QFileInfo(copy).isExecutable());

    // Without a scheme switch the copy takes its attached scheme; scrambled: the copy's folder.
    r = Run({"/exchange:" + FExchange, "/calib:" + FCalib, "/tn:11112222", "/saveandterminate"}, copy);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(FWork + "/bin/11112222.dpcalib"));
    // Scrambled: the factory-only parameter is not written.
    r = Run({"/exchange:" + FExchange, "/calib:" + FCalib, "/writeandterminate"}, copy);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x20A, 2), QByteArray(2, '\0'));

    // A copy made by the copy carries one scheme, not two.
    const QString second = FWork + "/bin/second";
    ASSERT_EQ(Run({"/createportableversion:" + second}, copy).code, 0);
    EXPECT_EQ(ReadAttachedDataFromFile(second).size(), 1u);

    // Two schemes: "guid" picks; without it a terminate mode fails.
    TPlainMemIniFile other = TPlainMemIniFile::FromBytes("[Captions]\nTitle=Другая\n[SchemeFile]\nGUID={00000000-0000-0000-0000-00000000000A}\n");
    AppendAttachedData(second, TAttachedData(EncodeSchemeText(other), kSchemeSignature));
    r = Run({"/saveandterminate"}, second);
    EXPECT_EQ(r.code, 255);
    EXPECT_TRUE(r.err.contains("Не найден файл схемы!"));
    r = Run({"/guid:{5B0C7E1A-3D2F-4A8B-9C61-0E4D2F7A1B93}", "/tn:33334444", "/saveandterminate"}, second);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(FWork + "/bin/33334444.dpcalib"));
    // The flag form refuses to choose among several.
    r = Run({"/createportableversion", FWork + "/third"}, second);
    EXPECT_EQ(r.code, 133);
    EXPECT_FALSE(QFile::exists(FWork + "/third"));
    // An empty value: a new temporary file, named on stderr.
    r = Run({"/scheme:" + FScheme, "/createportableversion"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QString temp = r.err.section("успешно создана: ", 1).trimmed();
    EXPECT_TRUE(QFileInfo(temp).isExecutable()) << r.err.toStdString();
    EXPECT_EQ(ReadAttachedDataFromFile(temp).size(), 1u);
    QFile::remove(temp);
    // Usage lists them.
    r = Run({}, second);
    EXPECT_TRUE(r.err.contains("{0000000A")|| r.err.contains("{00000000-0000-0000-0000-00000000000A}")) << r.err.toStdString();
}

TEST_F(Cli, DemoCalibrationOnCommaLocales)
{
    // The demo calibration is written with "."; a comma locale writes every number of it.
    for (const QString locale : {"ru_RU.UTF-8", "de_DE.UTF-8"}) {
        FSim.FDevice->Poke('I', 0, QByteArray(0x300, '\0'));
        FSim.FDevice->Poke('I', 0x10, "24681357");
        RunResult r = Run({"/scheme:" + FScheme, "/exchange:" + FExchange, "/calib:" + FCalib, "/writeandterminate"},
                          kFitwell, locale);
        EXPECT_EQ(r.code, 0) << locale.toStdString() << r.err.toStdString();
        const QByteArray table = FSim.FDevice->Peek('I', 0x100, 40);
        const float expected[] = {80.306f, -50, 100, 0, 119.397f, 50, 138.506f, 100, 0, 0};
        for (int i = 0; i < 10; ++i)
            EXPECT_FLOAT_EQ(SingleAt(table, 4 * i), expected[i]) << locale.toStdString() << " single " << i;
        EXPECT_EQ(FSim.FDevice->Peek('I', 0xF0, 2), QByteArray("\x04\x00", 2)) << locale.toStdString();
        EXPECT_FLOAT_EQ(SingleAt(FSim.FDevice->Peek('I', 0x200, 8), 0), 0.25f) << locale.toStdString();
        EXPECT_FLOAT_EQ(SingleAt(FSim.FDevice->Peek('I', 0x200, 8), 4), 1.0025f) << locale.toStdString();

        // Saved again in the locale's own form.
        r = Run({"/scheme:" + FScheme, "/calib:" + FCalib, "/tn:12345678", "/saveandterminate"}, kFitwell, locale);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        TPlainMemIniFile saved(FCalibs + "/12345678.dpcalib");
        EXPECT_EQ(saved.ReadString("Points", "X3", ""), "138,505996704102") << locale.toStdString();
        EXPECT_EQ(saved.ReadString("Parameters", "Gain", ""), "1,00250005722046") << locale.toStdString();
    }
}

TEST_F(Cli, NonFiniteValuesAreNotWritten)
{
    const QString bad = FWork + "/bad.dpcalib";
    struct Case { QByteArray text; const char* message; } cases[] = {
        {"[Points]\nX0=1\nY0=2\nActive0=1\nX1=NAN\nY1=3\nActive1=1\n[Signature]\nQuadratic=1\n", "Точка 2"},
        {"[Points]\nX0=1\nY0=INF\nActive0=1\n[Signature]\nQuadratic=1\n", "Точка 1"},
        {"[Points]\nX0=1\nY0=2\nActive0=1\n[Parameters]\nOffset=1e39\n[Signature]\nQuadratic=1\n", "Смещение"},
    };
    for (const auto& c : cases) {
        WriteText(bad, c.text);
        FSim.FRecorder->Clear();
        const RunResult r = Run({"/scheme:" + FScheme, "/exchange:" + FExchange, "/calib:" + bad, "/writeandterminate"});
        EXPECT_EQ(r.code, 131) << c.text.constData();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Запись: OK")) << r.err.toStdString();
        EXPECT_TRUE(FSim.FRecorder->Requests().empty()) << c.text.constData();
    }
}

TEST_F(Cli, SaveThatLosesPointsKeepsABackup)
{
    const QString file = FCalibs + "/12345678.dpcalib";
    const QString backup = file + ".bak";
    // A first save has nothing to keep.
    RunResult r = Run({"/scheme:" + FScheme, "/calib:" + FCalib, "/tn:12345678", "/saveandterminate"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(backup));
    const QByteArray full = ReadBytes(file);

    // Without "calib" the empty calibration replaces the file, and the old one stays beside it.
    r = Run({"/scheme:" + FScheme, "/tn:12345678", "/saveandterminate"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(ReadBytes(backup), full);
    EXPECT_TRUE(r.err.contains(backup)) << r.err.toStdString();
    TPlainMemIniFile empty(file);
    EXPECT_EQ(empty.ReadString("Points", "Active0", "none"), "none");

    // Saving the empty one again keeps the backup of the full one (one generation, not clobbered).
    r = Run({"/scheme:" + FScheme, "/tn:12345678", "/saveandterminate"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(ReadBytes(backup), full);
    EXPECT_FALSE(r.err.contains(".bak")) << r.err.toStdString();

    // A backup that cannot be written refuses the save: the file stays as it was.
    ASSERT_EQ(Run({"/scheme:" + FScheme, "/calib:" + FCalib, "/tn:12345678", "/saveandterminate"}).code, 0);
    const QByteArray refilled = ReadBytes(file);
    QFile::remove(backup);
    ASSERT_TRUE(QDir().mkpath(backup + "/blocker"));
    r = Run({"/scheme:" + FScheme, "/tn:12345678", "/saveandterminate"});
    EXPECT_EQ(r.code, 255) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("резервную копию")) << r.err.toStdString();
    EXPECT_EQ(ReadBytes(file), refilled);
}
