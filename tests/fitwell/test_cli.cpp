// The fitwell executable, headless: switches, exit codes, terminate modes, stand-alone copies.

#include "attacheddata.h"
#include "calib.h"
#include "checkpoints.h"
#include "qrmversion.h"
#include "fitwelltestutil.h"
#include "plainmeminifile.h"
#include "schemecodec.h"
#include "simfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

#include <csignal>
#include <cmath>
#include <functional>
#include <cstring>
#include <sys/stat.h>

namespace {

const QString kFitwell = QStringLiteral(QRM_BINARY_DIR "/fitwell/fitwell");

struct RunResult {
    int code = -1;
    QString err;
    QString out;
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

    QProcessEnvironment Environment(const QString& aLocale = "C") const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("AppData", FWork + "/appdata");
        env.insert("LC_ALL", aLocale);
        for (const auto& [name, value] : FExtraEnv)
            env.insert(name, value);
        return env;
    }

    RunResult Run(const QStringList& aArgs, const QString& aProgram = kFitwell, const QString& aLocale = "C")
    {
        QProcess p;
        p.setProcessEnvironment(Environment(aLocale));
        p.start(aProgram, aArgs);
        EXPECT_TRUE(p.waitForFinished(120000)) << aArgs.join(' ').toStdString();
        RunResult r;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.err = QString::fromUtf8(p.readAllStandardError());
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        return r;
    }

    SimInstrumentOnPty FSim;
    QString FWork, FCalibs, FScheme, FExchange, FCalib;
    std::vector<std::pair<QString, QString>> FExtraEnv; // added to every run's environment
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
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"/?"}, QStringList{"/scheme:" + FScheme, "/HELP"}}) {
        QProcess p;
        p.start(kFitwell, args);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        for (const char* text : {"/writeandterminate", "/createportableversion", "131", "65535", "ФАЙЛ"})
            EXPECT_TRUE(out.contains(QString::fromUtf8(text))) << args.join(' ').toStdString() << ": " << text;
    }
    // -v is the short form, and like --version it prints and starts no window.
    for (const char* request : {"--version", "-v"}) {
        QProcess p;
        p.start(kFitwell, {request});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << request;
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), QStringLiteral("fitwell ") + QrmVersionText() + QStringLiteral("\n"))
            << request;
    }

    // The command answers them without loading the window's libraries; the program proper it
    // hands everything else to says the same.
    QProcess elf;
    elf.start(QStringLiteral("readelf"), {"-d", kFitwell});
    if (elf.waitForFinished(30000) && elf.exitCode() == 0) {
        const QByteArray needed = elf.readAllStandardOutput();
        EXPECT_TRUE(needed.contains("libQt6Core")) << needed.toStdString();
        for (const char* heavy : {"libQt6Widgets", "libQt6Gui", "libQt6Network", "libQt6SerialPort", "libQCustomPlot"})
            EXPECT_FALSE(needed.contains(heavy)) << heavy;
    }
    const QString program = QStringLiteral(QRM_BINARY_DIR "/libexec/qrm/fitwell");
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    for (const char* request : {"--help", "--version", "-v"}) {
        QProcess viaCommand, direct;
        viaCommand.start(kFitwell, {request});
        direct.start(program, {request});
        ASSERT_TRUE(viaCommand.waitForFinished(60000) && direct.waitForFinished(60000));
        EXPECT_EQ(viaCommand.readAllStandardOutput(), direct.readAllStandardOutput()) << request;
    }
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

// Without a terminate switch the window is wanted; without a display one line says why.
TEST_F(Cli, NoDisplayWithoutTerminateSwitch)
{
    const RunResult r = Run({"/scheme:" + FScheme});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.startsWith("Нет дисплея: ")) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("fitwell --help")) << r.err.toStdString();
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
    // The help lists them.
    r = Run({"--help"}, second);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains("{00000000-0000-0000-0000-00000000000A} Другая")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("{5B0C7E1A-3D2F-4A8B-9C61-0E4D2F7A1B93}")) << r.out.toStdString();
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

namespace {
// Runs fitwell with aFolder on a private, full tmpfs: the folder starts with aStage's files, and
// what it holds afterwards is copied to aAfter. Code 90: this machine cannot mount one.
const char kFullDiskScript[] = R"(d=$1; stage=$2; after=$3; shift 3
mount -t tmpfs -o size=256k tmpfs "$d" 2>/dev/null || exit 90
cp -a "$stage"/. "$d"/ || exit 91
dd if=/dev/zero of="$d/.fill" bs=4k 2>/dev/null
"$@"; rc=$?
rm -f "$d/.fill"
cp -a "$d"/. "$after"/
exit $rc)";
} // namespace

