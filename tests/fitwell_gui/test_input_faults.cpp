// Typed and stored values the window must not take silently: numbers outside the scheme's limits
// in the point dialog, damaged calibration files, long port paths, file dialog columns.
#include "editpointform.h"
#include "filedialogs.h"
#include "guifixture.h"
#include "progressform.h"
#include "writesettings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTreeView>

namespace {
// Drives the main window and its dialogs with typed keys, clicks and hand-written calibration
// files, then checks that bad values are refused, marked or reported while the good ones stay in
// place. Each test opens the window through the fixture's Open with command-line style arguments
// and reaches widgets by object name through Ctl. A handler queued on FModal runs once the next
// modal window appears, so it must be queued before the action that opens that window. RowCount
// reads the calibration table's row count, which the tests use to see whether points were added,
// dropped or kept.
int RowCount(TMainForm* aForm)
{
    return Ctl<QTableWidget>(aForm, "sgCalibPoints")->rowCount();
}
} // namespace

TEST_F(FitwellGuiTest, PointDialogKeepsAValueOutsideTheLimitsAndSaysWhy)
{
    // The demo calibration opens with five rows (see the later tests), so one accepted new point
    // gives six.
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib()});
    QAction* add = Ctl<QAction>(form, "sbAddPoint");
    QToolBar* pointsBar = qobject_cast<QToolBar*>(add->parent());
    bool checked = false;
    // This handler is queued before the click, so it runs inside the dialog's modal loop; checked
    // shows afterwards that it reached its end.
    FModal.Then([&](QWidget* w) {
        auto* dialog = qobject_cast<TEditPointForm*>(w);
        ASSERT_NE(dialog, nullptr);
        QPushButton* ok = dialog->Buttons->button(QDialogButtonBox::Ok);
        dialog->sbxParamX->selectAll();
        // The test expects 12 to lie below the X limit of 50, which the error label must quote in
        // the current locale's three-decimal form.
        QTest::keyClicks(dialog->sbxParamX, "12");
        QTest::keyClick(dialog->sbxParamX, Qt::Key_Return);
        EXPECT_TRUE(dialog->isVisible()) << "Enter on a refused value closes nothing";
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_TRUE(dialog->lbInputError->isVisible());
        EXPECT_TRUE(dialog->lbInputError->text().contains("Сопротивление")) << dialog->lbInputError->text().toStdString();
        EXPECT_TRUE(dialog->lbInputError->text().contains(QLocale().toString(50.0, 'f', 3)))
            << dialog->lbInputError->text().toStdString();
        // Leaving the box keeps what was typed.
        QTest::mouseClick(dialog->sbxParamY, Qt::LeftButton);
        // The inner line edit is read rather than value(), because the spin box could clamp its
        // value while the typed text stays as it was.
        EXPECT_EQ(dialog->sbxParamX->findChild<QLineEdit*>()->text(), "12");
        SaveShot(dialog, "edit_point_refused");
        // Mended: OK again, and the typed number is what the point gets.
        dialog->sbxParamX->selectAll();
        // Typing 60 must re-enable OK without Return or a focus change, so the check happens on
        // each keystroke.
        QTest::keyClicks(dialog->sbxParamX, "60");
        EXPECT_TRUE(ok->isEnabled()) << dialog->sbxParamX->text().toStdString() << " | "
                                     << dialog->lbInputError->text().toStdString();
        EXPECT_FALSE(dialog->lbInputError->isVisible());
        checked = true;
        // Return on a valid value accepts the dialog, and the new point is expected at index 0
        // with X = 60.
        QTest::keyClick(dialog->sbxParamX, Qt::Key_Return);
    });
    Click(add, pointsBar);
    ASSERT_TRUE(checked);
    ASSERT_EQ(RowCount(form), 6);
    EXPECT_FLOAT_EQ(form->Calib().Points[0].X, 60.0f);
}

