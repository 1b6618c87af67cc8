// The main window off-screen: first start, views and detached windows, modes, positions, the
// configuration, the connection settings on start, and the journal of a rig run with the
// emulation terminal (in-process simulated rig).

#include "apptestutil.h"
#include "emulationterminal.h"
#include "mainform.h"
#include "manuals.h"
#include "meminifile.h"
#include "rigdevice.h"
#include "rigsimulator.h"
#include "simframing.h"
#include "simpty.h"
#include "talvoterminals.h"

#include <algorithm>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>

#include <cmath>
#include <sys/stat.h>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>

using namespace apptest;

namespace {

// A fixture that opens main windows against its own configuration folder, FConfig, which tests
// fill with WriteConfig before calling Open and read back through ConfigFile and ProgramFolder.
class MainFormTest : public ::testing::Test {
protected:
    // Creates a main window. When it is shown, the helper waits until it is exposed and then pumps
    // events for 50 ms so queued layout work settles before any check. Open(false) gives a window
    // that is never shown, for checks that only need its state after construction.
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
    // Counts the journal entries that contain aText anywhere; each bool from contains adds 0 or 1.
    int CountEvents(const TMainForm& aForm, const QString& aText) const
    {
        int n = 0;
        for (const QString& L : aForm.Events())
            n += L.contains(aText);
        return n;
    }
    TConfigFolder FConfig;
};

// Whether aWindow's centre is the centre of aOwner (within a pixel or two of rounding).
bool Centred(const QWidget* aWindow, const QWidget* aOwner, int aTolerance = 2)
{
    // Compares frame-geometry centres, so the window frames are included. The Manhattan length
    // adds the x and y offsets, so an offset of (1, 1) passes the default tolerance of 2.
    const QPoint offset = aWindow->frameGeometry().center() - aOwner->frameGeometry().center();
    // Records the offset as a failure of its own, and also returns the result so the caller can
    // wrap the call in EXPECT_TRUE.
    EXPECT_LE(offset.manhattanLength(), aTolerance) << offset.x() << "," << offset.y();
    return offset.manhattanLength() <= aTolerance;
}

// Clicks an item of the next popup menu (a context menu).
void OnNextPopup(const QString& aItem)
{
    // A heap timer is used so the polling outlives this function; it must be armed before the
    // event that opens the menu.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, aItem] {
        // Ticks before any menu is up do nothing, so polling goes on every 20 ms until a QMenu is
        // the active popup.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Stops and schedules its own deletion on the first tick that finds a menu, whether or not
        // an item matches, so it clicks at most once.
        timer->stop();
        timer->deleteLater();
        // Clicks the centre of the action whose text equals aItem exactly; if no action matches,
        // nothing is clicked.
        for (QAction* L : menu->actions())
            if (L->text() == aItem)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(L).center());
    });
    timer->start(20);
}

} // namespace

TEST_F(MainFormTest, FirstStartWithoutConfiguration)
{
    auto form = Open();
    // With no configuration the window starts in simple mode, on the combined layout, with all
    // three panels in their layouts and no splitter.
    EXPECT_TRUE(form->SimpleModeAction->isChecked());
    EXPECT_FALSE(form->ExtendedModeAction->isChecked());
    EXPECT_EQ(form->View()->MainTabControl->currentWidget(), form->View()->UnitedLayoutTabItem);
    EXPECT_EQ(form->GraphicMonitoringFrame()->parentWidget(), form->View()->MonitoringFrameLayout);
    EXPECT_EQ(form->ControlFrame()->parentWidget(), form->View()->ControlFrameLayout);
    EXPECT_EQ(form->ChartFrame()->parentWidget(), form->View()->ChartFrameLayout);
    EXPECT_FALSE(form->SplitterShown());
    EXPECT_TRUE(form->View()->ControlLabelRectangle->isVisible());
    // No terminal is configured, so the label shows the no-terminal text.
    EXPECT_EQ(form->CommunicationTerminalLabel->text(), QStringLiteral("[Отсутствует]"));
    for (TContainerForm* L : form->ContainerForms())
        EXPECT_FALSE(L->isVisible());
    EXPECT_FALSE(form->AttentionImage->isVisible());
    EXPECT_EQ(form->ControlFrame()->FOperationalMode, TOperationalMode::Simple);
    // Only the start entry is in the journal; Events() lists entries newest first, so first() is
    // that entry.
    ASSERT_EQ(form->Events().size(), 1);
    EXPECT_TRUE(form->Events().first().endsWith(QStringLiteral("] Программа запущена")));
    EXPECT_TRUE(form->LastEventLabel->text().endsWith(QStringLiteral("Программа запущена")));
    // The window is at least as large as its panels need, or as the display allows.
    EXPECT_GE(form->centralWidget()->width(), std::min(form->NeededClientSize().width(), form->minimumWidth()));
    Shot(form.get(), QStringLiteral("main_first_start"));

    // Labels off: the rectangles go and the needed height shrinks by their height.
    const int height = form->NeededClientSize().height();
    // Switching the panel labels off hides their rectangles.
    ClickMenu(form->menuBar(), {QStringLiteral("Вид"), QStringLiteral("Подписать панели")});
    EXPECT_FALSE(form->View()->ControlLabelRectangle->isVisible());
    // The needed height drops by exactly 40 pixels.
    EXPECT_EQ(form->NeededClientSize().height(), height - 2 * 20);
}