// A file that could not be written whole keeps the old one and fails the run; a path that is no
// regular file (a FIFO, a device) is refused at once instead of hanging the program.
TEST_F(Cli, FileFaultsKeepTheOldFileAndFail)
{
    const QString stage = FWork + "/stage", after = FWork + "/after";
    const QByteArray oldCalib = ReadBytes(FCalib).replace("[Points]", "; old file\r\n[Points]");
    const QByteArray oldLog = "[01.01.2020 10:00:00]\r\nearlier entry\r\n---\r\nOverall: OK\r\n";
    const QString save = "/saveandterminate", write = "/writeandterminate";
    struct Case {
        const char* name;
        QString fileName; // in the calibration folder
        QString mode;
        int code;
        const char* text;
    } cases[] = {
        {"calibration on a full disk", "12345678.dpcalib", save, 255, "на диске нет места"},
        {"write log on a full disk", "12345678.fitwell.log", write, 131, "Не удалось сохранить журнал записи"},
    };
    QDir().mkpath(FCalibs); // the mount point
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(stage).removeRecursively();
        QDir(after).removeRecursively();
        QDir().mkpath(stage);
        QDir().mkpath(after);
        const QByteArray old = c.mode == save ? oldCalib : oldLog;
        WriteText(stage + "/" + c.fileName, old);
        const RunResult r = Run({"--mount", "--propagation", "private", "sh", "-c", kFullDiskScript, "sh", FCalibs,
                                 stage, after, kFitwell, "/scheme:" + FScheme, "/exchange:" + FExchange,
                                 "/calib:" + FCalib, "/tn:12345678", c.mode},
                                "unshare");
        // 90: no tmpfs here; unshare itself fails in a chroot whose root is no mount point.
        if (r.code == 90 || (r.code == 1 && r.err.startsWith("unshare:")))
            GTEST_SKIP() << "no private tmpfs mount here: " << r.err.toStdString();
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.text))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Калибровка сохранена")) << r.err.toStdString();
        EXPECT_EQ(ReadBytes(after + "/" + c.fileName), old);
        QStringList left = QDir(after).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(c.fileName);
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString(); // no temporary file stays behind
    }

    // Not a regular file at the calibration's path: refused, nothing hangs.
    QDir().mkpath(FCalibs);
    const QString path = FCalibs + "/D.dpcalib";
    for (const char* kind : {"fifo", "/dev/zero"}) {
        SCOPED_TRACE(kind);
        QFile::remove(path);
        if (QByteArray(kind) == "fifo")
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link("/dev/zero", path));
        const RunResult r = Run({"/scheme:" + FScheme, "/calib:" + FCalib, "/tn:D", save});
        EXPECT_EQ(r.code, 255) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("это не обычный файл")) << r.err.toStdString();
    }
    QFile::remove(path);

    // A file that does not read as a calibration is kept as the backup and replaced whole.
    QByteArray junk(3000, '\0');
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 7919 + 13) % 251);
    const QByteArray demo = ReadBytes(FCalib);
    QByteArray utf16("\xFF\xFE", 2);
    for (char c : demo)
        utf16 += QByteArray(1, c) + QByteArray(1, '\0');
    for (const QByteArray& old : {junk, utf16}) {
        WriteText(path, old);
        const RunResult r = Run({"/scheme:" + FScheme, "/calib:" + FCalib, "/tn:D", save});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("не читался как калибровка")) << r.err.toStdString();
        EXPECT_EQ(ReadBytes(path + ".bak"), old);
        TPlainMemIniFile saved(path);
        EXPECT_EQ(saved.StringList().first(), "[Points]");
        EXPECT_EQ(saved.ReadString("Parameters", "Filter", ""), "8");
        EXPECT_LT(saved.StringList().size(), 40); // nothing of the old bytes merged in
        QFile::remove(path + ".bak");
    }

    // Larger than any calibration: refused with the file's name, nothing hangs or grows.
    WriteText(path, QByteArray(17 * 1024 * 1024, ';'));
    const RunResult big = Run({"/scheme:" + FScheme, "/calib:" + path, "/tn:D", save});
    EXPECT_EQ(big.code, 255) << big.err.toStdString();
    EXPECT_TRUE(big.err.contains("файл больше 16 МБ")) << big.err.toStdString();
    QFile::remove(path);
}

