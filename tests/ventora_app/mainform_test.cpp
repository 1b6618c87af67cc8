// The main window off-screen: first start, views and detached windows, modes, positions, the
// configuration, the connection settings on start, and the journal of a rig run with the
// emulation terminal (in-process simulated rig).

#include "apptestutil.h"
#include "emulationterminal.h"
#include "mainform.h"
#include "meminifile.h"
#include "rigdevice.h"
#include "rigsimulator.h"
#include "simframing.h"
#include "simpty.h"
#include "talvoterminals.h"

#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>

using namespace apptest;

namespace {

class MainFormTest : public ::testing::Test {
protected:
    // Builds a fresh form, which takes whatever configuration the test wrote into FConfig
    // beforehand. With aShow it shows the window, expects it to be exposed, and pumps events for
    // 50 ms so the first layout pass has run before the caller checks geometry or parents.
    // Open(false) skips all of this for tests that only read the state the constructor set.
    std::unique_ptr<TMainForm> Open(bool aShow = true)
    {
        auto L = std::make_unique<TMainForm>();
        if (aShow) {
            L->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(L.get()));
            Pump(50);
        }
        return L;
    }
    // Counts the journal entries that contain aText as a substring. The bool from contains adds 0
    // or 1, so a repeated entry counts once per occurrence. Tests use it to check that a state
    // change was logged exactly once.
    int CountEvents(const TMainForm& aForm, const QString& aText) const
    {
        int n = 0;
        for (const QString& L : aForm.FEvents)
            n += L.contains(aText);
        return n;
    }
    // Each test gets its own configuration folder, so nothing written by one test leaks into the
    // next.
    TConfigFolder FConfig;
};

// Clicks an item of the next popup menu (a context menu).
void OnNextPopup(const QString& aItem)
{
    // The timer is heap-allocated and armed before the caller sends the right click, so it is
    // already ticking while the menu is open. It polls every 20 ms for the active popup.
    auto* LTimer = new QTimer;
    QObject::connect(LTimer, &QTimer::timeout, [LTimer, aItem] {
        auto* LMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Ticks that come before any popup is open do nothing, and the timer keeps polling.
        if (!LMenu)
            return;
        // The timer is stopped on the first tick that finds a menu. It goes through deleteLater
        // because this lambda is running inside the timer's own timeout signal.
        LTimer->stop();
        LTimer->deleteLater();
        // Actions are matched by exact text. If none matches, nothing is clicked and the menu
        // stays open, and the timer does not try again.
        for (QAction* L : LMenu->actions())
            if (L->text() == aItem)
                QTest::mouseClick(LMenu, Qt::LeftButton, {}, LMenu->actionGeometry(L).center());
    });
    LTimer->start(20);
}

} // namespace

// With no configuration written, the form must start in simple mode on the combined screen. All
// panels sit in their layout slots, no container window is open, and the journal holds only the
// start entry.
TEST_F(MainFormTest, FirstStartWithoutConfiguration)
{
    auto LForm = Open();
    EXPECT_TRUE(LForm->SimpleModeAction->isChecked());
    EXPECT_FALSE(LForm->ExtendedModeAction->isChecked());
    EXPECT_EQ(LForm->MainTabControl->currentWidget(), LForm->UnitedLayoutTabItem);
    EXPECT_EQ(LForm->FGraphicMonitoringFrame->parentWidget(), LForm->MonitoringFrameLayout);
    EXPECT_EQ(LForm->FControlFrame->parentWidget(), LForm->ControlFrameLayout);
    EXPECT_EQ(LForm->FChartFrame->parentWidget(), LForm->ChartFrameLayout);
    EXPECT_FALSE(LForm->SplitterShown());
    EXPECT_TRUE(LForm->ControlLabelRectangle->isVisible());
    EXPECT_EQ(LForm->CommunicationTerminalLabel->text(), QStringLiteral("[Отсутствует]"));
    for (TContainerForm* L : LForm->ContainerForms())
        EXPECT_FALSE(L->isVisible());
    EXPECT_FALSE(LForm->AttentionImage->isVisible());
    EXPECT_EQ(LForm->FControlFrame->LastOperationalMode, TOperationalMode::Simple);
    // This is an ASSERT, not an EXPECT, because first() on an empty list would be undefined.
    ASSERT_EQ(LForm->FEvents.size(), 1);
    EXPECT_TRUE(LForm->FEvents.first().endsWith(QStringLiteral("] Программа запущена")));
    EXPECT_TRUE(LForm->LastEventLabel->text().endsWith(QStringLiteral("Программа запущена")));
    // The window is at least as large as its panels need.
    EXPECT_GE(LForm->centralWidget()->width(), LForm->NeededClientSize().width());
    Shot(LForm.get(), QStringLiteral("main_first_start"));

    // Labels off: the rectangles go and the needed height shrinks by their height.
    const int LHeight = LForm->NeededClientSize().height();
    // This toggles the panel labels off; they are on by default, as the check above shows.
    ClickMenu(LForm->menuBar(), {QStringLiteral("Вид"), QStringLiteral("Подписать панели")});
    EXPECT_FALSE(LForm->ControlLabelRectangle->isVisible());
    EXPECT_EQ(LForm->NeededClientSize().height(), LHeight - 2 * 20);
}