// "Список изменений" is offered only where the change list is: beside the program (a build
// folder) or in the installed documentation folder; never as a link to a missing file.
TEST_F(MainFormTest, ChangelogItemOnlyWhereTheChangeListIs)
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QString beside = folder + QStringLiteral("/changelog.html");
    // Clears any changelog beside the test program, so the helper must report that none is found.
    QFile::remove(beside);
    ASSERT_EQ(FindProgramChangelog(folder, QStringLiteral("ventora")), QString()) << "a changelog.html in the test's documentation folder";
    // The temporary window is only constructed, not shown, and is destroyed at the end of the
    // statement; the action's visibility is fixed when the window is built.
    EXPECT_FALSE(Open(false)->ChangelogAction->isVisible());

    QFile page(beside);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    // Any file of that name counts: once it exists, the helper returns its path and a newly built
    // window offers the item.
    page.write("<html><body>2.1.3</body></html>");
    page.close();
    EXPECT_EQ(FindProgramChangelog(folder, QStringLiteral("ventora")), beside);
    EXPECT_TRUE(Open(false)->ChangelogAction->isVisible());
    // Removes the page again so the program's folder is left as it was found.
    QFile::remove(beside);
}

TEST_F(MainFormTest, TabbedViewWithDetachedChartAndUnitedOverride)
{
    // Stored settings select the tabbed view and a visible chart window of 600 x 420 with no
    // position.
    FConfig.WriteConfig("[MainForm]\nUnitedView=0\nTabbedView=1\n[ChartForm]\nVisible=1\nWidth=600\nHeight=420\n");
    {
        auto form = Open();
        EXPECT_EQ(form->View()->MainTabControl->currentWidget(), form->View()->TabbedLayoutTabItem);
        EXPECT_TRUE(form->ChartForm()->isVisible());
        // No stored position: centred on the main window as placed (it gains its frame and grows to its
        // panels' needs a little after that).
        EXPECT_TRUE(Centred(form->ChartForm(), form.get(), 10));
        EXPECT_EQ(form->ChartForm()->size(), QSize(600, 420));
        EXPECT_EQ(form->ChartFrame()->parentWidget(), form->ChartForm());
        // A detached panel's tab is hidden, and only that panel's window action is enabled.
        EXPECT_FALSE(form->View()->TabbedTabControl->isTabVisible(TMainForm::pnChart));
        EXPECT_TRUE(form->WindowActions[TMainForm::pnChart]->isEnabled());
        EXPECT_FALSE(form->WindowActions[TMainForm::pnControl]->isEnabled());
        // The monitoring panel menu is disabled in the tabbed view.
        EXPECT_FALSE(form->MonitoringPanelMenu->isEnabled());
        // With the chart tab hidden, the control tab is the one shown.
        EXPECT_EQ(form->View()->TabbedTabControl->currentIndex(), TMainForm::pnControl);
        Shot(form.get(), QStringLiteral("main_tabbed_chart_detached"));
        Shot(form->ChartForm(), QStringLiteral("container_chart"));

        // The combined screen closes every container window.
        ClickMenu(form->menuBar(), {QStringLiteral("Вид"), QStringLiteral("Объединённый экран")});
        // Switching to the combined screen hides the chart window and puts the chart frame back in
        // its layout slot.
        EXPECT_FALSE(form->ChartForm()->isVisible());
        EXPECT_EQ(form->ChartFrame()->parentWidget(), form->View()->ChartFrameLayout);
        EXPECT_TRUE(form->MonitoringPanelMenu->isEnabled());
    }
    FConfig.WriteConfig("[MainForm]\nUnitedView=1\nTabbedView=0\n[ChartForm]\nVisible=1\n");
    auto form = Open();
    // When the combined view is stored, it wins over a stored visible chart window, so the chart
    // stays docked.
    EXPECT_FALSE(form->ChartForm()->isVisible());
    EXPECT_EQ(form->ChartFrame()->parentWidget(), form->View()->ChartFrameLayout);
}

