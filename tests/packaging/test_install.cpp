// The installed layout: every file in place, desktop entries, file types, manual pages, shell
// completion, help and version, and the Debian package built from the same rules.

#include "qrmversion.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

struct TRun {
    int Status = -1;
    QString Out;
    QString Err;
};

TRun RunProgram(const QString& aProgram, const QStringList& aArgs, const QProcessEnvironment& aEnv = QProcessEnvironment::systemEnvironment(),
         int aTimeoutMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(aEnv);
    p.start(aProgram, aArgs);
    TRun r;
    if (!p.waitForStarted(30000))
        return r;
    if (!p.waitForFinished(aTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Every file under aRoot, relative, sorted.
std::set<QString> FilesUnder(const QString& aRoot)
{
    std::set<QString> files;
    QDirIterator it(aRoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(QDir(aRoot).relativeFilePath(it.next()));
    return files;
}

// What an install holds, relative to its prefix.
const std::set<QString>& ExpectedFiles()
{
    static const std::set<QString> files = {
        "bin/fitwell",
        "libexec/qrm/fitwell",
        "bin/ventora",
        "bin/qrmtool",
        "share/applications/fitwell.desktop",
        "share/applications/ventora.desktop",
        "share/icons/hicolor/scalable/apps/fitwell.svg",
        "share/icons/hicolor/scalable/apps/ventora.svg",
        "share/mime/packages/qrm-fitwell.xml",
        "lib/udev/rules.d/60-qrm-instruments.rules",
        "share/bash-completion/completions/qrmtool",
        "share/man/man1/fitwell.1.gz",
        "share/man/man1/ventora.1.gz",
        "share/man/man1/qrmtool.1.gz",
        "share/qrm/fitwell/demo/thermo.ini",
        "share/qrm/fitwell/demo/demo.dpcalib",
        "share/doc/qrm/fitwell/manual.pdf",
        "share/doc/qrm/ventora/manual.pdf",
    };
    return files;
}

// One install into a temporary prefix, shared by the tests of this file.
class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        FPrefix = std::make_unique<QTemporaryDir>();
        const TRun r = RunProgram(QStringLiteral("cmake"), {"--install", QStringLiteral(QRM_BINARY_DIR), "--prefix", FPrefix->path()});
        FInstallOutput = r.Err + r.Out;
        FInstalled = r.Status == 0;
    }
    static void TearDownTestSuite() { FPrefix.reset(); }

    void SetUp() override { ASSERT_TRUE(FInstalled) << FInstallOutput.toStdString(); }

    static QString Installed(const QString& aRelative) { return FPrefix->filePath(aRelative); }

    // An environment that sees only this install's data (and the system's, after it).
    static QProcessEnvironment DesktopEnv(const QTemporaryDir& aHome)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_DIRS", Installed("share") + ":/usr/share");
        env.insert("XDG_DATA_HOME", aHome.filePath("data"));
        env.insert("XDG_CONFIG_HOME", aHome.filePath("config"));
        env.insert("HOME", aHome.path());
        env.remove("XDG_CURRENT_DESKTOP");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        return env;
    }

    static inline std::unique_ptr<QTemporaryDir> FPrefix;
    static inline bool FInstalled = false;
    static inline QString FInstallOutput;
};

} // namespace

TEST_F(InstallTest, EveryFileInPlaceAndNothingElse)
{
    const std::set<QString> actual = FilesUnder(FPrefix->path());
    for (const QString& f : ExpectedFiles())
        EXPECT_TRUE(actual.count(f)) << "missing: " << f.toStdString();
    for (const QString& f : actual)
        EXPECT_TRUE(ExpectedFiles().count(f)) << "not expected: " << f.toStdString();
    for (const char* program : {"bin/fitwell", "libexec/qrm/fitwell", "bin/ventora", "bin/qrmtool"})
        EXPECT_TRUE(QFileInfo(Installed(program)).isExecutable()) << program;
    for (const char* pdf : {"share/doc/qrm/fitwell/manual.pdf", "share/doc/qrm/ventora/manual.pdf"}) {
        QFile f(Installed(pdf));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << pdf;
        const QByteArray text = f.readAll();
        EXPECT_TRUE(text.startsWith("%PDF-")) << pdf;
        EXPECT_TRUE(text.contains("/Subtype /Image") || text.contains("/Width ")) << pdf << ": the pictures are missing";
    }
}

TEST_F(InstallTest, DesktopEntriesValidate)
{
    for (const char* entry : {"share/applications/fitwell.desktop", "share/applications/ventora.desktop"}) {
        const TRun r = RunProgram(QStringLiteral("desktop-file-validate"), {Installed(entry)});
        EXPECT_EQ(r.Status, 0) << entry;
        EXPECT_EQ((r.Out + r.Err).toStdString(), "") << entry;
    }
}