// A terminating signal during a write stops it between frames: the log records the items written and
// "Overall: ошибка!", the run says what the instrument now holds, and the exit code is 131.
TEST_F(Cli, SignalDuringWriteIsRecorded)
{
    const QString logFile = FCalibs + "/10000000.fitwell.log";
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        QFile::remove(logFile);
        FSim.FDevice->Poke('I', 0xF0, QByteArray(2, '\0'));
        FSim.FDevice->SetFaults(TSimFaults{.DelayMs = 400});
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(kFitwell, {"/scheme:" + FScheme, "/exchange:" + FExchange, "/calib:" + FCalib, "/writeandterminate"});
        ASSERT_TRUE(p.waitForStarted());
        QByteArray err;
        while (!err.contains("Точки калибровки: 2/") && p.state() == QProcess::Running) {
            p.waitForReadyRead(1000);
            err += p.readAllStandardError();
        }
        // A process that has ended has no id: kill(0, ...) would hit this test's own process group.
        ASSERT_EQ(p.state(), QProcess::Running) << QString::fromUtf8(err).toStdString();
        ASSERT_GT(p.processId(), 0);
        ::kill(pid_t(p.processId()), signalNumber);
        ASSERT_TRUE(p.waitForFinished(60000));
        err += p.readAllStandardError();
        FSim.FDevice->SetFaults(TSimFaults{});
        const QString text = QString::fromUtf8(err);
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << text.toStdString();
        EXPECT_EQ(p.exitCode(), 131) << text.toStdString();
        EXPECT_TRUE(text.contains("В приборе теперь записано")) << text.toStdString();
        EXPECT_TRUE(text.contains("Точка 1 @ I:0x100")) << text.toStdString();
        const QString log = QString::fromUtf8(ReadBytes(logFile));
        EXPECT_TRUE(log.contains("Запись прервана")) << log.toStdString();
        EXPECT_TRUE(log.trimmed().endsWith("Overall: ошибка!")) << log.toStdString();
        EXPECT_FALSE(log.contains("Метка времени @")) << log.toStdString();
    }
}

namespace {
QString PdfText(const QString& aPdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {"-layout", aPdf, "-"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("pdftotext failed (poppler-utils, installed by scripts/setup.sh): ")
               + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}
} // namespace

// Without the new switches a scripted write sends exactly the frames it always sent: the writes,
// nothing read. With them: the as-found read, the writes, the read-back, the report.
TEST_F(Cli, WriteWithAsFoundVerifyAndReport)
{
    const QStringList base{"/scheme:" + FScheme, "/exchange:" + FExchange, "/calib:" + FCalib, "/writeandterminate"};
    FSim.FRecorder->Clear();
    ASSERT_EQ(Run(base).code, 0);
    std::vector<uint32_t> plain;
    for (const auto& req : FSim.FRecorder->Requests()) {
        EXPECT_EQ(req.Kind, 'W') << req.Raw.toStdString();
        plain.push_back(req.Addr);
    }
    EXPECT_EQ(plain, (std::vector<uint32_t>{0x100, 0x108, 0x110, 0x118, 0xF0, 0x200, 0x204, 0x208, 0x20A, 0x210}));
    EXPECT_TRUE(QDir(FCalibs).entryList({"*_as*"}).isEmpty());

    // The demo calibration with a check point inside the curve's range.
    const QString withCheck = FWork + "/check.dpcalib";
    QByteArray calib = ReadBytes(FCalib);
    calib.replace("[Parameters]", "X5=110\nY5=25\nActive5=0\n[Parameters]");
    WriteText(withCheck, calib);
    const QString pdf = FWork + "/out.pdf";
    const RunResult r = Run({"/scheme:" + FScheme, "/exchange:" + FExchange, "/calib:" + withCheck, "/writeandterminate",
                             "/asfound", "/verify", "/report:" + pdf});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Проверка записи: OK")) << r.err.toStdString();
    // Without "tn" the records go under the number the instrument holds.
    EXPECT_EQ(QDir(FCalibs).entryList({"24681357_asfound_*.dpcalib"}).size(), 1);
    EXPECT_EQ(QDir(FCalibs).entryList({"24681357_asleft_*.dpcalib"}).size(), 1);
    const QString text = PdfText(pdf);
    for (const char* expected : {"Отчёт о калибровке", "QRM-DEMO", "12345678", "r1.05", "24681357", "Демо: канал температуры",
                                 "80.306", "100.000", "119.397", "138.506", "157.325", "Смещение", "0.250", "Было / Стало",
                                 "Проверка записи: OK", "Overall: OK", "SHA-256"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    // The check point's deviation from the curve, as the core computes it (the table is sorted by X);
    // the one beyond the curve.
    TCalib demo;
    TQScheme scheme;
    scheme.LoadScheme(FScheme);
    demo.Load(withCheck, &scheme);
    const QString deviation = DeviationText(25.0 - demo.CCalc(110.0f), 2);
    EXPECT_TRUE(text.contains(QRegularExpression("3 +110\\.000 +25\\.00 +[-0-9.]+ +" + QRegularExpression::escape(deviation)
                                                 + " +[0-9.—]+ +контрольная"))) // then the point's U (k = 2)
        << deviation.toStdString() << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("6 +157\\.325 +150\\.00 .*вне кривой"))) << text.toStdString();
}

TEST_F(Cli, VerifyNamesTheItemTheInstrumentHoldsWrong)
{
    FSim.FDevice->SetFaults(TSimFaults{.WrongByteAt = 0x100 + 8 + 1});
    const RunResult r = Run({"/scheme:" + FScheme, "/exchange:" + FExchange, "/calib:" + FCalib, "/writeandterminate",
                             "/verify", "/report:" + FWork + "/bad.pdf"});
    EXPECT_EQ(r.code, 131) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Точка 2 (I:0x108): записано")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(FWork + "/bad.pdf"));
    EXPECT_TRUE(QDir(FCalibs).entryList({"*_asleft_*"}).isEmpty());
    const QString log = QString::fromUtf8(ReadBytes(FCalibs + "/24681357.fitwell.log")); // the instrument's number
    EXPECT_TRUE(log.contains("Точка 2 (I:0x108)")) << log.toStdString();
}

// Faults refuse the write before any frame; warnings are printed and the write goes on; a report
// that cannot be written is known before anything is sent; a calibration without active points
// gives no report.
TEST_F(Cli, ChecksBeforeTheWriteAndReportRefusals)
{
    auto calibWith = [this](const QByteArray& aPoints) {
        const QString file = FWork + "/case.dpcalib";
        WriteText(file, "[Points]\n" + aPoints + "[Signature]\nQuadratic=1\n");
        return file;
    };
    struct Case {
        const char* name;
        QByteArray points;
        QStringList extra;
        int code;
        const char* text;
        bool sends;
    } cases[] = {
        {"duplicate X", "X0=100\nY0=0\nActive0=1\nX1=100\nY1=5\nActive1=1\n", {}, 131, "Точки 1, 2 имеют одинаковый X", false},
        {"outside the limits", "X0=100\nY0=0\nActive0=1\nX1=300\nY1=5\nActive1=1\n", {}, 131, "Точка 2: X = 300", false},
        {"one point", "X0=100\nY0=0\nActive0=1\n", {}, 0, "Предупреждение: Активна только одна точка", true},
        {"no active point, a report asked", "X0=100\nY0=0\nActive0=0\n", {"/report:" + FWork + "/none.pdf"}, 131,
         "В калибровке нет активных точек", false},
        {"report into a missing folder", "X0=100\nY0=0\nActive0=1\nX1=110\nY1=5\nActive1=1\n",
         {"/report:" + FWork + "/missing/out.pdf"}, 131, "нет папки", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FSim.FRecorder->Clear();
        const RunResult r = Run(QStringList{"/scheme:" + FScheme, "/exchange:" + FExchange, "/calib:" + calibWith(c.points),
                                            "/writeandterminate"} + c.extra);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.text))) << r.err.toStdString();
        EXPECT_EQ(!FSim.FRecorder->Requests().empty(), c.sends);
    }
    EXPECT_FALSE(QFile::exists(FWork + "/none.pdf"));
}

