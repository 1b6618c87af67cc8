/*
 * Drives the main calibration window through its widgets, as a user would, against a simulated
 * instrument. The tests cover start-up from command-line parameters, the technological-number
 * indicator, save prompts, point editing with undo and redo, chart axes and dragging, and reads
 * and writes through a worker. Each test opens the window with the fixture's Open. Before the
 * action that raises a modal dialog, it sets up an answer or a callback on FModal, then compares
 * FModal.Texts with the messages the window showed. The device behind FSim is poked, peeked or
 * given faults to steer and observe each exchange, and CalibText writes calibration files on the
 * fly.
 */
#include "guifixture.h"

#include "attacheddata.h"
#include "devicecontroller.h"
#include "editpointform.h"
#include "exchangestatus.h"
#include "plainmeminifile.h"
#include "programinfo.h"
#include "progressform.h"
#include "selectfromgrid.h"
#include "schemecodec.h"
#include "singles.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTabWidget>
#include <QtEndian>

#include <cstring>

namespace {
// Builds calibration file text: a [Points] section with X, Y and Active=1 keys for each point,
// numbered from 0, followed by a [Signature] section. Values go through LocaleFloatToStr. For
// {{100, 0}, {110, 25}} the text holds X0, Y0, Active0, X1, Y1 and Active1, so a later search for
// "X1" tells a two-point file from an empty one.
QByteArray CalibText(const std::vector<std::pair<float, float>>& aPoints)
{
    QByteArray text = "[Points]\n";
    for (size_t i = 0; i < aPoints.size(); ++i)
        text += QStringLiteral("X%1=%2\nY%1=%3\nActive%1=1\n")
                    .arg(i)
                    .arg(LocaleFloatToStr(aPoints[i].first), LocaleFloatToStr(aPoints[i].second))
                    .toUtf8();
    return text + "[Signature]\nQuadratic=1\n";
}

// The tests use the grid's row count as the number of points the window shows; inactive points
// have rows too.
int RowCount(TMainForm* aForm)
{
    return Ctl<QTableWidget>(aForm, "sgCalibPoints")->rowCount();
}
} // namespace

// --- start-up -------------------------------------------------------------------------------

TEST_F(FitwellGuiTest, StartsWithTheSchemeCalibrationAndConnection)
{
    // The technological number is given as -tn with the number in a separate argument, and it must
    // reach the number box.
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("-tn"), QStringLiteral("12345678")});
    EXPECT_TRUE(FStarted);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Калибровка -- Демо: канал температуры -- %1").arg(DemoCalib()));
    // The demo calibration has five points. Row 4 is inactive, so its deviation cell is left
    // empty.
    EXPECT_EQ(RowCount(form), 5);
    // LocaleFixed builds the expected text in the test locale: X is shown with three decimals and
    // Y with two.
    EXPECT_EQ(Ctl<QTableWidget>(form, "sgCalibPoints")->item(0, TMainForm::ColX)->text(), LocaleFixed(80.306, 3));
    EXPECT_EQ(Ctl<QTableWidget>(form, "sgCalibPoints")->item(0, TMainForm::ColY)->text(), LocaleFixed(-50, 2));
    EXPECT_EQ(Ctl<QTableWidget>(form, "sgCalibPoints")->item(4, TMainForm::ColActive)->checkState(), Qt::Unchecked);
    EXPECT_EQ(Ctl<QTableWidget>(form, "sgCalibPoints")->item(4, TMainForm::ColDeviation)->text(), "") << "inactive: no deviation";
    // The X column header shows the scheme's X unit symbol.
    EXPECT_EQ(Ctl<QTableWidget>(form, "sgCalibPoints")->horizontalHeaderItem(TMainForm::ColX)->text(), "Ом");
    EXPECT_EQ(Ctl<QLineEdit>(form, "edTechNumber")->text(), "12345678");
    EXPECT_TRUE(Ctl<QLabel>(form, "lbExchangeInterfaceDescription")->text().contains(FSim.FPort));
    // ASSERT rather than EXPECT, because the next lines address the boxes with index 1.
    ASSERT_EQ(ParameterBoxes(form, "sbxFloatCalibParameter").size(), 2u);
    ASSERT_EQ(ParameterBoxes(form, "sbxIntegerCalibParameter").size(), 2u);
    EXPECT_FLOAT_EQ(float(Ctl<QDoubleSpinBox>(form, "sbxFloatCalibParameter1")->value()), 1.0025f);
    // The integer parameter is shown in a double spin box, and a negative value appears unchanged.
    EXPECT_EQ(Ctl<QDoubleSpinBox>(form, "sbxIntegerCalibParameter1")->value(), -30) << "negative parameters are shown as they are";
    EXPECT_EQ(form->findChild<QLabel*>("lbFloatCalibParameter0")->text(), "Смещение");
    EXPECT_FALSE(Ctl<QAction>(form, "miManual")->isVisible()) << "no manual.pdf beside the program";
    EXPECT_EQ(Ctl<QTabWidget>(form, "tcMain")->tabText(1), "Мониторинг");
    SaveShot(form, "startup_demo");
}

TEST_F(FitwellGuiTest, MissingFilesAreReportedAndTheWindowOpensAsFarAsItGot)
{
    // Each case gives the start-up parameters, the single message expected, and whether the scheme
    // got loaded before the failure.
    struct Case {
        QStringList parameters;
        QString message;
        bool schemeLoaded;
    };
    // A path in the test folder that is never created.
    const QString missing = FDir.filePath(QStringLiteral("missing.file"));
    const std::vector<Case> cases = {
        {{QStringLiteral("/scheme:") + missing}, QStringLiteral("Не найден указанный файл схемы \"%1\"!").arg(missing), false},
        {{QStringLiteral("/scheme:") + SchemeFile(), QStringLiteral("/exchange:") + missing},
         QStringLiteral("Не найден указанный файл настроек связи с прибором \"%1\"!").arg(missing), true},
        {{QStringLiteral("/scheme:") + SchemeFile(), QStringLiteral("/exchange:") + ExchangeFile(),
          QStringLiteral("/calib:") + missing},
         QStringLiteral("Не найден указанный файл калибровки \"%1\"!").arg(missing), true},
    };
    // Texts is cleared on each pass, so each case must raise exactly one message of its own.
    for (const Case& c : cases) {
        FModal.Texts.clear();
        // The OK answer dismisses the message. The extra name is given only when the scheme itself
        // is missing.
        FModal.Answer("OK", c.schemeLoaded ? QString() : QStringLiteral("startup_missing_scheme"));
        TMainForm* form = Open(c.parameters, false);
        EXPECT_TRUE(FStarted);
        EXPECT_EQ(FModal.Texts, QStringList{c.message});
        // The "Ом" X symbol comes from the demo scheme, so it shows whether the scheme loaded.
        EXPECT_EQ(form->Scheme().FXSymbol == "Ом", c.schemeLoaded);
        // In every case the window opens without points, even when only the calibration file was
        // missing.
        EXPECT_EQ(RowCount(form), 0);
    }
}

