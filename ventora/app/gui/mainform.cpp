/*
 * Runs the main window: menus, a status bar with the link terminal, the last journal entry and an
 * attention icon, and the panel view whose panels can move into container windows. Rig controller
 * signals reach every panel through Guarded handlers, and the panels start and stop the rig
 * through the TPanelHost they receive. Each journal entry is shown in the window at once and
 * written to file by a background append queue. The constructor's order matters: menus, then
 * layout and panels, then the rig and MQTT parts that use them, then the idle timer and the
 * configuration, whose menu states are applied afterwards.
 */
#include "mainform.h"

#include "dialogs.h"
#include "emulationterminal.h"
#include "icons.h"
#include "manuals.h"
#include "meminifile.h"
#include "mqttpublishing.h"
#include "programicon.h"
#include "talvoterminals.h"
#include "terminalsettings.h"
#include "updatedialogs.h"

#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

const QString kTitle = QStringLiteral("Аэродинамическая установка Zephyr-04");
constexpr int kStatusBarHeight = 22;

} // namespace

// The journal file lives in the configuration directory; FJournalWriter owns the queue that writes
// to it off the window's thread.
TMainForm::TMainForm(QWidget* aParent)
    : QMainWindow(aParent),
      FJournalFile(std::make_shared<TJournalFile>(TAttachableFrame::ConfigDirectory())),
      FJournalWriter(std::make_unique<TAppendQueue>())
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(kTitle);
    setWindowIcon(ProgramIcon(QStringLiteral("ventora"))); // the menu's icon
    // From here on dialogs are parented to and centred on this window.
    SetDialogsMainWindow(this);
    OnCheckUpdates = [this] {
        // Whatever the update check reports goes into the journal as a warning.
        CheckForUpdates(this, [this](const QString& aText) {
            AddEvent(QDateTime::currentDateTime(), aText, TEventType::Warning);
        });
    };
    // One journal procedure serves the panels, the rig controller and the MQTT part.
    const TNewEventProcedure journal = [this](const QDateTime& aDateTime, const QString& aText, TEventType aType) {
        AddEvent(aDateTime, aText, aType);
    };
    CreateMenus();
    // 3. Panels in panel order, and their windows.
    TPanelHost host;
    host.Start = [this](float aPressure, TControlMode aMode) { return StartZephyrCommunicationThread(aPressure, aMode); };
    host.Stop = [this] { StopZephyrCommunicationThread(); };
    host.AddEvent = journal;
    // Everything before the first colon becomes the bar text: "Recording: C:\run.csv" shows
    // "Recording", and a colon inside the path does not matter.
    host.RecordingStatus = [this](const QString& aText) {
        // A short state in the bar ("Запись графика", "Запись графика прервана"), the file and the
        // reason as the hint: the last journal entry keeps its room.
        RecordingLabel->setText(aText.section(QLatin1Char(':'), 0, 0).trimmed());
        RecordingLabel->setToolTip(aText);
        // An empty status hides the label.
        RecordingLabel->setVisible(!aText.isEmpty());
    };
    CreateLayout(host);
    // Created after the layout because its signals go straight to the panels, and before FMqtt,
    // which takes the controller's MQTT object.
    FRig = new TRigController(this, journal);
    connect(FRig, &TRigController::Connected, this,
            [this](const TCommonInformation& aInfo) { Guarded([&] { RigConnected(aInfo); }); });
    connect(FRig, &TRigController::Polled, this,
            [this](const TZephyrPollResult& aResult) { Guarded([&] { RigPolled(aResult); }); });
    connect(FRig, &TRigController::LinkClosed, this, [this] { Guarded([&] { RigLinkClosed(); }); });
    // No error box interrupts a close already under way.
    connect(FRig, &TRigController::StopFailed, this, [this](const QString& aText) {
        if (!FClosePending)
            ShowError(aText);
    });
    // Completes a deferred close: closeEvent and StopAndClose only ask the worker to stop and wait
    // for this signal.
    connect(FRig, &TRigController::Ended, this, [this] {
        if (FClosePending)
            close();
    });
    // Created after the menus and the status bar, both of which it is given.
    FMqtt = new TVentoraMqtt(this, FRig->Mqtt(), SettingsMenu, qobject_cast<QBoxLayout*>(StatusBar->layout()), 2,
                             journal);

    // 1. Idle handler (exceptions go through Guarded in every handler).
    FIdleTimer = new QTimer(this);
    // Every 100 ms ApplicationIdle updates menu states from the rig's state and lets each panel do
    // its idle work.
    FIdleTimer->setInterval(100);
    connect(FIdleTimer, &QTimer::timeout, this, [this] {
        bool done = true;
        Guarded([&] { ApplicationIdle(done); });
    });
    FIdleTimer->start();

    // 2. Attention icon hidden; the journal exists before anything can be logged.
    AttentionImage->hide();
    FEvents.clear();

    // Design size, centred on the screen.
    resize(640, 480 + menuBar()->sizeHint().height());
    // The size includes the menu bar's height because QMainWindow's client area holds it; the
    // window is centred on the primary display's work area.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    // 5. Configuration; 6. its menu states; 7. windows on a display; 8. terminal; 9. journal.
    Guarded([this] { LoadConfiguration(); });
    // setChecked in ApplySettings emits toggled, not triggered, so the handlers for the loaded
    // states are run here; a throwing load leaves the built-in states.
    if (SimpleModeAction->isChecked())
        OperationalModeClick(TOperationalMode::Simple);
    if (ExtendedModeAction->isChecked())
        OperationalModeClick(TOperationalMode::Extended);
    if (!UnitedViewAction->isChecked() && !TabbedViewAction->isChecked())
        UnitedViewAction->setChecked(true); // no view at all would leave every panel without a place
    if (UnitedViewAction->isChecked())
        UnitedViewClick();
    if (TabbedViewAction->isChecked())
        TabbedViewClick();
    // Run after the stored placements are applied, so a window stored on a display that is gone
    // comes back.
    EnsureWindowsOnScreen();
    ShowTerminal();
    AddEvent(QDateTime::currentDateTime(), QStringLiteral("Программа запущена"), TEventType::Information);
    if (!FConfigurationLoadError.isEmpty())
        AddEvent(QDateTime::currentDateTime(),
                 FConfigurationLoadError + QStringLiteral(". Используются настройки по умолчанию"), TEventType::Warning);
}