TEST_F(InstallTest, FitwellOpensCalibrationAndSchemeFiles)
{
    // The database as installed on a system: the installed package definitions merged with the
    // system's own ones (which claim "*.otp" too) in a temporary XDG data folder.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString mime = home.filePath("share/mime");
    ASSERT_TRUE(QDir().mkpath(mime + "/packages"));
    ASSERT_TRUE(QFile::copy(Installed("share/mime/packages/qrm-fitwell.xml"), mime + "/packages/qrm-fitwell.xml"));
    QFile::copy("/usr/share/mime/packages/freedesktop.org.xml", mime + "/packages/freedesktop.org.xml");
    const TRun db = RunProgram(QStringLiteral("update-mime-database"), {mime});
    ASSERT_EQ(db.Status, 0) << db.Err.toStdString();
    QProcessEnvironment env = DesktopEnv(home);
    env.insert("XDG_DATA_DIRS", home.filePath("share") + ":" + Installed("share"));

    struct Case {
        QString FileName;
        QByteArray Content;
        QString Type;
    };
    QFile demo(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/demo.dpcalib"));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    const std::vector<Case> cases = {
        {"12345678.dpcalib", demo.readAll(), "application/x-fitwell-calibration"},
        {"empty.dpcalib", "", "application/x-fitwell-calibration"},
        {"thermo.otp", QByteArray("\x8e\x13\xa7\x02 scrambled", 14), "application/x-fitwell-scheme"},
    };
    for (const Case& c : cases) {
        const QString file = home.filePath(c.FileName);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.Content);
        out.close();
        const TRun type = RunProgram(QStringLiteral("xdg-mime"), {"query", "filetype", file}, env);
        EXPECT_EQ(type.Out.trimmed(), c.Type) << c.FileName.toStdString() << type.Err.toStdString();
        const TRun app = RunProgram(QStringLiteral("xdg-mime"), {"query", "default", c.Type}, env);
        EXPECT_EQ(app.Out.trimmed(), "fitwell.desktop") << c.FileName.toStdString() << app.Err.toStdString();
    }
}

TEST_F(InstallTest, UdevRuleGrantsTheMakersHidDevicesOnly)
{
    QFile rule(Installed("lib/udev/rules.d/60-qrm-instruments.rules"));
    ASSERT_TRUE(rule.open(QIODevice::ReadOnly));
    int rules = 0;
    for (const QByteArray& raw : rule.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        ++rules;
        EXPECT_TRUE(line.contains("SUBSYSTEM==\"hidraw\"")) << line.constData();
        EXPECT_TRUE(line.contains("ATTRS{idVendor}==\"3412\"")) << line.constData();
        EXPECT_TRUE(line.contains("TAG+=\"uaccess\"")) << line.constData();
        EXPECT_FALSE(line.contains("MODE") || line.contains("GROUP") || line.contains("OWNER"))
            << "access goes to the seat's user only: " << line.constData();
    }
    EXPECT_GE(rules, 1);
}

TEST_F(InstallTest, HelpAndVersionWithoutADisplay)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    struct Case {
        const char* Program;
        QStringList Args;
        QStringList Expected;
    };
    const QString version = QrmVersionText();
    const std::vector<Case> cases = {
        {"qrmtool", {"--version"}, {"qrmtool " + version}},
        {"qrmtool", {"--help"}, {"--kind", "--version", "Exit status"}},
        {"fitwell", {"--version"}, {"fitwell " + version}},
        {"fitwell", {"--help"}, {"/scheme", "/saveandterminate", "/writeandterminate", "/createportableversion", "128", "131", "65535"}},
        {"fitwell", {"/?"}, {"/calib", "Коды завершения"}},
        {"fitwell", {"/Version"}, {"fitwell " + version}},
        {"ventora", {"--version"}, {"ventora " + version}},
        {"ventora", {"--help"}, {"--demo", "--screenshot", "--version"}},
    };
    for (const Case& c : cases) {
        const TRun r = RunProgram(Installed(QStringLiteral("bin/") + c.Program), c.Args, env);
        EXPECT_EQ(r.Status, 0) << c.Program << " " << c.Args.join(' ').toStdString() << r.Err.toStdString();
        for (const QString& e : c.Expected)
            EXPECT_TRUE(r.Out.contains(e)) << c.Program << " " << c.Args.join(' ').toStdString() << ": no " << e.toStdString()
                                           << " in\n" << r.Out.toStdString();
    }
    // Anything else is the program proper, found by the installed command in libexec.
    const TRun proper = RunProgram(Installed(QStringLiteral("bin/fitwell")), {}, env);
    EXPECT_TRUE((proper.Out + proper.Err).contains(QStringLiteral("Нет дисплея"))) << proper.Err.toStdString();
}