// The installed program carries no scheme: the window asks for a scheme file, starting in the
// folder of the calibration it was asked to open, or at the scheme that calibration was last
// opened with; cancelling leaves it without a scheme.
TEST_F(FitwellGuiTest, NoSchemeAsksForASchemeFile)
{
    QString folder;
    // The callback records the folder the dialog starts in, then types the scheme path. Keys are
    // used rather than a direct selection, so the dialog's own accept path runs.
    FModal.Then([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Выберите файл схемы калибровки");
        folder = dialog->directory().absolutePath();
        // Typed into the file name box and Enter, as a user does.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->clear();
        QTest::keyClicks(name, SchemeFile());
        QTest::keyClick(name, Qt::Key_Return);

    });
    // The calibration is passed as a bare argument, without /calib:, as a file manager would pass
    // it.
    TMainForm* form = Open({DemoCalib(), QStringLiteral("/exchange:") + ExchangeFile()}, false);
    EXPECT_TRUE(FStarted);
    // On the first run the dialog starts in the calibration's folder.
    EXPECT_EQ(folder, QFileInfo(DemoCalib()).absolutePath());
    EXPECT_EQ(form->Scheme().FXSymbol, "Ом");
    EXPECT_GT(RowCount(form), 0) << "the calibration given as a file opens";

    // Opened again alone (as from the file manager), it is offered the scheme it was opened with:
    // the dialog starts at it, selected, and Enter takes it.
    FForm.reset();
    // Filled from the dialog's selection on the second run, to prove the earlier scheme is
    // preselected.
    QStringList offered;
    FModal.Then([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        folder = dialog->directory().absolutePath();
        offered = dialog->selectedFiles();
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        QTest::keyClick(name, Qt::Key_Return);
    });
    form = Open({DemoCalib(), QStringLiteral("/exchange:") + ExchangeFile()}, false);
    // On the second run the dialog starts in the scheme's folder, so the scheme used with this
    // calibration is remembered between windows.
    EXPECT_EQ(folder, QFileInfo(SchemeFile()).absolutePath());
    EXPECT_EQ(offered, QStringList{QFileInfo(SchemeFile()).absoluteFilePath()});
    EXPECT_EQ(form->Scheme().FXSymbol, "Ом");
    EXPECT_GT(RowCount(form), 0);

    // The third run has no calibration. The file dialog is rejected and the message that follows
    // is answered with OK, in the order the two dialogs appear.
    FForm.reset();
    FModal.Texts.clear();
    FModal.Then([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    FModal.Answer("OK");
    Open({QStringLiteral("/exchange:") + ExchangeFile()}, false);
    // Cancelling the choice yields exactly this one message and nothing else.
    EXPECT_EQ(FModal.Texts, QStringList{"Не найден файл схемы!"});
}

TEST_F(FitwellGuiTest, SeveralAttachedSchemesAskWhichOne)
{
    // A program file with two attached schemes.
    QByteArray image = "program image";
    // Each pass copies the demo scheme with a new title, encodes it, and attaches it to the same
    // program image. The image ends up with two schemes, "Первая" first.
    for (const QByteArray& title : {QByteArray("Первая схема"), QByteArray("Вторая схема")}) {
        QByteArray text = ReadBytes(SchemeFile());
        text.replace("Title=Демо: канал температуры", "Title=" + title);
        WriteText(FDir.filePath("s.ini"), text);
        WriteAttachedData(image, TAttachedData(EncodeSchemeText(TPlainMemIniFile(FDir.filePath("s.ini"))), kSchemeSignature));
    }
    const QString program = FDir.filePath(QStringLiteral("fitwell"));
    WriteText(program, image);
    // Makes the window read its attached schemes from this file. Restore clears the override when
    // the test leaves the scope, including on an early ASSERT return.
    SetProgramFilePathOverride(program);
    struct Restore {
        ~Restore() { SetProgramFilePathOverride(QString()); }
    } restore;

    QStringList titles;
    FModal.Then([&](QWidget* w) {
        auto* form = qobject_cast<TStringGridSelectionForm*>(w);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle(), "Выберите схему калибровки");
        // Collects the titles from column 0 so they can be compared with the loaded scheme.
        for (int r = 0; r < form->sgStringGrid->rowCount(); ++r)
            titles << form->sgStringGrid->item(r, 0)->text();
        QTableWidget* grid = form->sgStringGrid;
        // Clicks the centre of row 1 to choose the second scheme, then confirms with OK.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(1, 0)).center());
        SaveShot(form, "startup_select_scheme");
        QTest::mouseClick(form->btOK, Qt::LeftButton);
    });
    TMainForm* form = Open({QStringLiteral("/exchange:") + ExchangeFile()}, false);
    EXPECT_TRUE(FStarted);
    EXPECT_EQ(titles.size(), 2);
    // The loaded scheme is the one in the clicked row, so the grid keeps the attachment order.
    EXPECT_EQ(form->Scheme().GetTitle(), titles.value(1));
    // An attached scheme arrives decrypted, and the window then hides read-and-load and the
    // special actions menu.
    EXPECT_TRUE(form->Scheme().FDecrypted);
    EXPECT_FALSE(Ctl<QAction>(form, "sbReadAndLoad")->isVisible()) << "scrambled scheme: no read-and-load";
    EXPECT_FALSE(Ctl<QMenu>(form, "miSpecialActions")->menuAction()->isVisible());

    FForm.reset();
    FModal.Then([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    // Built directly rather than through Open, so that Startup's result can be checked after
    // Escape closes the selection.
    FForm = std::make_unique<TMainForm>(QStringList{QStringLiteral("/exchange:") + ExchangeFile()});
    EXPECT_FALSE(FForm->Startup()) << "cancelling the choice ends the program";
}

// --- technological number -------------------------------------------------------------------

TEST_F(FitwellGuiTest, TechNumberIndicatorFollowsTheCalibrationFile)
{
    TMainForm* form = Open();
    // The file for 11112222 exists before typing starts, so only the full number should turn the
    // light on.
    WriteText(CalibsFolder() + QStringLiteral("11112222.dpcalib"), CalibText({{100, 0}}));
    Ctl<QLineEdit>(form, "edTechNumber")->selectAll();
    // Seven digits do not name an existing file: the light is off, loading is disabled, and the
    // box turns red.
    QTest::keyClicks(Ctl<QLineEdit>(form, "edTechNumber"), "1111222");
    EXPECT_FALSE(Ctl<QLabel>(form, "imCalibExist")->property("calibExists").toBool());
    EXPECT_FALSE(Ctl<QAction>(form, "sbLoad")->isEnabled());
    EXPECT_TRUE(Ctl<QLineEdit>(form, "edTechNumber")->styleSheet().contains("red"));
    EXPECT_TRUE(Ctl<QLabel>(form, "imCalibExist")->toolTip().startsWith("Файл калибровки не найден в"));
    // "2" completes eight digits. The "x" and the "9" that follow leave the text unchanged.
    QTest::keyClicks(Ctl<QLineEdit>(form, "edTechNumber"), "2x9"); // letters are refused, the 9th digit too
    EXPECT_EQ(Ctl<QLineEdit>(form, "edTechNumber")->text(), "11112222");
    EXPECT_TRUE(Ctl<QLabel>(form, "imCalibExist")->property("calibExists").toBool());
    EXPECT_TRUE(Ctl<QAction>(form, "sbLoad")->isEnabled());
    EXPECT_TRUE(Ctl<QLineEdit>(form, "edTechNumber")->styleSheet().contains("black"));
    SaveShot(form, "technumber_green");
    // A click on the light loads the file.
    QTest::mouseClick(Ctl<QLabel>(form, "imCalibExist"), Qt::LeftButton);
    EXPECT_EQ(RowCount(form), 1);
    EXPECT_EQ(form->Calib().FFilePath, CalibsFolder() + QStringLiteral("11112222.dpcalib"));
}

// --- prompts, saving ------------------------------------------------------------------------

TEST_F(FitwellGuiTest, SavePromptsOnClose)
{
    // A calibration with a file and no changes closes without a question.
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib()});
    // An unchanged calibration that has a file closes without any prompt, so no answer is set up.
    EXPECT_TRUE(form->close());

    // Changed with a file: Cancel keeps the window; No closes.
    form = Open({QStringLiteral("/calib:") + DemoCalib()});
    // Deactivating all points marks the calibration changed, and the title gains a trailing "*".
    Click(Ctl<QAction>(form, "sbDeactivateAll"), qobject_cast<QToolBar*>(Ctl<QAction>(form, "sbDeactivateAll")->parent()));
    EXPECT_TRUE(form->windowTitle().endsWith("*"));
    // Cancel must keep the window open; the second close answers No and the window goes.
    FModal.Answer("Отмена", "prompt_changed");
    EXPECT_FALSE(form->close());
    FModal.Answer("Нет");
    EXPECT_TRUE(form->close());
    // Texts is not cleared between attempts, so index 0 holds the prompt from the cancelled
    // attempt.
    EXPECT_EQ(FModal.Texts.value(0),
              QStringLiteral("Файл калибровки \"%1\" был изменён. Сохранить изменения?").arg(DemoCalib()));

    // A new calibration with points and no file asks "Сохранить калибровку?".
    form = Open();
    // The point is pushed straight into the model, so the close sees points but no file.
    form->Calib().Points.push_back(TCalibPoint(100, 0, NAN, true));
    FModal.Answer("Нет");
    EXPECT_TRUE(form->close());
    // Index 2, because the two prompts from the previous window are still in Texts.
    EXPECT_EQ(FModal.Texts.value(2), "Сохранить калибровку?");
}

TEST_F(FitwellGuiTest, QuickSaveOfAnEmptyCalibrationIntoAnExistingFileAsks)
{
    // With /tn: the quick save targets the number's file in the calibrations folder.
    TMainForm* form = Open({QStringLiteral("/tn:24681357")});
    const QString file = CalibsFolder() + QStringLiteral("24681357.dpcalib");
    // A new primary file with an empty table: saved without asking.
    Click(Ctl<QAction>(form, "sbSave"));
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(FModal.Texts.size(), 0);
    // Now it exists: ask, default No keeps the file.
    WriteText(file, CalibText({{100, 0}, {110, 25}}));
    // Return presses the default button. The file still holds X1 afterwards, so the default is No.
    FModal.Then([](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }); // the default button
    Click(Ctl<QAction>(form, "sbSave"));
    EXPECT_TRUE(FModal.Texts.value(0).startsWith("Вы пытаетесь сохранить пустую калибровку"));
    EXPECT_TRUE(ReadBytes(file).contains("X1"));
    FModal.Answer("Да");
    // After Yes, the window reports the backup that keeps the lost points; OK dismisses that
    // notice.
    FModal.Answer("OK", "notice_backup"); // the lost points are kept in a backup, and the user is told
    Click(Ctl<QAction>(form, "sbSave"));
    EXPECT_FALSE(ReadBytes(file).contains("X1"));
    // Index 2: the declined prompt is at 0, the accepted prompt at 1, and the backup notice at 2.
    EXPECT_TRUE(FModal.Texts.value(2).contains(".bak")) << FModal.Texts.value(2).toStdString();
}

TEST_F(FitwellGuiTest, SaveAsAppendsTheDefaultExtension)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib()});
    // The typed name already has an extension, and the save must still append .dpcalib, giving
    // copy.txt.dpcalib.
    const QString target = FDir.filePath(QStringLiteral("copy.txt"));
    FModal.Then([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->clear();
        QTest::keyClicks(name, target);
        QTest::keyClick(name, Qt::Key_Return);
    });
    Ctl<QAction>(form, "miSave")->trigger();
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".dpcalib")));
    EXPECT_EQ(form->Calib().FFilePath, target + QStringLiteral(".dpcalib"));
    // After Save As the calibration counts as saved, so the "*" disappears.
    EXPECT_FALSE(form->windowTitle().endsWith("*"));
}