TMainForm::~TMainForm()
{
    // Cleared only if no other window has taken the registration.
    if (DialogsMainWindow() == this)
        SetDialogsMainWindow(nullptr);
    FRig->StopNow();        // stops the rig and waits for the worker
    FJournalWriter.reset(); // the journal's last lines reach the file
}

TControlFrame* TMainForm::ControlFrame() const { return static_cast<TControlFrame*>(FView->Panel(pnControl)); }

TGraphicMonitoringFrame* TMainForm::GraphicMonitoringFrame() const
{
    return static_cast<TGraphicMonitoringFrame*>(FView->Panel(pnGraphicMonitoring));
}

TGridMonitoringFrame* TMainForm::GridMonitoringFrame() const
{
    return static_cast<TGridMonitoringFrame*>(FView->Panel(pnGridMonitoring));
}

TChartFrame* TMainForm::ChartFrame() const { return static_cast<TChartFrame*>(FView->Panel(pnChart)); }

// --- building the window -------------------------------------------------------------------------

void TMainForm::CreateMenus()
{
    // Every menu handler is wrapped in Guarded, so an exception from it becomes an error box
    // instead of leaving the event loop.
    auto action = [this](QMenu* aMenu, const QString& aText, const QString& aName, auto aHandler) {
        QAction* L = aMenu->addAction(aText);
        L->setObjectName(aName);
        connect(L, &QAction::triggered, this, [this, aHandler] { Guarded(aHandler); });
        return L;
    };

    QMenu* program = menuBar()->addMenu(QStringLiteral("Программа"));
    auto* modes = new QActionGroup(this);
    // ExclusiveOptional lets a group have no checked item, which ApplySettings relies on when the
    // file says so.
    modes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    SimpleModeAction = action(program, QStringLiteral("Пользовательский режим"), QStringLiteral("SimpleModeAction"),
                               [this] { OperationalModeClick(TOperationalMode::Simple); });
    ExtendedModeAction = action(program, QStringLiteral("Расширенный режим"), QStringLiteral("ExtendedModeAction"),
                                 [this] { OperationalModeClick(TOperationalMode::Extended); });
    for (QAction* L : {SimpleModeAction, ExtendedModeAction}) {
        L->setCheckable(true);
        modes->addAction(L);
    }
    SimpleModeAction->setChecked(true);
    program->addSeparator();
    EventsJournalAction = action(program, QStringLiteral("Журнал событий"), QStringLiteral("EventsJournalAction"),
                                  [this] { ShowEventsJournal(); });
    program->addSeparator();
    SaveConfigurationAction = action(program, QStringLiteral("Сохранить конфигурацию"),
                                      QStringLiteral("SaveConfigurationAction"), [this] { SaveConfiguration(); });
    program->addSeparator();
    ExitAction = action(program, QStringLiteral("Выйти из программы"), QStringLiteral("ExitAction"), [this] { close(); });

    QMenu* view = menuBar()->addMenu(QStringLiteral("Вид"));
    FullScreenAction = action(view, QStringLiteral("Полноэкранный режим"), QStringLiteral("FullScreenAction"), [this] {
        // Only the full-screen bit changes; a maximized state stays.
        setWindowState(FullScreenAction->isChecked() ? (windowState() | Qt::WindowFullScreen)
                                                     : (windowState() & ~Qt::WindowFullScreen));
    });
    FullScreenAction->setCheckable(true);
    FullScreenAction->setVisible(false);
    // The separator is hidden together with the full-screen item above it.
    view->addSeparator()->setVisible(false);
    auto* views = new QActionGroup(this);
    views->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    UnitedViewAction = action(view, QStringLiteral("Объединённый экран"), QStringLiteral("UnitedViewAction"),
                               [this] { UnitedViewClick(); });
    TabbedViewAction = action(view, QStringLiteral("Раздельный экран"), QStringLiteral("TabbedViewAction"),
                               [this] { TabbedViewClick(); });
    for (QAction* L : {UnitedViewAction, TabbedViewAction}) {
        L->setCheckable(true);
        views->addAction(L);
    }
    UnitedViewAction->setChecked(true);
    view->addSeparator();
    MonitoringPanelMenu = view->addMenu(QStringLiteral("Панель мониторинга"));
    auto* monitoring = new QActionGroup(this);
    monitoring->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    // Both monitoring choices re-run UnitedViewClick, which reads both checks.
    GraphicMonitoringAction = action(MonitoringPanelMenu, QStringLiteral("Графическая"),
                                      QStringLiteral("GraphicMonitoringAction"), [this] { UnitedViewClick(); });
    GridMonitoringAction = action(MonitoringPanelMenu, QStringLiteral("Табличная"),
                                   QStringLiteral("GridMonitoringAction"), [this] { UnitedViewClick(); });
    for (QAction* L : {GraphicMonitoringAction, GridMonitoringAction}) {
        L->setCheckable(true);
        monitoring->addAction(L);
    }
    GraphicMonitoringAction->setChecked(true);
    view->addSeparator();
    LabelPanelsAction = action(view, QStringLiteral("Подписать панели"), QStringLiteral("LabelPanelsAction"),
                                [this] { LabelPanelsClick(); });
    LabelPanelsAction->setCheckable(true);
    LabelPanelsAction->setChecked(true);

    WindowsMenu = menuBar()->addMenu(QStringLiteral("Окна"));
    // The Windows menu stays hidden; DetachedChanged enables each item only while its panel is
    // detached.
    WindowsMenu->menuAction()->setVisible(false);
    for (int i = 0; i < PanelCount; ++i) {
        // i is captured by value, so each item raises its own panel's window.
        WindowActions[i] = action(WindowsMenu, PanelTable()[i].Caption, QStringLiteral("WindowAction%1").arg(i), [this, i] {
            TContainerForm* form = ContainerForms()[i];
            form->raise();
            form->activateWindow();
        });
        WindowActions[i]->setEnabled(false);
    }

    QMenu* settings = SettingsMenu = menuBar()->addMenu(QStringLiteral("Настройки"));
    ConnectionSettingsAction = action(settings, QStringLiteral("Связь с Zephyr"),
                                       QStringLiteral("ConnectionSettingsAction"), [this] { ConnectionSettingsClick(); });
    EmulationAction = action(settings, QStringLiteral("Эмуляция блока управления"), QStringLiteral("EmulationAction"),
                              [this] { EmulationClick(); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("Помощь"));
    ManualAction = action(help, QStringLiteral("Руководство пользователя"), QStringLiteral("ManualAction"),
                           [this] {
                               // Beside the program or in the installed documentation folder.
                               const QString manual = FindProgramManual(QCoreApplication::applicationDirPath(),
                                                                        QStringLiteral("ventora"));
                               // With no manual found, OpenHelpFile's existence check shows the
                               // path beside the program where it looked.
                               if (manual.isEmpty())
                                   OpenHelpFile(QStringLiteral("manual.pdf"), true); // says it is missing
                               else
                                   QDesktopServices::openUrl(QUrl::fromLocalFile(manual));
                           });
    // The change list the package ships (beside the program or in the documentation folder); the
    // item is hidden where there is none.
    ChangelogAction = action(help, QStringLiteral("Список изменений"), QStringLiteral("ChangelogAction"), [] {
        const QString changelog = FindProgramChangelog(QCoreApplication::applicationDirPath(), QStringLiteral("ventora"));
        if (!changelog.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(changelog));
    });
    // Checked once at start; a change list added later shows only after a restart.
    ChangelogAction->setVisible(
        !FindProgramChangelog(QCoreApplication::applicationDirPath(), QStringLiteral("ventora")).isEmpty());
    CheckUpdatesAction = action(help, QStringLiteral("Проверить обновления"), QStringLiteral("CheckUpdatesAction"),
                                 [this] {
                                     // OnCheckUpdates may be empty; ApplicationIdle then disables
                                     // the item as well.
                                     if (OnCheckUpdates)
                                         OnCheckUpdates();
                                 });
    help->addSeparator();
    AboutAction = action(help, QStringLiteral("О программе"), QStringLiteral("AboutAction"), [] { ShowAboutForm(); });
}

void TMainForm::CreateLayout(const TPanelHost& aHost)
{
    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    setCentralWidget(central);

    // Status bar: terminal, last event, attention icon, filler.
    StatusBar = new QWidget(central);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    // This fixed height is what NeededClientSize adds for the bar.
    StatusBar->setFixedHeight(kStatusBarHeight);
    auto* status = new QHBoxLayout(StatusBar);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(0);
    CommunicationTerminalLabel = new QLabel(StatusBar);
    CommunicationTerminalLabel->setObjectName(QStringLiteral("CommunicationTerminalLabel"));
    CommunicationTerminalLabel->setToolTip(QStringLiteral("Интерфейс связи с блоком управления"));
    CommunicationTerminalLabel->setContentsMargins(8, 0, 8, 0);
    LastEventLabel = new QLabel(QStringLiteral("<Последняя запись в журнале событий>"), StatusBar);
    LastEventLabel->setObjectName(QStringLiteral("LastEventLabel"));
    LastEventLabel->setToolTip(QStringLiteral("Последнее событие"));
    LastEventLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Plain text, so journal text with angle brackets is never taken as markup.
    LastEventLabel->setTextFormat(Qt::PlainText);
    LastEventLabel->setMinimumWidth(0);
    // Ignored width with a zero minimum lets the label shrink below its text, so a long entry
    // never widens the window; ShowLastEvent elides it to whatever width it gets.
    LastEventLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    AttentionImage = new QLabel(StatusBar);
    AttentionImage->setObjectName(QStringLiteral("AttentionImage"));
    AttentionImage->setToolTip(QStringLiteral("В журнале событий присутствуют записи, требующие внимания"));
    AttentionImage->setFixedSize(16, 16);
    AttentionImage->setPixmap(AttentionPixmap(16));
    RecordingLabel = new QLabel(StatusBar);
    RecordingLabel->setObjectName(QStringLiteral("RecordingLabel"));
    RecordingLabel->setContentsMargins(8, 0, 8, 0);
    RecordingLabel->hide();
    status->addWidget(CommunicationTerminalLabel);
    status->addWidget(RecordingLabel);
    // Stretch 1 gives the last entry all the width the other items leave.
    status->addWidget(LastEventLabel, 1);
    status->addSpacing(4);
    status->addWidget(AttentionImage);
    status->addSpacing(32);
    centralLayout->addWidget(StatusBar);
    // The filter reacts to resizes and double-clicks on these widgets.
    for (QWidget* L : {static_cast<QWidget*>(CommunicationTerminalLabel), static_cast<QWidget*>(LastEventLabel),
                       static_cast<QWidget*>(AttentionImage), StatusBar})
        L->installEventFilter(this);

    // Each new entry restarts this fade of its text colour to black over one second.
    FLastEventAnimation = new QVariantAnimation(this);
    FLastEventAnimation->setStartValue(QColor(154, 205, 50)); // yellow-green
    FLastEventAnimation->setEndValue(QColor(Qt::black));
    FLastEventAnimation->setDuration(1000);
    connect(FLastEventAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& aValue) {
        QPalette palette = LastEventLabel->palette();
        palette.setColor(QPalette::WindowText, aValue.value<QColor>());
        LastEventLabel->setPalette(palette);
    });

    // The attention icon flashes until the journal is looked at.
    FAttentionTimer = new QTimer(this);
    // Every 500 ms the icon toggles between blank and shown, one blink a second.
    FAttentionTimer->setInterval(500);
    connect(FAttentionTimer, &QTimer::timeout, this, [this] {
        FAttentionPhase = !FAttentionPhase;
        AttentionImage->setPixmap(FAttentionPhase ? QPixmap() : AttentionPixmap(16));
    });

    // The panels go in once the journal can take their entries.
    FView = new TMainView(central, this, aHost);
    // Index 0 puts the view above the status bar, and stretch 1 gives it all spare height.
    centralLayout->insertWidget(0, FView, 1);
    connect(FView, &TMainView::DetachedChanged, this,
            [this](int aPanel, bool aDetached) { WindowActions[aPanel]->setEnabled(aDetached); });
}

