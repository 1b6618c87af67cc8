// A write from the window with its steps: the instrument's calibration kept before it, the
// read-back after it, "Было / Стало", the earlier calibration offered back when the write fails or
// does not verify, and the switches of "Настройки".

#include "comparisondialog.h"
#include "guifixture.h"
#include "writesettings.h"

#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QtEndian>

#include <cstring>

namespace {

// Packs one calibration point as the instrument stores it: eight bytes, the X float and then the Y
// float. Entry(90, -20) + Entry(110, 20) therefore fills exactly the sixteen bytes that
// HoldsTheOldTwo compares.
QByteArray Entry(float aX, float aY)
{
    QByteArray bytes(8, '\0');
    std::memcpy(bytes.data(), &aX, 4); // the simulator and this machine are little endian
    std::memcpy(bytes.data() + 4, &aY, 4);
    return bytes;
}

// Each test opens the main window on instrument 24681357. It then checks both the simulated memory
// in the 'I' space and the record files the write leaves in CalibsFolder().
class WriteFlow : public FitwellGuiTest {
protected:
    // The instrument holds two points before the write: what "as found" must keep.
    void SetUp() override
    {
        FitwellGuiTest::SetUp();
        // Sets the count word that InstrumentCount reads. HoldsTheOldTwo expects it to read 2,
        // beside the two entries poked next.
        FSim.FDevice->Poke('I', 0x00F0, QByteArray("\x02\x00", 2));
        // The two entries start at 0x0100, so point N's X sits at 0x0100 + 8·(N−1). For point 3
        // that is 0x0110, the address the verify-failure test corrupts.
        FSim.FDevice->Poke('I', 0x0100, Entry(90, -20) + Entry(110, 20));
    }
    // Reads the two-byte count little endian, the same byte order that Entry assumes for the
    // floats.
    int InstrumentCount() const { return qFromLittleEndian<uint16_t>(FSim.FDevice->Peek('I', 0x00F0, 2).constData()); }
    // True only while the instrument still holds the SetUp calibration, both the count and the
    // sixteen point bytes. Tests use it to show that nothing was written, or that the old
    // calibration was written back.
    bool HoldsTheOldTwo() const
    {
        return InstrumentCount() == 2 && FSim.FDevice->Peek('I', 0x0100, 16) == Entry(90, -20) + Entry(110, 20);
    }
    // Lists the record files for the instrument number and a kind such as "asfound" or "asleft".
    // The trailing * matches whatever follows, so tests count files and do not depend on the exact
    // names.
    QStringList Records(const QString& aKind) const
    {
        return QDir(CalibsFolder()).entryList({QStringLiteral("24681357_%1_*").arg(aKind)}, QDir::Files);
    }
    // The write log's path comes from the scheme. It is read whole each time, so entries from
    // earlier writes in the same test are part of the text.
    QString WriteLog() const { return QString::fromUtf8(ReadBytes(FForm->Scheme().GetReportFile("24681357"))); }
    QString Status() const { return Ctl<QLabel>(FForm.get(), "lbStatus")->text(); }
    // Finds the comparison window by object name among the top-level widgets and takes it only
    // while it is visible. When none is showing it returns nullptr, which the failure tests
    // expect.
    static TComparisonDialog* ShownComparison()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("WriteComparison") && w->isVisible())
                return qobject_cast<TComparisonDialog*>(w);
        return nullptr;
    }
    // Real clicks on an item of the "Настройки" menu.
    void ClickSetting(const char* aName) { ClickMenuItem("&Настройки", aName); }
    // Opens the menu titled aMenu as a popup and clicks the item at the centre of its geometry, so
    // the action fires through a real mouse click. It then waits up to 2 s for the menu to close
    // before the test goes on.
    void ClickMenuItem(const char* aMenu, const char* aName)
    {
        QMenu* menu = nullptr;
        // Titles keep their '&' mnemonic, so callers pass the menu title with it.
        for (QAction* a : FForm->menuBar()->actions())
            if (a->text() == QString::fromUtf8(aMenu))
                menu = a->menu();
        ASSERT_NE(menu, nullptr);
        QAction* item = Ctl<QAction>(FForm.get(), aName);
        menu->popup(FForm->mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        WaitFor([menu] { return !menu->isVisible(); }, 2000);
    }
};

} // namespace

