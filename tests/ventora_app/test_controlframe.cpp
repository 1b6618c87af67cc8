// The control panel in the main window off-screen against the emulated rig: pressure and mode
// dialogs, the target by number, drag, double-click and wheel, start and stop, the automation
// lists with their files and a sequence run to its end with its report.

#include "apptestutil.h"
#include "barmonitoringelement.h"
#include "controldialogs.h"
#include "emulationterminal.h"
#include "mainform.h"
#include "rigsimulator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>

using namespace apptest;

namespace {

class ControlFrameTest : public ::testing::Test {
protected:
    // Every panel text is checked with the Russian decimal comma. FOldLocale is constructed with
    // the fixture, before SetUp, so it holds the locale in force before the switch.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void TearDown() override { QLocale::setDefault(FOldLocale); }

    // Polls every 50 ms, so waits see rig data quickly. Extended mode is the default here, because
    // the mode panel and the automation list are hidden in simple mode.
    std::unique_ptr<TMainForm> Open(bool aExtended = true)
    {
        auto form = std::make_unique<TMainForm>();
        form->Rig().SetPollIntervalMs(50);
        form->SetCommunicationTerminal(FEmulation, false);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        if (aExtended)
            form->OperationalModeClick(TOperationalMode::Extended);
        // Lets queued layout and idle work run before the test looks at the widgets.
        Pump(50);
        return form;
    }
    static TControlFrame* Panel(TMainForm& aForm) { return aForm.ControlFrame(); }
    void Connect(TMainForm& aForm)
    {
        // While no link exists, the start button opens one; the link counts as up once the panel
        // holds its thread.
        QTest::mouseClick(Panel(aForm)->StartZephyrSpeedButton, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return Panel(aForm)->FZephyrCommunicationThread != nullptr; }));
    }
    // Matches a substring of each journal line, so a fragment counts every line that contains it.
    static int CountEvents(const TMainForm& aForm, const QString& aText)
    {
        int n = 0;
        for (const QString& L : aForm.Events())
            n += L.contains(aText);
        return n;
    }
    // Reads the target the rig's thread currently holds, so it needs a live link.
    static float Task(TMainForm& aForm) { return aForm.Rig().Thread()->Task(); }
    // Types a number into the target box and presses Enter.
    static void TypeTarget(TControlFrame* aPanel, const QString& aText)
    {
        aPanel->ZephyrControlSpinBox->setFocus();
        // Selecting first makes the typed text replace the old value rather than extend it.
        aPanel->ZephyrControlSpinBox->selectAll();
        QTest::keyClicks(aPanel->ZephyrControlSpinBox, aText);
        QTest::keyClick(aPanel->ZephyrControlSpinBox, Qt::Key_Return);
        Pump(30);
    }
    // Reads the configuration file from disk, so a match proves a setting was written at once, not
    // only when the window closes. A missing file gives empty text.
    QString ConfigText() const
    {
        QFile file(FConfig.ConfigFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    TConfigFolder FConfig;
    QLocale FOldLocale;
    // One emulated terminal for the fixture, handed to each form that Open creates.
    std::shared_ptr<TCommunicationTerminalEmulation> FEmulation = std::make_shared<TCommunicationTerminalEmulation>();
};

template <class T>
T* Child(QWidget* aParent, const char* aName)
{
    // Looks up by object name, so a renamed widget fails here with its name and returns null.
    T* L = aParent->findChild<T*>(QLatin1String(aName));
    EXPECT_NE(L, nullptr) << aName;
    return L;
}

} // namespace

TEST_F(ControlFrameTest, PressureOffGivesNaNAndIsStoredAtOnce)
{
    auto form = Open();
    TControlFrame* panel = Panel(*form);
    Pump(50);
    // GlowOn reports the highlight that points the operator to the next step.
    EXPECT_TRUE(panel->GlowOn(panel->PressurePanel)); // the operator's eye goes to the pressure first
    EXPECT_FALSE(panel->ZephyrControlPanel->isEnabled());
    EXPECT_FALSE(panel->StopZephyrSpeedButton->isEnabled());
    bool valueDisabled = false;
    // The click below opens the dialog modally and blocks, so the dialog is driven from this
    // callback before the click returns.
    OnNextModal([&](QWidget* aDialog) {
        auto* check = Child<QCheckBox>(aDialog, "PressureUsedCheckBox");
        // Clicked near the left edge, where the box itself is drawn, and at half the widget's
        // height.
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
        // With pressure unused, both the value and its unit are locked.
        valueDisabled = !Child<QDoubleSpinBox>(aDialog, "ValueSpinBox")->isEnabled() &&
                        !Child<QComboBox>(aDialog, "UnitsComboBox")->isEnabled();
        Shot(aDialog, QStringLiteral("control_pressure_dialog"));
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    QTest::mouseClick(panel->PressureSpeedButton, Qt::LeftButton);
    EXPECT_TRUE(valueDisabled);
    EXPECT_EQ(panel->PressureSpeedButton->text(), QStringLiteral("<пересчёт по давлению не производится>"));
    // The journal records the change exactly once, with the button's text in parentheses.
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Установлено новое значение текущего атомосферного давления "
                                                "(<пересчёт по давлению не производится>)")), 1);
    EXPECT_TRUE(ConfigText().contains(QStringLiteral("PressureUsed=0")));
    // The highlight moves from the pressure to the start button once pressure is settled.
    EXPECT_FALSE(panel->GlowOn(panel->PressurePanel));
    EXPECT_TRUE(panel->GlowOn(panel->StartZephyrSpeedButton));

    float sentPressure = 0;
    // The thread starter is a replaceable function member. It is wrapped to record the pressure
    // and still calls the original, so the link really opens.
    auto start = panel->StartZephyrCommunicationThread;
    panel->StartZephyrCommunicationThread = [&](float aPressure, TControlMode aMode) {
        sentPressure = aPressure;
        return start(aPressure, aMode);
    };
    Connect(*form);
    // Pressure off reaches the rig as NaN, not as a number.
    EXPECT_TRUE(std::isnan(sentPressure));
    EXPECT_FALSE(panel->GlowOn(panel->StartZephyrSpeedButton));
    EXPECT_TRUE(panel->GlowOn(panel->ZephyrControlPanel));
    // Pressure and mode are locked while the link is open.
    EXPECT_FALSE(panel->PressurePanel->isEnabled());
    EXPECT_FALSE(panel->ControlModePanel->isEnabled());
    // Once connected, the start button sends the target instead of opening a link.
    EXPECT_EQ(panel->StartZephyrSpeedButton->text(), QStringLiteral("Задать скорость потока"));
}