TEST_F(MainFormTest, DetachAndCloseWindowReturnsPanelToItsTab)
{
    FConfig.WriteConfig("[MainForm]\nUnitedView=0\nTabbedView=1\n");
    auto form = Open();
    QTabBar* bar = form->View()->TabbedTabControl->tabBar();
    // Arms the popup click before the right click, so it is already polling when the tab's context
    // menu appears.
    OnNextPopup(QStringLiteral("Вынести в отдельное окно"));
    const QPoint tab = bar->tabRect(TMainForm::pnGridMonitoring).center();
    // The context menu event carries the tab centre both in tab-bar coordinates and in global
    // coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, tab, bar->mapToGlobal(tab));
    QApplication::sendEvent(bar, &event); // a right click on the tab
    // The menu item acts through the event loop, so the test waits up to 5 s for the detached
    // window.
    ASSERT_TRUE(WaitUntil([&] { return form->GridMonitoringForm()->isVisible(); }, 5000));
    EXPECT_TRUE(Centred(form->GridMonitoringForm(), form.get()));
    EXPECT_EQ(form->GridMonitoringFrame()->parentWidget(), form->GridMonitoringForm());
    EXPECT_FALSE(form->View()->TabbedTabControl->isTabVisible(TMainForm::pnGridMonitoring));
    EXPECT_TRUE(form->WindowActions[TMainForm::pnGridMonitoring]->isEnabled());
    Shot(form->GridMonitoringForm(), QStringLiteral("container_grid"));

    // Closing the detached window docks the panel in its own tab again, selects that tab and
    // disables the window's action.
    form->GridMonitoringForm()->close(); // the window's close button
    EXPECT_FALSE(form->GridMonitoringForm()->isVisible());
    EXPECT_TRUE(form->View()->TabbedTabControl->isTabVisible(TMainForm::pnGridMonitoring));
    EXPECT_EQ(form->View()->TabbedTabControl->currentIndex(), TMainForm::pnGridMonitoring);
    EXPECT_EQ(form->GridMonitoringFrame()->parentWidget(), form->View()->TabItems[TMainForm::pnGridMonitoring]);
    EXPECT_FALSE(form->WindowActions[TMainForm::pnGridMonitoring]->isEnabled());
}

TEST_F(MainFormTest, BothModesOffRunNoModeHandler)
{
    // Both mode flags are stored as off, so neither mode handler runs at start and the control
    // frame's mode stays unset.
    FConfig.WriteConfig("[MainForm]\nSimpleMode=0\nExtendedMode=0\n");
    auto form = Open();
    EXPECT_FALSE(form->ControlFrame()->FOperationalMode.has_value());
    ClickMenu(form->menuBar(), {QStringLiteral("Программа"), QStringLiteral("Пользовательский режим")});
    // The custom mode leaves out the voltage row (index -1) and the voltage chart series; the
    // extended mode adds both.
    EXPECT_EQ(form->GridMonitoringFrame()->GridPanel->RowIndex(mqVoltage), -1);
    EXPECT_FALSE(form->ChartFrame()->ChartPanel->Chart->SeriesInChart(csVoltage));
    ClickMenu(form->menuBar(), {QStringLiteral("Программа"), QStringLiteral("Расширенный режим")});
    EXPECT_EQ(form->ControlFrame()->FOperationalMode, TOperationalMode::Extended);
    EXPECT_NE(form->GridMonitoringFrame()->GridPanel->RowIndex(mqVoltage), -1);
    EXPECT_TRUE(form->ChartFrame()->ChartPanel->Chart->SeriesInChart(csVoltage));
}

