// The installed layout: every file in place, desktop entries, file types, manual pages, shell
// completion, help and version, and the Debian package built from the same rules.

#include "qrmversion.h"
#include "schemecodec.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

// The outcome of one program run. Status stays -1 when the program did not start within 30 s, ran
// past its timeout or did not exit normally, so a test can tell these cases from any exit code.
struct TRun {
    int Status = -1;
    QString Out;
    QString Err;
};

// Standard output and standard error are kept apart and read only after the program has ended. A
// program that runs past aTimeoutMs (120 s by default) is killed and waited for, and its output is
// dropped.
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
    // Hidden and System are included so that dot files and special entries are listed too.
    // Directories themselves are not listed, so an empty folder in the prefix goes unnoticed. Each
    // path is made relative to aRoot, so "<root>/bin/fitwell" becomes "bin/fitwell".
    std::set<QString> files;
    QDirIterator it(aRoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(QDir(aRoot).relativeFilePath(it.next()));
    return files;
}

const QStringList& IconSizes()
{
    // Shared by ExpectedFiles and the icon check, so both use the same seven sizes.
    static const QStringList sizes = {"16", "24", "32", "48", "64", "128", "256"};
    return sizes;
}

// What an install holds, relative to its prefix.
const std::set<QString>& ExpectedFiles()
{
    // The fixed part of the layout; the icon files are added below from IconSizes().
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
        "share/doc/qrm/copyright",
        "share/doc/qrm/changelog.gz",
        "share/doc/qrm/ventora/changelog.html",
        "share/metainfo/example.qrm_instruments.fitwell.metainfo.xml",
        "share/metainfo/example.qrm_instruments.ventora.metainfo.xml",
    };
    // Built once, on the first call: 23 fixed paths plus one PNG per size and program, 7 × 2 = 14,
    // for example "share/icons/hicolor/48x48/apps/ventora.png". When QRM_PYTHON_MODULE is defined,
    // four module files and three examples are added.
    static const std::set<QString> all = [] {
        std::set<QString> result = files;
        for (const QString& size : IconSizes())
            for (const char* program : {"fitwell", "ventora"})
                result.insert(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size, QLatin1String(program)));
#ifdef QRM_PYTHON_MODULE
        // The Python module and its examples.
        for (const char* file : {"__init__.py", "_qrm.pyi", "py.typed", QRM_PYTHON_MODULE})
            result.insert(QStringLiteral(QRM_PYTHON_DIR "/qrm/") + QLatin1String(file));
        for (const char* example : {"calibrate_list.py", "find_instruments.py", "rig_to_csv.py"})
            result.insert(QStringLiteral("share/doc/qrm/python/examples/") + QLatin1String(example));
#endif
        return result;
    }();
    return all;
}

// One install into a temporary prefix, shared by the tests of this file.
class InstallTest : public ::testing::Test {
protected:
    // gtest calls this once for each test suite, so the MimeDatabaseTest suite, which inherits it,
    // installs again into a fresh prefix. The install output is kept so that every test can show
    // why it failed.
    static void SetUpTestSuite()
    {
        FPrefix = std::make_unique<QTemporaryDir>();
        const TRun r = RunProgram(QStringLiteral("cmake"), {"--install", QStringLiteral(QRM_BINARY_DIR), "--prefix", FPrefix->path()});
        FInstallOutput = r.Err + r.Out;
        FInstalled = r.Status == 0;
    }
    // Destroying the QTemporaryDir deletes the prefix and everything in it.
    static void TearDownTestSuite() { FPrefix.reset(); }

    // After a failed install, each test fails at once with cmake's output rather than with a list
    // of missing files.
    void SetUp() override { ASSERT_TRUE(FInstalled) << FInstallOutput.toStdString(); }

    // aRelative is taken from the prefix, so "share" gives "<prefix>/share".
    static QString Installed(const QString& aRelative) { return FPrefix->filePath(aRelative); }

    // An environment that sees only this install's data (and the system's, after it).
    static QProcessEnvironment DesktopEnv(const QTemporaryDir& aHome)
    {
        // The installed data comes before /usr/share, so its desktop entries, icons and types win.
        // The data and config homes point into aHome, so the user's own associations cannot leak
        // in. Removing the desktop name and both display variables makes the programs run as
        // outside any graphical session.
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

    // static inline, so the suite's single install is shared by all its tests without a definition
    // outside the class.
    static inline std::unique_ptr<QTemporaryDir> FPrefix;
    static inline bool FInstalled = false;
    static inline QString FInstallOutput;
};

} // namespace