TEST_F(ControlFrameTest, PressureInMillimetresOfMercury)
{
    auto form = Open();
    TControlFrame* panel = Panel(*form);
    QStringList shown;
    bool emptyKept = false;
    OnNextModal([&](QWidget* aDialog) {
        auto* value = Child<QDoubleSpinBox>(aDialog, "ValueSpinBox");
        auto* units = Child<QComboBox>(aDialog, "UnitsComboBox");
        // The default is 1013 hPa, and switching units converts what is shown: 1013 / 1.33322 is
        // about 759.8.
        units->setCurrentIndex(1); // 1013 hPa become 759.8 mmHg
        shown << value->text();
        value->selectAll();
        QTest::keyClicks(value, QStringLiteral("760"));
        // The typed 760 mmHg converts to 760 × 1.33322 = 1013.247, shown as 1013,2.
        units->setCurrentIndex(0);
        shown << value->text();
        units->setCurrentIndex(1);
        // Back in mmHg, the value shows as 760,0.
        shown << value->text();
        // A value that is not a number stays; only the list changes.
        value->selectAll();
        QTest::keyClick(value, Qt::Key_Backspace);
        units->setCurrentIndex(0);
        // An empty box is not converted; it stays empty while the units change.
        emptyKept = value->text().isEmpty();
        units->setCurrentIndex(1);
        QTest::keyClicks(value, QStringLiteral("760"));
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    QTest::mouseClick(panel->PressureSpeedButton, Qt::LeftButton);
    EXPECT_EQ(shown, (QStringList{"759,8", "1013,2", "760,0"}));
    EXPECT_TRUE(emptyKept);
    // The pressure is kept in hPa whatever units the operator picked.
    EXPECT_FLOAT_EQ(panel->CurrentPressureHPa(), 760 * 1.33322f);
    EXPECT_EQ(panel->PressureSpeedButton->text(), QStringLiteral("760,0 мм.рт.ст."));
    // Units index 1 (mmHg) is written to the configuration at once.
    EXPECT_TRUE(ConfigText().contains(QStringLiteral("PressureUnits=1")));
}

TEST_F(ControlFrameTest, TargetByNumberDoubleClickAndWheel)
{
    auto form = Open();
    TControlFrame* panel = Panel(*form);
    Connect(*form);
    // 45 exceeds the flow cap, so the box, the bar and the rig all receive 30, and the journal
    // names 30.
    TypeTarget(panel, QStringLiteral("45"));
    EXPECT_DOUBLE_EQ(panel->ZephyrControlSpinBox->value(), 30);
    EXPECT_EQ(panel->FZephyrControlBar->Value(), 30);
    EXPECT_EQ(Task(*form), 30);
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Задано новое значение целевой скорости: 30,00 м/с")), 1);
    EXPECT_EQ(panel->FZephyrControlBar->AlarmState(), TAlarmState::Yellow); // above 25
    // The panel stops glowing once a target has been sent.
    EXPECT_FALSE(panel->GlowOn(panel->ZephyrControlPanel));
    Shot(form.get(), QStringLiteral("control_flashing_target"));

    // 40 % of the bar in flow mode (scale 0 ... 35) is 14.0; nothing is sent until start.
    TBarMonitoringElement* bar = panel->FZephyrControlBar;
    // Double-clicking at 40 % of the width on the 0 to 35 flow scale gives 0.4 × 35 = 14.0.
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(qRound(bar->width() * 0.4), bar->height() / 2));
    EXPECT_DOUBLE_EQ(panel->ZephyrControlSpinBox->value(), 14.0);
    // The rig keeps the 30 sent before; the new value waits for start, which now glows.
    EXPECT_EQ(Task(*form), 30);
    EXPECT_TRUE(panel->GlowOn(panel->StartZephyrSpeedButton));
    // The marker image moves to the new value, at its share of the bar width, within a pixel.
    EXPECT_NEAR(panel->ZephyrControlImage->x() - bar->x(), bar->width() * 14.0 / 35, 1);
    // One wheel notch (delta 120) upward raises the flow target by one tenth.
    QWheelEvent wheel(QPointF(5, 5), bar->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, 120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    // sendEvent is synchronous, so the value has changed when the next line checks it.
    QApplication::sendEvent(bar, &wheel);
    EXPECT_DOUBLE_EQ(panel->ZephyrControlSpinBox->value(), 14.1);
    QTest::mouseClick(panel->StartZephyrSpeedButton, Qt::LeftButton);
    EXPECT_FLOAT_EQ(Task(*form), 14.1f);
    EXPECT_FALSE(panel->GlowOn(panel->StartZephyrSpeedButton));

    // Not a number: start does nothing.
    panel->ZephyrControlSpinBox->findChild<QLineEdit*>()->clear();
    // An empty box is not a number, so start leaves the rig's 14.1.
    QTest::mouseClick(panel->StartZephyrSpeedButton, Qt::LeftButton);
    EXPECT_FLOAT_EQ(Task(*form), 14.1f);
}

TEST_F(ControlFrameTest, DragPastTheEndInRPSStopsAtTheCap)
{
    auto form = Open();
    TControlFrame* panel = Panel(*form);
    OnNextModal([&](QWidget* aDialog) {
        // Index 1 of the mode list is RPS.
        Child<QComboBox>(aDialog, "ModeComboBox")->setCurrentIndex(1);
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    QTest::mouseClick(panel->ControlModeSpeedButton, Qt::LeftButton);
    EXPECT_EQ(panel->FControlMode, TControlMode::RPS);
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Установлен новый режим управления аэродинамической установкой (по оборотам)")), 1);
    Connect(*form);
    EXPECT_EQ(panel->ZephyrControlLabel->text(), QStringLiteral("Обороты двигателя, об/с"));
    // The bar's scale reaches 55, above the RPS cap of 52 used for targets.
    EXPECT_EQ(panel->FZephyrControlBar->Maximum(), 55);

    QLabel* image = panel->ZephyrControlImage;
    TBarMonitoringElement* bar = panel->FZephyrControlBar;
    // Pressing on the marker image starts a drag; the press point lies 2 pixels into the image.
    QTest::mousePress(image, Qt::LeftButton, {}, QPoint(2, 20));
    EXPECT_TRUE(panel->Dragging());
    // The last fraction, 1.2, goes past the bar's end.
    for (double f : {0.2, 0.5, 0.9, 1.2}) {
        // The pointer follows the press point: 2 pixels right of the value.
        const QPoint at = image->mapFromGlobal(bar->mapToGlobal(QPoint(qRound(bar->width() * f) + 2, bar->height() / 2)));
        QTest::mouseMove(image, at);
        Pump(5);
        if (f == 0.5) {
            // 0.5 × 55 = 27.5; the tolerance allows for pixel rounding.
            EXPECT_NEAR(panel->ZephyrControlSpinBox->value(), 27.5, 0.11);
        }
    }
    QTest::mouseRelease(image, Qt::LeftButton);
    // The pointer ended past the end (1.2 × 55 = 66), but the value stops at the RPS cap of 52,
    // not at the scale's 55.
    EXPECT_DOUBLE_EQ(panel->ZephyrControlSpinBox->value(), 52.0);
    EXPECT_FALSE(panel->Dragging());
    Shot(form.get(), QStringLiteral("control_rps_mode"));
}

TEST_F(ControlFrameTest, FirstStopZeroesTheTargetSecondEndsTheLink)
{
    // Opened without switching to extended mode.
    auto form = Open(false);
    TControlFrame* panel = Panel(*form);
    Connect(*form);
    TypeTarget(panel, QStringLiteral("12"));
    EXPECT_EQ(Task(*form), 12);
    // The first stop only sets the target to 0 and journals it; the link stays open and start
    // stays usable.
    QTest::mouseClick(panel->StopZephyrSpeedButton, Qt::LeftButton);
    EXPECT_EQ(Task(*form), 0);
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Задано новое значение целевой скорости: 0,00 м/с")), 1);
    EXPECT_FALSE(form->Rig().Thread()->IsStopping());
    EXPECT_TRUE(panel->StartZephyrSpeedButton->isEnabled());
    // With the target already 0, a second stop ends the link, and start is locked until the thread
    // is gone.
    QTest::mouseClick(panel->StopZephyrSpeedButton, Qt::LeftButton);
    EXPECT_FALSE(panel->StartZephyrSpeedButton->isEnabled()); // stop requested
    ASSERT_TRUE(WaitUntil([&] { return !form->Rig().Thread(); }));
    // Still only one zero-target line: the second stop journals no new target.
    EXPECT_EQ(CountEvents(*form, QStringLiteral("0,00 м/с")), 1);
    EXPECT_TRUE(panel->StartZephyrSpeedButton->isEnabled());
    EXPECT_EQ(panel->StartZephyrSpeedButton->text(), QStringLiteral("Запустить аэродинамическую установку"));
    EXPECT_FALSE(panel->StopZephyrSpeedButton->isEnabled());
    EXPECT_TRUE(panel->PressurePanel->isEnabled());
    // The panel is back in its disconnected state: pressure editable, target locked.
    EXPECT_FALSE(panel->ZephyrControlPanel->isEnabled());
}

TEST_F(ControlFrameTest, SimpleModeRegulatesFlowAndTheRigsModeDecides)
{
    auto form = Open();
    TControlFrame* panel = Panel(*form);
    EXPECT_TRUE(panel->ControlModePanel->isVisible());
    EXPECT_TRUE(panel->AutomationLayout->isVisible());
    Shot(form.get(), QStringLiteral("control_extended"));
    OnNextModal([&](QWidget* aDialog) {
        Child<QComboBox>(aDialog, "ModeComboBox")->setCurrentIndex(1);
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    QTest::mouseClick(panel->ControlModeSpeedButton, Qt::LeftButton);
    ASSERT_EQ(panel->FControlMode, TControlMode::RPS);
    // Simple mode forces flow control even after RPS was chosen, and hides the mode panel and the
    // automation list.
    form->OperationalModeClick(TOperationalMode::Simple);
    EXPECT_EQ(panel->FControlMode, TControlMode::Flow);
    EXPECT_FALSE(panel->ControlModePanel->isVisible());
    EXPECT_FALSE(panel->AutomationLayout->isVisible());
    EXPECT_EQ(panel->ZephyrControlLabel->text(), QStringLiteral("Скорость потока, м/с"));
    // The expected height in simple mode, 222 pixels, is the sum of these fixed parts.
    EXPECT_EQ(panel->OriginalHeight, 38 + 4 + 64 + 4 + 2 * (48 + 4) + 8);
    Shot(form.get(), QStringLiteral("control_simple"));

    // A rig that reports RPS mode switches the panel to it.
    Connect(*form);
    TCommonInformation info;
    // The configuration word with only the RPS mode bit set.
    info.ConfigurationWord = 1u << ConfigurationRPSModeBit;
    // Calling the connection handler directly stands in for the rig's greeting, and the rig's mode
    // overrides the panel's.
    panel->ZephyrConnectionEstablished(form->Rig().Thread(), info);
    EXPECT_EQ(panel->FControlMode, TControlMode::RPS);
    EXPECT_EQ(panel->StartZephyrSpeedButton->text(), QStringLiteral("Задать обороты двигателя"));
    // In RPS mode the target box is capped at 52.
    EXPECT_EQ(panel->ZephyrControlSpinBox->maximum(), 52);
}

TEST_F(ControlFrameTest, SequenceRunsToItsEndWithItsReport)
{
    // Written before the form opens, so the panel loads this list from its own section under the
    // FlowAutomation prefix. The middle point is inactive and the last lasts 0 s.
    FConfig.WriteConfig("[ControlFrame]\nFlowAutomationValue0=5\nFlowAutomationDuration0=2\nFlowAutomationActive0=1\n"
                        "FlowAutomationValue1=7\nFlowAutomationDuration1=5\nFlowAutomationActive1=0\n"
                        "FlowAutomationValue2=9\nFlowAutomationDuration2=0\nFlowAutomationActive2=1\n");
    auto form = Open();
    TControlFrame* panel = Panel(*form);
    ASSERT_EQ(panel->AutomationStringGrid->rowCount(), 3);
    // Column 1 shows the value with two decimals, and column 0's check state shows whether the
    // point is active.
    EXPECT_EQ(panel->AutomationStringGrid->item(1, 1)->text(), QStringLiteral("7,00"));
    EXPECT_EQ(panel->AutomationStringGrid->item(1, 0)->checkState(), Qt::Unchecked);
    Connect(*form);
    Pump(150); // idle processing enables the start button
    ASSERT_TRUE(panel->AutomationStartButton->isEnabled());
    // An hour-long interval keeps the timer from firing, so each second is driven by
    // AutomationTimerTick and the run is deterministic.
    panel->AutomationTimer->setInterval(3600 * 1000); // the test ticks the seconds itself
    QTest::mouseClick(panel->AutomationStartButton, Qt::LeftButton);
    ASSERT_TRUE(panel->AutomationRunning());
    EXPECT_EQ(CountEvents(*form, AutomationStartedText), 1);
    // Manual target entry and start are locked during a run.
    EXPECT_FALSE(panel->ZephyrControlPanel->isEnabled());
    EXPECT_FALSE(panel->StartZephyrSpeedButton->isEnabled());
    Pump(150);
    // The list cannot be edited during a run, but it can still be saved.
    EXPECT_FALSE(panel->AutomationStringGrid->isEnabled());
    EXPECT_FALSE(panel->AutomationAddButton->isEnabled());
    EXPECT_TRUE(panel->AutomationSaveButton->isEnabled());
    QStringList labels{panel->AutomationLabel->text()};
    std::vector<float> tasks{Task(*form)};
    Shot(form.get(), QStringLiteral("control_sequence_running"));
    // Four ticks: two count down, one moves to the 9 m/s point (skipping the inactive row), and
    // one completes the run.
    for (int tick = 0; tick < 4; ++tick) {
        Pump(120); // a few polls, for the report
        panel->AutomationTimerTick();
        labels << panel->AutomationLabel->text();
        tasks.push_back(Task(*form));
    }
    EXPECT_EQ(labels, (QStringList{"00:00:02 @ 5,00 м/с", "00:00:01 @ 5,00 м/с", "00:00:00 @ 5,00 м/с",
                                   "00:00:00 @ 9,00 м/с", "Все точки пройдены"}));
    // The inactive 7 m/s is never sent, and the rig keeps 9 after completion.
    EXPECT_EQ(tasks, (std::vector<float>{5, 5, 5, 9, 9}));
    EXPECT_FALSE(panel->AutomationRunning());
    // The label stays visible on completion to show the final text.
    EXPECT_TRUE(panel->AutomationLabel->isVisible());
    EXPECT_EQ(CountEvents(*form, AutomationCompletedText), 1);
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Задано новое значение целевой скорости: 7,00")), 0);
    EXPECT_TRUE(panel->ZephyrControlPanel->isEnabled());
    EXPECT_TRUE(panel->StartZephyrSpeedButton->isEnabled());

    // The report lies in the configuration folder (the list is embedded) and the journal names it.
    ASSERT_FALSE(panel->FLastReportFile.isEmpty());
    // The list has no file of its own, so the report goes to the configuration folder, the same
    // fallback AutomationReportFileName uses.
    EXPECT_TRUE(panel->FLastReportFile.startsWith(FConfig.ProgramFolder()));
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Отчёт автоматического процесса сохранён в файл ") + panel->FLastReportFile), 1);
    QFile report(panel->FLastReportFile);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    // Empty parts are skipped, so the report has four lines. Rows for points 1 and 3 sit at
    // indices 2 and 3, the inactive row 2 gets no line, and with no pause there is no pause table.
    const QStringList lines = QString::fromUtf8(report.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("1;5,00;"))) << lines[2].toStdString();
    // Half a second is too short for the fan to reach 5 m/s: the report says so, with how far it was.
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(";не достигнута"))) << lines[2].toStdString();
    // Although the point was not reached, its deviation columns are filled.
    EXPECT_FALSE(lines[2].contains(QStringLiteral(";;;"))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("3;9,00;")));

    // The next F5 runs the whole list again: the first active row is selected, the journal names it.
    EXPECT_EQ(panel->SelectedAutomationRow(), 0);
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Автоматический процесс начинается с точки 1 (5,00 м/с, 2 с)")), 1);
    QTest::mouseClick(panel->AutomationStartButton, Qt::LeftButton);
    ASSERT_TRUE(panel->AutomationRunning());
    // The restarted run begins at index 0.
    EXPECT_EQ(panel->FSequence.CurrentIndex(), 0);
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Автоматический процесс начинается с точки 1 (5,00 м/с, 2 с)")), 2);

    // A pause is journaled with its point and length and goes into the report.
    QTest::mouseClick(panel->AutomationPauseButton, Qt::LeftButton);
    // The pause names the point by its 1-based number.
    EXPECT_TRUE(panel->AutomationPaused());
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Автоматический процесс приостановлен на точке 1")), 1);
    Pump(50);
    QTest::mouseClick(panel->AutomationPauseButton, Qt::LeftButton);
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Автоматический процесс продолжен после паузы ")), 1);
    // Stopping writes the report again; it now has a pause table with pause 1 at point 1.
    QTest::mouseClick(panel->AutomationStopButton, Qt::LeftButton);
    QFile second(panel->FLastReportFile);
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(second.readAll()).contains(QStringLiteral("Пауза;Точка;Начало;Длительность, с\r\n1;1;")));
}

TEST_F(ControlFrameTest, StartOnAnInactiveRowClampsAndALinkLossStops)
{
    auto form = Open();
    TControlFrame* panel = Panel(*form);
    // The first point is inactive and the second exceeds the flow cap.
    panel->FFlowAutomationPoints = {{false, 7, 5}, {true, 45, 100}};
    // Rebuilds the grid from the list that was set directly, with -1 as the row argument.
    panel->FillAutomationGrid(-1);
    Connect(*form);
    Pump(150);
    QTableWidget* grid = panel->AutomationStringGrid;
    // Clicking the value cell of row 0 selects that inactive row.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(0, 1)).center());
    ASSERT_EQ(panel->SelectedAutomationRow(), 0);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F5); // the toolbar's key
    ASSERT_TRUE(panel->AutomationRunning());
    // Starting from the inactive row 0 runs the next active point, index 1.
    EXPECT_EQ(panel->FSequence.CurrentIndex(), 1);
    // 45 m/s exceeds the flow range, so the rig receives the clamped 30.
    EXPECT_EQ(Task(*form), 30); // 45 m/s is out of the flow range
    // The label shows the list's own 45 and its 100 s as 00:01:40.
    EXPECT_EQ(panel->AutomationLabel->text(), QStringLiteral("00:01:40 @ 45,00 м/с"));

    // The emulated rig stops answering.
    FEmulation->Simulator()->SetOutOfConnection(true);
    ASSERT_TRUE(WaitUntil([&] { return !panel->AutomationRunning(); }));
    EXPECT_EQ(CountEvents(*form, AutomationLinkLostText), 1);
    // Unlike completion, a lost link hides the label.
    EXPECT_FALSE(panel->AutomationLabel->isVisible());
    EXPECT_TRUE(panel->ZephyrControlPanel->isEnabled());
    EXPECT_EQ(Task(*form), 0); // a returning link must not spin the rig up again
    QFile report(panel->FLastReportFile);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    // The report row carries the clamped 30 that the rig received, not the list's 45.
    EXPECT_TRUE(QString::fromUtf8(report.readAll()).contains(QStringLiteral("2;30,00;")));
    // The rig answers again; the run must stay stopped.
    FEmulation->Simulator()->SetOutOfConnection(false);
}