// --- points ---------------------------------------------------------------------------------

TEST_F(FitwellGuiTest, MaximumPointsRefusesAnotherPoint)
{
    // The scheme's maximum becomes 4 while the demo file holds 5 points. The limit counts inactive
    // points too, so the add is refused at once.
    WriteScheme({{"MaxCount=30", "MaxCount=4"}});
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib()}); // 5 points loaded, inactive ones count too
    QToolBar* pointsBar = qobject_cast<QToolBar*>(Ctl<QAction>(form, "sbAddPoint")->parent());
    FModal.Answer("OK");
    Click(Ctl<QAction>(form, "sbAddPoint"), pointsBar);
    EXPECT_EQ(FModal.Texts.value(0), "Достигнуто максимальное количество точек калибровки!");
    // The refusal leaves the five loaded points as they were.
    EXPECT_EQ(RowCount(form), 5);
}

TEST_F(FitwellGuiTest, AddEditDeleteWithUndoAndRedo)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib()});
    QToolBar* pointsBar = qobject_cast<QToolBar*>(Ctl<QAction>(form, "sbAddPoint")->parent());
    // Add: the dialog opens with the scheme's defaults; type X and Y.
    FModal.Then([](QWidget* w) {
        auto* dialog = qobject_cast<TEditPointForm*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->lbParamX->text(), "Сопротивление [Ом]");
        EXPECT_EQ(dialog->sbxParamX->decimals(), 3);
        EXPECT_DOUBLE_EQ(dialog->sbxParamX->singleStep(), 0.001);
        EXPECT_DOUBLE_EQ(dialog->sbxParamX->value(), 100);
        EXPECT_DOUBLE_EQ(dialog->sbxParamX->maximum(), 200);
        dialog->sbxParamX->selectAll();
        QTest::keyClicks(dialog->sbxParamX, QLocale().toString(90.5, 'f', 3));
        dialog->sbxParamY->selectAll();
        QTest::keyClicks(dialog->sbxParamY, "-25");
        SaveShot(dialog, "edit_point");
        QTest::mouseClick(dialog->Buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    Click(Ctl<QAction>(form, "sbAddPoint"), pointsBar);
    ASSERT_EQ(RowCount(form), 6);
    // The existing comment already states the sort; row 1 also gets a deviation because the new
    // point is active.
    EXPECT_FLOAT_EQ(form->Calib().Points[1].X, 90.5f) << "sorted by X";
    EXPECT_FLOAT_EQ(form->Calib().Points[1].Y, -25.0f);
    EXPECT_NE(Ctl<QTableWidget>(form, "sgCalibPoints")->item(1, TMainForm::ColDeviation)->text(), "");

    // Delete it (asked, default No).
    Ctl<QTableWidget>(form, "sgCalibPoints")->selectRow(1);
    FModal.Answer("Да");
    Click(Ctl<QAction>(form, "sbDeletePoint"), pointsBar);
    EXPECT_EQ(FModal.Texts.value(0), "Удалить точку?");
    EXPECT_EQ(RowCount(form), 5);

    // Toggle a point's check with a double click on the check column.
    const QRect check = Ctl<QTableWidget>(form, "sgCalibPoints")->visualItemRect(Ctl<QTableWidget>(form, "sgCalibPoints")->item(4, TMainForm::ColActive));
    // A real double click: press and release, then the double-click event.
    QTest::mouseClick(Ctl<QTableWidget>(form, "sgCalibPoints")->viewport(), Qt::LeftButton, {}, check.center());
    QTest::mouseDClick(Ctl<QTableWidget>(form, "sgCalibPoints")->viewport(), Qt::LeftButton, {}, check.center());
    // The point in row 4 was loaded inactive, so one double click on its check cell activates it.
    EXPECT_TRUE(form->Calib().Points[4].Active);

    // Shortcuts reach the active window: the dialogs above took the activation.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    // Undo runs in reverse: the first Ctrl+Z undoes the toggle, the second restores the deleted
    // point (6 rows), and the third removes the added one (5 rows).
    QTest::keyClick(form, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(form->Calib().Points[4].Active);
    QTest::keyClick(form, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(RowCount(form), 6) << "the deleted point is back";
    QTest::keyClick(form, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(RowCount(form), 5) << "the added point is gone";
    // Redo replays in order: add (6 rows), delete (5 rows), toggle (row 4 active). Redo is then
    // exhausted and miRedo is disabled.
    QTest::keyClick(form, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(RowCount(form), 6);
    QTest::keyClick(form, Qt::Key_Y, Qt::ControlModifier);
    QTest::keyClick(form, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(RowCount(form), 5);
    EXPECT_TRUE(form->Calib().Points[4].Active);
    EXPECT_FALSE(Ctl<QAction>(form, "miRedo")->isEnabled());
    SaveShot(form, "undo_redo");
}

TEST_F(FitwellGuiTest, ParameterBoxesTakeTypedValuesAsOneUndoStep)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib()});
    // Float parameter 1 is loaded as 1.0025 from the demo calibration.
    QDoubleSpinBox* gain = Ctl<QDoubleSpinBox>(form, "sbxFloatCalibParameter1");
    gain->selectAll();
    // Each keystroke updates the model at once, and the title's "*" shows the change.
    QTest::keyClicks(gain, QLocale().toString(-1.5, 'f', 4));
    EXPECT_FLOAT_EQ(form->Calib().FloatParameters[1], -1.5f);
    EXPECT_TRUE(form->windowTitle().endsWith("*"));
    QTest::keyClicks(gain, "e"); // not a number: refused by the box
    EXPECT_FLOAT_EQ(form->Calib().FloatParameters[1], -1.5f);
    // One Ctrl+Z returns to the loaded value after several keystrokes, and the box follows the
    // model back.
    QTest::keyClick(form, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FLOAT_EQ(form->Calib().FloatParameters[1], 1.0025f) << "typing was one step";
    EXPECT_FLOAT_EQ(float(gain->value()), 1.0025f);
}

// --- chart ----------------------------------------------------------------------------------

TEST_F(FitwellGuiTest, ChartAxesFollowTheRules)
{
    TMainForm* form = Open();
    const QString file = FDir.filePath("c.dpcalib");
    // One point: the scheme's limits.
    WriteText(file, CalibText({{100, 0}}));
    // The file is loaded and refreshed directly, bypassing the UI, so only the axis rules are
    // under test.
    form->Calib().Load(file, &form->Scheme());
    form->Refresh();
    // With a single point, the X range is set manually to the scheme's limits of 50 and 200, and
    // the Y range to its own limits.
    EXPECT_TRUE(Ctl<TCalibChart>(form, "CalibChart")->BottomPlan().Manual);
    EXPECT_DOUBLE_EQ(Ctl<TCalibChart>(form, "CalibChart")->xAxis->range().lower, 50);
    EXPECT_DOUBLE_EQ(Ctl<TCalibChart>(form, "CalibChart")->xAxis->range().upper, 200);
    EXPECT_DOUBLE_EQ(Ctl<TCalibChart>(form, "CalibChart")->yAxis->range().lower, -60);
    // X = 0 and 3: a third of the span on each side.
    WriteText(file, CalibText({{0, 10}, {3, 16}}));
    form->Calib().Load(file, &form->Scheme());
    form->Refresh();
    EXPECT_DOUBLE_EQ(Ctl<TCalibChart>(form, "CalibChart")->xAxis->range().lower, -1);
    EXPECT_DOUBLE_EQ(Ctl<TCalibChart>(form, "CalibChart")->xAxis->range().upper, 4);
    EXPECT_DOUBLE_EQ(Ctl<TCalibChart>(form, "CalibChart")->yAxis->range().lower, 8);
    EXPECT_DOUBLE_EQ(Ctl<TCalibChart>(form, "CalibChart")->yAxis->range().upper, 18);
    SaveShot(form, "chart_two_points");
}

TEST_F(FitwellGuiTest, ChartAxesWithoutSchemeLimitsAreAutomaticForOnePoint)
{
    // Deleting "Min=50" leaves the scheme without an X lower limit.
    WriteScheme({{"Min=50\n", ""}});
    TMainForm* form = Open();
    const QString file = FDir.filePath("c.dpcalib");
    WriteText(file, CalibText({{120, 30}}));
    form->Calib().Load(file, &form->Scheme());
    form->Refresh();
    // With one point and no X limit, the X axis is automatic yet still holds the point at 120. The
    // Y axis stays manual.
    EXPECT_FALSE(Ctl<TCalibChart>(form, "CalibChart")->BottomPlan().Manual);
    EXPECT_TRUE(Ctl<TCalibChart>(form, "CalibChart")->LeftPlan().Manual);
    EXPECT_TRUE(Ctl<TCalibChart>(form, "CalibChart")->xAxis->range().contains(120));
}

TEST_F(FitwellGuiTest, DraggingAPointBeyondTheLimitStopsAtTheLimit)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib()});
    TCalibChart* chart = Ctl<TCalibChart>(form, "CalibChart");
    // A replot lays out the axes, so the pixel positions used below are correct.
    chart->replot();
    const QPoint from = chart->PointPixel(3).toPoint(); // 138.506 / 100
    // Ctrl shows the hand.
    auto send = [chart](QEvent::Type aType, QPointF aAt, Qt::MouseButton aButton, Qt::MouseButtons aButtons) {
        QMouseEvent event(aType, aAt, chart->mapToGlobal(aAt), aButton, aButtons, Qt::ControlModifier);
        QApplication::sendEvent(chart, &event);
    };
    // Hovering near the point with Ctrl, and no button pressed, shows the open hand.
    send(QEvent::MouseMove, from - QPoint(30, 30), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(chart->cursor().shape(), Qt::OpenHandCursor);
    // A Ctrl press on point 3 starts the drag and shows the coordinate label.
    QTest::mousePress(chart, Qt::LeftButton, Qt::ControlModifier, from);
    ASSERT_EQ(chart->DragPointIndex(), 3);
    EXPECT_TRUE(chart->lbDragPoint->isVisible());
    // Beyond the right edge (the button holds the mouse): X = 260 in axis values.
    const QPointF beyond(chart->xAxis->coordToPixel(260), from.y() - 20);
    send(QEvent::MouseMove, beyond, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(chart->cursor().shape(), Qt::ClosedHandCursor);
    // Moving to X = 260 stores X at the scheme maximum of 200 while the drag is still running.
    EXPECT_FLOAT_EQ(form->Calib().Points[3].X, 200.0f) << "clamped to FXMax";
    EXPECT_TRUE(chart->lbDragPoint->text().startsWith("X: " + LocaleFixed(200, 3)));
    SaveShot(form, "chart_drag");
    // The release ends the drag: the index goes back to -1, and the label hides and resets to
    // dashes.
    send(QEvent::MouseButtonRelease, beyond, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(chart->DragPointIndex(), -1);
    EXPECT_FALSE(chart->lbDragPoint->isVisible());
    EXPECT_EQ(chart->lbDragPoint->text(), "X: --- Y: ---");
    // Sorted: the dragged point went past the inactive one at 157.
    EXPECT_FLOAT_EQ(form->Calib().Points[4].X, 200.0f);
    EXPECT_FALSE(form->Calib().Points[4].Automatic);
    EXPECT_EQ(Ctl<QTableWidget>(form, "sgCalibPoints")->item(4, TMainForm::ColX)->text(), LocaleFixed(200, 3));
    EXPECT_TRUE(form->windowTitle().endsWith("*"));
    QTest::keyClick(form, Qt::Key_Z, Qt::ControlModifier);
    // One Ctrl+Z restores 138.506 at index 3, so the whole drag undoes as one step.
    EXPECT_FLOAT_EQ(form->Calib().Points[3].X, 138.506f) << "a drag is one undo step";
}

TEST_F(FitwellGuiTest, MiddleClickAddsAPointThere)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib()});
    TCalibChart* chart = Ctl<TCalibChart>(form, "CalibChart");
    chart->replot();
    // The pixel position for axis values 110 and 20.
    const QPoint at(int(chart->xAxis->coordToPixel(110)), int(chart->yAxis->coordToPixel(20)));
    double shownX = 0;
    FModal.Then([&](QWidget* w) {
        auto* dialog = qobject_cast<TEditPointForm*>(w);
        ASSERT_NE(dialog, nullptr);
        shownX = dialog->sbxParamX->value();
        QTest::mouseClick(dialog->Buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(chart, Qt::MiddleButton, {}, at);
    // The dialog opens with the X under the click. Converting to whole pixels costs some
    // precision, hence the tolerance of 1.
    EXPECT_NEAR(shownX, 110, 1.0);
    EXPECT_EQ(RowCount(form), 6);
}

// --- the instrument -------------------------------------------------------------------------

TEST_F(FitwellGuiTest, WriteThenReadThroughTheButtons)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("/tn:24681357")});
    bool progressSeen = false;
    // A probe every 2 ms runs on the GUI thread during the exchange and records whether a progress
    // form is the active modal widget.
    QTimer probe;
    int ticks = 0; // the GUI thread keeps running while the worker talks to the instrument
    QObject::connect(&probe, &QTimer::timeout, [&] {
        ++ticks;
        if (auto* p = qobject_cast<TProgressForm*>(QApplication::activeModalWidget())) {
            progressSeen = true;
            if (ticks % 20 == 0) // no event loop here: the window may delete it once the job ends
                p->grab().save(GuiShotPath(QStringLiteral("progress_write")));
        }
    });
    probe.start(2);
    // Slow answers: the click returns at once now, the write must last a few of the probe's ticks.
    FSim.FDevice->SetFaults(TSimFaults{.DelayMs = 20});
    Click(Ctl<QAction>(form, "miWrite"));
    FSim.FDevice->SetFaults(TSimFaults{});
    EXPECT_TRUE(progressSeen);
    EXPECT_TRUE(Ctl<QLabel>(form, "lbStatus")->text().contains("OK")) << Ctl<QLabel>(form, "lbStatus")->text().toStdString();
    // Reads two little-endian bytes from the simulator's 'I' area and expects 4. The demo has four
    // active points out of five.
    EXPECT_EQ(qFromLittleEndian<uint16_t>(FSim.FDevice->Peek('I', 0x00F0, 2).constData()), 4) << "4 active points";

    // Read back: the calibration is cleared and filled from the instrument.
    form->Calib().FChanged = false;
    Click(Ctl<QAction>(form, "miRead"));
    EXPECT_TRUE(Ctl<QWidget>(form, "MainLayout")->isEnabled());
    // The read returns only the four points that were written, with the parameters and the
    // technological number.
    EXPECT_EQ(RowCount(form), 4);
    EXPECT_FLOAT_EQ(form->Calib().Points[2].X, 119.397f);
    EXPECT_FLOAT_EQ(form->Calib().FloatParameters[0], 0.25f);
    EXPECT_EQ(Ctl<QLineEdit>(form, "edTechNumber")->text(), "24681357");
    SaveShot(form, "read_from_device");
}

TEST_F(FitwellGuiTest, SilentInstrumentCancelKeepsTheWindowAlive)
{
    TMainForm* form = Open({QStringLiteral("/tn:24681357")});
    // A silent device never answers, so the read waits until something ends it.
    TSimFaults faults;
    faults.Silent = true;
    FSim.FDevice->SetFaults(faults);
    // A QPointer becomes null when the progress form is deleted, which the test checks after the
    // read.
    QPointer<TProgressForm> progress;
    QTimer probe;
    int ticks = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto* p = qobject_cast<TProgressForm*>(QApplication::activeModalWidget());
        // Ticks are counted only while the progress form is shown. After 20 of them it is recorded
        // and Cancel is clicked once; the null check on progress prevents a second click.
        if (p)
            ++ticks; // the GUI thread serves timers while the worker waits on the silent line
        if (p && !progress && ticks >= 20) {
            progress = p;
            EXPECT_FALSE(form->isEnabled()) << "the window is disabled while the progress shows";
            SaveShot(p, "progress_read_silent");
            QTest::mouseClick(p->btCancel, Qt::LeftButton);
        }
    });
    probe.start(5);
    // OK dismisses the failure message that the cancelled read raises.
    FModal.Answer("OK", "read_failed_message");
    QElapsedTimer clock;
    clock.start();
    Click(Ctl<QAction>(form, "miRead"));
    probe.stop();
    EXPECT_TRUE(progress.isNull()) << "the progress window is freed";
    EXPECT_GE(ticks, 20) << "events were served during the exchange";
    EXPECT_EQ(FModal.Texts.size(), 1);
    EXPECT_TRUE(FModal.Texts.value(0).contains("ошибка")) << FModal.Texts.value(0).toStdString();
    // The message gives the cancel reason through ExchangeFailureText, not just a generic error.
    EXPECT_TRUE(FModal.Texts.value(0).contains(ExchangeFailureText(TExchangeFailure::Cancelled)))
        << "the message gives the reason: " << FModal.Texts.value(0).toStdString();
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(Ctl<QWidget>(form, "MainLayout")->isEnabled());
    // The window started without points, and the cancelled read adds none.
    EXPECT_EQ(RowCount(form), 0);
    std::printf("silent read with cancel: %lld ms\n", static_cast<long long>(clock.elapsed()));
}