TEST_F(MainFormTest, GridMonitoringShowsTheSplitter)
{
    auto form = Open();
    // Choosing the grid panel puts it in the monitoring slot, moves the graphic panel to its own
    // tab and shows the splitter.
    ClickMenu(form->menuBar(), {QStringLiteral("Вид"), QStringLiteral("Панель мониторинга"), QStringLiteral("Табличная")});
    EXPECT_TRUE(form->SplitterShown());
    EXPECT_EQ(form->GridMonitoringFrame()->parentWidget(), form->View()->MonitoringFrameLayout);
    EXPECT_EQ(form->GraphicMonitoringFrame()->parentWidget(), form->View()->TabItems[TMainForm::pnGraphicMonitoring]);
    Pump(50);
    // The grid panel opens at the width it was designed for; the splitter may narrow it to 100.
    EXPECT_EQ(form->View()->MonitoringLayout->width(), int(form->GridMonitoringFrame()->OriginalWidth));
    EXPECT_EQ(form->View()->MonitoringLayout->minimumWidth(), 100);
    Shot(form.get(), QStringLiteral("main_united_grid"));
    ClickMenu(form->menuBar(), {QStringLiteral("Вид"), QStringLiteral("Панель мониторинга"), QStringLiteral("Графическая")});
    EXPECT_FALSE(form->SplitterShown());
    EXPECT_EQ(form->GraphicMonitoringFrame()->parentWidget(), form->View()->MonitoringFrameLayout);
}

TEST_F(MainFormTest, GridPanelStoredInTheConfigurationOpensAtItsWidth)
{
    // The grid panel is chosen from stored settings rather than from the menu; the splitter and
    // width must match the menu case.
    FConfig.WriteConfig("[MainForm]\nGraphicMonitoring=0\nGridMonitoring=1\n");
    auto form = Open();
    EXPECT_TRUE(form->SplitterShown());
    EXPECT_EQ(form->View()->MonitoringLayout->width(), int(form->GridMonitoringFrame()->OriginalWidth));
    // A drag of the splitter handle narrows it, not below 100.
    QSplitterHandle* handle = form->View()->Splitter->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // A drag of 450 pixels is expected to hit the 100-pixel minimum, not to go below it.
    QTest::mouseMove(handle, grip - QPoint(450, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(450, 0));
    EXPECT_EQ(form->View()->MonitoringLayout->width(), 100);
    Shot(form.get(), QStringLiteral("main_united_grid_narrowed"));
}

TEST_F(MainFormTest, StoredSizesAndPositionsAreFittedToTheDisplay)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The stored main window is far larger than any display. The grid window sits 100 pixels from
    // the area's bottom-right corner, so 300 of its 400 pixels of width hang off. The chart window
    // is 16000 pixels wide.
    FConfig.WriteConfig(QStringLiteral("[MainForm]\nTop=0\nLeft=0\nWidth=16384\nHeight=16384\n"
                                       "[GridMonitoringForm]\nTop=%1\nLeft=%2\nWidth=400\nHeight=300\n"
                                       "[ChartForm]\nTop=10\nLeft=10\nWidth=16000\nHeight=200\n")
                            .arg(area.bottom() - 100)
                            .arg(area.right() - 100)
                            .toUtf8());
    auto form = Open();
    // An oversized main window is shrunk to fit inside the available area.
    EXPECT_TRUE(area.contains(form->frameGeometry())) << form->width() << "x" << form->height();
    // Partly off the display: moved wholly onto it, its size kept.
    EXPECT_EQ(form->GridMonitoringForm()->frameGeometry(),
              QRect(area.right() + 1 - 400, area.bottom() + 1 - 300, 400, 300));
    // A window wider than the area is clamped to the area's width and moved to its left edge; its
    // stored top of 10 and height of 200 are kept.
    EXPECT_EQ(form->ChartForm()->frameGeometry(), QRect(area.left(), 10, area.width(), 200)); // as wide as the display
    Shot(form.get(), QStringLiteral("main_stored_huge_size"));
}