// Without the report's font (fontconfig given a configuration of one empty folder) the run says
// which font and package are missing, fails, and writes neither the report nor, since it is known
// before anything is done, the calibration: no frame is sent and no file saved.
TEST_F(Cli, ReportWithoutItsFontRefusesBeforeAnything)
{
    FExtraEnv = NoFontsEnvironment(FWork + "/nofonts");
    const QString reports = FWork + "/reports";
    ASSERT_TRUE(QDir().mkpath(reports));
    const QString pdf = reports + "/out.pdf";
    struct Case {
        const char* name;
        QStringList args;
        int code;
    } cases[] = {
        {"write",
         {"/scheme:" + FScheme, "/exchange:" + FExchange, "/calib:" + FCalib, "/writeandterminate", "/verify"},
         131},
        {"save", {"/scheme:" + FScheme, "/calib:" + FCalib, "/tn:12345678", "/saveandterminate"}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FSim.FRecorder->Clear();
        const RunResult r = Run(c.args + QStringList{"/report:" + pdf});
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Не найден шрифт \"DejaVu Sans\" с кириллицей (пакет fonts-dejavu-core)"))
            << r.err.toStdString();
        // Neither the report nor a temporary file beside it (hidden ones counted).
        const QStringList left =
            QDir(reports).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
        EXPECT_TRUE(FSim.FRecorder->Requests().empty());
        EXPECT_FALSE(QFile::exists(FCalibs + "/12345678.dpcalib"));
    }
}

namespace {
QByteArray SingleBytes(float aValue)
{
    QByteArray bytes(4, '\0');
    std::memcpy(bytes.data(), &aValue, 4); // the simulator and this machine are little endian
    return bytes;
}
} // namespace