TEST_F(MainFormTest, TabbedViewWithDetachedChartAndUnitedOverride)
{
    // The detached chart window has a saved size and Visible=1. With TabbedView=1 and
    // UnitedView=0, it should be restored as a separate window at start.
    FConfig.WriteConfig("[MainForm]\nUnitedView=0\nTabbedView=1\n[ChartForm]\nVisible=1\nWidth=500\nHeight=300\n");
    {
        // The inner scope destroys this form before the configuration is rewritten and a second
        // form is opened, so two forms never exist at once.
        auto LForm = Open();
        EXPECT_EQ(LForm->MainTabControl->currentWidget(), LForm->TabbedLayoutTabItem);
        EXPECT_TRUE(LForm->FChartForm->isVisible());
        EXPECT_EQ(LForm->FChartFrame->parentWidget(), LForm->FChartForm);
        // While a panel lives in its own window, its tab is hidden. Its Window action is the only
        // one enabled, as the control panel's disabled action shows.
        EXPECT_FALSE(LForm->TabbedTabControl->isTabVisible(TMainForm::pnChart));
        EXPECT_TRUE(LForm->WindowActions[TMainForm::pnChart]->isEnabled());
        EXPECT_FALSE(LForm->WindowActions[TMainForm::pnControl]->isEnabled());
        // The monitoring panel submenu is only usable on the combined screen, as its re-enabling
        // below confirms.
        EXPECT_FALSE(LForm->MonitoringPanelMenu->isEnabled());
        EXPECT_EQ(LForm->TabbedTabControl->currentIndex(), TMainForm::pnControl);
        Shot(LForm.get(), QStringLiteral("main_tabbed_chart_detached"));
        Shot(LForm->FChartForm, QStringLiteral("container_chart"));

        // The combined screen closes every container window.
        ClickMenu(LForm->menuBar(), {QStringLiteral("Вид"), QStringLiteral("Объединённый экран")});
        EXPECT_FALSE(LForm->FChartForm->isVisible());
        EXPECT_EQ(LForm->FChartFrame->parentWidget(), LForm->ChartFrameLayout);
        EXPECT_TRUE(LForm->MonitoringPanelMenu->isEnabled());
    }
    // UnitedView=1 wins over ChartForm Visible=1: the chart window stays closed and the chart
    // frame starts in its combined-screen slot.
    FConfig.WriteConfig("[MainForm]\nUnitedView=1\nTabbedView=0\n[ChartForm]\nVisible=1\n");
    auto LForm = Open();
    EXPECT_FALSE(LForm->FChartForm->isVisible());
    EXPECT_EQ(LForm->FChartFrame->parentWidget(), LForm->ChartFrameLayout);
}

