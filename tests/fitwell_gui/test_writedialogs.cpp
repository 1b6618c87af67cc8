// The dialogs around a write, each on its own: "Было / Стало" and the report dialog.

#include "comparisondialog.h"
#include "fitwell/fitwelltestutil.h"
#include "plainmeminifile.h"
#include "reportdialog.h"
#include "writesettings.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Builds the path of a screenshot under the build folder. It creates the folder on every call;
// mkpath does nothing if the folder exists and its result is not checked.
QString ShotPath(const QString& aName)
{
    const QString dir = QStringLiteral(QRM_BINARY_DIR "/screenshots/fitwell_gui");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + aName + QStringLiteral(".png");
}

// Typed key by key (QTest::keyClicks takes Latin-1 only).
void TypeText(QWidget* aWidget, const QString& aText)
{
    // Each character goes in as a key event carrying its own text. This is how Cyrillic, "°" and
    // "№" reach the field.
    for (QChar c : aText)
        QTest::sendKeyEvent(QTest::Click, aWidget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Each test gets a temporary folder, a demo scheme redirected to that folder, and two
// calibrations: FAfter as loaded and FBefore differing from it in four places.
class WriteDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings such as the remembered report fields go to a subfolder of the temporary folder.
        qputenv("AppData", QFile::encodeName(FDir.path() + QStringLiteral("/appdata")));
        QByteArray text = ReadBytes(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/thermo.ini"));
        // Replaces the home-directory line of the demo scheme with calibration and report folders
        // in the temporary folder. Reports proposed by the scheme then land there.
        text.replace("DecryptedUseHomeDirectory=1", "Calibs=" + FDir.path().toUtf8() + "\nReports=" + FDir.path().toUtf8());
        TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(text);
        FScheme.LoadScheme(ini);
        // Sized to the scheme before loading the demo calibration into it.
        FAfter.SizeToScheme(FScheme);
        FAfter.Load(QStringLiteral(QRM_SOURCE_DIR "/fitwell/demo/demo.dpcalib"), &FScheme);
        // FBefore starts as a copy, so the comparison shows exactly the four changes made below
        // it: a moved Y, a point that was inactive, a point FBefore lacks, and an integer
        // parameter.
        FBefore = FAfter;
        FBefore.Points[1].Y = 0.5f;     // moved
        FBefore.Points[3].Active = false; // was a check point
        FBefore.Points.pop_back();      // one point fewer
        FBefore.IntegerParameters[0] = 4;
    }

    QTemporaryDir FDir;
    TQScheme FScheme;
    TCalib FBefore, FAfter;
};

} // namespace

TEST_F(WriteDialogs, ComparisonHighlightsChangesAndGivesDeviations)
{
    TComparisonDialog dialog(FScheme, FBefore, "24681357_asfound_2026-12-17_09-30-01.dpcalib", FAfter,
                             "24681357_asleft_2026-12-17_09-30-04.dpcalib", std::nullopt);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTableWidget* t = dialog.tblPoints;
    // Five rows: FAfter's points. The one FBefore lacks is shown as added.
    ASSERT_EQ(t->rowCount(), 5);
    const QColor changed = TComparisonDialog::ChangedColor();
    // Rows 1 (moved), 3 (inactive before) and 4 (added) are coloured; rows 0 and 2 are not.
    const bool expectChanged[] = {false, true, false, true, true};
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(t->item(r, 0)->background().color() == changed, expectChanged[r]) << r;
    // A point that was inactive before shows its value in parentheses.
    EXPECT_EQ(t->item(3, 0)->text(), "(138.506)"); // inactive before
    EXPECT_EQ(t->item(4, 0)->text(), "—");
    EXPECT_EQ(t->item(4, 5)->text(), "добавлена");
    // The moved point lies 0.50 above the new curve; unchanged active points on it.
    EXPECT_EQ(t->item(1, 4)->text(), QLocale().toString(0.5, 'f', 2));
    EXPECT_EQ(t->item(0, 4)->text(), QLocale().toString(0.0, 'f', 2));
    QTableWidget* p = dialog.tblParameters;
    ASSERT_EQ(p->rowCount(), 4);
    // Row 2 holds integer parameter 0: 4 before and 8 after.
    EXPECT_EQ(p->item(2, 1)->text(), "4");
    EXPECT_EQ(p->item(2, 2)->text(), "8");
    EXPECT_EQ(p->item(2, 0)->background().color(), changed);
    EXPECT_NE(p->item(0, 0)->background().color(), changed);
    // Four changes: the moved point, the activity change, the added point and the parameter.
    EXPECT_TRUE(dialog.lbSummary->text().contains("Изменений: 4"));
    dialog.grab().save(ShotPath("comparison"));
}

TEST_F(WriteDialogs, ComparisonOfFilesThatCannotBeReadSaysSo)
{
    QStringList texts;
    // The missing files raise a modal message box. This timer fires inside its event loop, records
    // the text and closes the box, so the call below returns.
    QTimer::singleShot(50, [&texts] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts << box->text();
            box->close();
        }
    });
    // False when a file cannot be read.
    EXPECT_FALSE(ShowFileComparison(nullptr, FScheme, FDir.filePath("none.dpcalib"), FDir.filePath("none2.dpcalib")));
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains("Не найден файл калибровки")) << texts[0].toStdString();
}

