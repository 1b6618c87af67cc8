// "Лаборатория…" and "Эталоны…" typed into and saved, and the history listing numbered reports.
#include "guifixture.h"
#include "historydialog.h"
#include "laboratorydialog.h"
#include "reportnumber.h"
#include "standardsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

namespace {
// Settings go to a folder of the test's own.
class TUserFolder {
public:
    // Redirects the AppData environment variable to a temporary folder for the object's lifetime,
    // so that saved settings and the report log land in a folder of the test's own. The destructor
    // restores the old value, and a variable that was unset or empty is removed. TypeText sends
    // one key event per character with its text, and TypeInto clears a line edit before typing
    // into it. The tests type values, press OK, then load the settings back through the classes'
    // own Load to check what was stored.
    TUserFolder() : FOld(qgetenv("AppData")) { qputenv("AppData", FDir.path().toUtf8()); }
    ~TUserFolder()
    {
        if (FOld.isEmpty())
            qunsetenv("AppData");
        else
            qputenv("AppData", FOld);
    }
    QString Path(const QString& aName) const { return FDir.filePath(aName); }

private:
    QTemporaryDir FDir;
    QByteArray FOld;
};

// Key events carrying each character (Cyrillic too, which keyClicks cannot send).
void TypeText(QWidget* aWidget, const QString& aText)
{
    for (const QChar ch : aText)
        QTest::sendKeyEvent(QTest::Click, aWidget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

void TypeInto(QLineEdit* aEdit, const QString& aText)
{
    aEdit->setFocus();
    aEdit->selectAll();
    // Select-all and then Delete empties the field, so the typed text replaces what was there
    // instead of adding to it.
    QTest::keyClick(aEdit, Qt::Key_Delete);
    TypeText(aEdit, aText);
}
} // namespace

TEST(LaboratoryDialog, TypedSettingsAreSavedAndShownAgain)
{
    TUserFolder folder;
    {
        TLaboratoryDialog dialog("/schemes/thermo.ini");
        dialog.show();
        TypeInto(Ctl<QLineEdit>(&dialog, "edName"), "Лаборатория № 7");
        TypeInto(Ctl<QLineEdit>(&dialog, "edPattern"), "ЛТ-{год}/{номер:04}");
        // The example label updates as the pattern is typed, and {номер:04} pads the number to
        // four digits.
        EXPECT_TRUE(Ctl<QLabel>(&dialog, "lbPatternExample")->text().endsWith("/0017"));
        TypeInto(Ctl<QLineEdit>(&dialog, "edMethod"), "МК 12-2026");
        TypeInto(Ctl<QLineEdit>(&dialog, "edApprover"), "Петров С. В.");
        TypeInto(Ctl<QLineEdit>(&dialog, "edTemperature"), "23,1x");
        auto* rule = Ctl<QComboBox>(&dialog, "cbRule");
        rule->setFocus();
        // One step down selects index 1, which is expected to be saved as Guarded.
        QTest::keyClick(rule, Qt::Key_Down);
        QTest::mouseClick(Ctl<QCheckBox>(&dialog, "chRefuseExpired"), Qt::LeftButton);
        SaveShot(&dialog, "laboratory_dialog");
        QTest::mouseClick(Ctl<QPushButton>(&dialog, "sbOk"), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << dialog.LastError().toStdString();
    }
    const TLaboratorySettings s = TLaboratorySettings::Load();
    EXPECT_EQ(s.Name, "Лаборатория № 7");
    EXPECT_EQ(s.NumberPattern, "ЛТ-{год}/{номер:04}");
    EXPECT_EQ(s.MethodFor("thermo.ini"), "МК 12-2026");
    EXPECT_EQ(s.ApproverName, "Петров С. В.");
    // The edit refuses the letter, so only "23,1" reaches the settings.
    EXPECT_EQ(s.Temperature, "23,1"); // the letter was not taken
    EXPECT_EQ(s.Rule, TDecisionRule::Guarded);
    EXPECT_TRUE(s.RefuseExpired);
    // The method is found again for a scheme with the same file name in another folder, so it is
    // stored by file name.
    TLaboratoryDialog again("/other/thermo.ini");
    EXPECT_EQ(Ctl<QLineEdit>(&again, "edMethod")->text(), "МК 12-2026");
    EXPECT_EQ(Ctl<QComboBox>(&again, "cbRule")->currentIndex(), 1);
}

TEST(StandardsDialog, RowsAddedTypedAndSavedExpiredInRed)
{
    TUserFolder folder;
    TStandardsDialog dialog;
    dialog.show();
    auto* table = Ctl<QTableWidget>(&dialog, "tbStandards");
    QTest::mouseClick(Ctl<QPushButton>(&dialog, "sbAdd"), Qt::LeftButton);
    ASSERT_EQ(table->rowCount(), 1);
    const QString texts[] = {"Термометр ЭТС-100", "1234", "55/26", "ВНИИМ", "01.01.2020", "0,02", "2", "°C"};
    // The name typed into the cell's editor; the other cells set as the editor leaves them.
    table->setCurrentCell(0, TStandardsDialog::Name);
    table->editItem(table->item(0, TStandardsDialog::Name));
    auto* editor = table->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    editor->selectAll();
    TypeText(editor, texts[0]);
    QTest::keyClick(editor, Qt::Key_Return);
    // texts[c - 1] lines up with column c, which holds when Name is column 1 and the other columns
    // follow it in order up to Unit.
    for (int c = TStandardsDialog::Serial; c <= TStandardsDialog::Unit; ++c)
        table->item(0, c)->setText(texts[c - 1]);
    // A valid-until date of 01.01.2020 is already past, so that cell is drawn in the fixed expired
    // colour, and ExpiredOn for today must agree.
    EXPECT_EQ(table->item(0, TStandardsDialog::ValidUntil)->foreground().color(), QColor(0xd2, 0x1e, 0x1e));
    SaveShot(&dialog, "standards_dialog");
    QTest::mouseClick(Ctl<QPushButton>(&dialog, "sbOk"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << dialog.LastError().toStdString();
    const TStandardsRegister saved = TStandardsRegister::Load();
    ASSERT_EQ(saved.Items.size(), 1u);
    EXPECT_EQ(saved.Items[0].Name, "Термометр ЭТС-100");
    // The comma-decimal text "0,02" is read as 0.02.
    EXPECT_DOUBLE_EQ(saved.Items[0].U, 0.02);
    EXPECT_TRUE(saved.Items[0].InUse);
    EXPECT_TRUE(saved.Items[0].ExpiredOn(QDate::currentDate()));

    // A U that is no number is named, and nothing is saved.
    table->item(0, TStandardsDialog::U)->setText("много");
    QString error;
    // Register is called directly with an error pointer, and the message is expected to quote the
    // bad U text.
    dialog.Register(&error);
    EXPECT_TRUE(error.contains("U \"много\"")) << error.toStdString();
}

TEST(HistoryDialog, ListsReportsWithTheirNumbers)
{
    TUserFolder folder;
    TQScheme scheme;
    scheme.FCalibsFolder = folder.Path("calibs");
    QDir().mkpath(scheme.FCalibsFolder);
    const QString log = folder.Path("reports-issued.log");
    // Two reports are logged for different serials, and the dialog opened for 24681357 must list
    // only its own.
    ASSERT_TRUE(RecordIssuedReport(log, "2026-00007", "24681357", "/tmp/r7.pdf", QDateTime(QDate(2026, 12, 1), QTime(10, 0))));
    ASSERT_TRUE(RecordIssuedReport(log, "2026-00008", "99999999", "/tmp/r8.pdf", QDateTime(QDate(2026, 12, 2), QTime(10, 0))));
    THistoryDialog dialog(scheme, "24681357", nullptr, log);
    dialog.show();
    auto* list = Ctl<QTreeWidget>(&dialog, "lvHistory");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Отчёт № 2026-00007");
    // The list shows the report's file name alone, while selecting the row shows the full logged
    // path in the entry text.
    EXPECT_EQ(list->topLevelItem(0)->text(2), "r7.pdf");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
    EXPECT_TRUE(Ctl<QPlainTextEdit>(&dialog, "mmLogEntry")->toPlainText().contains("/tmp/r7.pdf"));
    // With a single report selected, compare stays disabled.
    EXPECT_FALSE(Ctl<QPushButton>(&dialog, "sbCompare")->isEnabled());
    SaveShot(&dialog, "history_reports");
}