// With no faults the write passes and verifies. It keeps both the as-found and the as-left file,
// shows the comparison, and the report then covers all of it.
TEST_F(WriteFlow, WriteKeepsTheOldCalibrationVerifiesAndShowsWasAndIs)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("/tn:24681357")});
    Click(Ctl<QAction>(form, "miWrite"));
    // No handler is left waiting, so no question or error box came up during the write.
    EXPECT_EQ(FModal.Pending(), 0);
    EXPECT_TRUE(Status().contains("Запись: OK; проверка записи: OK")) << Status().toStdString();
    // The demo calibration's four points replace the two from SetUp.
    EXPECT_EQ(InstrumentCount(), 4);

    // The as-found file holds what the instrument held, the as-left one what it holds now.
    const QStringList found = Records("asfound");
    ASSERT_EQ(found.size(), 1);
    TCalib asFound;
    // SizeToScheme comes before Load, so the calibration has the scheme's parameter slots to fill.
    asFound.SizeToScheme(form->Scheme());
    ASSERT_TRUE(asFound.Load(CalibsFolder() + found[0], &form->Scheme()));
    // The two points poked in SetUp; the second one's X of 110 is the second Entry.
    ASSERT_EQ(asFound.Points.size(), 2u);
    EXPECT_FLOAT_EQ(asFound.Points[1].X, 110);
    EXPECT_TRUE(Status().contains("прежняя калибровка сохранена")) << Status().toStdString();
    EXPECT_EQ(Records("asleft").size(), 1);
    EXPECT_TRUE(WriteLog().trimmed().endsWith("Overall (проверка): OK")) << WriteLog().toStdString();

    // "Было / Стало" opens beside the window, which stays usable.
    TComparisonDialog* comparison = ShownComparison();
    ASSERT_NE(comparison, nullptr);
    EXPECT_FALSE(comparison->isModal());
    // The table shows the written points, so there are at least four rows.
    EXPECT_GE(comparison->tblPoints->rowCount(), 4);
    // Only checks that the dialog carries some text, in its title or its summary.
    EXPECT_TRUE(comparison->windowTitle().size() + comparison->lbSummary->text().size() > 0);
    SaveShot(comparison, "write_comparison");
    // The window's own write command stays enabled while the non-modal comparison is open.
    EXPECT_TRUE(Ctl<QAction>(form, "miWrite")->isEnabled());
    comparison->close();

    // The report of the calibration just written carries its comparison and read-back, and
    // vouches for the as-left file.
    const QString pdf = FDir.filePath(QStringLiteral("report.pdf"));
    // The report dialog is modal. The queued handler types the PDF path and presses its save
    // button.
    FModal.Then([&](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>(QStringLiteral("edFile"));
        ASSERT_NE(edit, nullptr);
        edit->setText(pdf);
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("sbSavePdf")), Qt::LeftButton);
    });
    ClickMenuItem("&Калибровка", "miReport");
    // Allows up to 20 s for the PDF to be produced and the modal to go away.
    ASSERT_TRUE(WaitFor([&] { return FModal.Pending() == 0 && !QApplication::activeModalWidget(); }, 20000));
    QProcess text;
    // With "-" as the output, pdftotext writes to standard output. simplified() then joins wrapped
    // lines, so phrases match across line breaks.
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString report = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    // The as-left file's name must be in the report, since the report vouches for that file.
    for (const QString& part : {QStringLiteral("Было / Стало"), QStringLiteral("Проверка записи: OK"),
                                Records("asleft").value(0)})
        EXPECT_TRUE(report.contains(part)) << part.toStdString() << "\n" << report.toStdString();
}