TEST_F(FitwellGuiTest, DamagedCalibrationFileShowsItsGoodPoints)
{
    const QString file = FDir.filePath(QStringLiteral("damaged.dpcalib"));
    // Four points: 1e39 is beyond the float range, so stored as written it would become infinity;
    // nan and inf appear as Y values, and X = -5 is below the limit. Four rows are still expected
    // with no infinite coordinate, and Gain=1e300 must not stop the file from loading.
    WriteText(file, "[Points]\nX0=1e39\nY0=nan\nActive0=1\nX1=100\nY1=20\nActive1=1\nX2=-5\nY2=inf\nActive2=1\n"
                    "X3=120\nY3=40\nActive3=1\n[Parameters]\nGain=1e300\n[Signature]\nQuadratic=1\n");
    TMainForm* form = Open({QStringLiteral("/calib:") + file});
    ASSERT_EQ(RowCount(form), 4);
    for (const TCalibPoint& p : form->Calib().Points)
        EXPECT_FALSE(std::isinf(p.X) || std::isinf(p.Y));
    const QCPRange x = Ctl<TCalibChart>(form, "CalibChart")->xAxis->range();
    EXPECT_TRUE(x.contains(100) && x.contains(120)) << x.lower << " " << x.upper;
    // Any infinite or 1e39 value on an axis would make the range far wider than 1000, so this size
    // check catches a point that was not cleaned.
    EXPECT_LT(x.size(), 1000) << "1e39 and inf stretch nothing";
    const QCPRange y = Ctl<TCalibChart>(form, "CalibChart")->yAxis->range();
    EXPECT_TRUE(y.contains(20) && y.contains(40) && y.size() < 1000) << y.lower << " " << y.upper;
    // The point at X = -5 (below the scheme's 50) is shown and marked.
    auto* table = Ctl<QTableWidget>(form, "sgCalibPoints");
    int marked = 0;
    for (int r = 0; r < table->rowCount(); ++r)
        marked += table->item(r, TMainForm::ColX)->toolTip().contains("вне пределов");
    EXPECT_EQ(marked, 1);
    SaveShot(form, "damaged_calibration");
}

TEST_F(FitwellGuiTest, LongTextsFit)
{
    TMainForm* form = Open();
    // The monitoring title lists three series; a low chart cuts it in the middle.
    QTabBar* tabs = Ctl<QTabWidget>(form, "tcMain")->tabBar();
    // Tab 1 holds the monitoring chart, and clicking it shows the chart so that its size and
    // replot take effect.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    auto* chart = Ctl<TMonitoringChart>(form, "MonitoringChart");
    ASSERT_NE(chart, nullptr);
    chart->resize(500, 200);
    chart->replot();
    const QString shown = chart->yAxis->label();
    // The y-axis label runs vertically, so its text width is compared with the axis rect's height;
    // at 200 pixels the three-series title must be shortened and end in an ellipsis (U+2026).
    EXPECT_LE(QFontMetrics(chart->yAxis->labelFont()).horizontalAdvance(shown), chart->axisRect()->height());
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();

    // File dialog: the size column shows its whole text.
    QFileDialog dialog(form, QStringLiteral("Открыть"), FDir.path());
    // Only the non-native dialog has Qt widgets such as treeView that can be searched for and
    // measured.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    FitFileDialogColumns(&dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    // The file system model fills in asynchronously, so the rows are awaited before any column is
    // measured, and processEvents lets pending resizes apply.
    ASSERT_TRUE(WaitFor([&] { return view->model()->rowCount(view->rootIndex()) > 0; }));
    QCoreApplication::processEvents();
    // Column 0 (the name) is skipped, and hidden columns are not checked, since only visible
    // columns are expected to fit their text.
    for (int column = 1; column < view->header()->count(); ++column) {
        if (view->header()->isSectionHidden(column))
            continue;
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            const QString text = view->model()->index(row, column, view->rootIndex()).data().toString();
            EXPECT_LE(view->fontMetrics().horizontalAdvance(text), view->header()->sectionSize(column))
                << text.toStdString();
        }
    }
    SaveShot(&dialog, "file_dialog_columns");
}