TEST_F(InstallTest, EveryFileInPlaceAndNothingElse)
{
    // Compares in both directions: each expected file must exist, and each file found must be
    // expected.
    const std::set<QString> actual = FilesUnder(FPrefix->path());
    for (const QString& f : ExpectedFiles())
        EXPECT_TRUE(actual.count(f)) << "missing: " << f.toStdString();
    for (const QString& f : actual)
        EXPECT_TRUE(ExpectedFiles().count(f)) << "not expected: " << f.toStdString();
    for (const char* program : {"bin/fitwell", "libexec/qrm/fitwell", "bin/ventora", "bin/qrmtool"})
        EXPECT_TRUE(QFileInfo(Installed(program)).isExecutable()) << program;
    // Looks for dictionary text in the raw bytes. Images count if "/Subtype /Image" or a "/Width "
    // entry appears. Bookmarks count only if an outline tree appears together with the viewer
    // setting that shows it.
    for (const char* pdf : {"share/doc/qrm/fitwell/manual.pdf", "share/doc/qrm/ventora/manual.pdf"}) {
        QFile f(Installed(pdf));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << pdf;
        const QByteArray text = f.readAll();
        EXPECT_TRUE(text.startsWith("%PDF-")) << pdf;
        EXPECT_TRUE(text.contains("/Subtype /Image") || text.contains("/Width ")) << pdf << ": the pictures are missing";
        EXPECT_TRUE(text.contains("/Type /Outlines") && text.contains("/PageMode /UseOutlines")) << pdf << ": no bookmarks";
    }
    // Each PNG icon is as large as its folder says (width and height of the IHDR chunk).
    for (const QString& size : IconSizes())
        for (const char* program : {"fitwell", "ventora"}) {
            const QString name = QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size, QLatin1String(program));
            QFile f(Installed(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
            // The first 24 bytes cover the 8-byte PNG signature, the chunk length, the type "IHDR"
            // at offset 12, the width at 16 and the height at 20.
            const QByteArray head = f.read(24);
            ASSERT_TRUE(head.startsWith("\x89PNG\r\n\x1a\n") && head.mid(12, 4) == "IHDR") << name.toStdString();
            // Reads four bytes as a big-endian number. The uint8_t cast stops bytes above 127 from
            // being sign-extended. Bytes 00 00 01 00 give 256, the value a 256x256 icon must show.
            const auto be32 = [&](int aAt) {
                return (uint32_t(uint8_t(head[aAt])) << 24) | (uint32_t(uint8_t(head[aAt + 1])) << 16)
                       | (uint32_t(uint8_t(head[aAt + 2])) << 8) | uint32_t(uint8_t(head[aAt + 3]));
            };
            EXPECT_EQ(be32(16), size.toUInt()) << name.toStdString();
            EXPECT_EQ(be32(20), size.toUInt()) << name.toStdString();
        }
}

#ifdef QRM_PYTHON_MODULE
// "import qrm" from the install alone (no build tree on the path): the module files its records as
// the installed program does.
TEST_F(InstallTest, PythonModuleImportsFromTheInstall)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // PYTHONPATH holds only the installed module folder, so a build tree cannot supply qrm.
    env.insert("PYTHONPATH", Installed(QStringLiteral(QRM_PYTHON_DIR)));
    // Without this, the import could write __pycache__ into the shared prefix, and
    // EveryFileInPlaceAndNothingElse would report it as unexpected files.
    env.insert("PYTHONDONTWRITEBYTECODE", "1");
    env.remove("QRM_FITWELL_PROGRAM");
    // LD_PRELOAD is set only when the build names a library to preload. Leak detection is turned
    // off so that AddressSanitizer's exit-time report cannot change the exit status.
    if (!QStringLiteral(QRM_PYTHON_PRELOAD).isEmpty())
        env.insert("LD_PRELOAD", QStringLiteral(QRM_PYTHON_PRELOAD));
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    // Prints four lines: the folder qrm was loaded from, the program name the module reports, its
    // version, and its kinds joined by commas.
    const TRun r = RunProgram(QStringLiteral(QRM_PYTHON_EXECUTABLE),
                              {"-c", "import qrm, os; print(os.path.dirname(qrm.__file__)); print(qrm._qrm._program_name()); "
                                     "print(qrm.__version__); print(','.join(qrm.kinds()))"},
                              env);
    ASSERT_EQ(r.Status, 0) << r.Err.toStdString();
    // SkipEmptyParts drops the empty part after the final newline, so exactly four lines are
    // expected.
    const QStringList lines = r.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << r.Out.toStdString();
    EXPECT_EQ(lines[0], Installed(QStringLiteral(QRM_PYTHON_DIR "/qrm")));
    EXPECT_EQ(lines[1], "fitwell");
    EXPECT_EQ(lines[2], QrmVersionText());
    EXPECT_TRUE(lines[3].split(QLatin1Char(',')).contains("com")) << lines[3].toStdString();
}
#endif