// Every record of a write states what the instrument holds: a value it cannot hold as the one it
// stores, an entry cut half way as damaged, a read-back mismatch as values, a value that is no
// number as its bytes; the write log is a name the program makes and never follows a link.
TEST_F(Cli, RecordsStateWhatTheInstrumentHolds)
{
    // Filter stores (value - 5) / 10 rounded to even; the link carries 6 bytes a frame.
    QByteArray scheme = ReadBytes(FScheme);
    scheme.replace("Addr=0x0208\nSize=2\n", "Addr=0x0208\nSize=2\nKCoefficient=10\nBCoefficient=5\n");
    scheme.replace("COMChunk=64", "COMChunk=6");
    const QString schemeFile = FWork + "/thermo6.ini";
    WriteText(schemeFile, scheme);
    QByteArray calib = ReadBytes(FCalib);
    calib.replace("Filter=8", "Filter=30");
    const QString calibFile = FWork + "/filter30.dpcalib";
    WriteText(calibFile, calib);
    const QString pdf = FWork + "/records.pdf";
    const QString logFile = FCalibs + "/10000000.fitwell.log";
    const QStringList write{"/scheme:" + schemeFile, "/exchange:" + FExchange, "/calib:" + calibFile, "/writeandterminate"};
    const QByteArray oldStamp("\x09\x05\x0E\x0F\x03\x18", 6);
    const QByteArray inf = SingleBytes(INFINITY);
    auto record = [this](const char* aKind) {
        const QStringList files = QDir(FCalibs).entryList({QStringLiteral("*_%1_*").arg(aKind)}, QDir::Files);
        return files.size() == 1 ? FCalibs + "/" + files[0] : QString();
    };

    struct Case {
        const char* name;
        std::function<void()> before;
        QStringList args;
        int code;
        QStringList err, log;
        std::function<void()> after;
    } cases[] = {
        {"a value stored as another",
         [&] { FSim.FDevice->Poke('I', 0x210, oldStamp); },
         write + QStringList{"/asfound", "/verify", "/report:" + pdf},
         0,
         {"Предупреждение: Постоянная фильтра, с: 30 будет записано как 25.",
          "Постоянная фильтра, с: прибор хранит 25 (задано 30)"},
         {"Постоянная фильтра, с @ I:0x208 = 25 (K = 10, B = 5; задано 30) -> OK",
          "Постоянная фильтра, с: прибор хранит 25 (задано 30)", "Overall (проверка): OK"},
         [&] {
             EXPECT_EQ(FSim.FDevice->Peek('I', 0x208, 2), QByteArray("\x02\x00", 2));
             EXPECT_EQ(TPlainMemIniFile(record("asleft")).ReadString("Parameters", "Filter", ""), "25");
             // The as-found file keeps the date of the instrument's last write.
             EXPECT_EQ(TPlainMemIniFile(record("asfound")).ReadString("Raw", "WriteDateTime", ""), "09 05 0E 0F 03 18");
             const QString text = PdfText(pdf);
             EXPECT_TRUE(text.contains(QRegularExpression("Постоянная фильтра, с +25 *\\n"))) << text.toStdString();
             EXPECT_TRUE(text.contains(QRegularExpression("Постоянная фильтра, с +5 +25"))) << text.toStdString();
             EXPECT_FALSE(text.contains(QRegularExpression("Постоянная фильтра, с +30"))) << text.toStdString();
         }},
        {"a point cut half way",
         // Point 1 goes in two frames (6 + 2 bytes), point 2's first frame is the last one taken.
         [&] { FSim.FDevice->SetFaults(TSimFaults{.SilentAfterWrites = 3}); },
         write,
         131,
         {"В приборе теперь новые: точка 1; повреждена (записана частично): точка 2; прежние: точки 3–4, "
          "Количество точек"},
         {"Точка 2 @ I:0x108 = 100.000 -> OK", "Точка 2 @ I:0x10C = 0.00 -> ошибка!",
          "Точка 2: повреждена (записана частично: 6 из 8 байт)",
          "В приборе теперь новые: точка 1; повреждена (записана частично): точка 2; прежние: точки 3–4, ",
          "Overall: ошибка!"},
         [&] { EXPECT_EQ(FSim.FDevice->Peek('I', 0x108, 4), SingleBytes(100)); }},
        {"a mismatch as values",
         [&] { FSim.FDevice->SetFaults(TSimFaults{.WrongByteAt = 0x108 + 1}); },
         write + QStringList{"/verify"},
         131,
         {"Точка 2 (I:0x108): записано / прочитано X = 100.000 / 100.498; "
          "байты {00 00 C8 42 00 00 00 00} / {00 FF C8 42 00 00 00 00}"},
         {"Точка 1 @ I:0x100 = 80.306 -> OK", "Точка 2 @ I:0x108 = 100.000 -> OK",
          "Точка 2 (I:0x108): записано / прочитано X = 100.000 / 100.498", "Overall (проверка): ошибка!"},
         [] {}},
        {"values that are no number",
         [&] {
             FSim.FDevice->Poke('I', 0xF0, QByteArray("\x02\x00", 2));
             FSim.FDevice->Poke('I', 0x100, inf + SingleBytes(1) + SingleBytes(100) + SingleBytes(2));
             FSim.FDevice->Poke('I', 0x200, inf);
         },
         write + QStringList{"/asfound", "/report:" + pdf},
         0,
         {},
         {},
         [&] {
             const TPlainMemIniFile found(record("asfound"));
             EXPECT_EQ(found.ReadString("Raw", "X0", ""), "00 00 80 7F");
             EXPECT_EQ(found.ReadString("Raw", "Offset", ""), "00 00 80 7F");
             TQScheme s;
             s.LoadScheme(schemeFile);
             TCalib back;
             back.SizeToScheme(s);
             back.Load(record("asfound"), &s);
             ASSERT_EQ(back.Points.size(), 2u);
             EXPECT_EQ(back.Points[1].X, INFINITY); // read back as the instrument held it, sorted last
             EXPECT_EQ(back.FloatParameters[0], INFINITY);
             const QString text = PdfText(pdf);
             EXPECT_TRUE(text.contains(QRegularExpression("\\d+ +не число \\(байты 00 00 80 7F\\) +1\\.00")))
                 << text.toStdString();
             EXPECT_TRUE(text.contains(QRegularExpression("Смещение +не число \\(байты 00 00 80 7F\\) +0\\.250")))
                 << text.toStdString();
             EXPECT_FALSE(text.contains(QRegularExpression("\\binf\\b", QRegularExpression::CaseInsensitiveOption))) << text.toStdString();
         }},
        {"a link planted at the write log",
         [&] {
             QDir().mkpath(FCalibs);
             WriteText(FWork + "/theirs.log", "theirs\n");
             ASSERT_TRUE(QFile::link(FWork + "/theirs.log", logFile));
         },
         write,
         131,
         {"Журнал записи \"" + logFile + "\" не может быть записан: это символическая ссылка"},
         {},
         [&] {
             EXPECT_TRUE(FSim.FRecorder->Requests().empty()) << "refused before any frame";
             EXPECT_EQ(ReadBytes(FWork + "/theirs.log"), "theirs\n");
             EXPECT_TRUE(QFileInfo(logFile).isSymLink());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(FCalibs).removeRecursively();
        QFile::remove(pdf);
        FSim.FDevice->SetFaults(TSimFaults{});
        c.before();
        FSim.FRecorder->Clear();
        const RunResult r = Run(c.args);
        FSim.FDevice->SetFaults(TSimFaults{});
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        for (const QString& part : c.err)
            EXPECT_TRUE(r.err.contains(part)) << part.toStdString() << "\n" << r.err.toStdString();
        // Runs that read the instrument first file the log under the number it holds.
        const QStringList logs = QDir(FCalibs).entryList({QStringLiteral("*.fitwell.log")}, QDir::Files | QDir::System);
        const QString log = QString::fromUtf8(ReadBytes(logs.size() == 1 ? FCalibs + "/" + logs[0] : logFile));
        for (const QString& part : c.log)
            EXPECT_TRUE(log.contains(part)) << part.toStdString() << "\n" << log.toStdString();
        c.after();
        // Kept under the build folder to be looked at.
        const QString kept = QStringLiteral(QRM_BINARY_DIR "/tests/records_%1.pdf").arg(&c - cases);
        QFile::remove(kept);
        QFile::copy(pdf, kept);
    }
}

// What each record of a write says, and under which number: the number the instrument holds (a
// different "tn" refuses before any write frame, "99999999" or no "tn" takes the instrument's),
// refusals known before the write come before its first frame, check points judged as shown with
// the file's tolerance kept in every record, two active points warned of as one is.
TEST_F(Cli, RecordsAreFiledAndRefusedAsTheInstrumentSays)
{
    const QByteArray demoPoints = "[Points]\nX0=80.306\nY0=-50\nActive0=1\nX1=100\nY1=0\nActive1=1\nX2=119.397\nY2=50\n"
                                  "Active2=1\nX3=138.506\nY3=100\nActive3=1\n";
    // A straight line through three points and two check points shown 0.05 off it (0.0502).
    const QByteArray checked = "[Points]\nX0=60\nY0=0\nActive0=1\nX1=100\nY1=40\nActive1=1\nX2=140\nY2=80\nActive2=1\n"
                               "X3=80\nY3=20.0502\nActive3=0\nX4=120\nY4=59.9498\nActive4=0\n"
                               "[CheckPoints]\nTolerance=0.05\n";
    const QString pdf = FWork + "/report.pdf";
    const QString asFoundVerify = "/asfound /verify /report:" + pdf;
    struct Case {
        const char* name;
        QByteArray calib;
        QString switches;
        int code;
        bool writes;                  // any write frame
        QStringList say;              // on stderr
        QStringList files, noFiles;   // in the calibration folder
        QStringList report;           // in the report's text
    } cases[] = {
        {"another number: refused before any write frame", demoPoints, "/tn:11111111 " + asFoundVerify, 131, false,
         {"24681357", "11111111", "запись отменена"}, {}, {"11111111*", "24681357*"}},
        {"any device: the instrument's number", demoPoints, "/tn:99999999 /asfound /verify", 0, true, {},
         {"24681357_asfound_*", "24681357_asleft_*", "24681357.fitwell.log"}, {"99999999*"}},
        {"no active point, a report asked: nothing sent", "[Points]\nX0=100\nY0=0\nActive0=0\n", asFoundVerify, 131,
         false, {"нет активных точек", "в прибор ничего не записано"}, {}, {"*.log", "*_as*"}},
        {"two active points warn", "[Points]\nX0=100\nY0=0\nActive0=1\nX1=120\nY1=50\nActive1=1\n", "", 0, true,
         {"Предупреждение: Активны только две точки"}, {}, {}},
        {"check points at the tolerance, the file's tolerance kept", checked, asFoundVerify, 0, true, {},
         {"24681357_asfound_*", "24681357_asleft_*"}, {},
         {"±0.05", "годна, если |отклонение| ≤ допуска", "вне допуска: 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(FCalibs).removeRecursively();
        QFile::remove(pdf);
        FSim.FDevice->Poke('I', 0, QByteArray(0x300, '\0'));
        FSim.FDevice->Poke('I', 0x10, "24681357");
        FSim.FRecorder->Clear();
        const QString calib = FWork + "/case.dpcalib";
        WriteText(calib, c.calib + "[Signature]\nQuadratic=1\n");
        const RunResult r = Run(QStringList{"/scheme:" + FScheme, "/exchange:" + FExchange, "/calib:" + calib,
                                            "/writeandterminate"}
                                + c.switches.split(' ', Qt::SkipEmptyParts));
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        for (const QString& text : c.say)
            EXPECT_TRUE(r.err.contains(text)) << text.toStdString() << "\n" << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("не удалась")) << r.err.toStdString();
        bool wrote = false;
        for (const auto& req : FSim.FRecorder->Requests())
            wrote = wrote || req.Kind == 'W';
        EXPECT_EQ(wrote, c.writes);
        if (c.say.contains("нет активных точек")) {
            EXPECT_TRUE(FSim.FRecorder->Requests().empty()); // known before: not even a read
        }
        for (const QString& pattern : c.files)
            EXPECT_EQ(QDir(FCalibs).entryList({pattern}).size(), 1) << pattern.toStdString();
        for (const QString& pattern : c.noFiles)
            EXPECT_TRUE(QDir(FCalibs).entryList({pattern}).isEmpty()) << pattern.toStdString();
        if (c.report.isEmpty())
            continue;
        const QString text = PdfText(pdf);
        for (const QString& expected : c.report)
            EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
        EXPECT_EQ(text.count(QRegularExpression("контрольная +годна")), 2) << text.toStdString();
        EXPECT_FALSE(text.contains("не годна")) << text.toStdString();
        EXPECT_FALSE(text.contains("допуск не задан")) << text.toStdString();
        // The tolerance travels with the calibration into both records.
        for (const char* kind : {"asfound", "asleft"}) {
            const QStringList files = QDir(FCalibs).entryList({QStringLiteral("24681357_%1_*").arg(kind)});
            ASSERT_EQ(files.size(), 1);
            EXPECT_EQ(TPlainMemIniFile(FCalibs + "/" + files.first()).ReadString("CheckPoints", "Tolerance", ""), "0.05")
                << kind;
        }
    }

    // A save keeps the tolerance too.
    const QString calib = FWork + "/case.dpcalib";
    WriteText(calib, checked + "[Signature]\nQuadratic=1\n");
    ASSERT_EQ(Run({"/scheme:" + FScheme, "/calib:" + calib, "/tn:12345678", "/saveandterminate"}).code, 0);
    EXPECT_EQ(TPlainMemIniFile(FCalibs + "/12345678.dpcalib").ReadString("CheckPoints", "Tolerance", ""), "0.05");
}

// Files named on the command line that are no scheme, or no regular file at all, are refused
// with what is wrong with them, and nothing is saved anywhere; a save that would change what the
// user's file says is refused naming each value.
TEST_F(Cli, FilesThatCannotBeTakenAsTheyAre)
{
    const QString odd = FWork + "/odd";
    const QByteArray scheme = ReadBytes(FScheme);
    QByteArray random(64 * 1024, '\0');
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 2654435761u) >> 13);
    QByteArray utf16NoMark, utf16("\xFF\xFE", 2);
    for (char ch : scheme) {
        utf16NoMark += QByteArray(1, ch) + QByteArray(1, '\0');
        utf16 += QByteArray(1, ch) + QByteArray(1, '\0');
    }
    const QString save = "/saveandterminate";
    enum TPlant { plBytes, plFifo, plDevZero };
    struct Case {
        const char* name;
        const char* option; // the switch that names "odd"
        TPlant plant;
        QByteArray bytes;
        int code;
        const char* text;
    } cases[] = {
        {"random bytes as a scheme", "/scheme:", plBytes, random, 128, "не является схемой калибровки"},
        {"UTF-16 without a mark", "/scheme:", plBytes, utf16NoMark, 128, "это не текст"},
        {"an empty scheme", "/scheme:", plBytes, "", 128, "файл пуст"},
        {"a text with no scheme section", "/scheme:", plBytes, "Title=x\n[Other]\nKey=1\n", 128,
         "в нём нет ни одного раздела схемы"},
        {"a scheme FIFO", "/scheme:", plFifo, {}, 128, "именованный канал (FIFO)"},
        {"/dev/zero as the scheme", "/scheme:", plDevZero, {}, 128, "устройство"},
        {"a calibration FIFO", "/calib:", plFifo, {}, 130, "именованный канал (FIFO)"},
        {"/dev/zero as the calibration", "/calib:", plDevZero, {}, 130, "устройство"},
        {"/dev/zero as the connection settings", "/exchange:", plDevZero, {}, 129, "устройство"},
        {"non-finite values would be dropped", "/calib:", plBytes,
         "[Points]\nX0=NaN\nY0=1\nActive0=1\nX1=100\nY1=1e300\nActive1=1\nX2=110\nY2=INF\nActive2=1\n"
         "[Parameters]\nGain=-INF\n[Signature]\nQuadratic=1\n",
         255, "X0 = NaN, Y1 = 1e300, Y2 = INF, Gain = -INF"},
    };
    const QString programFolderCalib = QStringLiteral(QRM_BINARY_DIR "/fitwell/10000000.dpcalib");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(odd);
        QFile::remove(programFolderCalib);
        QDir(FCalibs).removeRecursively();
        if (c.plant == plFifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(odd).constData(), 0600), 0);
        else if (c.plant == plDevZero)
            ASSERT_TRUE(QFile::link("/dev/zero", odd));
        else
            WriteText(odd, c.bytes);
        QStringList args{"/scheme:" + FScheme, "/calib:" + FCalib, "/exchange:" + FExchange, save};
        for (QString& a : args)
            if (a.startsWith(QLatin1String(c.option)))
                a = c.option + odd;
        const RunResult r = Run(args);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.text))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Не найден указанный файл")) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(programFolderCalib));
        EXPECT_TRUE(QDir(FCalibs).entryList({"*.dpcalib"}).isEmpty());
    }
    QFile::remove(odd);

    // A UTF-16 copy that says what it is (a byte-order mark) is read as the scheme it is.
    WriteText(odd + ".ini", utf16);
    const RunResult r = Run({"/scheme:" + odd + ".ini", "/calib:" + FCalib, "/tn:12345678", save});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(TPlainMemIniFile(FCalibs + "/12345678.dpcalib").ReadString("Parameters", "Filter", ""), "8");
}