TEST_F(MainFormTest, PositionOffEveryDisplayMovesToOrigin)
{
    // Tabbed: the panels side by side would need more than the off-screen display's 800 pixels.
    FConfig.WriteConfig("[MainForm]\nTop=-30000\nLeft=50000\nWidth=700\nHeight=520\nUnitedView=0\nTabbedView=1\n"
                        "[GridMonitoringForm]\nTop=40000\nLeft=40000\nVisible=0\n");
    auto form = Open(false);
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    EXPECT_EQ(form->GridMonitoringForm()->pos(), QPoint(0, 0));
    EXPECT_EQ(form->width(), 700);
}

TEST_F(MainFormTest, HostileConfigurationOpensWithDefaults)
{
    // The data starts with a zero byte and a 0xff byte and has an unclosed section header,
    // out-of-range numbers, a non-boolean flag and an unknown terminal class. The length is passed
    // explicitly so the zero byte does not end the data.
    FConfig.WriteConfig(QByteArray("\x00\xff[MainForm\nWidth=-5\nHeight=999999999\nWindowState=77\nTabbedView=zz\n"
                                   "[ChartForm]\nVisible=1\nWidth=-1\n[CommunicationTerminal]\nTerminal=TNoSuchKind\n",
                                   118));
    auto form = Open();
    // Every bad value falls back: the combined view, a usable width and no terminal.
    EXPECT_EQ(form->View()->MainTabControl->currentWidget(), form->View()->UnitedLayoutTabItem);
    EXPECT_GT(form->width(), 100);
    EXPECT_EQ(form->CommunicationTerminalLabel->text(), QStringLiteral("[Отсутствует]"));
}

// A configuration that is no regular file (a FIFO would hang a plain read) or is far too large opens
// with the defaults at once, and the journal says why.
TEST_F(MainFormTest, UnreadableConfigurationIsReportedInTheJournal)
{
    // Makes sure the configuration's folder exists and nothing is at the path, so the FIFO can be
    // created there.
    QDir().mkpath(QFileInfo(FConfig.ConfigFile()).absolutePath());
    QFile::remove(FConfig.ConfigFile());
    ASSERT_EQ(::mkfifo(QFile::encodeName(FConfig.ConfigFile()).constData(), 0600), 0);
    {
        // The test only gets past Open if reading the configuration did not block on the FIFO.
        auto form = Open();
        EXPECT_EQ(form->View()->MainTabControl->currentWidget(), form->View()->UnitedLayoutTabItem);
        // Exactly one entry says that defaults are used; the joined journal is printed if not.
        EXPECT_EQ(CountEvents(*form, QStringLiteral("Используются настройки по умолчанию")), 1)
            << form->Events().join(u'\n').toStdString();
    }
    QFile::remove(FConfig.ConfigFile());
    // A 17 MiB file of the letter x must also be refused, with the same single entry.
    FConfig.WriteConfig(QByteArray(17 * 1024 * 1024, 'x'));
    auto form = Open();
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Используются настройки по умолчанию")), 1)
        << form->Events().join(u'\n').toStdString();
}

TEST_F(MainFormTest, SaveConfigurationKeepsTheTerminalSection)
{
    auto form = Open();
    // Picking the emulation terminal from the menu updates the label at once.
    ClickMenu(form->menuBar(), {QStringLiteral("Настройки"), QStringLiteral("Эмуляция блока управления")});
    EXPECT_EQ(form->CommunicationTerminalLabel->text(), QStringLiteral("[Эмуляция блока управления]"));
    ClickMenu(form->menuBar(), {QStringLiteral("Вид"), QStringLiteral("Раздельный экран")});
    // Saving writes the terminal's class name next to the window settings. With the separate view
    // chosen, the stored chart window visibility is off.
    ClickMenu(form->menuBar(), {QStringLiteral("Программа"), QStringLiteral("Сохранить конфигурацию")});
    TMemIniFile ini(FConfig.ConfigFile());
    EXPECT_EQ(ini.ReadString(QStringLiteral("CommunicationTerminal"), QStringLiteral("Terminal"), {}),
              QStringLiteral("TCommunicationTerminalEmulation"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("MainForm"), QStringLiteral("TabbedView"), {}), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("ChartForm"), QStringLiteral("Visible"), {}), QStringLiteral("0"));
    // The first window is destroyed before the second opens from the saved file, which restores
    // both the tabbed view and the terminal.
    form.reset();
    auto again = Open();
    EXPECT_EQ(again->View()->MainTabControl->currentWidget(), again->View()->TabbedLayoutTabItem);
    EXPECT_EQ(again->CommunicationTerminalLabel->text(), QStringLiteral("[Эмуляция блока управления]"));
}