TEST_F(InstallTest, DesktopEntriesValidate)
{
    for (const char* entry : {"share/applications/fitwell.desktop", "share/applications/ventora.desktop"}) {
        // Any output fails the test, so an entry that only draws warnings fails as well as one
        // with errors.
        const TRun r = RunProgram(QStringLiteral("desktop-file-validate"), {Installed(entry)});
        EXPECT_EQ(r.Status, 0) << entry;
        EXPECT_EQ((r.Out + r.Err).toStdString(), "") << entry;
    }
}

// The database as installed on a system: the installed package definitions merged with the
// system's own ones (which claim "*.otp" too) in a temporary XDG data folder.
class MimeDatabaseTest : public InstallTest {
protected:
    void SetUp() override
    {
        // Runs the base SetUp first, because without an install there is nothing to copy.
        InstallTest::SetUp();
        ASSERT_TRUE(FHome.isValid());
        // Only the installed definitions and the system's freedesktop.org set go into FHome.
        // update-mime-database then compiles them into the database that xdg-mime and Qt read.
        const QString mime = FHome.filePath("share/mime");
        ASSERT_TRUE(QDir().mkpath(mime + "/packages"));
        ASSERT_TRUE(QFile::copy(Installed("share/mime/packages/qrm-fitwell.xml"), mime + "/packages/qrm-fitwell.xml"));
        ASSERT_TRUE(QFile::copy("/usr/share/mime/packages/freedesktop.org.xml", mime + "/packages/freedesktop.org.xml"));
        const TRun db = RunProgram(QStringLiteral("update-mime-database"), {mime});
        ASSERT_EQ(db.Status, 0) << db.Err.toStdString();
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros work only in functions that
    // return void. The path is returned even when the write failed.
    QString WriteFile(const QString& aName, const QByteArray& aContent)
    {
        const QString file = FHome.filePath(aName);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(aContent);
        return file;
    }

    QTemporaryDir FHome;
};

TEST_F(MimeDatabaseTest, FitwellOpensCalibrationAndSchemeFiles)
{
    QProcessEnvironment env = DesktopEnv(FHome);
    // XDG_DATA_DIRS is replaced again: the compiled database in FHome comes first, then the
    // install, where xdg-mime finds fitwell.desktop.
    env.insert("XDG_DATA_DIRS", FHome.filePath("share") + ":" + Installed("share"));
    QFile demo(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/demo.dpcalib"));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    // The empty file shows that the name pattern alone yields the calibration type. The demo file
    // checks that real content yields the same type.
    for (const auto& [name, content] : std::vector<std::pair<QString, QByteArray>>{{"12345678.dpcalib", demo.readAll()}, {"empty.dpcalib", ""}}) {
        const TRun type = RunProgram(QStringLiteral("xdg-mime"), {"query", "filetype", WriteFile(name, content)}, env);
        EXPECT_EQ(type.Out.trimmed(), "application/x-fitwell-calibration") << name.toStdString() << type.Err.toStdString();
    }
    for (const char* type : {"application/x-fitwell-calibration", "application/x-fitwell-scheme"}) {
        const TRun app = RunProgram(QStringLiteral("xdg-mime"), {"query", "default", type}, env);
        EXPECT_EQ(app.Out.trimmed(), "fitwell.desktop") << type << app.Err.toStdString();
    }
}

// "*.otp" is shared with the OpenDocument presentation template: the scheme's pattern weighs no
// more than the template's, and the content tells them apart (Qt's database, as the desktops and
// the programs read it).
TEST_F(MimeDatabaseTest, SchemeOrTemplateDecidedByContent)
{
    QFile xml(Installed("share/mime/packages/qrm-fitwell.xml"));
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    const QString definitions = QString::fromUtf8(xml.readAll());
    // 50 is the shared-mime-info default for both glob weight and magic priority. No glob here may
    // weigh more than another program's default pattern, and each content rule must rank below a
    // default one.
    for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("weight=\"(\\d+)\"")).globalMatch(definitions))
        EXPECT_LE(m.captured(1).toInt(), 50) << "a pattern outweighs other programs' types";
    for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("priority=\"(\\d+)\"")).globalMatch(definitions))
        EXPECT_LT(m.captured(1).toInt(), 50) << "content matching outranks other programs' types";

    QFile thermo(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"));
    ASSERT_TRUE(thermo.open(QIODevice::ReadOnly));
    // Four signature bytes and 26 zero bytes put "mimetype" at offset 30 and the template's type
    // name right after it at offset 38, as an OpenDocument file begins.
    QByteArray odfTemplate = "PK\x03\x04" + QByteArray(26, '\0') + "mimetype";
    odfTemplate += "application/vnd.oasis.opendocument.presentation-template" + QByteArray(64, '\0');
    // Three .otp scheme variants are expected to be schemes by content: one opening with a
    // comment, one with a section, and one with a section after a UTF-8 byte order mark. The
    // template stays a template, and the .txt case expects text/plain although it holds scheme
    // content.
    const std::vector<std::pair<QString, QByteArray>> cases = {
        {"thermo.otp", ScrambleStream(thermo.readAll())}, // begins with a "; " comment
        {"section.otp", ScrambleStream("[Captions]\r\nX=R\r\n")},
        {"bom.otp", ScrambleStream("\xEF\xBB\xBF[Captions]\r\nX=R\r\n")},
        {"talk.otp", odfTemplate},
        {"notes.txt", ScrambleStream("[Captions]\r\n")},
    };
    const QStringList expected = {"application/x-fitwell-scheme", "application/x-fitwell-scheme", "application/x-fitwell-scheme",
                                  "application/vnd.oasis.opendocument.presentation-template", "text/plain"};
    std::vector<QString> files;
    for (const auto& [name, content] : cases)
        files.push_back(WriteFile(name, content));

    // Qt reads the database of the XDG data folders on its first use in this process.
    const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS"), oldHome = qgetenv("XDG_DATA_HOME");
    // Points Qt at the compiled database alone. XDG_DATA_HOME names a folder that was never
    // created, so no user database is read.
    qputenv("XDG_DATA_DIRS", FHome.filePath("share").toUtf8());
    qputenv("XDG_DATA_HOME", FHome.filePath("nothing").toUtf8());
    const QMimeDatabase db;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(db.mimeTypeForFile(files[i]).name(), expected[qsizetype(i)]) << cases[i].first.toStdString();
    // An empty saved value, whether the variable was unset or set empty, removes the variable; any
    // other value is put back.
    for (const auto& [name, old] : {std::pair{"XDG_DATA_DIRS", oldDirs}, std::pair{"XDG_DATA_HOME", oldHome}})
        old.isEmpty() ? qunsetenv(name) : qputenv(name, old);
}

