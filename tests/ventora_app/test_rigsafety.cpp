// What must stop the rig whatever state the window is in: a terminating signal while the window's
// thread hangs, the stop and pause keys after focus was dropped by a disabled control, a link
// that comes back after it interrupted a sequence; and the journal's writer that never holds the
// window. Off-screen, real keys, the emulated rig.

#include "apptestutil.h"
#include "barmonitoringelement.h"
#include "emulationterminal.h"
#include "mainform.h"
#include "rigsignalrelay.h"
#include "rigsimulator.h"
#include "stopsignals.h"

#include <QLabel>
#include <QTableWidget>
#include <QToolButton>
#include <QtEndian>

#include <csignal>
#include <future>

using namespace apptest;

namespace {

float FloatOf(const QByteArray& aBytes)
{
    return std::bit_cast<float>(qFromLittleEndian<uint32_t>(aBytes.constData()));
}

// Both targets written as zero since the log was cleared.
bool BothTargetsZeroed(const std::vector<TSimRig::Access>& aLog)
{
    bool rps = false, flow = false;
    for (const TSimRig::Access& L : aLog) {
        if (!L.IsWrite || L.Mem != 'R' || L.Data.size() != 4 || FloatOf(L.Data) != 0.0f)
            continue;
        rps = rps || L.Addr == TSimRig::AddrTargetRPS;
        flow = flow || L.Addr == TSimRig::AddrTargetFlow;
    }
    return rps && flow;
}

class RigSafetyTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    std::unique_ptr<TMainForm> Open()
    {
        auto form = std::make_unique<TMainForm>();
        form->Rig().SetPollIntervalMs(50);
        form->SetCommunicationTerminal(FEmulation, false);
        form->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->OperationalModeClick(TOperationalMode::Extended);
        Pump(50);
        return form;
    }
    static int CountEvents(const TMainForm& aForm, const QString& aText)
    {
        int n = 0;
        for (const QString& L : aForm.Events())
            n += L.contains(aText);
        return n;
    }
    // A key as the operator presses it: to whatever has the focus in the active window.
    static void Press(TMainForm& aForm, Qt::Key aKey, Qt::KeyboardModifiers aModifiers = {})
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &aForm;
        QTest::keyClick(target, aKey, aModifiers);
        Pump(30);
    }

    TConfigFolder FConfig;
    std::shared_ptr<TCommunicationTerminalEmulation> FEmulation = std::make_shared<TCommunicationTerminalEmulation>();
};

} // namespace

// The window's thread blocked (here: in this very wait) when SIGTERM comes: the rig still gets both
// zero writes, from the relay's thread; the window follows, journals and closes once it runs again.
TEST_F(RigSafetyTest, SignalStopsTheRigWhileTheWindowHangs)
{
    auto form = Open();
    TControlFrame* panel = form->ControlFrame();
    TStopSignals stopSignals;
    QObject::connect(&stopSignals, &TStopSignals::StopRequested, form.get(), [&form](int aSignal) {
        form->StopAndClose(QStringLiteral("Получен сигнал завершения программы (%1)").arg(aSignal));
    });
    const TRigSignalRelay relay(TStopSignals::TerminatingSignals());
    QTest::mouseClick(panel->StartZephyrSpeedButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return panel->FZephyrCommunicationThread != nullptr; }));
    panel->ZephyrControlSpinBox->setValue(12);
    QTest::mouseClick(panel->StartZephyrSpeedButton, Qt::LeftButton);
    const std::shared_ptr<TSimRig> rig = FEmulation->Simulator();
    ASSERT_TRUE(WaitUntil([&] { return rig->ReadFloatR(TSimRig::AddrTargetFlow) == 12.0f; }));

    rig->ClearLog();
    ::raise(SIGTERM);
    // No event loop runs on this thread from here until the zero writes are seen.
    EXPECT_TRUE(rig->WaitForWrites(BothTargetsZeroed, 5000));
    EXPECT_EQ(rig->ReadFloatR(TSimRig::AddrTargetFlow), 0.0f);

    ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Получен сигнал завершения программы (%1)").arg(SIGTERM)), 1);
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Завершается обмен данными с блоком управления...")), 1);
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Аэродинамическая установка остановлена, обмен данными с блоком "
                                                "управления завершён")),
              1);
    EXPECT_EQ(form->Rig().Thread(), nullptr);
}