TEST_F(FitwellGuiTest, KeysMenusAndAStatusThatAges)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("/tn:24681357")});
    auto* table = Ctl<QTableWidget>(form, "sgCalibPoints");
    auto* status = Ctl<QLabel>(form, "lbStatus");

    // Insert opens the point dialog, Enter edits the selected point, Delete asks first.
    table->setFocus();
    // With row 1 selected, Insert opens the dialog for a new point and Return opens row 1 for
    // editing, which the test expects to show X = 100.
    table->selectRow(1);
    FModal.Then([](QWidget* w) {
        EXPECT_NE(qobject_cast<TEditPointForm*>(w), nullptr);
        QTest::keyClick(w, Qt::Key_Escape);
    });
    QTest::keyClick(table, Qt::Key_Insert);
    FModal.Then([](QWidget* w) {
        auto* dialog = qobject_cast<TEditPointForm*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_DOUBLE_EQ(dialog->sbxParamX->value(), 100);
        QTest::keyClick(w, Qt::Key_Escape);
    });
    QTest::keyClick(table, Qt::Key_Return);
    // Both queued handlers must have been used, which proves that each key opened a dialog.
    EXPECT_EQ(FModal.Pending(), 0);

    // A write's "OK" speaks of what was written: an edit clears it.
    Click(Ctl<QAction>(form, "miWrite"));
    // Once the write has succeeded, the status shows OK, and the delete below must clear that
    // status.
    ASSERT_TRUE(status->text().contains("OK")) << status->text().toStdString();
    // The answer is queued before Delete so that the confirmation is accepted, one row goes (5 to
    // 4) and its question text is recorded.
    FModal.Answer("Да");
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(FModal.Texts.value(0), "Удалить точку?");
    EXPECT_EQ(RowCount(form), 4);
    EXPECT_EQ(status->text(), "");

    // Menus have their letters, and an exit.
    QStringList titles;
    for (QAction* a : form->menuBar()->actions())
        titles << a->text();
    // Each top-level menu title must hold an ampersand for its mnemonic letter.
    EXPECT_EQ(titles.filter("&").size(), titles.size()) << titles.join(' ').toStdString();
    EXPECT_EQ(Ctl<QAction>(form, "miLoad")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(Ctl<QAction>(form, "sbSave")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    // Unsaved changes are cleared so that exiting does not stop at a save question that no handler
    // would answer.
    form->Calib().FChanged = false;
    Ctl<QAction>(form, "miExit")->trigger();
    EXPECT_TRUE(WaitFor([&] { return !form->isVisible(); }));
}

TEST_F(FitwellGuiTest, AFileWithoutACalibrationChangesNothingAndSaysSo)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib()});
    const QString junk = FDir.filePath(QStringLiteral("junk.dpcalib"));
    QByteArray bytes;
    for (int i = 0; i < 4096; ++i)
        bytes += char((i * 7919 + 13) % 256);
    WriteText(junk, bytes);
    FModal.Then([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->clear();
        QTest::keyClicks(name, junk);
        QTest::keyClick(name, Qt::Key_Return);
    });
    // The refusal message is answered with OK and saved as a screenshot under the given name.
    FModal.Answer("OK", "junk_calibration_refused");
    Ctl<QAction>(form, "miLoad")->trigger();
    // Exactly one message is expected. Afterwards the five demo rows and the demo file path must
    // be unchanged, so a failed load replaces nothing.
    ASSERT_EQ(FModal.Texts.size(), 1);
    EXPECT_TRUE(FModal.Texts[0].contains("ничего не прочитано")) << FModal.Texts[0].toStdString();
    EXPECT_EQ(RowCount(form), 5);
    EXPECT_EQ(form->Calib().FFilePath, DemoCalib());
}

TEST_F(FitwellGuiTest, PointsOutsideTheLimitsAreMarked)
{
    const QString file = FDir.filePath(QStringLiteral("outside.dpcalib"));
    WriteText(file, "[Points]\nX0=-5\nY0=0\nActive0=1\nX1=100\nY1=20\nActive1=1\n[Signature]\nQuadratic=1\n");
    TMainForm* form = Open({QStringLiteral("/calib:") + file});
    auto* table = Ctl<QTableWidget>(form, "sgCalibPoints");
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_TRUE(table->item(0, TMainForm::ColX)->toolTip().contains("вне пределов"));
    // A marked cell has a brush set on its background, and the in-range row at X = 100 gets no
    // tooltip.
    EXPECT_NE(table->item(0, TMainForm::ColX)->background().style(), Qt::NoBrush);
    EXPECT_EQ(table->item(1, TMainForm::ColX)->toolTip(), "");
}

TEST_F(FitwellGuiTest, ABareSchemeSaysWhatItLacks)
{
    // The scheme holds only a caption, with no sections for points, quantities or parameters.
    WriteText(SchemeFile(), "[Captions]\nTitle=Голая\n");
    TMainForm* form = Open();
    auto* mark = Ctl<QLabel>(form, "lbSchemeShortcomings");
    EXPECT_TRUE(mark->isVisible());
    EXPECT_TRUE(mark->toolTip().contains("[CalibPoints]")) << mark->toolTip().toStdString();
    // The shortfall appears in three places: the visible mark with a tooltip naming [CalibPoints],
    // the status line, and the read action, which is disabled and whose tooltip says why.
    EXPECT_TRUE(Ctl<QLabel>(form, "lbStatus")->text().startsWith("Схема неполна: у величины X"));
    QAction* read = Ctl<QAction>(form, "miRead");
    EXPECT_FALSE(read->isEnabled());
    EXPECT_TRUE(read->toolTip().contains("недоступны")) << read->toolTip().toStdString();
    auto* table = Ctl<QTableWidget>(form, "sgCalibPoints");
    // With no names for the quantities, the table headers fall back to X and Y, and the chart's x
    // label stays empty.
    EXPECT_EQ(table->horizontalHeaderItem(TMainForm::ColX)->text(), "X");
    EXPECT_EQ(table->horizontalHeaderItem(TMainForm::ColY)->text(), "Y");
    EXPECT_EQ(Ctl<TCalibChart>(form, "CalibChart")->xAxis->label(), "");
    EXPECT_FALSE(Ctl<QWidget>(form, "CalibParametersScroll")->isVisible()) << "no empty panel";
    SaveShot(form, "bare_scheme");
}