TEST_F(ControlFrameTest, PointFilesThroughTheDialogs)
{
    auto form = Open();
    TControlFrame* panel = Panel(*form);
    const TAutomationPoints list{{true, 5, 60}, {false, 10.5f, 120}};
    panel->FFlowAutomationPoints = list;
    panel->FillAutomationGrid(-1);
    // No extension is given; the save dialog's default extension supplies it.
    const QString file = FConfig.Path() + QStringLiteral("/lists/run");
    QDir().mkpath(FConfig.Path() + QStringLiteral("/lists"));
    const QString title = QStringLiteral("Точки автоматического процесса");
    // The callback handles the file dialog whose title matches.
    OnModal<QFileDialog>(title, [&](QFileDialog* aDialog) {
        aDialog->selectFile(file);
        static_cast<QDialog*>(aDialog)->accept();
    });
    // Answers the confirmation box shown after the file is written.
    AnswerMessageBox(QStringLiteral("Файл сохранён"), QStringLiteral("OK"));
    QTest::mouseClick(panel->AutomationSaveButton, Qt::LeftButton);
    const QString saved = file + QStringLiteral(".zephyrspeedpoints");
    ASSERT_EQ(panel->FFlowAutomationFile, saved);
    ASSERT_TRUE(QFileInfo::exists(saved));
    // The configuration now points to the file and no longer embeds the points.
    EXPECT_TRUE(ConfigText().contains(QStringLiteral("FlowAutomationFile=") + saved));
    EXPECT_FALSE(ConfigText().contains(QStringLiteral("FlowAutomationValue0")));

    // The list emptied differs from its file: loading asks first; Нет lets the change go.
    panel->FFlowAutomationPoints.clear();
    // The emptied list differs from its file, so loading asks first; Нет drops the change.
    AnswerMessageBox(QStringLiteral("Сохранить изменения списка точек в файл"), QStringLiteral("Нет"));
    OnModal<QFileDialog>(title, [&](QFileDialog* aDialog) {
        aDialog->selectFile(saved);
        static_cast<QDialog*>(aDialog)->accept();
    });
    QTest::mouseClick(panel->AutomationLoadButton, Qt::LeftButton);
    // The reload restores exactly what was saved, including the inactive point.
    EXPECT_EQ(panel->FFlowAutomationPoints, list);
    EXPECT_EQ(panel->AutomationStringGrid->rowCount(), 2);

    // A cancelled save keeps the list's file.
    OnModal<QFileDialog>(title, [](QFileDialog* aDialog) { static_cast<QDialog*>(aDialog)->reject(); });
    // A rejected dialog keeps the list's file, both in memory and in the configuration.
    QTest::mouseClick(panel->AutomationSaveButton, Qt::LeftButton);
    EXPECT_EQ(panel->FFlowAutomationFile, saved);
    EXPECT_TRUE(ConfigText().contains(QStringLiteral("FlowAutomationFile=") + saved));
}