TEST_F(MainFormTest, StartWithoutTerminalOpensSettingsAndCancelLeavesNoEntry)
{
    auto form = Open();
    const qsizetype events = form->Events().size();
    bool dialogSeen = false;
    // The callback sees the settings dialog that starting without a terminal opens, records
    // whether it is the expected one, and cancels it.
    OnNextModal([&](QWidget* aDialog) {
        dialogSeen = aDialog->objectName() == QStringLiteral("CommunicationTerminalSettingsForm");
        Shot(aDialog, QStringLiteral("terminal_settings_on_start"));
        ClickButton(aDialog, QStringLiteral("Отмена"));
    });
    // Cancelling the settings means no start. The call returns false, no worker thread exists and
    // the journal gains no entry.
    EXPECT_FALSE(form->ControlFrame()->StartZephyrCommunicationThread(ZephyrNaN, TControlMode::Flow));
    EXPECT_TRUE(dialogSeen);
    EXPECT_FALSE(form->Rig().Thread());
    EXPECT_EQ(form->Events().size(), events);
}

TEST_F(MainFormTest, JournalOfStartLossRecoveryAndStop)
{
    auto form = Open();
    // Polls every 50 ms, so the waits below see many polls within their limits.
    form->Rig().SetPollIntervalMs(50);
    ClickMenu(form->menuBar(), {QStringLiteral("Настройки"), QStringLiteral("Эмуляция блока управления")});
    // The terminal chosen through the menu must really be the emulation, because its simulator is
    // needed to cut the link.
    auto emulation = std::dynamic_pointer_cast<TCommunicationTerminalEmulation>(form->Rig().Terminal());
    ASSERT_TRUE(emulation);
    ASSERT_TRUE(form->ControlFrame()->StartZephyrCommunicationThread(1000.0f, TControlMode::Flow));
    // A second start while the worker runs is refused.
    EXPECT_FALSE(form->ControlFrame()->StartZephyrCommunicationThread(1000.0f, TControlMode::Flow)); // one at a time
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(*form, QStringLiteral("Установлена связь с блоком управления")) == 1; }));
    // Counts the real numbers on the block temperature series; NaN points are gaps.
    const auto chartNumbers = [&] {
        const auto points = form->ChartFrame()->ChartPanel->Chart->Series(csBlockTemperature)->data();
        return std::count_if(points->constBegin(), points->constEnd(), [](const auto& p) { return !std::isnan(p.value); });
    };
    // However slow the machine, a few polls reach the chart before the link is cut.
    ASSERT_TRUE(WaitUntil([&] { return chartNumbers() > 3; }));
    // The connection settings cannot be changed while the rig runs.
    EXPECT_FALSE(form->ConnectionSettingsAction->isEnabled());
    // The panels follow the polls: a value in the table, points on the chart.
    TGridMonitoringPanel* grid = form->GridMonitoringFrame()->GridPanel;
    EXPECT_NE(grid->RowValue(grid->RowIndex(mqBlockTemperature)), QStringLiteral("---"));
    // In flow mode the deviation row is labelled in metres per second.
    EXPECT_EQ(grid->RowName(grid->RowIndex(mqDeviation)), QStringLiteral("Отклонение, м/с"));

    // The simulator stops answering, which must give exactly one loss entry that names the reason.
    emulation->Simulator()->SetOutOfConnection(true);
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(*form, QStringLiteral("Потеряна связь")) == 1; }));
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Потеряна связь с блоком управления (прибор не отвечает)!")), 1)
        << "the journal gives the link's reason";
    EXPECT_TRUE(form->AttentionImage->isVisible());
    // At 50 ms a poll, about four more failed polls happen during this pump, and the loss must
    // still be counted once.
    Pump(200); // further failed polls add nothing
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Потеряна связь")), 1);
    emulation->Simulator()->SetOutOfConnection(false);
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(*form, QStringLiteral("восстановлена")) == 1; }));

    form->ControlFrame()->StopZephyrCommunicationThread();
    ASSERT_TRUE(WaitUntil([&] { return !form->Rig().Thread(); }));
    // After a deliberate stop the grid value goes back to the placeholder, and no connection-lost
    // warning is shown.
    EXPECT_EQ(grid->RowValue(grid->RowIndex(mqBlockTemperature)), QStringLiteral("---"));
    EXPECT_FALSE(grid->WarningShown(scConnectionLost)); // ended on purpose
    const auto points = form->ChartFrame()->ChartPanel->Chart->Series(csBlockTemperature)->data();
    int numbers = 0, gaps = 0;
    for (auto it = points->constBegin(); it != points->constEnd(); ++it)
        (std::isnan(it->value) ? gaps : numbers) += 1;
    EXPECT_GT(numbers, 3);
    // At least two NaN gaps appear: one at the start of the connection and one for the lost polls.
    EXPECT_GE(gaps, 2); // the start of the connection and the lost polls
    // Expected fragments, oldest first. The "***[" item matches the loss entry, which is written
    // in the error format with three asterisks.
    const QStringList expected{
        QStringLiteral("Программа запущена"),
        QStringLiteral("Изменены настройки связи с блоком управления ([Эмуляция блока управления])"),
        QStringLiteral("Устанавливается соединение с блоком управления ([Эмуляция блока управления])..."),
        QStringLiteral("Установлена связь с блоком управления"),
        QStringLiteral("***["),
        QStringLiteral("Связь с блоком управления восстановлена"),
        QStringLiteral("Завершается обмен данными с блоком управления..."),
        QStringLiteral("Аэродинамическая установка остановлена, обмен данными с блоком управления завершён"),
    };
    QStringList oldestFirst = form->Events();
    // Events() is newest first, so it is reversed to compare in order of occurrence.
    std::reverse(oldestFirst.begin(), oldestFirst.end());
    ASSERT_EQ(oldestFirst.size(), expected.size()) << oldestFirst.join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(oldestFirst[i].contains(expected[i])) << oldestFirst[i].toStdString();
    // Short-circuits when the action is already enabled, and otherwise waits for it to be enabled.
    EXPECT_TRUE(form->ConnectionSettingsAction->isEnabled() || WaitUntil([&] { return form->ConnectionSettingsAction->isEnabled(); }));
    Shot(form.get(), QStringLiteral("main_after_run"));

    // The journal is kept in today's file too.
    QFile file(FConfig.ProgramFolder() + QStringLiteral("events-%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file holds one line per journal entry.
    EXPECT_EQ(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), expected.size());

    // A double click on the last event opens the journal and clears the attention icon.
    OnNextModal([&](QWidget* aDialog) {
        auto* memo = aDialog->findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
        // The dialog's text starts with the newest entry and uses a fixed title and size.
        EXPECT_TRUE(memo && memo->toPlainText().startsWith(form->Events().first()));
        EXPECT_EQ(aDialog->windowTitle(), QStringLiteral("Журнал событий"));
        EXPECT_EQ(aDialog->size(), QSize(640, 320));
        Shot(aDialog, QStringLiteral("journal"));
        ClickButton(aDialog, QStringLiteral("OK"));
    });
    QTest::mouseDClick(form->LastEventLabel, Qt::LeftButton);
    // Opening the journal with a double click hides the attention icon shown since the loss.
    EXPECT_FALSE(form->AttentionImage->isVisible());
}