TEST_F(FitwellGuiTest, ASilentInstrumentsReasonReachesTheWindowsMessage)
{
    // The reason is taken on the worker and travels with the result into the message.
    TMainForm* form = Open({QStringLiteral("/tn:24681357")});
    TSimFaults faults;
    faults.Silent = true;
    FSim.FDevice->SetFaults(faults);
    FModal.Answer("OK", "read_silent_message");
    Click(Ctl<QAction>(form, "miRead"));
    ASSERT_EQ(FModal.Texts.size(), 1);
    // Without a cancel, the read ends on its own on the silent line, and the message gives the
    // reason found by the worker.
    EXPECT_TRUE(FModal.Texts.value(0).contains(QStringLiteral("прибор не отвечает"))) << FModal.Texts.value(0).toStdString();
    EXPECT_TRUE(Ctl<QWidget>(form, "MainLayout")->isEnabled());
}

TEST_F(FitwellGuiTest, ClosingDuringAnOperationCancelsAndWaits)
{
    TMainForm* form = Open({QStringLiteral("/tn:24681357")});
    TSimFaults faults;
    faults.Silent = true;
    FSim.FDevice->SetFaults(faults);
    bool closeRefused = false;
    // Closing is tried 50 ms into the read, while the worker is still waiting on the silent line.
    // The result is recorded for the check below.
    QTimer::singleShot(50, form, [&] { closeRefused = !form->close(); });
    FModal.Answer("OK");
    Click(Ctl<QAction>(form, "miRead"));
    EXPECT_TRUE(closeRefused) << "the window stays while the worker runs";
    // The refused close is carried out later: the window hides within 3 s after the worker ends.
    EXPECT_TRUE(WaitFor([&] { return !form->isVisible(); }, 3000)) << "and closes once it has ended";
}