// A scheme that names no folder: the program's folder when it can be written (a portable copy),
// else the per-user data folder ($XDG_DATA_HOME/fitwell, ~/.local/share/fitwell); the same for
// calibrations and write logs. The program proper is started as the "fitwell" command starts it,
// with that command's folder as its own; /proc/self stands for a folder no account can write to.
TEST_F(Cli, RecordsGoToTheUserDataFolderWhenTheProgramFolderIsNotWritable)
{
    const QString program = QStringLiteral(QRM_BINARY_DIR "/libexec/qrm/fitwell");
    const QString noFolders = FWork + "/nofolders.ini";
    WriteText(noFolders, ReadBytes(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"))
                             .replace("DecryptedUseHomeDirectory=1\n", ""));
    const QString portable = FWork + "/portable", home = FWork + "/home", xdg = FWork + "/xdg";
    QDir().mkpath(portable);
    struct Case {
        const char* name;
        QString commandFolder;
        bool xdgSet;
        QString expected; // the folder the records go to
    } cases[] = {
        {"unwritable, XDG_DATA_HOME", "/proc/self", true, xdg + "/fitwell"},
        {"unwritable, no XDG_DATA_HOME", "/proc/self", false, home + "/.local/share/fitwell"},
        {"a writable folder: a portable copy", portable, true, portable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(xdg).removeRecursively();
        QDir(home).removeRecursively();
        FExtraEnv = {{"QRM_FITWELL_COMMAND_FOLDER", c.commandFolder}, {"HOME", home},
                     {"XDG_DATA_HOME", c.xdgSet ? xdg : QString()}};
        RunResult r = Run({"/scheme:" + noFolders, "/calib:" + FCalib, "/tn:12345678", "/saveandterminate"}, program);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(QFile::exists(c.expected + "/12345678.dpcalib")) << r.err.toStdString();
        r = Run({"/scheme:" + noFolders, "/exchange:" + FExchange, "/calib:" + FCalib, "/writeandterminate"}, program);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(QFile::exists(c.expected + "/10000000.fitwell.log")) << r.err.toStdString();
    }

    // A folder the scheme names that cannot take the write log: refused before any frame.
    const QString unwritable = FWork + "/unwritable.ini";
    WriteText(unwritable, ReadBytes(noFolders).replace("[Folders]\n", "[Folders]\nReports=/proc/self\n"));
    FExtraEnv.clear();
    FSim.FRecorder->Clear();
    const RunResult r = Run({"/scheme:" + unwritable, "/exchange:" + FExchange, "/calib:" + FCalib, "/writeandterminate"});
    EXPECT_EQ(r.code, 131) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Журнал записи не может быть сохранён в папке \"/proc/self/\"")) << r.err.toStdString();
    EXPECT_TRUE(FSim.FRecorder->Requests().empty());
}