TEST_F(WriteFlow, AWriteThatDoesNotVerifyOffersTheOldCalibrationBack)
{
    // Placed before the window opens. After the write-back it must read back byte for byte, which
    // shows that the old stamp was restored and not replaced by a new one.
    const QByteArray oldStamp("\x09\x05\x0E\x0F\x03\x18", 6); // 2024-03-15 14:05:09
    FSim.FDevice->Poke('I', 0x0210, oldStamp);
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("/tn:24681357")});
    // Set only after the window is open, so the write that follows is what meets the fault.
    FSim.FDevice->SetFaults(TSimFaults{.WrongByteAt = 0x0110}); // point 3's X keeps a wrong byte
    QString question;
    FModal.Then([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        question = box->text();
        // "Нет" is the default, so Enter would decline the write-back.
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        SaveShot(box, "verify_failed_offer");
        // The fault is cleared before "Да", so the write-back itself succeeds and then verifies.
        FSim.FDevice->SetFaults(TSimFaults{});
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    Click(Ctl<QAction>(form, "miWrite"));
    EXPECT_EQ(FModal.Pending(), 0);
    // The mismatch as values with the bytes beside them.
    EXPECT_TRUE(question.contains("Точка 3 (I:0x110): записано / прочитано X = 119.397 / ")) << question.toStdString();
    EXPECT_TRUE(question.contains("; байты {")) << question.toStdString();
    EXPECT_TRUE(question.contains("прежнюю калибровку")) << question.toStdString();
    // The old calibration went back, with the date of its own write, and was verified in its turn.
    EXPECT_TRUE(HoldsTheOldTwo());
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x0210, 6), oldStamp);
    EXPECT_TRUE(Status().contains("Записанная калибровка не прошла проверку чтением; прибору возвращена прежняя калибровка"))
        << Status().toStdString();
    EXPECT_TRUE(Status().contains("проверка записи: OK")) << Status().toStdString();
    // Only one as-found file, although there were two writes.
    EXPECT_EQ(Records("asfound").size(), 1);
    EXPECT_EQ(Records("asleft").size(), 1) << "only the verified write-back";
    const QString log = WriteLog();
    // The log keeps the failed check first and then the write-back, which ends the log with its
    // own OK.
    EXPECT_TRUE(log.contains("Overall (проверка): ошибка!")) << log.toStdString();
    EXPECT_TRUE(log.contains("Запись прежней калибровки обратно: записанная калибровка не прошла проверку чтением")) << log.toStdString();
    EXPECT_TRUE(log.contains("(talvo6; прежняя метка калибровки восстановлена) -> OK")) << log.toStdString();
    EXPECT_TRUE(log.trimmed().endsWith("Overall (проверка): OK")) << log.toStdString();
    EXPECT_EQ(ShownComparison(), nullptr) << "no comparison after a failed write";

    // The table still shows the calibration that failed; the report is of what the instrument
    // holds, says that the write failed its check, and carries both log entries.
    const QString pdf = FDir.filePath(QStringLiteral("writeback.pdf"));
    FModal.Then([&](QWidget* w) {
        w->findChild<QLineEdit*>(QStringLiteral("edFile"))->setText(pdf);
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("sbSavePdf")), Qt::LeftButton);
    });
    ClickMenuItem("&Калибровка", "miReport");
    ASSERT_TRUE(WaitFor([&] { return FModal.Pending() == 0 && !QApplication::activeModalWidget(); }, 20000));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString report = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    // The report's point count is that of the two old points now in the instrument, not of the
    // table's calibration.
    for (const QString& part :
         {QStringLiteral("Записанная калибровка не прошла проверку чтением: Проверка записи: ошибка!"), QStringLiteral("Точка 3 (I:0x110): записано"),
          QStringLiteral("Прибору возвращена прежняя калибровка. Проверка записи: OK"),
          QStringLiteral("Активных точек: 2"), QStringLiteral("Overall (проверка): ошибка!"),
          QStringLiteral("Запись прежней калибровки обратно"), Records("asleft").value(0)})
        EXPECT_TRUE(report.contains(part)) << part.toStdString() << "\n" << report.toStdString();
}