TEST_F(MainFormTest, DetachAndCloseWindowReturnsPanelToItsTab)
{
    FConfig.WriteConfig("[MainForm]\nUnitedView=0\nTabbedView=1\n");
    auto LForm = Open();
    QTabBar* LBar = LForm->TabbedTabControl->tabBar();
    // The menu item is armed before the event is sent.
    OnNextPopup(QStringLiteral("Вынести в отдельное окно"));
    const QPoint LTab = LBar->tabRect(TMainForm::pnGridMonitoring).center();
    // A synthetic context-menu event at the centre of the grid monitoring tab. Its global position
    // is mapped from the tab bar so the menu opens at the tab.
    QContextMenuEvent LEvent(QContextMenuEvent::Mouse, LTab, LBar->mapToGlobal(LTab));
    QApplication::sendEvent(LBar, &LEvent); // a right click on the tab
    // The panel is moved only after the menu item is clicked, so the test waits up to 5 s for the
    // window to appear.
    ASSERT_TRUE(WaitUntil([&] { return LForm->FGridMonitoringForm->isVisible(); }, 5000));
    EXPECT_EQ(LForm->FGridMonitoringFrame->parentWidget(), LForm->FGridMonitoringForm);
    EXPECT_FALSE(LForm->TabbedTabControl->isTabVisible(TMainForm::pnGridMonitoring));
    EXPECT_TRUE(LForm->WindowActions[TMainForm::pnGridMonitoring]->isEnabled());
    Shot(LForm->FGridMonitoringForm, QStringLiteral("container_grid"));

    // Closing the container must undo the detach. The frame goes back to its own tab page, the tab
    // reappears and is selected, and the Window action is disabled again.
    LForm->FGridMonitoringForm->close(); // the window's close button
    EXPECT_FALSE(LForm->FGridMonitoringForm->isVisible());
    EXPECT_TRUE(LForm->TabbedTabControl->isTabVisible(TMainForm::pnGridMonitoring));
    EXPECT_EQ(LForm->TabbedTabControl->currentIndex(), TMainForm::pnGridMonitoring);
    EXPECT_EQ(LForm->FGridMonitoringFrame->parentWidget(), LForm->TabItems[TMainForm::pnGridMonitoring]);
    EXPECT_FALSE(LForm->WindowActions[TMainForm::pnGridMonitoring]->isEnabled());
}

// With both modes off in the configuration, no mode handler runs at start, so each panel's
// recorded mode stays empty.
TEST_F(MainFormTest, BothModesOffRunNoModeHandler)
{
    FConfig.WriteConfig("[MainForm]\nSimpleMode=0\nExtendedMode=0\n");
    auto LForm = Open();
    // The static_cast assumes every panel here is a TPlaceholderFrame, which records the last mode
    // it was given.
    for (TAttachableFrame* L : LForm->Panels())
        EXPECT_FALSE(static_cast<TPlaceholderFrame*>(L)->LastOperationalMode.has_value());
    // Choosing extended mode must reach every panel, not only the visible one.
    ClickMenu(LForm->menuBar(), {QStringLiteral("Программа"), QStringLiteral("Расширенный режим")});
    for (TAttachableFrame* L : LForm->Panels())
        EXPECT_EQ(static_cast<TPlaceholderFrame*>(L)->LastOperationalMode, TOperationalMode::Extended);
}

TEST_F(MainFormTest, GridMonitoringShowsTheSplitter)
{
    auto LForm = Open();
    // Picking the grid panel puts the grid frame into the combined-screen monitoring slot with the
    // splitter. The graphic frame goes back to its tab page.
    ClickMenu(LForm->menuBar(), {QStringLiteral("Вид"), QStringLiteral("Панель мониторинга"), QStringLiteral("Табличная")});
    EXPECT_TRUE(LForm->SplitterShown());
    EXPECT_EQ(LForm->FGridMonitoringFrame->parentWidget(), LForm->MonitoringFrameLayout);
    EXPECT_EQ(LForm->FGraphicMonitoringFrame->parentWidget(), LForm->TabItems[TMainForm::pnGraphicMonitoring]);
    // Pump lets the splitter layout settle before the picture is taken.
    Pump(50);
    Shot(LForm.get(), QStringLiteral("main_united_grid"));
    // Switching back to the graphic panel hides the splitter again and returns the graphic frame
    // to the slot.
    ClickMenu(LForm->menuBar(), {QStringLiteral("Вид"), QStringLiteral("Панель мониторинга"), QStringLiteral("Графическая")});
    EXPECT_FALSE(LForm->SplitterShown());
    EXPECT_EQ(LForm->FGraphicMonitoringFrame->parentWidget(), LForm->MonitoringFrameLayout);
}