TEST_F(MainFormTest, FailedConnectionReportsAndClosingWhileRunningNeverBlocks)
{
    auto form = Open();
    form->Rig().SetPollIntervalMs(50);
    auto emulation = std::make_shared<TCommunicationTerminalEmulation>();
    // This emulation fails to connect, so the started worker ends on its own and reports through a
    // message box.
    emulation->EmulateZephyrOutOfConnect = true;
    form->SetCommunicationTerminal(emulation, false);
    QString message;
    OnNextModal([&](QWidget* aBox) {
        message = aBox->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
        ClickButton(aBox, QStringLiteral("OK"));
    });
    // The start itself succeeds; the failure arrives later from the worker.
    ASSERT_TRUE(form->StartZephyrCommunicationThread(ZephyrNaN, TControlMode::Flow));
    ASSERT_TRUE(WaitUntil([&] { return !form->Rig().Thread() && !message.isEmpty(); }));
    // The message joins the stop text with the connection error.
    EXPECT_EQ(message, QStringLiteral("Аэродинамическая установка остановлена, но во время остановки произошла ошибка: "
                                       "Не удалось установить связь с блоком управления!!"));
    // The newest journal entry begins with an asterisk, the mark of a warning or error entry.
    EXPECT_TRUE(form->Events().first().startsWith(QLatin1Char('*')));

    // Closing while the rig runs: "No" keeps it, "Yes" stops it and the window closes afterwards.
    form->SetCommunicationTerminal(std::make_shared<TCommunicationTerminalEmulation>(), false);
    ASSERT_TRUE(form->StartZephyrCommunicationThread(ZephyrNaN, TControlMode::Flow));
    // Answering No to the close question keeps both the window and the running worker.
    OnNextModal([](QWidget* aBox) { ClickButton(aBox, QStringLiteral("No")); });
    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Rig().Thread());
    OnNextModal([](QWidget* aBox) { ClickButton(aBox, QStringLiteral("Yes")); });
    // Answering Yes only asks the worker to stop. The close is left pending and the window stays
    // up while the thread still exists.
    form->close();
    // The handler only asked the worker to stop: the window waits for it with its event loop running.
    EXPECT_TRUE(form->ClosePending());
    EXPECT_TRUE(form->Rig().Thread());
    // The window hides only after the worker has ended, and the stop entry is the newest in the
    // journal.
    ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
    EXPECT_FALSE(form->Rig().Thread());
    EXPECT_TRUE(form->Events().first().contains(QStringLiteral("обмен данными с блоком управления завершён")));
}