TEST_F(FitwellGuiTest, DestroyingTheWindowDuringAReadCancelsTheWorker)
{
    // The program quits with a read waiting on a silent line: the worker is cancelled and joined,
    // no message box, nothing left running.
    TMainForm* form = Open({QStringLiteral("/tn:24681357")});
    TSimFaults faults;
    faults.Silent = true;
    FSim.FDevice->SetFaults(faults);
    QAction* read = Ctl<QAction>(form, "miRead");
    // A real click on the toolbar button, instead of the Click helper, so that control returns
    // while the worker is still reading.
    QTest::mouseClick(Ctl<QToolBar>(form, "tbMain")->widgetForAction(read), Qt::LeftButton);
    ASSERT_TRUE(form->Busy()) << "the click returns while the worker reads";
    ASSERT_TRUE(WaitFor([] { return qobject_cast<TProgressForm*>(QApplication::activeModalWidget()) != nullptr; }));
    QTest::qWait(200); // the worker is inside its exchange now
    QElapsedTimer clock;
    clock.start();
    // Destroying the form has to cancel and join the worker; the elapsed time is printed.
    FForm.reset();
    std::printf("window destroyed during a silent read: %lld ms\n", static_cast<long long>(clock.elapsed()));
    QTest::qWait(50);
    // The read ended with no message box, and no modal widget is left behind.
    EXPECT_TRUE(FModal.Texts.isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the progress window went with it";
}

TEST_F(FitwellGuiTest, EditPointReadsLiveValuesWithLimits)
{
    TMainForm* form = Open();
    struct Case {
        QByteArray live;
        QString error; // empty: the box takes the value
        double boxValue;
    };
    // Each case gives the live value the device returns, the expected fragment of the error, and
    // the value expected in the box. 200 is accepted because the upper limit is inclusive. Both
    // 200.5 and NaN are reported as the upper limit, 10 as the lower one, and the box keeps 100.
    const std::vector<Case> cases = {
        {SingleBytes(123.456f), QString(), 123.456},
        {SingleBytes(200.0f), QString(), 200},
        {SingleBytes(200.5f), QStringLiteral("верхний предел"), 100},
        {SingleBytes(std::numeric_limits<float>::quiet_NaN()), QStringLiteral("верхний предел"), 100},
        {SingleBytes(10.0f), QStringLiteral("нижний предел"), 100},
    };
    for (const Case& c : cases) {
        // The live value is written into the simulator's 'R' area before each read.
        FSim.FDevice->Poke('R', 0x0000, c.live);
        TCalibPoint point(100, 0, NAN, true);
        const TCalibPoint before = point;
        // The dialog is built directly from the form's scheme, device and link, so the live-value
        // read can be driven without the main window's flow.
        TEditPointForm dialog(point, &form->Scheme(), &form->Device(), form->Document().Link(), form);
        QString shown;
        // Errors are captured through ShowError instead of a modal box, so the loop can check
        // them.
        dialog.ShowError = [&](const QString& aText) { shown = aText; };
        dialog.show();
        QTest::mouseClick(dialog.sbParamX, Qt::LeftButton);
        EXPECT_TRUE(WaitFor([&] { return !form->Busy(); })) << "the worker answers";
        EXPECT_EQ(shown.isEmpty(), c.error.isEmpty()) << shown.toStdString();
        // contains("") is always true, so for accepted values the emptiness check above does the
        // work.
        EXPECT_TRUE(shown.contains(c.error)) << shown.toStdString();
        EXPECT_NEAR(dialog.sbxParamX->value(), c.boxValue, 1e-3);
        dialog.reject();
        EXPECT_FLOAT_EQ(point.X, before.X) << "cancelling leaves the point";
    }
    // No address: the read button is off.
    WriteScheme({{"Addr=0x0000\n[YParameter]", "[YParameter]"}});
    form = Open();
    TCalibPoint point(100, 0, NAN, true);
    TEditPointForm dialog(point, &form->Scheme(), &form->Device(), form->Document().Link(), form);
    EXPECT_FALSE(dialog.sbParamX->isEnabled());
    EXPECT_TRUE(dialog.sbParamY->isEnabled());
}

TEST_F(FitwellGuiTest, ExportPointsAsCsv)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib()});
    const QString target = FDir.filePath(QStringLiteral("points.csv"));
    FModal.Then([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->clear();
        QTest::keyClicks(name, target);
        QTest::keyClick(name, Qt::Key_Return);
    });
    Ctl<QAction>(form, "miExportPoints")->trigger();
    // A header plus five points needs at least six lines after splitting.
    const QList<QByteArray> lines = ReadBytes(target).split('\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0].trimmed(), "X,Y,Active,Time");
    // Each row is X with three decimals, Y with two, the active flag and a time. The last row is
    // the inactive point, so its flag is 0.
    EXPECT_TRUE(lines[1].startsWith("80.306,-50.00,1,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[5].startsWith("157.325,150.00,0,")) << lines[5].toStdString();
}

TEST_F(FitwellGuiTest, AParameterThatCannotBeStoredIsMarkedAndRefusesTheWrite)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("/tn:24681357")});
    QDoubleSpinBox* filter = Ctl<QDoubleSpinBox>(form, "sbxIntegerCalibParameter0"); // unsigned, 2 bytes
    filter->selectAll();
    // 70000 does not fit in two unsigned bytes (at most 65535). The model still takes the value,
    // but the box is marked red with a tooltip.
    QTest::keyClicks(filter, "70000");
    EXPECT_EQ(form->Calib().IntegerParameters[0], 70000);
    EXPECT_TRUE(filter->styleSheet().contains("red"));
    EXPECT_FALSE(filter->toolTip().isEmpty());
    SaveShot(form, "parameter_refused");
    FModal.Answer("OK");
    // The write is refused before any exchange: one message names the parameter, the register
    // stays zero, and the recorder saw no requests.
    Click(Ctl<QAction>(form, "miWrite"));
    EXPECT_EQ(FModal.Texts.size(), 1);
    EXPECT_TRUE(FModal.Texts.value(0).contains("Filter") || FModal.Texts.value(0).contains("фильтра")) << FModal.Texts.value(0).toStdString();
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x00F0, 2), QByteArray(2, '\0')) << "nothing reached the instrument";
    EXPECT_TRUE(FSim.FRecorder->Requests().empty());
}