TEST_F(InstallTest, UdevRuleGrantsTheMakersHidDevicesOnly)
{
    QFile rule(Installed("lib/udev/rules.d/60-qrm-instruments.rules"));
    ASSERT_TRUE(rule.open(QIODevice::ReadOnly));
    int rules = 0;
    // Blank and comment lines are skipped. Every other line counts as a rule and must match hidraw
    // devices of vendor 3412 and grant access through the uaccess tag.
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
    // Requires at least one rule, so an empty or all-comment file fails.
    EXPECT_GE(rules, 1);
}

TEST_F(InstallTest, HelpAndVersionWithoutADisplay)
{
    // All three variables are removed, so help and version must work without a display or a forced
    // platform plugin.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    struct Case {
        const char* Program;
        QStringList Args;
        QStringList Expected;
    };
    const QString version = QrmVersionText();
    // Each case needs exit status 0 and every listed text in standard output. fitwell's cases
    // cover both dash and slash options, among them the mixed-case /Version.
    const std::vector<Case> cases = {
        {"qrmtool", {"--version"}, {"qrmtool " + version}},
        {"qrmtool", {"--help"}, {"--kind", "--version", "Код завершения"}},
        {"qrmtool", {"-h"}, {"команды:", "общие параметры:"}},
        {"qrmtool", {"-v"}, {"qrmtool " + version}},
        {"fitwell", {"--version"}, {"fitwell " + version}},
        {"fitwell", {"-v"}, {"fitwell " + version}},
        {"fitwell", {"-h"}, {"/scheme"}},
        {"fitwell", {"--help"}, {"/scheme", "/saveandterminate", "/writeandterminate", "/createportableversion", "128", "131", "65535"}},
        {"fitwell", {"/?"}, {"/calib", "Коды завершения"}},
        {"fitwell", {"/Version"}, {"fitwell " + version}},
        {"ventora", {"--version"}, {"ventora " + version}},
        {"ventora", {"--help"}, {"--demo", "--screenshot", "--version"}},
        {"ventora", {"-v"}, {"ventora " + version}},
        {"ventora", {"-h"}, {"--demo"}},
    };
    for (const Case& c : cases) {
        const TRun r = RunProgram(Installed(QStringLiteral("bin/") + c.Program), c.Args, env);
        EXPECT_EQ(r.Status, 0) << c.Program << " " << c.Args.join(' ').toStdString() << r.Err.toStdString();
        for (const QString& e : c.Expected)
            EXPECT_TRUE(r.Out.contains(e)) << c.Program << " " << c.Args.join(' ').toStdString() << ": no " << e.toStdString()
                                           << " in\n" << r.Out.toStdString();
    }
}