TEST_F(MainFormTest, PositionOffEveryDisplayMovesToOrigin)
{
    // main clamps any test screen to at most 8192 pixels, so Top=-30000, Left=50000 and 40000 lie
    // off every display a run can have. Both windows must be moved to (0, 0), while the saved
    // width of 700 is kept.
    FConfig.WriteConfig("[MainForm]\nTop=-30000\nLeft=50000\nWidth=700\nHeight=520\n"
                        "[GridMonitoringForm]\nTop=40000\nLeft=40000\nVisible=0\n");
    // The window is not shown: the position is checked as set by construction.
    auto LForm = Open(false);
    EXPECT_EQ(LForm->pos(), QPoint(0, 0));
    EXPECT_EQ(LForm->FGridMonitoringForm->pos(), QPoint(0, 0));
    EXPECT_EQ(LForm->width(), 700);
}

TEST_F(MainFormTest, HostileConfigurationOpensWithDefaults)
{
    // The explicit length of 118 keeps the bytes after the leading zero byte; a plain char-pointer
    // constructor would stop at it. The section header is unterminated, the sizes are negative or
    // huge, and the enum and bool values are invalid.
    FConfig.WriteConfig(QByteArray("\x00\xff[MainForm\nWidth=-5\nHeight=999999999\nWindowState=77\nTabbedView=zz\n"
                                   "[ChartForm]\nVisible=1\nWidth=-1\n[CommunicationTerminal]\nTerminal=TNoSuchKind\n",
                                   118));
    auto LForm = Open();
    // TabbedView=zz must not switch to the tabbed view; the form falls back to the combined screen
    // and a usable width.
    EXPECT_EQ(LForm->MainTabControl->currentWidget(), LForm->UnitedLayoutTabItem);
    EXPECT_GT(LForm->width(), 100);
    // An unknown terminal class name leaves no terminal chosen.
    EXPECT_EQ(LForm->CommunicationTerminalLabel->text(), QStringLiteral("[Отсутствует]"));
}

TEST_F(MainFormTest, SaveConfigurationKeepsTheTerminalSection)
{
    auto LForm = Open();
    // Picking emulation from the menu sets the terminal, and the label shows its description.
    ClickMenu(LForm->menuBar(), {QStringLiteral("Настройки"), QStringLiteral("Эмуляция блока управления")});
    EXPECT_EQ(LForm->CommunicationTerminalLabel->text(), QStringLiteral("[Эмуляция блока управления]"));
    ClickMenu(LForm->menuBar(), {QStringLiteral("Вид"), QStringLiteral("Раздельный экран")});
    // The save must write the terminal section next to the view state. The chart window was never
    // opened, so it is saved as not visible.
    ClickMenu(LForm->menuBar(), {QStringLiteral("Программа"), QStringLiteral("Сохранить конфигурацию")});
    TMemIniFile LIni(FConfig.ConfigFile());
    EXPECT_EQ(LIni.ReadString(QStringLiteral("CommunicationTerminal"), QStringLiteral("Terminal"), {}),
              QStringLiteral("TCommunicationTerminalEmulation"));
    EXPECT_EQ(LIni.ReadString(QStringLiteral("MainForm"), QStringLiteral("TabbedView"), {}), QStringLiteral("1"));
    EXPECT_EQ(LIni.ReadString(QStringLiteral("ChartForm"), QStringLiteral("Visible"), {}), QStringLiteral("0"));
    // The first form is destroyed before the second is built, so the second reads only what the
    // save wrote.
    LForm.reset();
    auto LAgain = Open();
    EXPECT_EQ(LAgain->MainTabControl->currentWidget(), LAgain->TabbedLayoutTabItem);
    EXPECT_EQ(LAgain->CommunicationTerminalLabel->text(), QStringLiteral("[Эмуляция блока управления]"));
}