TEST_F(WriteFlow, AWriteCutShortSaysWhatTheInstrumentHoldsAndOffersTheOldOne)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("/tn:24681357")});
    // The line is lost once two points are written.
    FSim.FDevice->SetFaults(TSimFaults{.SilentAfterWrites = 2});
    // Queued before the Then, so it answers the error box that comes first; Texts keeps that box's
    // text at index 0.
    FModal.Answer("OK"); // "Запись: ошибка!" with its reason
    QString question;
    FModal.Then([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        question = box->text();
        // Cleared before "Да", so the write-back reaches the instrument.
        FSim.FDevice->SetFaults(TSimFaults{});
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    Click(Ctl<QAction>(form, "miWrite"));
    EXPECT_EQ(FModal.Pending(), 0);
    EXPECT_TRUE(FModal.Texts.value(0).contains("Запись: ошибка!")) << FModal.Texts.join("|").toStdString();
    EXPECT_TRUE(question.startsWith("В приборе теперь новые: точки 1–2; прежние: точки 3–4, Количество точек, "))
        << question.toStdString();
    // The question names the as-found record it would write back.
    EXPECT_TRUE(question.contains(Records("asfound").value(0))) << "names the file it would write back";
    // After "Да" the old two points and their count are back in the instrument.
    EXPECT_TRUE(HoldsTheOldTwo());
}

// A value the instrument cannot hold: the question names the one it will hold ("Нет" by default);
// after the write the box shows what the instrument holds.
TEST_F(WriteFlow, AValueStoredAsAnotherIsAskedAboutAndShownAsStored)
{
    // The two-byte scheme entry at 0x0208 gains K = 10 and B = 5, so the filter value is stored as
    // a raw number scaled by them.
    WriteScheme({{"Addr=0x0208\nSize=2\n", "Addr=0x0208\nSize=2\nKCoefficient=10\nBCoefficient=5\n"}});
    QByteArray calib = ReadBytes(DemoCalib());
    // A copy of the demo calibration with a filter of 30, which these coefficients cannot hold as
    // given.
    calib.replace("Filter=8", "Filter=30");
    const QString file = FDir.filePath(QStringLiteral("filter30.dpcalib"));
    WriteText(file, calib);
    TMainForm* form = Open({QStringLiteral("/calib:") + file, QStringLiteral("/tn:24681357")});
    auto* filter = Ctl<QDoubleSpinBox>(form, "sbxIntegerCalibParameter0");
    // The window shows 30 as loaded, before any write.
    EXPECT_EQ(filter->value(), 30);
    QString question;
    FModal.Then([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        question = box->text();
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        // Enter takes the default button, "Нет".
        QTest::keyClick(box, Qt::Key_Return);
    });
    Click(Ctl<QAction>(form, "miWrite"));
    EXPECT_TRUE(question.contains("Постоянная фильтра, с: 30 будет записано как 25.")) << question.toStdString();
    // Nothing was written, not even the as-found step's results to the instrument.
    EXPECT_TRUE(HoldsTheOldTwo()) << "\"Нет\" writes nothing";

    // The second attempt answers "Да" to the same question.
    FModal.Then([](QWidget* w) { QTest::mouseClick(qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes), Qt::LeftButton); });
    Click(Ctl<QAction>(form, "miWrite"));
    // The instrument gets raw 2. With K = 10 and B = 5 that is 10·2 + 5 = 25, the value the
    // question announced.
    EXPECT_EQ(FSim.FDevice->Peek('I', 0x0208, 2), QByteArray("\x02\x00", 2));
    // The spin box now shows the stored 25, not the 30 that was asked for.
    EXPECT_EQ(filter->value(), 25);
    EXPECT_TRUE(WriteLog().contains("Постоянная фильтра, с @ I:0x208 = 25 (K = 10, B = 5; задано 30) -> OK"))
        << WriteLog().toStdString();
    // Closed if it came up, so it does not outlive the test.
    if (TComparisonDialog* comparison = ShownComparison())
        comparison->close();
}