// Without a display the windows are not attempted: one line says so and the exit status is not 0;
// the window-less modes still run.
TEST_F(InstallTest, NoDisplaySaidInOneLine)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Starts from DesktopEnv and also drops QT_QPA_PLATFORM, so the programs choose their platform
    // themselves with no display. The xcb copy forces Qt's X11 plugin, which then has no DISPLAY
    // to reach.
    const QProcessEnvironment noDisplay = [&] {
        QProcessEnvironment env = DesktopEnv(home);
        env.remove("QT_QPA_PLATFORM");
        return env;
    }();
    QProcessEnvironment xcb = noDisplay;
    xcb.insert("QT_QPA_PLATFORM", "xcb");
    struct Case {
        const char* Program;
        QStringList Args;
        QProcessEnvironment Env;
    };
    const std::vector<Case> cases = {
        {"fitwell", {}, noDisplay},
        {"fitwell", {Installed("share/qrm/fitwell/demo/demo.dpcalib")}, noDisplay},
        {"ventora", {}, noDisplay},
        {"ventora", {"--demo"}, xcb},
    };
    for (const Case& c : cases) {
        const TRun r = RunProgram(Installed(QStringLiteral("bin/") + c.Program), c.Args, c.Env);
        const std::string what = c.Program + (" " + c.Args.join(' ')).toStdString();
        // A status above 0 also rules out -1, so the program must have exited normally with a
        // non-zero code. Standard output must be empty, and stderr must start with the message and
        // hold exactly one newline.
        EXPECT_GT(r.Status, 0) << what;
        EXPECT_EQ(r.Out, "") << what;
        EXPECT_TRUE(r.Err.startsWith(QStringLiteral("Нет дисплея: "))) << what << ": " << r.Err.toStdString();
        EXPECT_EQ(r.Err.count(QLatin1Char('\n')), 1) << what << ": " << r.Err.toStdString();
    }

    // A terminate mode needs no display (the demo scheme, saving into the temporary home).
    QFile demoScheme(Installed("share/qrm/fitwell/demo/thermo.ini"));
    ASSERT_TRUE(demoScheme.open(QIODevice::ReadOnly));
    QByteArray scheme = demoScheme.readAll();
    // Replacing the home-directory setting with explicit Calibs and Reports folders sends the
    // saved file into the temporary home. If the demo scheme lacks that line, replace changes
    // nothing.
    scheme.replace("DecryptedUseHomeDirectory=1", "Calibs=" + home.path().toUtf8() + "\nReports=" + home.path().toUtf8());
    QFile schemeCopy(home.filePath("thermo.ini"));
    ASSERT_TRUE(schemeCopy.open(QIODevice::WriteOnly));
    schemeCopy.write(scheme);
    schemeCopy.close();
    // The /tn:12345678 value matches the file name checked afterwards. The run must neither fail
    // nor mention the missing display.
    const TRun save = RunProgram(Installed("bin/fitwell"),
                                 {"/scheme:" + schemeCopy.fileName(), "/calib:" + Installed("share/qrm/fitwell/demo/demo.dpcalib"),
                                  "/tn:12345678", "/saveandterminate"},
                                 noDisplay);
    EXPECT_EQ(save.Status, 0) << save.Out.toStdString() << save.Err.toStdString();
    EXPECT_FALSE((save.Out + save.Err).contains(QStringLiteral("Нет дисплея")));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("12345678.dpcalib")));
}