TEST_F(FitwellGuiTest, ReadAndLoadTakesTheNumberFromTheInstrumentAndLoadsItsFile)
{
    TMainForm* form = Open();
    // The file is named after the number the simulator reports, so read-and-load can find it.
    WriteText(CalibsFolder() + QStringLiteral("24681357.dpcalib"), CalibText({{90, -20}, {110, 20}}));
    Click(Ctl<QAction>(form, "sbReadAndLoad"));
    EXPECT_EQ(Ctl<QLineEdit>(form, "edTechNumber")->text(), "24681357");
    EXPECT_EQ(RowCount(form), 2);
    EXPECT_TRUE(Ctl<QLabel>(form, "imCalibExist")->property("calibExists").toBool());
    // A refused instrument (firmware major version 2) ends the command with the message.
    FSim.FDevice->SetIdentification("QRM-DEMO 11111111 r2.01");
    form->Calib().FChanged = false;
    // One OK for each expected message: the identification failure, then the refusal.
    FModal.Answer("OK"); // the identification step's failure
    FModal.Answer("OK"); // the refusal
    Click(Ctl<QAction>(form, "sbReadAndLoad"));
    // Waits until both answers have been used, since the messages can arrive after Click returns.
    EXPECT_TRUE(WaitFor([&] { return FModal.Pending() == 0; }, 3000));
    EXPECT_TRUE(FModal.Texts.join("\n").contains("версией прошивки 2")) << FModal.Texts.join("|").toStdString();
    // The refused command leaves the number loaded earlier unchanged.
    EXPECT_EQ(Ctl<QLineEdit>(form, "edTechNumber")->text(), "24681357");
}