TEST_F(MainFormTest, RigOnAPtyLostAndStoppedWhileTheLinkIsDown)
{
    QTemporaryDir dir;
    auto device = std::make_shared<TSimRigDevice>();
    // A simulated rig device behind a pseudo-terminal, reached through single-line text framing
    // with a recorder, at a path inside the temporary folder.
    auto server = std::make_unique<TSimPtyServer>(std::make_shared<TSimTextFraming>(
        std::make_shared<TSimSingleLine>(device), std::make_shared<TSimRecorder>()));
    ASSERT_TRUE(server->Start(dir.filePath(QStringLiteral("ttyRIG"))));
    // A serial terminal is pointed at that path, so the real port code talks to the simulated
    // device.
    auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
    terminal->Port = dir.filePath(QStringLiteral("ttyRIG"));

    auto form = Open();
    form->Rig().SetPollIntervalMs(50);
    form->SetCommunicationTerminal(terminal, false);
    ASSERT_TRUE(form->ControlFrame()->StartZephyrCommunicationThread(1000.0f, TControlMode::Flow));
    // The established entry for this terminal carries the text 12345678 after the usual words.
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(*form, QStringLiteral("Установлена связь с блоком управления 12345678")) == 1; }));
    TSimFaults silent;
    silent.Silent = true;
    // Silent faults make the device stop replying, which must give exactly one loss entry.
    device->SetFaults(silent); // the control block stops answering
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(*form, QStringLiteral("Потеряна связь")) == 1; }));
    // Stopping with the link down: the window keeps serving events while the worker gives up.
    form->ControlFrame()->StopZephyrCommunicationThread();
    int ticks = 0;
    // A 10 ms timer counts ticks during the wait; a tick count above zero shows the window's event
    // loop kept running.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    ASSERT_TRUE(WaitUntil([&] { return !form->Rig().Thread(); }, 30000));
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(form->Events().first().contains(QStringLiteral("обмен данными с блоком управления завершён")));
    // The worker's attempt to send zero targets to the silent device fails and is journalled
    // exactly once.
    EXPECT_EQ(CountEvents(*form, QStringLiteral("Не удалось передать блоку управления нулевые целевые значения")), 1);
    // The second-newest entry, just before the stop entry, is a warning or error entry.
    EXPECT_TRUE(form->Events().at(1).startsWith(QLatin1Char('*')));
}