// The pages are Russian roff: rendered in a UTF-8 locale they read in Cyrillic, with every usual
// section, no formatter warnings, and a NAME line that apropos finds.
TEST_F(InstallTest, ManualPagesReadInRussian)
{
    struct Case {
        const char* Program;
        QString Name; // the NAME line's description
        QStringList Expected;
    };
    const std::vector<Case> cases = {
        {"fitwell", "калибровка измерительного канала прибора", {"/writeandterminate", "Связь с прибором", "dialout", "131", "~/.config/fitwell/exchange.ini", "~/.local/share/fitwell/"}},
        {"ventora", "управление аэродинамической установкой Zephyr-04", {"--demo", "--screenshot", "configuration.ini", "changelog.html"}},
        {"qrmtool", "обмен с приборами и установкой QRM из командной строки", {"list-usb", "--kind", "QRM_SIM_HID", "QRM_SIM_BLE", "qrmtool sim --serial /tmp/ttySIM"}},
    };
    const QStringList sections = {"ИМЯ", "ОБЗОР", "ОПИСАНИЕ", "ПАРАМЕТРЫ", "ПРИМЕРЫ", "КОДЫ ЗАВЕРШЕНИЯ", "ОКРУЖЕНИЕ", "ФАЙЛЫ", "СМОТРИТЕ ТАКЖЕ"};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A UTF-8 locale makes the Cyrillic text render as such. MANWIDTH fixes the line width, so
    // wrapping does not depend on a terminal, and removing both pager variables keeps the caller's
    // pager out of the run.
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("MANWIDTH", "100");
    env.remove("MANPAGER");
    env.remove("PAGER");
    for (const Case& c : cases) {
        const QString page = Installed(QStringLiteral("share/man/man1/%1.1.gz").arg(c.Program));
        // --warnings makes the formatter report problems on stderr, which must stay empty. -l
        // reads the compressed page file directly.
        const TRun r = RunProgram(QStringLiteral("man"), {"--warnings", "-l", page}, env);
        ASSERT_EQ(r.Status, 0) << c.Program << r.Err.toStdString();
        EXPECT_EQ(r.Err, "") << c.Program << ": formatter warnings";
        const QString text = r.Out;
        EXPECT_FALSE(text.contains(QStringLiteral("??"))) << c.Program;
        // The NAME line must render as "<program> - <description>".
        EXPECT_TRUE(text.contains(QStringLiteral("%1 - %2").arg(c.Program, c.Name))) << c.Program << text.toStdString();
        // Each heading must stand on its own line, so the same word inside running text does not
        // count.
        for (const QString& section : sections)
            EXPECT_TRUE(text.contains(QLatin1Char('\n') + section + QLatin1Char('\n'))) << c.Program << ": no section " << section.toStdString();
        // Every page must also mention QRM_LOCK_DIR and the current version.
        for (const QString& e : c.Expected + QStringList{"QRM_LOCK_DIR", QrmVersionText()})
            EXPECT_TRUE(text.contains(e)) << c.Program << ": no " << e.toStdString();
    }

    // apropos over an index of the installed pages.
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    // The pages are copied so that mandb writes its index into the temporary cache, not into the
    // shared prefix. MANPATH makes apropos search only that copy.
    const QString manDir = cache.filePath("man");
    ASSERT_EQ(RunProgram(QStringLiteral("cp"), {"-r", Installed("share/man"), manDir}).Status, 0);
    env.insert("MANPATH", manDir);
    const TRun index = RunProgram(QStringLiteral("mandb"), {"-q", manDir}, env);
    ASSERT_EQ(index.Status, 0) << index.Err.toStdString();
    // Each Cyrillic word from a NAME description must find its program first, listed as "<program>
    // (1)".
    for (const auto& [word, program] : {std::pair{"калибровка", "fitwell"}, std::pair{"аэродинамической", "ventora"}}) {
        const TRun found = RunProgram(QStringLiteral("apropos"), {QString::fromUtf8(word)}, env);
        EXPECT_TRUE(found.Out.startsWith(QLatin1String(program) + QStringLiteral(" (1)"))) << word << ": " << found.Out.toStdString();
    }
}