// If the read before the write fails, the window asks before writing. "Нет" writes nothing, and
// "Да" writes without an as-found record.
TEST_F(WriteFlow, AnAsFoundReadThatFailsAsksBeforeWriting)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("/tn:24681357")});
    // A silent instrument makes the read before the write fail.
    FSim.FDevice->SetFaults(TSimFaults{.Silent = true});
    // Answers the read's error box, which comes before the question.
    FModal.Answer("OK"); // the read's own failure
    QString question;
    FModal.Then([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        question = box->text();
        QTest::keyClick(box, Qt::Key_Return); // the default: "Нет"
    });
    Click(Ctl<QAction>(form, "miWrite"));
    EXPECT_TRUE(question.contains("Калибровку прибора не удалось прочитать перед записью (прибор не отвечает)"))
        << question.toStdString();
    // The question warns that the write would go ahead without saving the old calibration.
    EXPECT_TRUE(question.contains("без сохранения")) << question.toStdString();
    FSim.FDevice->SetFaults(TSimFaults{});
    EXPECT_TRUE(HoldsTheOldTwo()) << "nothing written";
    // Declining saves no as-found record either.
    EXPECT_TRUE(Records("asfound").isEmpty());

    // "Да" writes without the as-found file.
    FSim.FDevice->SetFaults(TSimFaults{.Silent = true});
    FModal.Answer("OK");
    FModal.Then([&](QWidget* w) {
        // Faults are cleared from inside the question, so the write after "Да" gets through.
        FSim.FDevice->SetFaults(TSimFaults{});
        QTest::mouseClick(qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes), Qt::LeftButton);
    });
    Click(Ctl<QAction>(form, "miWrite"));
    EXPECT_EQ(FModal.Pending(), 0);
    // The demo calibration's four points were written.
    EXPECT_EQ(InstrumentCount(), 4);
    EXPECT_TRUE(Records("asfound").isEmpty());
    // Without an as-found calibration there is nothing to show as "Было".
    EXPECT_EQ(ShownComparison(), nullptr) << "nothing to compare with";
}