TEST_F(FitwellGuiTest, AFailedWritesMessageComesAfterItsProgressOverTheWindow)
{
    TWriteSettings settings; // the write itself, not the reads before it (as-found, the number)
    settings.AsFound = false;
    settings.Verify = false;
    settings.Save();
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("/tn:24681357")});
    // The simulated device stays silent, so the write fails.
    FSim.FDevice->SetFaults(TSimFaults{.Silent = true});
    bool checked = false;
    FModal.Then([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        // When the failure box appears, no progress window may still be visible over it.
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<TProgressForm*>(top) && top->isVisible()) << "the progress window is gone";
        EXPECT_EQ(box->parentWidget(), form);
        const QPoint offset = box->geometry().center() - form->geometry().center();
        // The box is parented to the form and its centre lies within 40 pixels (x plus y) of the
        // form's centre.
        EXPECT_LT(offset.manhattanLength(), 40) << offset.x() << "," << offset.y();
        SaveShot(box, "write_failed_message");
        checked = true;
        box->accept();
    });
    Click(Ctl<QAction>(form, "miWrite"));
    // The wait allows up to 30 seconds for the silent device to make the write fail.
    ASSERT_TRUE(WaitFor([&] { return checked; }, 30000));
}

TEST_F(FitwellGuiTest, CheckPointsShowTheirDeviationAndVerdict)
{
    // Active points on a line, so the curve is that line; two check points against ±0.5.
    const QString file = FDir.filePath(QStringLiteral("checks.dpcalib"));
    // Active points (80,-50), (100,0), (120,50) and (140,100) lie on y = 2.5x - 250. The inactive
    // ones are check points: at X = 110 the line gives 25, so Y = 25.3 deviates by 0.30 and passes
    // ±0.5; at X = 130 it gives 75, so Y = 76 deviates by 1.00 and fails.
    WriteText(file, "[Points]\nX0=80\nY0=-50\nActive0=1\nX1=100\nY1=0\nActive1=1\nX2=110\nY2=25.3\nActive2=0\n"
                    "X3=120\nY3=50\nActive3=1\nX4=130\nY4=76\nActive4=0\nX5=140\nY5=100\nActive5=1\n"
                    "[Signature]\nQuadratic=1\n[CheckPoints]\nTolerance=0.5\n");
    TMainForm* form = Open({QStringLiteral("/calib:") + file});
    auto* table = Ctl<QTableWidget>(form, "sgCalibPoints");
    ASSERT_EQ(table->rowCount(), 6);
    QTableWidgetItem* pass = table->item(2, TMainForm::ColDeviation);
    QTableWidgetItem* fail = table->item(4, TMainForm::ColDeviation);
    // The deviation text begins with the value in two-decimal locale form and ends with a check
    // mark (U+2713) for a pass or a cross (U+2717) for a fail.
    EXPECT_TRUE(pass->text().startsWith(QLocale().toString(0.30, 'f', 2)) && pass->text().endsWith(QChar(0x2713)))
        << pass->text().toStdString();
    EXPECT_TRUE(fail->text().startsWith(QLocale().toString(1.00, 'f', 2)) && fail->text().endsWith(QChar(0x2717)))
        << fail->text().toStdString();
    EXPECT_TRUE(pass->toolTip().contains("допуск")) << pass->toolTip().toStdString();
    SaveShot(form, "check_points");
}

// A calibration file with values the calibration cannot hold as written: saving would change
// what the file says, so the window asks first ("Нет" by default) and saves nothing on "Нет".
TEST_F(FitwellGuiTest, SavingValuesThatWouldChangeAsksFirst)
{
    const QString file = FDir.filePath(QStringLiteral("nonfinite.dpcalib"));
    const QByteArray text = "[Points]\nX0=NaN\nY0=1\nActive0=1\nX1=100\nY1=1e300\nActive1=1\nX2=110\nY2=5\nActive2=1\n"
                            "[Parameters]\nGain=-INF\n[Signature]\nQuadratic=1\n";
    WriteText(file, text);
    TMainForm* form = Open({QStringLiteral("/calib:") + file, QStringLiteral("/tn:24681357")});
    QString question;
    FModal.Then([&question](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        question = box->text();
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        // Return presses the default button, which the line above requires to be No, so the save
        // is refused.
        QTest::keyClick(box, Qt::Key_Return);
    });
    Click(Ctl<QAction>(form, "sbSave"));
    // The question lists each value that would change, in file order, with the key and the text as
    // written.
    EXPECT_TRUE(question.contains("X0 = NaN, Y1 = 1e300, Gain = -INF")) << question.toStdString();
    // After No, the primary calibration file for this serial must not exist, so nothing was
    // written.
    EXPECT_FALSE(QFile::exists(form->Scheme().GetPrimaryCalibFilePath("24681357")));
    EXPECT_EQ(FModal.Pending(), 0);
}