TEST_F(FitwellGuiTest, BoxesReadTheLocaleSeparator)
{
    // The Russian locale uses a comma as the decimal separator, so both the boxes and the grid
    // should follow it.
    LocaleScope russian{QLocale(QLocale::Russian, QLocale::Russia)};
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib()});
    QDoubleSpinBox* offset = Ctl<QDoubleSpinBox>(form, "sbxFloatCalibParameter0");
    EXPECT_EQ(offset->text(), "0,250");
    offset->selectAll();
    QTest::keyClicks(offset, "-1,125");
    EXPECT_FLOAT_EQ(form->Calib().FloatParameters[0], -1.125f);
    offset->selectAll();
    // "nan" is not accepted as a number, so the parameter keeps -1.125.
    QTest::keyClicks(offset, "nan");
    EXPECT_FLOAT_EQ(form->Calib().FloatParameters[0], -1.125f) << "text that is no number never reaches the value";
    EXPECT_EQ(Ctl<QTableWidget>(form, "sgCalibPoints")->item(0, TMainForm::ColX)->text(), "80,306");
}

TEST_F(FitwellGuiTest, ZoomIsKeptUntilADoubleClickResetsIt)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib()});
    TCalibChart* chart = Ctl<TCalibChart>(form, "CalibChart");
    const QCPRange before = chart->xAxis->range();
    const QPointF at = chart->rect().center();
    // A vertical wheel delta of 240 (twice the 120 of one wheel step), sent at the chart's centre,
    // zooms in.
    QWheelEvent wheel(at, chart->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &wheel);
    const QCPRange zoomed = chart->xAxis->range();
    EXPECT_LT(zoomed.size(), before.size());
    // Refresh keeps the user's zoom rather than resetting the axes to the automatic range.
    form->Refresh(); // a new point list keeps the user's zoom
    EXPECT_DOUBLE_EQ(chart->xAxis->range().size(), zoomed.size());
    // A press and release come first, as with a real double click; the double click then restores
    // the X range held before the zoom.
    QTest::mouseClick(chart, Qt::LeftButton, {}, at.toPoint());
    QTest::mouseDClick(chart, Qt::LeftButton, {}, at.toPoint());
    EXPECT_DOUBLE_EQ(chart->xAxis->range().lower, before.lower);
    EXPECT_DOUBLE_EQ(chart->xAxis->range().upper, before.upper);
}