// A list changed since its file was read is marked, and neither loading another file nor closing
// the window loses it without a question: Отмена keeps everything, Да saves, Нет lets it go.
TEST_F(ControlFrameTest, ChangedListIsMarkedAndAskedAbout)
{
    const QString file = FConfig.Path() + QStringLiteral("/run.zephyrspeedpoints");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Both points are active.
        f.write("[Automation]\nValue0=5\nDuration0=10\nActive0=1\nValue1=7\nDuration1=10\nActive1=1\n");
    }
    // The configuration points to the file instead of embedding points.
    FConfig.WriteConfig("[ControlFrame]\nFlowAutomationFile=" + file.toUtf8() + "\n");
    // The question names the full path of the list's file.
    const QString question = QStringLiteral("Сохранить изменения списка точек в файл %1?").arg(file);
    {
        auto form = Open();
        TControlFrame* panel = Panel(*form);
        ASSERT_EQ(panel->FFlowAutomationPoints.size(), 2u);
        // The label shows only the file name.
        EXPECT_EQ(panel->AutomationFileLabel->text(), QStringLiteral("run.zephyrspeedpoints"));
        QTableWidget* grid = panel->AutomationStringGrid;
        form->activateWindow();
        // Key presses reach the grid only while its window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(0, 1)).center());
        QTest::keyClick(grid, Qt::Key_Space); // the first point off
        // Turning a point off counts as a change against the file.
        EXPECT_TRUE(panel->AutomationListChanged(TControlMode::Flow));
        // The changed list is marked with an asterisk before the name.
        EXPECT_EQ(panel->AutomationFileLabel->text(), QStringLiteral("* run.zephyrspeedpoints"));
        // Seen, not only set: the label is on screen and wide enough for the mark and the name.
        Pump(50);
        EXPECT_TRUE(panel->AutomationFileLabel->isVisible());
        EXPECT_GE(panel->AutomationFileLabel->contentsRect().width(),
                  panel->AutomationFileLabel->fontMetrics().horizontalAdvance(panel->AutomationFileLabel->text()));
        TGraphicMonitoringPanel* graphic = form->GraphicMonitoringFrame()->GraphicPanel;
        // Waits for the graphic panel's scale before the screenshot; a timeout does not fail the
        // test.
        WaitUntil([&] { return graphic->rect().contains(graphic->Content()->geometry()); }, 5000); // its scale settled
        Shot(form.get(), QStringLiteral("control_list_changed"));

        // Loading another file: Отмена keeps the list and its file; no open dialog follows.
        AnswerMessageBox(question, QStringLiteral("Отмена"));
        // Отмена ends the load before any file dialog, leaving the list and its file as they were.
        QTest::mouseClick(panel->AutomationLoadButton, Qt::LeftButton);
        EXPECT_FALSE(panel->FFlowAutomationPoints[0].Active);
        EXPECT_EQ(panel->FFlowAutomationFile, file);

        // Closing: Да writes the list into its file.
        AnswerMessageBox(question, QStringLiteral("Да"));
        // Да saves the list before the close goes ahead.
        EXPECT_TRUE(form->close());
    }
    {
        auto form = Open();
        TControlFrame* panel = Panel(*form);
        ASSERT_EQ(panel->FFlowAutomationPoints.size(), 2u);
        // The change saved on closing is read back from the file.
        EXPECT_FALSE(panel->FFlowAutomationPoints[0].Active);
        // Freshly loaded, the list matches its file.
        EXPECT_FALSE(panel->AutomationListChanged(TControlMode::Flow));
        // Adding a point makes the list differ from the file again.
        panel->FFlowAutomationPoints.push_back({true, 9, 5});
        panel->FillAutomationGrid(2);
        AnswerMessageBox(question, QStringLiteral("Отмена"));
        // Отмена refuses the close, and the window stays open.
        EXPECT_FALSE(form->close());
        EXPECT_TRUE(form->isVisible());
        // Нет: the file keeps what it had, the journal says the changes were not saved.
        AnswerMessageBox(question, QStringLiteral("Нет"));
        EXPECT_TRUE(form->close());
        // Refusing to save is journaled with the file's path.
        EXPECT_EQ(CountEvents(*form, QStringLiteral("Изменения списка точек не сохранены в файл ") + file), 1);
    }
    TAutomationPoints onDisk;
    LoadPointsFile(file, onDisk);
    // The file holds the Да save (first point off); the third point, refused with Нет, is absent.
    EXPECT_EQ(onDisk, (TAutomationPoints{{false, 5, 10}, {true, 7, 10}}));
}