// A long entry loses its middle, not its time or its end, when the status bar is narrow.
void TMainForm::ShowLastEvent()
{
    if (FLastEventText.isEmpty())
        return;
    // Elided to the label's inner width: a long entry keeps its start and end with an ellipsis
    // between.
    const int width = std::max(0, LastEventLabel->contentsRect().width());
    LastEventLabel->setText(LastEventLabel->fontMetrics().elidedText(FLastEventText, Qt::ElideMiddle, width));
}

bool TMainForm::eventFilter(QObject* aObject, QEvent* aEvent)
{
    // A resized label re-elides the last entry; a resized bar recomputes the terminal's room, a
    // third of its width.
    if (aEvent->type() == QEvent::Resize && aObject == LastEventLabel)
        ShowLastEvent();
    if (aEvent->type() == QEvent::Resize && aObject == StatusBar)
        ShowTerminal();
    if (aEvent->type() == QEvent::MouseButtonDblClick) {
        if (aObject == LastEventLabel || aObject == AttentionImage) {
            Guarded([this] { ShowEventsJournal(); });
            // true stops the double-click here.
            return true;
        }
        if (aObject == CommunicationTerminalLabel) {
            // Enabled only while the rig is stopped; the double-click is consumed either way.
            if (ConnectionSettingsAction->isEnabled())
                Guarded([this] { ConnectionSettingsClick(); });
            return true;
        }
    }
    return QMainWindow::eventFilter(aObject, aEvent);
}