TEST_F(WriteDialogs, ReportDialogWritesThePdfAndRemembersItsFields)
{
    TCalibReportData data;
    data.Scheme = FScheme;
    data.Calib = FAfter;
    data.AsFound = FBefore;
    data.TechNumber = "24681357";
    data.Operator = "engineer";
    SetReportIdentification(data, "QRM-DEMO 24681357 r1.05");
    const QString pdf = FDir.filePath("report.pdf");
    {
        TReportDialog dialog(data, pdf);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(dialog.edOperator->text(), "engineer");
        // Cleared first, since the field starts filled with the operator from the data.
        dialog.edOperator->clear();
        TypeText(dialog.edOperator, "Петров");
        TypeText(dialog.edReference, "ЭТС-100 № 7");
        TypeText(dialog.edConditions, "22 °C");
        // Plain Latin-1 text, so QTest::keyClicks is enough here.
        QTest::keyClicks(dialog.edTolerance, "0,1");
        dialog.grab().save(ShotPath("report_dialog"));
        QTest::mouseClick(dialog.sbSavePdf, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << dialog.LastError().toStdString();
        EXPECT_EQ(dialog.Data().Operator, "Петров");
    }
    // More than 1000 bytes is taken as a sign that the PDF has real content.
    EXPECT_GT(QFileInfo(pdf).size(), 1000);
    const TWriteSettings remembered = TWriteSettings::Load();
    EXPECT_EQ(remembered.ReferenceStandard, "ЭТС-100 № 7");
    EXPECT_EQ(remembered.Conditions, "22 °C");

    // The next dialog starts with them; a folder that does not exist is refused, the dialog stays.
    TReportDialog again(data, FDir.filePath("missing/r.pdf"));
    EXPECT_EQ(again.edReference->text(), "ЭТС-100 № 7");
    again.show();
    // Closes the message box that refuses the missing folder, so the click returns.
    QTimer::singleShot(50, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->close();
    });
    QTest::mouseClick(again.sbSavePdf, Qt::LeftButton);
    EXPECT_TRUE(again.LastError().contains("нет папки")) << again.LastError().toStdString();
    // After a refusal the dialog stays open for another try.
    EXPECT_TRUE(again.isVisible());
}

// Without the report's font the dialog shows why in its message and writes nothing, and "Печать…"
// refuses before the print dialog. Fonts cannot be taken from a running process, so the test runs
// itself again as a child that finds none (QRM_TEST_NO_FONTS marks the child).
TEST_F(WriteDialogs, ReportDialogWithoutItsFontShowsWhy)
{
    // Parent branch: runs this same test in a child process with an environment in which no fonts
    // are found, then judges the child by its output.
    if (!qEnvironmentVariableIsSet("QRM_TEST_NO_FONTS")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : NoFontsEnvironment(FDir.filePath("nofonts")))
            env.insert(name, value);
        env.insert("QRM_TEST_NO_FONTS", "1");
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=WriteDialogs.ReportDialogWithoutItsFontShowsWhy"});
        // Waits up to two minutes for the child.
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // The gtest summary must show one test passed, so a child that ran no test cannot count as
        // a success.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        return;
    }
    // Guard that the child's environment really hides the font before anything else is checked.
    ASSERT_FALSE(QFontDatabase::families().contains("DejaVu Sans")) << "the child still finds the font";
    TCalibReportData data;
    data.Scheme = FScheme;
    data.Calib = FAfter;
    data.TechNumber = "24681357";
    const QString pdf = FDir.filePath("report.pdf");
    TReportDialog dialog(data, pdf);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QString shown; // outlives the timers
    // Both buttons must refuse in the same way, with the same text, before any file or print
    // dialog appears.
    for (QPushButton* button : {dialog.sbSavePdf, dialog.sbPrint}) {
        SCOPED_TRACE(button->objectName().toStdString());
        shown.clear();
        // Fires inside whatever modal window the click opens. Anything other than a message box is
        // recorded by its class name, and any modal window is closed so the click returns.
        QTimer::singleShot(50, [&shown] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                shown = box->text();
            else if (modal)
                shown = QStringLiteral("unexpected window: ") + modal->metaObject()->className();
            if (modal)
                modal->close();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(shown.contains("Не найден шрифт \"DejaVu Sans\" с кириллицей (пакет fonts-dejavu-core)"))
            << shown.toStdString();
        // The text shown is also the one kept as the dialog's last error.
        EXPECT_EQ(dialog.LastError(), shown);
        EXPECT_TRUE(dialog.isVisible());
    }
    // Hidden and partial files are matched too, so not even a half-written PDF may remain.
    const QStringList left =
        QDir(FDir.path()).entryList({"*.pdf*", ".*.pdf*"}, QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

// A second report of the same minute gets a name of its own; the first stays.
TEST_F(WriteDialogs, ProposedReportNameNeverTakesAnExistingOne)
{
    const QString first = DefaultReportFile(FScheme, "24681357");
    EXPECT_TRUE(first.endsWith(".pdf") && first.contains("24681357_report_")) << first.toStdString();
    // Occupies the first proposed name.
    WriteText(first, "first");
    const QString second = DefaultReportFile(FScheme, "24681357");
    EXPECT_NE(second, first);
    // The second proposed name is free, and the first file is left as it was.
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_EQ(ReadBytes(first), QByteArray("first"));
}