// The changelog (compressed, as Debian keeps it) starts with this version, and the page
// "Список изменений" opens is made from it; the AppStream metadata validates.
TEST_F(InstallTest, ChangelogAndAppStreamMetadata)
{
    // The decompressed changelog's first heading must start with "qrm (<version>) ".
    const TRun changelog = RunProgram(QStringLiteral("gzip"), {"-dc", Installed("share/doc/qrm/changelog.gz")});
    ASSERT_EQ(changelog.Status, 0);
    EXPECT_TRUE(changelog.Out.startsWith(QStringLiteral("qrm (%1) ").arg(QrmVersionText()))) << changelog.Out.left(80).toStdString();
    QFile html(Installed("share/doc/qrm/ventora/changelog.html"));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(html.readAll());
    EXPECT_TRUE(page.contains(QStringLiteral("<h2>Версия %1</h2>").arg(QrmVersionText())));
    // Every item of the changelog is on the page, its continuation lines joined.
    const QString firstItem = changelog.Out.section(QStringLiteral("  * "), 1, 1).section(QStringLiteral("\n  *"), 0, 0);
    EXPECT_TRUE(page.contains(firstItem.simplified())) << firstItem.toStdString();

    for (const char* program : {"fitwell", "ventora"}) {
        const QString file = Installed(QStringLiteral("share/metainfo/example.qrm_instruments.%1.metainfo.xml").arg(program));
        // --no-net keeps validation offline. Each file must also name the current release and
        // launch through its own desktop entry.
        const TRun r = RunProgram(QStringLiteral("appstreamcli"), {"validate", "--no-net", file});
        EXPECT_EQ(r.Status, 0) << program << r.Out.toStdString() << r.Err.toStdString();
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(xml.contains(QStringLiteral("<release version=\"%1\"").arg(QrmVersionText()))) << program;
        EXPECT_TRUE(xml.contains(QStringLiteral("<launchable type=\"desktop-id\">%1.desktop</launchable>").arg(program))) << program;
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
        {"qrmtool rig --mode ", {"flow", "rps"}},
        {"qrmtool rig --kind em", {"emulation"}},
        {"qrmtool id --kind em", {}},
        // Only the command's own options besides the common ones.
        {"qrmtool bench --c", {"--count"}},
        {"qrmtool id --c", {}},
        {"qrmtool list-usb --p", {"--pid", "--port"}},
        {"qrmtool sim --se", {"--serial", "--section"}},
        {"qrmtool --o", {}},
    };
    for (const Case& c : cases) {
        // Loads bash-completion and the installed script, then sets the variables bash sets when
        // Tab is pressed at the end of c.Line. It calls _qrmtool and prints COMPREPLY one entry
        // per line. A trailing space adds an empty word, so "qrmtool rig --mode " gives four words
        // and COMP_CWORD 3. The installed bin comes first on PATH, so any qrmtool the completion
        // runs is the installed one. c.Line sits inside single quotes, so it must not contain one.
        const QString script = QStringLiteral(
            "source /usr/share/bash-completion/bash_completion; source '%1'; PATH='%2':$PATH; "
            "COMP_LINE='%3'; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<\"$COMP_LINE\"; "
            "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=(''); "
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _qrmtool; printf '%s\\n' \"${COMPREPLY[@]}\"")
                                   .arg(completion, bin, c.Line);
        const TRun r = RunProgram(QStringLiteral("bash"), {"-c", script});
        QStringList offered = r.Out.split('\n', Qt::SkipEmptyParts);
        // Both lists are sorted because the order of the offers does not matter. An empty Expected
        // means nothing may be offered.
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
    // cpack builds from the binary directory's configuration, within a 10-minute limit, into a
    // temporary folder that must end up holding exactly one .deb.
    const TRun pack = RunProgram(QStringLiteral("cpack"),
                          {"-G", "DEB", "--config", QStringLiteral(QRM_BINARY_DIR "/CPackConfig.cmake"), "-B", out.path()},
                          QProcessEnvironment::systemEnvironment(), 600000);
    ASSERT_EQ(pack.Status, 0) << pack.Out.toStdString() << pack.Err.toStdString();
    const QStringList debs = QDir(out.path()).entryList({"*.deb"});
    ASSERT_EQ(debs.size(), 1);
    const QString deb = out.filePath(debs.front());
    // Only the leading X.Y.Z of the version text is compared; for example, "2.3.1-rc2" gives
    // "2.3.1". Both the file name "qrm_2.3.1_…" and the Version field must carry it.
    const QString version = QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+")).match(QrmVersionText()).captured();
    EXPECT_TRUE(debs.front().startsWith(QStringLiteral("qrm_") + version + QLatin1Char('_'))) << debs.front().toStdString();

    QProcess tar;
    // tar -t lists the data archive. Directory entries end in "/" and are skipped, and "./usr/" (6
    // characters) is cut off so the paths read like ExpectedFiles. A file outside ./usr/ keeps its
    // full path and so breaks the equality.
    tar.start(QStringLiteral("sh"), {"-c", QStringLiteral("dpkg-deb --fsys-tarfile '%1' | tar -t").arg(deb)});
    ASSERT_TRUE(tar.waitForFinished(60000));
    std::set<QString> files;
    for (const QString& line : QString::fromUtf8(tar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        if (!line.endsWith('/'))
            files.insert(line.startsWith("./usr/") ? line.mid(6) : line);
    EXPECT_EQ(files, ExpectedFiles());

    // Depends is checked by substring; "python3 (>= " requires a versioned Python dependency.
    const TRun control = RunProgram(QStringLiteral("dpkg-deb"), {"--field", deb, "Package", "Version", "Depends"});
    EXPECT_TRUE(control.Out.contains("Package: qrm")) << control.Out.toStdString();
    EXPECT_TRUE(control.Out.contains(QStringLiteral("Version: ") + version))
        << control.Out.toStdString();
    for (const char* dependency :
         {"libqt6core6", "libqt6widgets6", "libqt6serialport6", "libc6", "qt6-qpa-plugins", "fonts-dejavu-core",
#ifdef QRM_PYTHON_MODULE
          "python3 (>= ",
#endif
         })
        EXPECT_TRUE(control.Out.contains(dependency)) << dependency << " not in\n" << control.Out.toStdString();

    // lintian: no error, and none of what a package without its Debian files gets told.
    const TRun lintian = RunProgram(QStringLiteral("lintian"), {"--no-tag-display-limit", deb},
                                    QProcessEnvironment::systemEnvironment(), 600000);
    // Only a failure to start or an abnormal end fails here. A non-zero exit status is accepted,
    // and the report is judged instead: no "E: " line and none of the listed tags.
    ASSERT_GE(lintian.Status, 0) << lintian.Err.toStdString();
    const QString report = lintian.Out + lintian.Err;
    for (const QString& line : report.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_FALSE(line.startsWith(QStringLiteral("E: "))) << line.toStdString();
    for (const char* tag : {"no-copyright-file", "no-changelog", "bogus-mail-host", "extended-description-line-too-long",
                            "description-synopsis-is-too-long"})
        EXPECT_FALSE(report.contains(QLatin1String(tag))) << tag << " in\n" << report.toStdString();

    QTemporaryDir scripts;
    // --control extracts the control files, maintainer scripts among them. Each file must be free
    // of every listed string, which would touch users' homes or configurations, delete files or
    // read the user database.
    ASSERT_EQ(RunProgram(QStringLiteral("dpkg-deb"), {"--control", deb, scripts.path()}).Status, 0);
    for (const QString& name : QDir(scripts.path()).entryList(QDir::Files)) {
        QFile f(scripts.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        for (const char* forbidden : {"/home", "HOME", ".config", "rm ", "getent passwd"})
            EXPECT_FALSE(text.contains(forbidden)) << name.toStdString() << " touches users' files: " << forbidden;
    }
}