// --- handlers and failures -----------------------------------------------------------------------

void TMainForm::ApplicationException(const std::exception& E)
{
    // EAbort stands for a silent abort: no message.
    if (dynamic_cast<const EAbort*>(&E))
        return;
    ShowError(QString::fromUtf8(E.what()));
}

void TMainForm::Guarded(const std::function<void()>& aHandler)
{
    // Only std::exception is caught; anything else leaves the handler.
    try {
        aHandler();
    } catch (const std::exception& E) {
        ApplicationException(E);
    }
}

void TMainForm::ApplicationIdle(bool& aDone)
{
    aDone = true;
    // Link settings and emulation can change only while the rig is stopped.
    const bool idle = !FRig->Running();
    ConnectionSettingsAction->setEnabled(idle);
    EmulationAction->setEnabled(idle);
    CheckUpdatesAction->setEnabled(static_cast<bool>(OnCheckUpdates));
    for (TAttachableFrame* panel : Panels()) {
        bool done = true;
        panel->OnIdle(done);
        // aDone ends true only if every panel reported done.
        aDone = aDone && done;
    }
}

void TMainForm::OpenHelpFile(const QString& aFileName, bool aCheckExists)
{
    // The help file is looked for beside the executable.
    const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + aFileName;
    if (aCheckExists && !QFileInfo::exists(path)) {
        ShowMessage(QStringLiteral("Файл руководства пользователя (%1) не найден!").arg(path));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// --- journal -------------------------------------------------------------------------------------

void TMainForm::AddEvent(const QDateTime& aDateTime, const QString& aText, TEventType aEventType)
{
    const QString line = FormatEvent(aDateTime, aText, aEventType);
    // The entry is shown and flashed at once; the file write is only queued.
    FLastEventText = line;
    ShowLastEvent();
    LastEventLabel->setToolTip(line);
    FLastEventAnimation->stop();
    FLastEventAnimation->start();
    // Newest first, as the journal window lists them.
    FEvents.prepend(line);
    // Any warning or error makes the attention icon blink until the journal is opened.
    if (aEventType != TEventType::Information) {
        FAttention = true;
        UpdateAttention();
    }
    // Example: three lines were dropped; the next entry first queues a note with 3. If that
    // succeeds, the counter returns to zero and the line follows it; if not, the line is dropped
    // too and the counter becomes 4, without a second warning.
    if (FJournalLinesDropped > 0) {
        // Room again: the file says what it misses before the line goes on.
        const QDateTime now = QDateTime::currentDateTime();
        const QString note = FormatEvent(
            now, QStringLiteral("В файл журнала событий не записано записей: %1 (очередь записи была переполнена)")
                     .arg(FJournalLinesDropped),
            TEventType::Warning);
        if (FJournalWriter->Post([journal = FJournalFile, now, note] { journal->Append(now, note); }))
            FJournalLinesDropped = 0;
    }
    const QPointer<TMainForm> self(this);
    const bool queued =
        FJournalLinesDropped == 0 &&
        FJournalWriter->Post([journal = FJournalFile, aDateTime, line, self, this] {
            QString error;
            const bool ok = journal->Append(aDateTime, line, &error);
            // The window's thread hears of it when it can; the writer never waits for it.
            QMetaObject::invokeMethod(
                this, [self, ok, error] { if (self) self->JournalFileResult(ok, error); }, Qt::QueuedConnection);
        });
    // Only the first drop in a row warns; later ones just count.
    if (!queued && FJournalLinesDropped++ == 0) {
        // Said in the window and the status bar, never waited for.
        const QString warning =
            FormatEvent(QDateTime::currentDateTime(),
                        QStringLiteral("Журнал событий не успевает записываться в файл %1: записи пропускаются")
                            .arg(QDir::toNativeSeparators(FJournalFile->FileFor(aDateTime.date()))),
                        TEventType::Warning);
        // The warning goes into the window's journal only, not to the file that cannot keep up.
        FEvents.prepend(warning);
        FLastEventText = warning;
        ShowLastEvent();
        LastEventLabel->setToolTip(warning);
        FAttention = true;
        UpdateAttention();
    }
}

void TMainForm::JournalFileResult(bool aOk, const QString& aError)
{
    // Only the first failure is reported: the AddEvent below writes to the file too, and a file
    // that keeps failing would otherwise add a warning for every entry.
    if (aOk || FJournalFileFailed)
        return;
    FJournalFileFailed = true; // said once; the journal in the window goes on
    AddEvent(QDateTime::currentDateTime(), aError, TEventType::Warning);
}

void TMainForm::UpdateAttention()
{
    AttentionImage->setVisible(FAttention);
    if (FAttention) {
        // A running timer is not restarted, so a burst of warnings does not reset the blink.
        if (!FAttentionTimer->isActive())
            FAttentionTimer->start();
    } else {
        FAttentionTimer->stop();
        FAttentionPhase = false;
        // The blink may have left the icon blank; it is restored for the next time it shows.
        AttentionImage->setPixmap(AttentionPixmap(16));
    }
}

void TMainForm::ShowEventsJournal()
{
    // Opening the journal counts as having looked at it.
    FAttention = false;
    UpdateAttention();
    ShowMemo(QStringLiteral("Журнал событий"), FEvents.join(QLatin1Char('\n')), true);
}

// --- link ----------------------------------------------------------------------------------------

bool TMainForm::StartZephyrCommunicationThread(float aCurrentPressureHPa, TControlMode aControlMode)
{
    // Refused while running or while a close is pending, so a new start cannot undo a close.
    if (FRig->Running() || FClosePending)
        return false;
    // An unusable terminal opens the link settings once; if it is still unusable, the start is
    // refused.
    if (!FRig->TerminalUsable()) {
        ConnectionSettingsClick();
        if (!FRig->TerminalUsable())
            return false;
    }
    if (!FRig->Start(aCurrentPressureHPa, aControlMode))
        return false;
    // Disabled at once rather than at the next idle tick.
    ConnectionSettingsAction->setEnabled(false);
    EmulationAction->setEnabled(false);
    return true;
}

void TMainForm::StopZephyrCommunicationThread() { FRig->RequestStop(); }

void TMainForm::StopAndClose(const QString& aReason)
{
    AddEvent(QDateTime::currentDateTime(), aReason, TEventType::Information);
    // Set first, so closeEvent asks no questions during this close.
    FClosingOnSignal = true;
    // Changed lists of either control mode are named in the journal, since nobody is asked to save
    // them.
    for (const TControlMode mode : {TControlMode::Flow, TControlMode::RPS})
        if (ControlFrame()->AutomationListChanged(mode))
            AddEvent(QDateTime::currentDateTime(),
                     QStringLiteral("Изменения списка точек не сохранены в файл %1")
                         .arg(mode == TControlMode::RPS ? ControlFrame()->FRPSAutomationFile
                                                        : ControlFrame()->FFlowAutomationFile),
                     TEventType::Warning);
    // With the rig stopped the window closes now; otherwise it waits for Ended.
    if (!FRig->Running()) {
        close();
        return;
    }
    FClosePending = true; // the window closes once the worker has ended
    StopZephyrCommunicationThread();
}

void TMainForm::RigConnected(const TCommonInformation& aCommonInformation)
{
    // Every panel hears of the connection and gets the worker thread.
    for (TAttachableFrame* panel : Panels())
        panel->ZephyrConnectionEstablished(FRig->Thread(), aCommonInformation);
}

void TMainForm::RigPolled(const TZephyrPollResult& aResult)
{
    for (TAttachableFrame* panel : Panels())
        panel->ZephyrDataRead(aResult.DataPointer());
}

void TMainForm::RigLinkClosed()
{
    for (TAttachableFrame* panel : Panels())
        panel->ZephyrConnectionClosed();
}

void TMainForm::closeEvent(QCloseEvent* aEvent)
{
    // A list changed since its file was read: saved, let go or the close cancelled. A close on a
    // signal asks nothing (no one may be there to answer); the journal names what was not saved.
    if (!FClosePending && !FClosingOnSignal && !ControlFrame()->AskToSaveAutomationLists(true)) {
        // The close is cancelled when the operator cancels saving the changed lists.
        aEvent->ignore();
        return;
    }
    if (!FRig->Running()) {
        // Container windows are separate top-level windows, so they are hidden here and none stays
        // open after the main window closes.
        for (TContainerForm* form : ContainerForms())
            form->hide();
        // The MQTT link is closed before the window goes.
        FRig->Mqtt().Close();
        aEvent->accept();
        return;
    }
    // While the rig runs, this close is refused; the close issued after Ended takes the branch
    // above, and with FClosePending set it asks nothing again.
    aEvent->ignore();
    // A further close during a pending one changes nothing.
    if (FClosePending)
        return;
    if (!AskYesNo(QStringLiteral("Остановить аэродинамическую установку и завершить работу программы?")))
        return;
    // The window closes once the worker has sent the zero targets and ended; it never waits here.
    FClosePending = true;
    StopZephyrCommunicationThread();
}

// --- terminal ------------------------------------------------------------------------------------

void TMainForm::SetCommunicationTerminal(PCommunicationTerminal aTerminal, bool aSave)
{
    // The rig controller keeps the terminal; aSave is handed on unchanged.
    FRig->SetTerminal(std::move(aTerminal), aSave);
    ShowTerminal();
}

// The terminal's description, cut in the middle past a third of the bar; whole in the hint.
void TMainForm::ShowTerminal()
{
    const QString text = FRig && FRig->Terminal() ? FRig->Terminal()->Description() : QString();
    // At least 120 px, otherwise a third of the bar: a 900 px bar gives 300 px, a 300 px bar 120
    // px.
    const int room = std::max(120, StatusBar->width() / 3);
    CommunicationTerminalLabel->setText(CommunicationTerminalLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, room));
    CommunicationTerminalLabel->setToolTip(QStringLiteral("Интерфейс связи с блоком управления: %1").arg(text));
}

void TMainForm::ConnectionSettingsClick()
{
    if (FRig->Running())
        return; // only while the rig is stopped
    PCommunicationTerminal terminal = FRig->Terminal();
    // Only the two listed terminal classes are offered; when the dialog returns false, nothing is
    // applied, logged or saved.
    if (!ExecuteCommunicationTerminalSettings(
            terminal, {TCommunicationTerminalTalvoCOM::StaticClass(), TCommunicationTerminalTalvoUSB::StaticClass()},
            true))
        return;
    FRig->SetTerminal(terminal, false);
    ShowTerminal();
    AddEvent(QDateTime::currentDateTime(),
             QStringLiteral("Изменены настройки связи с блоком управления (%1)").arg(terminal->Description()),
             TEventType::Information);
    // Saved after the journal entry, with the new terminal already set.
    FRig->SaveTerminal();
}

void TMainForm::EmulationClick()
{
    if (FRig->Running())
        return;
    // Emulation needs no dialog: a new emulated terminal replaces the current one.
    SetCommunicationTerminal(std::make_shared<TCommunicationTerminalEmulation>(), false);
    AddEvent(QDateTime::currentDateTime(),
             QStringLiteral("Изменены настройки связи с блоком управления (%1)").arg(FRig->Terminal()->Description()),
             TEventType::Information);
    FRig->SaveTerminal();
}

// --- configuration -------------------------------------------------------------------------------

QString TMainForm::ConfigFile() { return TAttachableFrame::ConfigFile(); }

TMainFormSettings TMainForm::CurrentSettings() const
{
    // Serves both as the defaults for loading and as what is saved.
    TMainFormSettings L;
    L.Placement = WindowPlacementOf(this);
    L.SimpleMode = SimpleModeAction->isChecked();
    L.ExtendedMode = ExtendedModeAction->isChecked();
    L.UnitedView = UnitedViewAction->isChecked();
    L.TabbedView = TabbedViewAction->isChecked();
    L.GraphicMonitoring = GraphicMonitoringAction->isChecked();
    L.GridMonitoring = GridMonitoringAction->isChecked();
    L.LabelRectangleVisible = LabelPanelsAction->isChecked();
    return L;
}

void TMainForm::ApplySettings(const TMainFormSettings& aSettings)
{
    // The window's own placement comes first; the menu states follow.
    ApplyWindowPlacement(this, aSettings.Placement);
    // Unchecking first, so an exclusive group can end with none checked as the file says.
    for (QAction* L : {SimpleModeAction, ExtendedModeAction, UnitedViewAction, TabbedViewAction,
                       GraphicMonitoringAction, GridMonitoringAction})
        L->setChecked(false);
    SimpleModeAction->setChecked(aSettings.SimpleMode);
    ExtendedModeAction->setChecked(aSettings.ExtendedMode);
    UnitedViewAction->setChecked(aSettings.UnitedView);
    TabbedViewAction->setChecked(aSettings.TabbedView);
    GraphicMonitoringAction->setChecked(aSettings.GraphicMonitoring);
    GridMonitoringAction->setChecked(aSettings.GridMonitoring);
    LabelPanelsAction->setChecked(aSettings.LabelRectangleVisible);
}

void TMainForm::LoadConfiguration()
{
    TMemIniFile ini(ConfigFile());
    FConfigurationLoadError = ini.LoadError();
    // The first visible relayout and show centre the window only when neither Left nor Top is
    // stored.
    FCentrePending = !ini.ValueExists(MainFormSection, QStringLiteral("Left")) &&
                     !ini.ValueExists(MainFormSection, QStringLiteral("Top"));
    // Keys missing from the file keep the current menu states as their defaults.
    ApplySettings(LoadMainFormSettings(ini, CurrentSettings()));
    // Applied here because the constructor afterwards runs only the mode and view handlers, not
    // LabelPanelsClick.
    FView->SetLabelsVisible(LabelPanelsAction->isChecked());
    for (TAttachableFrame* panel : Panels())
        panel->LoadAttachableFrame(ini);
    // Each container window reads the section of its panel, in PanelTable order.
    for (int i = 0; i < PanelCount; ++i)
        ContainerForms()[i]->LoadContainerForm(ini, PanelTable()[i].Section);
    FMqtt->Load(ini);
    FRig->LoadTerminal(ini);
}

void TMainForm::SaveConfiguration()
{
    TMemIniFile ini(ConfigFile());
    // Nothing reaches the disk until UpdateFile at the end.
    SaveMainFormSettings(ini, CurrentSettings());
    for (TAttachableFrame* panel : Panels())
        panel->SaveAttachableFrame(ini);
    for (int i = 0; i < PanelCount; ++i)
        ContainerForms()[i]->SaveContainerForm(ini, PanelTable()[i].Section);
    FRig->Mqtt().Save(ini);
    ini.UpdateFile();
}

// --- views ---------------------------------------------------------------------------------------

void TMainForm::UnitedViewClick()
{
    // The united view shows the monitoring panels that the two menu checks choose.
    FView->ShowUnited(GraphicMonitoringAction->isChecked(), GridMonitoringAction->isChecked());
    MonitoringPanelMenu->setEnabled(true);
    LabelPanelsAction->setEnabled(true);
    ComputeMinimumSize();
    // The splitter is reset after the minimum size is recomputed; the window itself grows in the
    // queued relayout.
    FView->ResetSplitter();
    QueueRelayout();
}

void TMainForm::TabbedViewClick()
{
    FView->ShowTabbed();
    // Monitoring choice and panel labels apply only to the united view, so their items are
    // disabled here.
    MonitoringPanelMenu->setEnabled(false);
    LabelPanelsAction->setEnabled(false);
    QueueRelayout();
}

void TMainForm::LabelPanelsClick()
{
    FView->SetLabelsVisible(LabelPanelsAction->isChecked());
    QueueRelayout();
}

void TMainForm::OperationalModeClick(TOperationalMode aMode)
{
    for (TAttachableFrame* panel : Panels())
        panel->OperationalModeChanged(aMode);
    QueueRelayout();
}

void TMainForm::QueueRelayout()
{
    // Several changes in one pass of the event loop share one relayout.
    if (FRelayoutQueued)
        return;
    FRelayoutQueued = true;
    // A zero-time single shot runs once control returns to the event loop, after the pending
    // layout changes.
    QTimer::singleShot(0, this, [this] {
        FRelayoutQueued = false;
        ComputeMinimumSize();
        AdjustWindowSize();
        // Centring on start ends with the first relayout of a shown window.
        if (isVisible())
            FCentrePending = false;
    });
}

QSize TMainForm::NeededClientSize() const { return FView->NeededSize() + QSize(0, kStatusBarHeight); }

void TMainForm::ComputeMinimumSize()
{
    // Example: needed 800×500, menu 25, border 16×39: 800×525 plus the border is 816×564; a
    // 1280×500 work area cuts it to 816×500, and minus the border the minimum is 800×461.
    const QSize needed = NeededClientSize();
    FView->ApplyAreaSizes();
    // Qt's minimum size is the client size; the menu bar belongs to it here.
    QSize minimum(needed.width(), needed.height() + menuBar()->sizeHint().height());
    // The frame too must fit the work area: the least client size leaves room for its border.
    const QSize border = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    setMinimumSize(LimitToDisplays(minimum + border) - border);
}

void TMainForm::AdjustWindowSize()
{
    // Only a normal window is resized; the window system sizes the others.
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    // A window not yet given a size is left alone.
    if (width() <= 0 || height() <= 0)
        return;
    const QSize needed = NeededClientSize();
    const int menu = menuBar()->sizeHint().height();
    // The minimum may have been cut to the display, so the target is the smaller of the two: 1400
    // needed with a 1280 minimum gives 1280.
    const int w = std::min(needed.width(), minimumWidth());
    const int h = std::min(needed.height() + menu, minimumHeight());
    // Grows only, never shrinks; a grown window is moved back into the work area (and only then
    // shrunk, should it still not fit), so the status bar never ends up off the screen.
    resize(std::max(width(), w), std::max(height(), h));
    if (isVisible()) {
        // On the first relayout after start, a grown window is centred and then fitted.
        if (FCentrePending)
            CentreOnScreen();
        FitWindowToDisplay(this);
    }
    // Container windows centred by the program follow the main window's new centre.
    for (TContainerForm* form : ContainerForms())
        form->OwnerResized();
}

void TMainForm::CentreOnScreen()
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    // The max keeps a frame larger than the area at its top-left; area 1920×1040 at (0, 0) with a
    // 1000×700 frame gives (460, 170).
    move(area.left() + std::max(0, (area.width() - frame.width()) / 2),
         area.top() + std::max(0, (area.height() - frame.height()) / 2));
}

void TMainForm::EnsureWindowsOnScreen()
{
    EnsureWindowOnScreen(this);
    // Each container window is checked too, shown or not.
    for (TContainerForm* form : ContainerForms())
        EnsureWindowOnScreen(form);
}

void TMainForm::showEvent(QShowEvent* aEvent)
{
    // Recomputed on every show, because the frame border that enters the minimum is counted only
    // while the window is visible.
    ComputeMinimumSize();
    // A spontaneous show, such as one coming from the window system, keeps the window where it
    // was.
    if (!aEvent->spontaneous()) {
        if (FCentrePending)
            CentreOnScreen(); // first start: the middle of the screen at the size it has now
        FitWindowToDisplay(this); // again, now that the window has its frame
    }
    QMainWindow::showEvent(aEvent);
}