TEST_F(WriteFlow, SettingsTurnTheStepsOffAndGiveCheckPointsATolerance)
{
    // Active points on a line; the check point at X = 110 lies 0.3 above it, within 1 % of the span.
    const QString file = FDir.filePath(QStringLiteral("checks.dpcalib"));
    // The active points lie on Y = 2.5·(X − 100): (80, −50), (100, 0), (120, 50) and (140, 100).
    // At X = 110 the line gives 25, so the inactive point's 25.3 is 0.3 above it.
    WriteText(file, "[Points]\nX0=80\nY0=-50\nActive0=1\nX1=100\nY1=0\nActive1=1\nX2=110\nY2=25.3\nActive2=0\n"
                    "X3=120\nY3=50\nActive3=1\nX4=140\nY4=100\nActive4=1\n[Signature]\nQuadratic=1\n");
    TMainForm* form = Open({QStringLiteral("/calib:") + file, QStringLiteral("/tn:24681357")});
    // All three steps start switched on.
    for (const char* name : {"miAsFoundStep", "miVerifyStep", "miComparisonStep"})
        EXPECT_TRUE(Ctl<QAction>(form, name)->isChecked()) << name;
    // Each click toggles its step, and the change is stored at once, as TWriteSettings::Load
    // shows.
    ClickSetting("miAsFoundStep");
    ClickSetting("miVerifyStep");
    const TWriteSettings stored = TWriteSettings::Load();
    EXPECT_FALSE(stored.AsFound);
    EXPECT_FALSE(stored.Verify);
    EXPECT_TRUE(stored.Comparison);
    Click(Ctl<QAction>(form, "miWrite"));
    // With both steps off, the status holds only the write result.
    EXPECT_EQ(Status(), "Запись: OK");
    EXPECT_TRUE(Records("asfound").isEmpty());
    EXPECT_FALSE(WriteLog().contains("Проверка записи")) << WriteLog().toStdString();

    // Neither the file nor the scheme gives the check point a tolerance: the setting does.
    auto* table = Ctl<QTableWidget>(form, "sgCalibPoints");
    // Row 2 is the check point, third by X among the five.
    const int row = 2, column = TMainForm::ColDeviation;
    EXPECT_TRUE(table->item(row, column)->toolTip().contains("допуск не задан"));
    // The first tolerance dialog gets "abc", which is rejected.
    FModal.Then([](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        auto* edit = dialog->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClicks(edit, "abc");
        QTest::keyClick(edit, Qt::Key_Return);
    });
    // Queued between the two input dialogs, so it answers the rejection's error box.
    FModal.Answer("OK"); // "abc" is no tolerance
    // The dialog comes back and gets "1%".
    FModal.Then([](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClicks(edit, "1%");
        SaveShot(w, "check_tolerance_setting");
        QTest::keyClick(edit, Qt::Key_Return);
    });
    ClickSetting("miCheckTolerance");
    // All three queued modals must be answered within 5 s.
    ASSERT_TRUE(WaitFor([&] { return FModal.Pending() == 0; }, 5000));
    EXPECT_TRUE(FModal.Texts.value(0).contains("abc")) << FModal.Texts.join("|").toStdString();
    EXPECT_EQ(TWriteSettings::Load().Tolerance, "1%");
    EXPECT_TRUE(table->item(row, column)->toolTip().contains("1 % диапазона")) << table->item(row, column)->toolTip().toStdString();
    // The deviation 0.3 is shown to two places and ticked as within the 1 % tolerance.
    EXPECT_EQ(table->item(row, column)->text(), QStringLiteral("0.30 \u2713"));

    // The switches are the user's, kept for the next start.
    FForm.reset();
    form = Open({QStringLiteral("/tn:24681357")});
    EXPECT_FALSE(Ctl<QAction>(form, "miAsFoundStep")->isChecked());
    EXPECT_FALSE(Ctl<QAction>(form, "miVerifyStep")->isChecked());
    EXPECT_TRUE(Ctl<QAction>(form, "miComparisonStep")->isChecked());
}

// The window's number differs from the instrument's: it asks, showing both; "Нет" sends no write
// frame, "Да" writes and files every record under the instrument's number.
TEST_F(WriteFlow, AnotherNumberInTheWindowIsAskedAboutAndTheInstrumentsIsTaken)
{
    // The window's number 11111111 differs from the instrument's 24681357.
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("/tn:11111111")});
    // "Нет" goes first, so the "Да" round still finds the number mismatch.
    for (const char* answer : {"Нет", "Да"}) {
        SCOPED_TRACE(answer);
        QString question;
        FModal.Then([&question, answer](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            question = box->text();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QString::fromUtf8(answer))
                    b->click();
        });
        // Cleared every round, so the check that follows sees only that round's frames.
        FSim.FRecorder->Clear();
        Click(Ctl<QAction>(form, "miWrite"));
        EXPECT_TRUE(question.contains("24681357") && question.contains("11111111")) << question.toStdString();
        bool wrote = false;
        for (const auto& req : FSim.FRecorder->Requests())
            wrote = wrote || req.Kind == 'W';
        EXPECT_EQ(wrote, QByteArray(answer) == "Да");
    }
    EXPECT_EQ(Ctl<QLineEdit>(form, "edTechNumber")->text(), "24681357");
    // One record of each kind after both rounds, since "Нет" filed nothing.
    EXPECT_EQ(Records("asfound").size(), 1);
    EXPECT_EQ(Records("asleft").size(), 1);
    EXPECT_TRUE(WriteLog().contains("Overall: OK")) << WriteLog().toStdString();
    EXPECT_TRUE(QDir(CalibsFolder()).entryList({"11111111*"}).isEmpty());
}