// Values the file could not give are named in the journal, and the grid shows what the rig gets.
TEST_F(ControlFrameTest, BadValuesOfAPointFileAreNamedAndShownClamped)
{
    const QString file = FConfig.Path() + QStringLiteral("/bad.zephyrspeedpoints");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 1e30 exceeds the flow cap and is cut to 30, while "abc" and "x" become 0.
        f.write("[Automation]\nValue0=1e30\nDuration0=5\nActive0=1\nValue1=abc\nDuration1=x\nActive1=1\n");
    }
    FConfig.WriteConfig("[ControlFrame]\nFlowAutomationFile=" + file.toUtf8() + "\n");
    auto form = Open();
    TControlFrame* panel = Panel(*form);
    ASSERT_EQ(panel->AutomationStringGrid->rowCount(), 2);
    // The grid shows the clamped value that the rig would receive.
    EXPECT_EQ(panel->AutomationStringGrid->item(0, 1)->text(), QStringLiteral("30,00"));
    EXPECT_EQ(panel->AutomationStringGrid->item(1, 1)->text(), QStringLiteral("0,00"));
    // Each journal line is the file path, a colon and one loader message.
    EXPECT_EQ(CountEvents(*form, file + QStringLiteral(": Точка 1: значение")), 1);
    EXPECT_EQ(CountEvents(*form, file + QStringLiteral(": Точка 2: значение «abc»")), 1);
    EXPECT_EQ(CountEvents(*form, file + QStringLiteral(": Точка 2: время «x»")), 1);
}