TEST_F(MainFormTest, StartWithoutTerminalOpensSettingsAndCancelLeavesNoEntry)
{
    auto LForm = Open();
    // The journal size is taken before the attempt, so it can be shown that cancelling adds no
    // entry.
    const qsizetype LEvents = LForm->FEvents.size();
    bool LDialogSeen = false;
    // The start opens the settings dialog modally because no terminal is set; the handler must be
    // registered before the call that opens it.
    OnNextModal([&](QWidget* aDialog) {
        LDialogSeen = aDialog->objectName() == QStringLiteral("CommunicationTerminalSettingsForm");
        Shot(aDialog, QStringLiteral("terminal_settings_on_start"));
        ClickButton(aDialog, QStringLiteral("Отмена"));
    });
    // Cancelling the dialog makes the start fail and leaves no worker thread.
    EXPECT_FALSE(LForm->FControlFrame->StartZephyrCommunicationThread(ZephyrNaN, TControlMode::Flow));
    EXPECT_TRUE(LDialogSeen);
    EXPECT_FALSE(LForm->FZephyrCommunicationThread);
    EXPECT_EQ(LForm->FEvents.size(), LEvents);
}

TEST_F(MainFormTest, JournalOfStartLossRecoveryAndStop)
{
    auto LForm = Open();
    // A 50 ms poll interval keeps the loss and recovery steps below quick.
    LForm->PollIntervalMs = 50;
    ClickMenu(LForm->menuBar(), {QStringLiteral("Настройки"), QStringLiteral("Эмуляция блока управления")});
    // The cast checks that the menu item really installed an emulation terminal; its simulator is
    // used to cut the link.
    auto LEmulation = std::dynamic_pointer_cast<TCommunicationTerminalEmulation>(LForm->FCommunicationTerminal);
    ASSERT_TRUE(LEmulation);
    ASSERT_TRUE(LForm->FControlFrame->StartZephyrCommunicationThread(1000.0f, TControlMode::Flow));
    // A second start while the worker runs is refused.
    EXPECT_FALSE(LForm->FControlFrame->StartZephyrCommunicationThread(1000.0f, TControlMode::Flow)); // one at a time
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(*LForm, QStringLiteral("Установлена связь с блоком управления")) == 1; }));
    // The connection settings are locked while the rig runs.
    Pump(150);
    EXPECT_FALSE(LForm->ConnectionSettingsAction->isEnabled());

    // The simulator stops answering, and the journal must record one loss and raise the attention
    // icon.
    LEmulation->Simulator()->SetOutOfConnection(true);
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(*LForm, QStringLiteral("Потеряна связь")) == 1; }));
    EXPECT_TRUE(LForm->AttentionImage->isVisible());
    Pump(200); // further failed polls add nothing
    EXPECT_EQ(CountEvents(*LForm, QStringLiteral("Потеряна связь")), 1);
    LEmulation->Simulator()->SetOutOfConnection(false);
    // Restoring the link adds exactly one recovery entry.
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(*LForm, QStringLiteral("восстановлена")) == 1; }));

    LForm->FControlFrame->StopZephyrCommunicationThread();
    // The worker is finished when the form drops its thread pointer.
    ASSERT_TRUE(WaitUntil([&] { return !LForm->FZephyrCommunicationThread; }));
    // The expected entries are listed oldest first and matched by substring. The fifth, the loss
    // of the link, is matched by its "***[" prefix.
    const QStringList LExpected{
        QStringLiteral("Программа запущена"),
        QStringLiteral("Изменены настройки связи с блоком управления ([Эмуляция блока управления])"),
        QStringLiteral("Устанавливается соединение с блоком управления ([Эмуляция блока управления])..."),
        QStringLiteral("Установлена связь с блоком управления"),
        QStringLiteral("***["),
        QStringLiteral("Связь с блоком управления восстановлена"),
        QStringLiteral("Завершается обмен данными с блоком управления..."),
        QStringLiteral("Аэродинамическая установка остановлена, обмен данными с блоком управления завершён"),
    };
    // FEvents holds the newest entry first, as first() elsewhere shows, so a reversed copy is
    // compared.
    QStringList LOldestFirst = LForm->FEvents;
    std::reverse(LOldestFirst.begin(), LOldestFirst.end());
    // On a count mismatch, the whole journal is printed to show which entry was added or missing.
    ASSERT_EQ(LOldestFirst.size(), LExpected.size()) << LOldestFirst.join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = 0; i < LExpected.size(); ++i)
        EXPECT_TRUE(LOldestFirst[i].contains(LExpected[i])) << LOldestFirst[i].toStdString();
    // The settings action may be re-enabled only after the stop is processed, so a wait is allowed
    // as a fallback.
    EXPECT_TRUE(LForm->ConnectionSettingsAction->isEnabled() || WaitUntil([&] { return LForm->ConnectionSettingsAction->isEnabled(); }));
    Shot(LForm.get(), QStringLiteral("main_after_run"));

    // The journal is kept in today's file too.
    QFile LFile(FConfig.ProgramFolder() + QStringLiteral("events-%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    // The journal file is named events-yyyyMMdd.log after the current date and sits in the program
    // folder.
    ASSERT_TRUE(LFile.open(QIODevice::ReadOnly));
    // Each entry is written as one line, so the non-empty lines must match the eight entries.
    EXPECT_EQ(QString::fromUtf8(LFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), LExpected.size());

    // A double click on the last event opens the journal and clears the attention icon.
    OnNextModal([&](QWidget* aDialog) {
        // The journal dialog shows the newest entry first, in its text field named Memo.
        auto* LMemo = aDialog->findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
        EXPECT_TRUE(LMemo && LMemo->toPlainText().startsWith(LForm->FEvents.first()));
        EXPECT_EQ(aDialog->windowTitle(), QStringLiteral("Журнал событий"));
        Shot(aDialog, QStringLiteral("journal"));
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    // The handler was registered before the double click that opens the modal journal.
    QTest::mouseDClick(LForm->LastEventLabel, Qt::LeftButton);
    // Opening the journal clears the attention icon that the loss had raised.
    EXPECT_FALSE(LForm->AttentionImage->isVisible());
}

TEST_F(MainFormTest, FailedConnectionReportsAndClosingWhileRunningNeverBlocks)
{
    auto LForm = Open();
    LForm->PollIntervalMs = 50;
    auto LEmulation = std::make_shared<TCommunicationTerminalEmulation>();
    // With this flag set, the emulation terminal fails to connect.
    LEmulation->EmulateZephyrOutOfConnect = true;
    LForm->SetCommunicationTerminal(LEmulation, false);
    QString LMessage;
    // Qt's message box keeps its text in a child label named qt_msgbox_label.
    OnNextModal([&](QWidget* aBox) {
        LMessage = aBox->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
        ClickButton(aBox, QStringLiteral("OK"));
    });
    // The start itself succeeds. The failure comes from the worker, which ends and reports through
    // a message box.
    ASSERT_TRUE(LForm->StartZephyrCommunicationThread(ZephyrNaN, TControlMode::Flow));
    ASSERT_TRUE(WaitUntil([&] { return !LForm->FZephyrCommunicationThread && !LMessage.isEmpty(); }));
    EXPECT_EQ(LMessage, QStringLiteral("Аэродинамическая установка остановлена, но во время остановки произошла ошибка: "
                                       "Не удалось установить связь с блоком управления!!"));
    // The newest entry is marked with a leading '*' as an error.
    EXPECT_TRUE(LForm->FEvents.first().startsWith(QLatin1Char('*')));

    // Closing while the rig runs: "No" keeps it, "Yes" stops it and the window closes afterwards.
    LForm->SetCommunicationTerminal(std::make_shared<TCommunicationTerminalEmulation>(), false);
    ASSERT_TRUE(LForm->StartZephyrCommunicationThread(ZephyrNaN, TControlMode::Flow));
    // Answering No to the close question keeps the window open and the worker running.
    OnNextModal([](QWidget* aBox) { ClickButton(aBox, QStringLiteral("No")); });
    LForm->close();
    EXPECT_TRUE(LForm->isVisible());
    EXPECT_TRUE(LForm->FZephyrCommunicationThread);
    OnNextModal([](QWidget* aBox) { ClickButton(aBox, QStringLiteral("Yes")); });
    LForm->close();
    // The handler only asked the worker to stop: the window waits for it with its event loop running.
    EXPECT_TRUE(LForm->ClosePending());
    EXPECT_TRUE(LForm->FZephyrCommunicationThread);
    // The window hides by itself once the worker has finished, and the stop is journalled.
    ASSERT_TRUE(WaitUntil([&] { return !LForm->isVisible(); }));
    EXPECT_FALSE(LForm->FZephyrCommunicationThread);
    EXPECT_TRUE(LForm->FEvents.first().contains(QStringLiteral("обмен данными с блоком управления завершён")));
}

TEST_F(MainFormTest, RigOnAPtyLostAndStoppedWhileTheLinkIsDown)
{
    QTemporaryDir LDir;
    auto LDevice = std::make_shared<TSimRigDevice>();
    // The simulated rig is served over a pseudo-terminal through the text framing, and the serial
    // terminal opens it by path like a real port.
    auto LServer = std::make_unique<TSimPtyServer>(std::make_shared<TSimTextFraming>(
        std::make_shared<TSimSingleLine>(LDevice), std::make_shared<TSimRecorder>()));
    ASSERT_TRUE(LServer->Start(LDir.filePath(QStringLiteral("ttyRIG"))));
    auto LTerminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
    LTerminal->Port = LDir.filePath(QStringLiteral("ttyRIG"));

    auto LForm = Open();
    LForm->PollIntervalMs = 50;
    LForm->SetCommunicationTerminal(LTerminal, false);
    ASSERT_TRUE(LForm->FControlFrame->StartZephyrCommunicationThread(1000.0f, TControlMode::Flow));
    // The test expects the connection entry to carry 12345678.
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(*LForm, QStringLiteral("Установлена связь с блоком управления 12345678")) == 1; }));
    TSimFaults LSilent;
    LSilent.Silent = true;
    // A silent device answers nothing, so the next polls fail and a loss is logged.
    LDevice->SetFaults(LSilent); // the control block stops answering
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(*LForm, QStringLiteral("Потеряна связь")) == 1; }));
    // Stopping with the link down: the window keeps serving events while the worker gives up.
    LForm->FControlFrame->StopZephyrCommunicationThread();
    // The ticker counts timer events handled while the stop is in progress, to show the GUI thread
    // keeps running them.
    int LTicks = 0;
    QTimer LTicker;
    QObject::connect(&LTicker, &QTimer::timeout, [&] { ++LTicks; });
    LTicker.start(10);
    // Up to 30 s are allowed because the worker has to give up on a link that never answers.
    ASSERT_TRUE(WaitUntil([&] { return !LForm->FZephyrCommunicationThread; }, 30000));
    EXPECT_GT(LTicks, 0);
    EXPECT_TRUE(LForm->FEvents.first().contains(QStringLiteral("обмен данными с блоком управления завершён")));
    // Sending zero targets to the silent block fails exactly once during the stop.
    EXPECT_EQ(CountEvents(*LForm, QStringLiteral("Не удалось передать блоку управления нулевые целевые значения")), 1);
    // That failure is the second newest entry and carries the '*' error mark, just below the final
    // stop entry.
    EXPECT_TRUE(LForm->FEvents.at(1).startsWith(QLatin1Char('*')));
}