TEST_F(InstallTest, ManualPagesCarryTheHelpAndVersion)
{
    for (const char* program : {"fitwell", "ventora", "qrmtool"}) {
        const TRun r = RunProgram(QStringLiteral("gzip"), {"-dc", Installed(QStringLiteral("share/man/man1/%1.1.gz").arg(program))});
        ASSERT_EQ(r.Status, 0) << program;
        EXPECT_TRUE(r.Out.contains(QStringLiteral(".TH ") + QString::fromLatin1(program).toUpper())) << program;
        EXPECT_TRUE(r.Out.contains(QrmVersionText())) << program;
    }
}

TEST_F(InstallTest, BashCompletionOffersCommandsOptionsAndKinds)
{
    const QString completion = Installed("share/bash-completion/completions/qrmtool");
    const QString bin = Installed("bin");
    struct Case {
        QString Line; // the words typed, the last one being completed
        QStringList Expected;
    };
    const std::vector<Case> cases = {
        {"qrmtool re", {"read"}},
        {"qrmtool --ki", {"--kind"}},
        {"qrmtool --kind u", {"udp", "usb", "usbbulk"}},
        {"qrmtool --kind com --port /dev/ttyS0 li", {"list-ports", "list-usb", "list-ble"}},
    };
    for (const Case& c : cases) {
        const QString script = QStringLiteral(
            "source /usr/share/bash-completion/bash_completion; source '%1'; PATH='%2':$PATH; "
            "COMP_LINE='%3'; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<\"$COMP_LINE\"; "
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _qrmtool; printf '%s\\n' \"${COMPREPLY[@]}\"")
                                   .arg(completion, bin, c.Line);
        const TRun r = RunProgram(QStringLiteral("bash"), {"-c", script});
        QStringList offered = r.Out.split('\n', Qt::SkipEmptyParts);
        offered.sort();
        QStringList expected = c.Expected;
        expected.sort();
        EXPECT_EQ(offered, expected) << c.Line.toStdString() << r.Err.toStdString();
    }
}

// The package holds exactly the installed files under /usr, takes its dependencies from the
// libraries the programs link, and its maintainer scripts leave users' files alone.
TEST_F(InstallTest, DebianPackage)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const TRun pack = RunProgram(QStringLiteral("cpack"),
                          {"-G", "DEB", "--config", QStringLiteral(QRM_BINARY_DIR "/CPackConfig.cmake"), "-B", out.path()},
                          QProcessEnvironment::systemEnvironment(), 600000);
    ASSERT_EQ(pack.Status, 0) << pack.Out.toStdString() << pack.Err.toStdString();
    const QStringList debs = QDir(out.path()).entryList({"*.deb"});
    ASSERT_EQ(debs.size(), 1);
    const QString deb = out.filePath(debs.front());
    const QString version = QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+")).match(QrmVersionText()).captured();
    EXPECT_TRUE(debs.front().startsWith(QStringLiteral("qrm_") + version + QLatin1Char('_'))) << debs.front().toStdString();

    QProcess tar;
    tar.start(QStringLiteral("sh"), {"-c", QStringLiteral("dpkg-deb --fsys-tarfile '%1' | tar -t").arg(deb)});
    ASSERT_TRUE(tar.waitForFinished(60000));
    std::set<QString> files;
    for (const QString& line : QString::fromUtf8(tar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        if (!line.endsWith('/'))
            files.insert(line.startsWith("./usr/") ? line.mid(6) : line);
    EXPECT_EQ(files, ExpectedFiles());

    const TRun control = RunProgram(QStringLiteral("dpkg-deb"), {"--field", deb, "Package", "Version", "Depends"});
    EXPECT_TRUE(control.Out.contains("Package: qrm")) << control.Out.toStdString();
    EXPECT_TRUE(control.Out.contains(QStringLiteral("Version: ") + version))
        << control.Out.toStdString();
    for (const char* dependency :
         {"libqt6core6", "libqt6widgets6", "libqt6serialport6", "libc6", "qt6-qpa-plugins", "fonts-dejavu-core"})
        EXPECT_TRUE(control.Out.contains(dependency)) << dependency << " not in\n" << control.Out.toStdString();

    QTemporaryDir scripts;
    ASSERT_EQ(RunProgram(QStringLiteral("dpkg-deb"), {"--control", deb, scripts.path()}).Status, 0);
    for (const QString& name : QDir(scripts.path()).entryList(QDir::Files)) {
        QFile f(scripts.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        for (const char* forbidden : {"/home", "HOME", ".config", "rm ", "getent passwd"})
            EXPECT_FALSE(text.contains(forbidden)) << name.toStdString() << " touches users' files: " << forbidden;
    }
}