TEST_F(ControlFrameTest, ConfigurationWithAMissingFileAndHostileValues)
{
    // Pressure value and units are unreadable, the list file does not exist, and an embedded RPS
    // point is negative.
    FConfig.WriteConfig("[ControlFrame]\nPressureUsed=1\nPressureValue=inf\nPressureUnits=x\n"
                        "FlowAutomationFile=/nonexistent/list.zephyrspeedpoints\n"
                        "FlowAutomationValue0=5\nFlowAutomationDuration0=2\nFlowAutomationActive0=1\n"
                        "RPSAutomationValue0=-4\nRPSAutomationDuration0=3\nRPSAutomationActive0=1\n");
    auto form = Open();
    TControlFrame* panel = Panel(*form);
    // With a file configured, the embedded flow points are ignored, and the missing file leaves
    // the list empty with a journal line.
    EXPECT_TRUE(panel->FFlowAutomationPoints.empty());
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Файл точек автоматизации по скорости /nonexistent/list.zephyrspeedpoints не найден!")), 1);
    ASSERT_EQ(panel->FRPSAutomationPoints.size(), 1u);
    EXPECT_EQ(panel->FRPSAutomationPoints[0].Value, 0); // never a negative target
    // Unreadable pressure settings fall back to 1013 hPa.
    EXPECT_EQ(panel->FPressureUnits, TPressureUnits::hPa);
    EXPECT_EQ(panel->FPressureValue, 1013);
    // Pressure stays in use, so the button shows the fallback value.
    EXPECT_EQ(panel->PressureSpeedButton->text(), QStringLiteral("1013,0 гПа"));
}