// F9 connects from the keyboard (the focused pressure button is then disabled: Qt drops the focus),
// Shift+F9 stops; F5 runs the list, Ctrl+F5 pauses and resumes, Shift+F5 ends the run, Shift+F9
// brings the target to zero, all without a Tab or a click in between.
TEST_F(RigSafetyTest, StopAndPauseKeysWorkWhateverHasTheFocus)
{
    auto form = Open();
    TControlFrame* panel = form->ControlFrame();
    panel->FFlowAutomationPoints = {{true, 6, 30}, {true, 8, 30}};
    panel->FillAutomationGrid(-1);
    panel->PressureSpeedButton->setFocus(Qt::TabFocusReason); // disabled once connected
    Press(*form, Qt::Key_F9);
    ASSERT_TRUE(WaitUntil([&] { return panel->FZephyrCommunicationThread != nullptr; }));
    Pump(250); // idle processing
    // The focus went somewhere sensible, with its frame shown.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus->isEnabled());
    EXPECT_TRUE(form->testAttribute(Qt::WA_KeyboardFocusChange));

    // During a sequence started with F5 from the list: the grid (focused) is disabled.
    panel->AutomationStringGrid->setFocus(Qt::TabFocusReason);
    panel->AutomationStringGrid->selectRow(0);
    Press(*form, Qt::Key_F5);
    ASSERT_TRUE(panel->AutomationRunning());
    EXPECT_EQ(form->Rig().Thread()->Task(), 6.0f);
    Pump(250);
    Press(*form, Qt::Key_F5, Qt::ControlModifier);
    EXPECT_TRUE(panel->AutomationPaused());
    Press(*form, Qt::Key_F5, Qt::ControlModifier);
    EXPECT_FALSE(panel->AutomationPaused());
    Press(*form, Qt::Key_F5, Qt::ShiftModifier);
    EXPECT_FALSE(panel->AutomationRunning());
    EXPECT_EQ(CountEvents(*form, AutomationStoppedText), 1);

    // Again, then Shift+F9 straight away: the run ends and the target goes to zero.
    panel->AutomationStringGrid->setFocus(Qt::TabFocusReason);
    Pump(150);
    Press(*form, Qt::Key_F5);
    ASSERT_TRUE(panel->AutomationRunning());
    Pump(250);
    Press(*form, Qt::Key_F9, Qt::ShiftModifier);
    EXPECT_FALSE(panel->AutomationRunning());
    EXPECT_EQ(form->Rig().Thread()->Task(), 0.0f);
    // The second Shift+F9 (target already zero) ends the link.
    Pump(150);
    Press(*form, Qt::Key_F9, Qt::ShiftModifier);
    ASSERT_TRUE(WaitUntil([&] { return form->Rig().Thread() == nullptr; }));
    Shot(form.get(), QStringLiteral("rigsafety_keys_after_stop"));
}

// A link loss ends the sequence; when the link comes back the rig is given 0, not the
// interrupted point's target, and the journal says so.
TEST_F(RigSafetyTest, RecoveredLinkKeepsTheTargetAtZero)
{
    auto form = Open();
    TControlFrame* panel = form->ControlFrame();
    panel->FFlowAutomationPoints = {{true, 10.5f, 100}};
    panel->FillAutomationGrid(-1);
    QTest::mouseClick(panel->StartZephyrSpeedButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return panel->FZephyrCommunicationThread != nullptr; }));
    Pump(150);
    QTest::mouseClick(panel->AutomationStartButton, Qt::LeftButton);
    ASSERT_TRUE(panel->AutomationRunning());
    const std::shared_ptr<TSimRig> rig = FEmulation->Simulator();
    ASSERT_TRUE(WaitUntil([&] { return rig->ReadFloatR(TSimRig::AddrTargetFlow) == 10.5f; }));

    rig->SetOutOfConnection(true);
    ASSERT_TRUE(WaitUntil([&] { return !panel->AutomationRunning(); }));
    EXPECT_EQ(CountEvents(*form, AutomationLinkLostText), 1);
    EXPECT_EQ(CountEvents(*form, AutomationTargetZeroedText), 1);
    EXPECT_EQ(form->Rig().Thread()->Task(), 0.0f);
    EXPECT_EQ(panel->ZephyrControlSpinBox->value(), 0.0);

    rig->ClearLog();
    rig->SetOutOfConnection(false);
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(*form, QStringLiteral("Связь с блоком управления восстановлена")) == 1; }));
    // The first cycles after the recovery write 0, never 10.5.
    ASSERT_TRUE(rig->WaitForWrites(
        [](const std::vector<TSimRig::Access>& aLog) {
            return std::count_if(aLog.begin(), aLog.end(), [](const TSimRig::Access& L) {
                       return L.IsWrite && L.Addr == TSimRig::AddrTargetFlow && L.Mem == 'R';
                   }) >= 2;
        },
        5000));
    for (const TSimRig::Access& L : rig->Log())
        if (L.IsWrite && L.Mem == 'R' && L.Addr == TSimRig::AddrTargetFlow)
            EXPECT_EQ(FloatOf(L.Data), 0.0f);
    EXPECT_FALSE(panel->AutomationRunning());
}

// The writer of the journal's file held (a disk that hangs): the window goes on, the full queue is
// said once in the window and the status bar, and the file names the lines it misses afterwards.
TEST_F(RigSafetyTest, FullJournalQueueIsSaidNeverWaitedFor)
{
    auto form = Open();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(form->JournalWriter().Post([released] { released.wait(); }));
    const QString warning = QStringLiteral("Журнал событий не успевает записываться в файл");
    int lines = 0;
    while (CountEvents(*form, warning) == 0 && lines <= int(TAppendQueue::DefaultCapacity) + 10)
        form->AddEvent(QDateTime::currentDateTime(), QStringLiteral("строка %1").arg(lines++), TEventType::Information);
    ASSERT_EQ(CountEvents(*form, warning), 1);
    EXPECT_TRUE(form->LastEventLabel->toolTip().contains(warning)); // the status bar
    EXPECT_TRUE(form->AttentionShown());
    for (int i = 0; i < 20; ++i)
        form->AddEvent(QDateTime::currentDateTime(), QStringLiteral("строка %1").arg(lines++), TEventType::Information);
    EXPECT_EQ(CountEvents(*form, warning), 1); // said once
    release.set_value();
    ASSERT_TRUE(form->JournalWriter().Drain(20000));
    form->AddEvent(QDateTime::currentDateTime(), QStringLiteral("после"), TEventType::Information);
    ASSERT_TRUE(form->JournalWriter().Drain(20000));
    QFile file(FConfig.ProgramFolder() +
               QStringLiteral("events-%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("В файл журнала событий не записано записей: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("] после\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("строка %1\n").arg(lines - 1)));
}