TEST_F(ControlFrameTest, EditingTheListFromTheKeyboard)
{
    auto form = Open();
    TControlFrame* panel = Panel(*form);
    QTableWidget* grid = panel->AutomationStringGrid;
    grid->setFocus();
    OnNextModal([&](QWidget* aDialog) {
        auto* value = Child<QDoubleSpinBox>(aDialog, "ValueSpinBox");
        // In flow mode the point dialog's range ends at the cap of 30.
        EXPECT_EQ(value->maximum(), 30);
        value->setValue(12);
        Child<QSpinBox>(aDialog, "DurationSpinBox")->setValue(30);
        Shot(aDialog, QStringLiteral("control_point_dialog"));
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    // Insert adds a point through the dialog.
    QTest::keyClick(grid, Qt::Key_Insert);
    ASSERT_EQ(panel->FFlowAutomationPoints, (TAutomationPoints{{true, 12, 30}}));
    EXPECT_EQ(panel->SelectedAutomationRow(), 0);
    QTest::keyClick(grid, Qt::Key_Space); // toggles the selected point
    EXPECT_FALSE(panel->FFlowAutomationPoints[0].Active);
    panel->FFlowAutomationPoints.push_back({true, 3, 1});
    // Rebuilt with row 0 selected, so the moves below act on the point with value 12.
    panel->FillAutomationGrid(0);
    // The keys belong to the panel: its window active, the focus in it (a closed dialog leaves neither).
    auto focusGrid = [&] {
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // Without window activation the keys would not reach the grid after a dialog has closed.
        grid->setFocus();
    };
    focusGrid();
    // Ctrl+Down swaps the selected point with the next one, the selection follows it, and the
    // embedded list is written to the configuration at once.
    QTest::keyClick(grid, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(panel->FFlowAutomationPoints[1].Value, 12);
    EXPECT_EQ(panel->SelectedAutomationRow(), 1);
    EXPECT_TRUE(ConfigText().contains(QStringLiteral("FlowAutomationValue1=12")));
    // Deleting asks for confirmation first.
    OnNextModal([](QWidget* aBox) { ClickButton(aBox, QStringLiteral("Да")); });
    QTest::mouseClick(panel->AutomationDeleteButton, Qt::LeftButton);
    // The selected point (value 12) is deleted, and the selection moves to the remaining row.
    EXPECT_EQ(panel->FFlowAutomationPoints, (TAutomationPoints{{true, 3, 1}}));
    EXPECT_EQ(panel->SelectedAutomationRow(), 0);

    // An RPS point keeps its value in the dialog: the range there is the mode's.
    TAutomationPoint point{true, 45, 10};
    OnNextModal([](QWidget* aDialog) { ClickButton(aDialog, QStringLiteral("OK")); });
    // In the RPS range of up to 52, the value 45 survives an unchanged OK.
    ASSERT_TRUE(EditAutomationPoint(point, TControlMode::RPS));
    EXPECT_EQ(point.Value, 45);

    // The panel's own keys: the pressure dialog opens from the keyboard.
    bool opened = false;
    OnNextModal([&](QWidget* aDialog) {
        opened = aDialog->objectName() == QStringLiteral("EditPressureForm");
        ClickButton(aDialog, QStringLiteral("Отмена"));
    });
    focusGrid();
    // Ctrl+D, while the grid has focus, opens the pressure dialog.
    QTest::keyClick(grid, Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(opened);
}

// The grid's captions are never cut: one line at the panel's design size, broken after the comma
// when the automation area is narrowed to the least the splitter allows, in both modes.
TEST_F(ControlFrameTest, AutomationCaptionsShowWhole)
{
    auto form = Open();
    TControlFrame* panel = Panel(*form);
    QTableWidget* grid = panel->AutomationStringGrid;
    const QHeaderView* header = grid->horizontalHeader();
    // The header's margin applies on both sides of each caption line.
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const auto whole = [&](const QString& aWhere) {
        Pump(30); // the columns follow a resize queued
        // Columns 1 and 2 hold the value and duration captions, the ones that may wrap.
        for (int column : {1, 2}) {
            const QString text = grid->horizontalHeaderItem(column)->text();
            const QStringList lines = text.split(QLatin1Char('\n'));
            for (const QString& line : lines)
                EXPECT_LE(header->fontMetrics().horizontalAdvance(line) + 2 * margin, header->sectionSize(column))
                    << aWhere.toStdString() << ": " << line.toStdString();
            // The header must be tall enough for every line of the caption.
            EXPECT_GE(header->height(), int(lines.size()) * header->fontMetrics().height()) << aWhere.toStdString();
            // The section must end inside the viewport, not behind its edge.
            EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column), grid->viewport()->width())
                << aWhere.toStdString();
        }
    };
    const auto narrow = [&] {
        // Asking for zero width gives the automation side the least the splitter allows, its
        // minimum width.
        panel->Splitter->setSizes({2000, 0});
        Pump(30);
        EXPECT_EQ(panel->AutomationLayout->width(), panel->AutomationLayout->minimumWidth());
    };
    const auto wide = [&] { panel->Splitter->setSizes({368, 200}); };

    wide();
    whole(QStringLiteral("flow, wide screen"));
    // With breaks turned into spaces, the caption reads as one line, so a narrow layout may break
    // it only after the comma.
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text().replace(QLatin1Char('\n'), QLatin1Char(' ')),
              QStringLiteral("Скорость, м/с"));
    Shot(panel, QStringLiteral("control_automation_flow"));
    narrow();
    whole(QStringLiteral("flow, narrowed"));
    Shot(panel, QStringLiteral("control_automation_flow_narrow"));

    // Switches to RPS, which changes the value caption, so the width checks run again.
    panel->SetRPSControl();
    wide();
    whole(QStringLiteral("revolutions, wide screen"));
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text().replace(QLatin1Char('\n'), QLatin1Char(' ')),
              QStringLiteral("Обороты, об/с"));
    Shot(panel, QStringLiteral("control_automation_rps"));
    narrow();
    whole(QStringLiteral("revolutions, narrowed"));
    Shot(panel, QStringLiteral("control_automation_rps_narrow"));

    // In a window of its own at its design size: the control column beside it still shows its texts whole.
    panel->SetFlowControl();
    form->TabbedViewClick();
    // Moves panel 0 out of the tabs into a window of its own.
    form->DetachPanel(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->ControlForm()));
    // Sized to the window's minimum, its design size.
    form->ControlForm()->resize(form->ControlForm()->minimumSize());
    Pump(50);
    for (QPushButton* button : {panel->StartZephyrSpeedButton, panel->StopZephyrSpeedButton})
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    // The automation area must end within the panel's main layout.
    EXPECT_LE(panel->AutomationLayout->geometry().right(), panel->MainLayout->width());
    whole(QStringLiteral("flow, design size"));
    Shot(form->ControlForm(), QStringLiteral("control_design_size"));
}
