#include "mainform.h"

#include "dialogs.h"
#include "emulationterminal.h"
#include "icons.h"
#include "meminifile.h"
#include "talvoterminals.h"
#include "terminalsettings.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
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
const QStringList kPanelCaptions{QStringLiteral("Управление"), QStringLiteral("Графический мониторинг"),
                                 QStringLiteral("Табличный мониторинг"), QStringLiteral("График")};
const QStringList kContainerSections{QStringLiteral("ControlForm"), QStringLiteral("GraphicMonitoringForm"),
                                     QStringLiteral("GridMonitoringForm"), QStringLiteral("ChartForm")};
constexpr int kStatusBarHeight = 22;
constexpr int kLabelRectangleHeight = 16;
constexpr int kLabelRectangleMargin = 4;

QWidget* MakeFrameLayout(QWidget* aParent, const QString& aName)
{
    auto* L = new QWidget(aParent);
    L->setObjectName(aName);
    auto* LLayout = new QVBoxLayout(L);
    LLayout->setContentsMargins(0, 0, 0, 0);
    LLayout->setSpacing(0);
    return L;
}

// An area of the combined screen: label rectangle on top, the panel's place below.
QWidget* MakeArea(QWidget* aParent, const QString& aName, const QString& aCaption, QLabel*& aLabel,
                  QWidget*& aFrameLayout, const QString& aFrameLayoutName)
{
    auto* LArea = new QWidget(aParent);
    LArea->setObjectName(aName);
    auto* LLayout = new QVBoxLayout(LArea);
    LLayout->setContentsMargins(0, 0, 0, 0);
    LLayout->setSpacing(0);
    aLabel = new QLabel(aCaption, LArea);
    aLabel->setAlignment(Qt::AlignCenter);
    aLabel->setFixedHeight(kLabelRectangleHeight);
    aLabel->setAutoFillBackground(true);
    aLabel->setStyleSheet(QStringLiteral("QLabel { background: #dde6ee; color: #34495e; border: 1px solid #b8c7d6; }"));
    auto* LLabelRow = new QHBoxLayout;
    LLabelRow->setContentsMargins(kLabelRectangleMargin, kLabelRectangleMargin, kLabelRectangleMargin, 0);
    LLabelRow->addWidget(aLabel);
    LLayout->addLayout(LLabelRow);
    aFrameLayout = MakeFrameLayout(LArea, aFrameLayoutName);
    LLayout->addWidget(aFrameLayout, 1);
    return LArea;
}

} // namespace

TMainForm::TMainForm(QWidget* aParent)
    : QMainWindow(aParent), FJournalFile(TAttachableFrame::ConfigDirectory())
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(kTitle);
    setWindowIcon(QIcon(ProgramPixmap(64)));
    SetDialogsMainWindow(this);
    CreateMenus();
    CreateLayout();

    // 1. Idle handler (exceptions go through Guarded in every handler).
    FIdleTimer = new QTimer(this);
    FIdleTimer->setInterval(100);
    connect(FIdleTimer, &QTimer::timeout, this, [this] {
        bool LDone = true;
        Guarded([&] { ApplicationIdle(LDone); });
    });
    FIdleTimer->start();

    // 2. Attention icon hidden; the journal exists before anything can be logged.
    AttentionImage->hide();
    FEvents.clear();

    // 3. Panels, in panel order.
    FControlFrame = new TControlFrame(
        this, [this](float aPressure, TControlMode aMode) { return StartZephyrCommunicationThread(aPressure, aMode); },
        [this] { StopZephyrCommunicationThread(); },
        [this](const QDateTime& aDateTime, const QString& aText, TEventType aType) { AddEvent(aDateTime, aText, aType); });
    FGraphicMonitoringFrame = new TGraphicMonitoringFrame(this);
    FGridMonitoringFrame = new TGridMonitoringFrame(this);
    FChartFrame = new TChartFrame(this);
    for (int i = 0; i < 4; ++i)
        PutIntoTab(i);

    // 4. Container windows.
    const auto LPanels = Panels();
    std::array<TContainerForm**, 4> LForms{&FControlForm, &FGraphicMonitoringForm, &FGridMonitoringForm, &FChartForm};
    for (int i = 0; i < 4; ++i) {
        *LForms[i] = new TContainerForm(this, LPanels[i], kPanelCaptions[i]);
        (*LForms[i])->setObjectName(kContainerSections[i]);
        (*LForms[i])->OnContainerClose = [this](TContainerForm* aForm) { Guarded([&] { ContainerFormClose(aForm); }); };
    }

    // Design size, centred on the screen.
    resize(640, 480 + menuBar()->sizeHint().height());
    if (QScreen* LScreen = QGuiApplication::primaryScreen())
        move(LScreen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    FCommunicationTerminal = std::make_shared<TCommunicationTerminal>();

    // 5. Configuration; 6. its menu states; 7. windows on a display; 8. terminal; 9. journal.
    Guarded([this] { LoadConfiguration(); });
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
    EnsureWindowsOnScreen();
    CommunicationTerminalLabel->setText(FCommunicationTerminal->Description());
    AddEvent(QDateTime::currentDateTime(), QStringLiteral("Программа запущена"), TEventType::Information);
}

TMainForm::~TMainForm()
{
    if (DialogsMainWindow() == this)
        SetDialogsMainWindow(nullptr);
    FZephyrCommunicationThread.reset(); // stops the rig and waits for the worker
}

std::array<TAttachableFrame*, 4> TMainForm::Panels() const
{
    return {FControlFrame, FGraphicMonitoringFrame, FGridMonitoringFrame, FChartFrame};
}

std::array<TContainerForm*, 4> TMainForm::ContainerForms() const
{
    return {FControlForm, FGraphicMonitoringForm, FGridMonitoringForm, FChartForm};
}

// --- building the window -------------------------------------------------------------------------

void TMainForm::CreateMenus()
{
    auto LAction = [this](QMenu* aMenu, const QString& aText, const QString& aName, auto aHandler) {
        QAction* L = aMenu->addAction(aText);
        L->setObjectName(aName);
        connect(L, &QAction::triggered, this, [this, aHandler] { Guarded(aHandler); });
        return L;
    };

    QMenu* LProgram = menuBar()->addMenu(QStringLiteral("Программа"));
    auto* LModes = new QActionGroup(this);
    LModes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    SimpleModeAction = LAction(LProgram, QStringLiteral("Пользовательский режим"), QStringLiteral("SimpleModeAction"),
                               [this] { OperationalModeClick(TOperationalMode::Simple); });
    ExtendedModeAction = LAction(LProgram, QStringLiteral("Расширенный режим"), QStringLiteral("ExtendedModeAction"),
                                 [this] { OperationalModeClick(TOperationalMode::Extended); });
    for (QAction* L : {SimpleModeAction, ExtendedModeAction}) {
        L->setCheckable(true);
        LModes->addAction(L);
    }
    SimpleModeAction->setChecked(true);
    LProgram->addSeparator();
    EventsJournalAction = LAction(LProgram, QStringLiteral("Журнал событий"), QStringLiteral("EventsJournalAction"),
                                  [this] { ShowEventsJournal(); });
    LProgram->addSeparator();
    SaveConfigurationAction = LAction(LProgram, QStringLiteral("Сохранить конфигурацию"),
                                      QStringLiteral("SaveConfigurationAction"), [this] { SaveConfiguration(); });
    LProgram->addSeparator();
    ExitAction = LAction(LProgram, QStringLiteral("Выйти из программы"), QStringLiteral("ExitAction"), [this] { close(); });

    QMenu* LView = menuBar()->addMenu(QStringLiteral("Вид"));
    FullScreenAction = LAction(LView, QStringLiteral("Полноэкранный режим"), QStringLiteral("FullScreenAction"), [this] {
        setWindowState(FullScreenAction->isChecked() ? (windowState() | Qt::WindowFullScreen)
                                                     : (windowState() & ~Qt::WindowFullScreen));
    });
    FullScreenAction->setCheckable(true);
    FullScreenAction->setVisible(false);
    LView->addSeparator()->setVisible(false);
    auto* LViews = new QActionGroup(this);
    LViews->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    UnitedViewAction = LAction(LView, QStringLiteral("Объединённый экран"), QStringLiteral("UnitedViewAction"),
                               [this] { UnitedViewClick(); });
    TabbedViewAction = LAction(LView, QStringLiteral("Раздельный экран"), QStringLiteral("TabbedViewAction"),
                               [this] { TabbedViewClick(); });
    for (QAction* L : {UnitedViewAction, TabbedViewAction}) {
        L->setCheckable(true);
        LViews->addAction(L);
    }
    UnitedViewAction->setChecked(true);
    LView->addSeparator();
    MonitoringPanelMenu = LView->addMenu(QStringLiteral("Панель мониторинга"));
    auto* LMonitoring = new QActionGroup(this);
    LMonitoring->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    GraphicMonitoringAction = LAction(MonitoringPanelMenu, QStringLiteral("Графическая"),
                                      QStringLiteral("GraphicMonitoringAction"), [this] { UnitedViewClick(); });
    GridMonitoringAction = LAction(MonitoringPanelMenu, QStringLiteral("Табличная"),
                                   QStringLiteral("GridMonitoringAction"), [this] { UnitedViewClick(); });
    for (QAction* L : {GraphicMonitoringAction, GridMonitoringAction}) {
        L->setCheckable(true);
        LMonitoring->addAction(L);
    }
    GraphicMonitoringAction->setChecked(true);
    LView->addSeparator();
    LabelPanelsAction = LAction(LView, QStringLiteral("Подписать панели"), QStringLiteral("LabelPanelsAction"),
                                [this] { LabelPanelsClick(); });
    LabelPanelsAction->setCheckable(true);
    LabelPanelsAction->setChecked(true);

    WindowsMenu = menuBar()->addMenu(QStringLiteral("Окна"));
    WindowsMenu->menuAction()->setVisible(false);
    for (int i = 0; i < 4; ++i) {
        WindowActions[i] = LAction(WindowsMenu, kPanelCaptions[i], QStringLiteral("WindowAction%1").arg(i), [this, i] {
            TContainerForm* LForm = ContainerForms()[i];
            LForm->raise();
            LForm->activateWindow();
        });
        WindowActions[i]->setEnabled(false);
    }

    QMenu* LSettings = menuBar()->addMenu(QStringLiteral("Настройки"));
    ConnectionSettingsAction = LAction(LSettings, QStringLiteral("Связь с Zephyr"),
                                       QStringLiteral("ConnectionSettingsAction"), [this] { ConnectionSettingsClick(); });
    EmulationAction = LAction(LSettings, QStringLiteral("Эмуляция блока управления"), QStringLiteral("EmulationAction"),
                              [this] { EmulationClick(); });

    QMenu* LHelp = menuBar()->addMenu(QStringLiteral("Помощь"));
    ManualAction = LAction(LHelp, QStringLiteral("Руководство пользователя"), QStringLiteral("ManualAction"),
                           [this] { OpenHelpFile(QStringLiteral("manual.pdf"), true); });
    ChangelogAction = LAction(LHelp, QStringLiteral("Список изменений"), QStringLiteral("ChangelogAction"),
                              [this] { OpenHelpFile(QStringLiteral("changelog.html"), false); });
    CheckUpdatesAction = LAction(LHelp, QStringLiteral("Проверить обновления"), QStringLiteral("CheckUpdatesAction"),
                                 [this] {
                                     if (OnCheckUpdates)
                                         OnCheckUpdates();
                                 });
    LHelp->addSeparator();
    AboutAction = LAction(LHelp, QStringLiteral("О программе"), QStringLiteral("AboutAction"), [] { ShowAboutForm(); });
}

void TMainForm::CreateLayout()
{
    auto* LCentral = new QWidget(this);
    auto* LCentralLayout = new QVBoxLayout(LCentral);
    LCentralLayout->setContentsMargins(0, 0, 0, 0);
    LCentralLayout->setSpacing(0);
    setCentralWidget(LCentral);

    MainTabControl = new QStackedWidget(LCentral);
    MainTabControl->setObjectName(QStringLiteral("MainTabControl"));
    LCentralLayout->addWidget(MainTabControl, 1);

    // The combined screen: control area at the bottom, monitoring | splitter | chart above it.
    UnitedLayoutTabItem = new QWidget(MainTabControl);
    UnitedLayoutTabItem->setObjectName(QStringLiteral("UnitedLayoutTabItem"));
    auto* LUnited = new QVBoxLayout(UnitedLayoutTabItem);
    LUnited->setContentsMargins(0, 0, 0, 0);
    LUnited->setSpacing(0);
    Splitter = new QSplitter(Qt::Horizontal, UnitedLayoutTabItem);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setChildrenCollapsible(false);
    FSplitterHandleWidth = std::max(4, Splitter->handleWidth());
    MonitoringLayout = MakeArea(Splitter, QStringLiteral("MonitoringLayout"), QStringLiteral("-Панель мониторинга-"),
                                MonitoringLabelRectangle, MonitoringFrameLayout, QStringLiteral("MonitoringFrameLayout"));
    ChartLayout = MakeArea(Splitter, QStringLiteral("ChartLayout"), QStringLiteral("-Панель графика-"),
                           ChartLabelRectangle, ChartFrameLayout, QStringLiteral("ChartFrameLayout"));
    Splitter->addWidget(MonitoringLayout);
    Splitter->addWidget(ChartLayout);
    Splitter->setStretchFactor(0, 0);
    Splitter->setStretchFactor(1, 1);
    ControlLayout = MakeArea(UnitedLayoutTabItem, QStringLiteral("ControlLayout"), QStringLiteral("-Панель управления-"),
                             ControlLabelRectangle, ControlFrameLayout, QStringLiteral("ControlFrameLayout"));
    LUnited->addWidget(Splitter, 1);
    LUnited->addWidget(ControlLayout);
    MainTabControl->addWidget(UnitedLayoutTabItem);

    // The tabbed screen.
    TabbedLayoutTabItem = new QWidget(MainTabControl);
    TabbedLayoutTabItem->setObjectName(QStringLiteral("TabbedLayoutTabItem"));
    auto* LTabbed = new QVBoxLayout(TabbedLayoutTabItem);
    LTabbed->setContentsMargins(0, 0, 0, 0);
    TabbedTabControl = new QTabWidget(TabbedLayoutTabItem);
    TabbedTabControl->setObjectName(QStringLiteral("TabbedTabControl"));
    TabbedTabControl->setDocumentMode(true);
    const QStringList LTabNames{QStringLiteral("ControlTabItem"), QStringLiteral("GraphicMonitoringTabItem"),
                                QStringLiteral("GridMonitoringTabItem"), QStringLiteral("ChartTabItem")};
    for (int i = 0; i < 4; ++i) {
        TabItems[i] = MakeFrameLayout(TabbedTabControl, LTabNames[i]);
        TabbedTabControl->addTab(TabItems[i], PanelIcon(i), kPanelCaptions[i]);
    }
    TabbedTabControl->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TabbedTabControl->tabBar(), &QWidget::customContextMenuRequested, this, [this](const QPoint& aPos) {
        const int LTab = TabbedTabControl->tabBar()->tabAt(aPos);
        if (LTab < 0)
            return;
        QMenu LMenu(this);
        QAction* LDetach = LMenu.addAction(QStringLiteral("Вынести в отдельное окно"));
        if (LMenu.exec(TabbedTabControl->tabBar()->mapToGlobal(aPos)) == LDetach)
            Guarded([&] { DetachPanel(LTab); });
    });
    LTabbed->addWidget(TabbedTabControl);
    MainTabControl->addWidget(TabbedLayoutTabItem);

    // Status bar: terminal, last event, attention icon, filler.
    StatusBar = new QWidget(LCentral);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setFixedHeight(kStatusBarHeight);
    auto* LStatus = new QHBoxLayout(StatusBar);
    LStatus->setContentsMargins(0, 0, 0, 0);
    LStatus->setSpacing(0);
    CommunicationTerminalLabel = new QLabel(StatusBar);
    CommunicationTerminalLabel->setObjectName(QStringLiteral("CommunicationTerminalLabel"));
    CommunicationTerminalLabel->setToolTip(QStringLiteral("Интерфейс связи с блоком управления"));
    CommunicationTerminalLabel->setContentsMargins(8, 0, 8, 0);
    LastEventLabel = new QLabel(QStringLiteral("<Последняя запись в журнале событий>"), StatusBar);
    LastEventLabel->setObjectName(QStringLiteral("LastEventLabel"));
    LastEventLabel->setToolTip(QStringLiteral("Последнее событие"));
    LastEventLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LastEventLabel->setTextFormat(Qt::PlainText);
    LastEventLabel->setMinimumWidth(0);
    LastEventLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    AttentionImage = new QLabel(StatusBar);
    AttentionImage->setObjectName(QStringLiteral("AttentionImage"));
    AttentionImage->setToolTip(QStringLiteral("В журнале событий присутствуют записи, требующие внимания"));
    AttentionImage->setFixedSize(16, 16);
    AttentionImage->setPixmap(AttentionPixmap(16));
    LStatus->addWidget(CommunicationTerminalLabel);
    LStatus->addWidget(LastEventLabel, 1);
    LStatus->addSpacing(4);
    LStatus->addWidget(AttentionImage);
    LStatus->addSpacing(32);
    LCentralLayout->addWidget(StatusBar);
    for (QWidget* L : {static_cast<QWidget*>(CommunicationTerminalLabel), static_cast<QWidget*>(LastEventLabel),
                       static_cast<QWidget*>(AttentionImage)})
        L->installEventFilter(this);

    FLastEventAnimation = new QVariantAnimation(this);
    FLastEventAnimation->setStartValue(QColor(154, 205, 50)); // yellow-green
    FLastEventAnimation->setEndValue(QColor(Qt::black));
    FLastEventAnimation->setDuration(1000);
    connect(FLastEventAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& aValue) {
        QPalette LPalette = LastEventLabel->palette();
        LPalette.setColor(QPalette::WindowText, aValue.value<QColor>());
        LastEventLabel->setPalette(LPalette);
    });

    // The attention icon flashes until the journal is looked at.
    FAttentionTimer = new QTimer(this);
    FAttentionTimer->setInterval(500);
    connect(FAttentionTimer, &QTimer::timeout, this, [this] {
        FAttentionPhase = !FAttentionPhase;
        AttentionImage->setPixmap(FAttentionPhase ? QPixmap() : AttentionPixmap(16));
    });
}

bool TMainForm::eventFilter(QObject* aObject, QEvent* aEvent)
{
    if (aEvent->type() == QEvent::MouseButtonDblClick) {
        if (aObject == LastEventLabel || aObject == AttentionImage) {
            Guarded([this] { ShowEventsJournal(); });
            return true;
        }
        if (aObject == CommunicationTerminalLabel) {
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
    if (dynamic_cast<const EAbort*>(&E))
        return;
    ShowError(QString::fromUtf8(E.what()));
}

void TMainForm::Guarded(const std::function<void()>& aHandler)
{
    try {
        aHandler();
    } catch (const std::exception& E) {
        ApplicationException(E);
    }
}

void TMainForm::ApplicationIdle(bool& aDone)
{
    aDone = true;
    const bool LIdle = !FZephyrCommunicationThread;
    ConnectionSettingsAction->setEnabled(LIdle);
    EmulationAction->setEnabled(LIdle);
    CheckUpdatesAction->setEnabled(static_cast<bool>(OnCheckUpdates));
    for (TAttachableFrame* LPanel : Panels()) {
        bool LDone = true;
        LPanel->OnIdle(LDone);
        aDone = aDone && LDone;
    }
}

void TMainForm::OpenHelpFile(const QString& aFileName, bool aCheckExists)
{
    const QString LPath = QCoreApplication::applicationDirPath() + QLatin1Char('/') + aFileName;
    if (aCheckExists && !QFileInfo::exists(LPath)) {
        ShowMessage(QStringLiteral("Файл руководства пользователя (%1) не найден!").arg(LPath));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(LPath));
}

// --- journal -------------------------------------------------------------------------------------

void TMainForm::AddEvent(const QDateTime& aDateTime, const QString& aText, TEventType aEventType)
{
    const QString LLine = FormatEvent(aDateTime, aText, aEventType);
    LastEventLabel->setText(LLine);
    LastEventLabel->setToolTip(LLine);
    FLastEventAnimation->stop();
    FLastEventAnimation->start();
    FEvents.prepend(LLine);
    if (aEventType != TEventType::Information) {
        FAttention = true;
        UpdateAttention();
    }
    QString LError;
    if (!FJournalFile.Append(aDateTime, LLine, &LError) && !FJournalFileFailed) {
        FJournalFileFailed = true; // said once; the journal in the window goes on
        AddEvent(QDateTime::currentDateTime(), LError, TEventType::Warning);
    }
}

void TMainForm::UpdateAttention()
{
    AttentionImage->setVisible(FAttention);
    if (FAttention) {
        if (!FAttentionTimer->isActive())
            FAttentionTimer->start();
    } else {
        FAttentionTimer->stop();
        FAttentionPhase = false;
        AttentionImage->setPixmap(AttentionPixmap(16));
    }
}

void TMainForm::ShowEventsJournal()
{
    FAttention = false;
    UpdateAttention();
    ShowMemo(QStringLiteral("Журнал событий"), FEvents.join(QLatin1Char('\n')), true);
}

void TMainForm::CheckZephyrStatus(PZephyrData aPZephyrData)
{
    const QDateTime LNow = QDateTime::currentDateTime();
    for (const TJournalEntry& LEntry : FStatus.Check(aPZephyrData))
        AddEvent(LNow, LEntry.Text, LEntry.EventType);
}

// --- link ----------------------------------------------------------------------------------------

bool TMainForm::StartZephyrCommunicationThread(float aCurrentPressureHPa, TControlMode aControlMode)
{
    if (FZephyrCommunicationThread || FClosePending)
        return false;
    if (!dynamic_cast<TCommunicationTerminalTalvo*>(FCommunicationTerminal.get())) {
        ConnectionSettingsClick();
        if (!dynamic_cast<TCommunicationTerminalTalvo*>(FCommunicationTerminal.get()))
            return false;
    }
    FStatus.Reset();
    AddEvent(QDateTime::currentDateTime(),
             QStringLiteral("Устанавливается соединение с блоком управления (%1)...").arg(FCommunicationTerminal->Description()),
             TEventType::Information);
    FZephyrCommunicationThread = StartRigLink(
        FCommunicationTerminal, aCurrentPressureHPa, aControlMode,
        [this](const TCommonInformation& aInfo) { Guarded([&] { OnZephyrConnectionEstablished(aInfo); }); },
        [this](PZephyrData aData) { Guarded([&] { OnZephyrDataRead(aData); }); },
        [this](TZephyrCommunicationThread* aSender) { Guarded([&] { ZephyrCommunicationThreadTerminated(aSender); }); },
        PollIntervalMs);
    ConnectionSettingsAction->setEnabled(false);
    EmulationAction->setEnabled(false);
    return true;
}

void TMainForm::StopZephyrCommunicationThread()
{
    if (!FZephyrCommunicationThread || FZephyrCommunicationThread->IsStopping())
        return;
    StopRigLink(*FZephyrCommunicationThread);
    AddEvent(QDateTime::currentDateTime(), QStringLiteral("Завершается обмен данными с блоком управления..."),
             TEventType::Information);
}

void TMainForm::OnZephyrConnectionEstablished(const TCommonInformation& aCommonInformation)
{
    AddEvent(QDateTime::currentDateTime(),
             QStringLiteral("Установлена связь с блоком управления %1").arg(aCommonInformation.TechnicalNumberText()),
             TEventType::Information);
    for (TAttachableFrame* LPanel : Panels())
        LPanel->ZephyrConnectionEstablished(FZephyrCommunicationThread.get(), aCommonInformation);
}

void TMainForm::OnZephyrDataRead(PZephyrData aPZephyrData)
{
    for (TAttachableFrame* LPanel : Panels())
        LPanel->ZephyrDataRead(aPZephyrData);
    CheckZephyrStatus(aPZephyrData);
}

void TMainForm::ZephyrCommunicationThreadTerminated(TZephyrCommunicationThread* aSender)
{
    if (!aSender || aSender != FZephyrCommunicationThread.get())
        return;
    // Released after this handler has returned, never inside the thread's own notification.
    QTimer::singleShot(0, this, [this, aSender] {
        if (FZephyrCommunicationThread.get() == aSender)
            FZephyrCommunicationThread.reset();
        if (FClosePending)
            close();
    });
    for (TAttachableFrame* LPanel : Panels())
        LPanel->ZephyrConnectionClosed();
    const std::optional<bool> LZeroWritesSent = RigLinkZeroWritesSent(*aSender);
    if (LZeroWritesSent.has_value() && !*LZeroWritesSent)
        AddEvent(QDateTime::currentDateTime(),
                 QStringLiteral("Не удалось передать блоку управления нулевые целевые значения: связь отсутствовала"),
                 TEventType::Warning);
    const QString LFailure = RigLinkFailure(*aSender);
    if (!LFailure.isEmpty()) {
        const QString LText =
            QStringLiteral("Аэродинамическая установка остановлена, но во время остановки произошла ошибка: %1!").arg(LFailure);
        AddEvent(QDateTime::currentDateTime(), LText, TEventType::Warning);
        if (!FClosePending)
            ShowError(LText);
    } else {
        AddEvent(QDateTime::currentDateTime(),
                 QStringLiteral("Аэродинамическая установка остановлена, обмен данными с блоком управления завершён"),
                 TEventType::Information);
    }
}

void TMainForm::closeEvent(QCloseEvent* aEvent)
{
    if (!FZephyrCommunicationThread) {
        for (TContainerForm* LForm : ContainerForms())
            LForm->hide();
        aEvent->accept();
        return;
    }
    aEvent->ignore();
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
    FCommunicationTerminal = std::move(aTerminal);
    if (aSave)
        FCommunicationTerminal->Save(ConfigFile(), CommunicationTerminalSection);
    CommunicationTerminalLabel->setText(FCommunicationTerminal->Description());
}

void TMainForm::ConnectionSettingsClick()
{
    if (FZephyrCommunicationThread)
        return; // only while the rig is stopped
    PCommunicationTerminal LTerminal = FCommunicationTerminal;
    if (!ExecuteCommunicationTerminalSettings(
            LTerminal, {TCommunicationTerminalTalvoCOM::StaticClass(), TCommunicationTerminalTalvoUSB::StaticClass()},
            true))
        return;
    FCommunicationTerminal = LTerminal;
    CommunicationTerminalLabel->setText(FCommunicationTerminal->Description());
    AddEvent(QDateTime::currentDateTime(),
             QStringLiteral("Изменены настройки связи с блоком управления (%1)").arg(CommunicationTerminalLabel->text()),
             TEventType::Information);
    FCommunicationTerminal->Save(ConfigFile(), CommunicationTerminalSection);
}

void TMainForm::EmulationClick()
{
    if (FZephyrCommunicationThread)
        return;
    SetCommunicationTerminal(std::make_shared<TCommunicationTerminalEmulation>(), false);
    AddEvent(QDateTime::currentDateTime(),
             QStringLiteral("Изменены настройки связи с блоком управления (%1)").arg(CommunicationTerminalLabel->text()),
             TEventType::Information);
    FCommunicationTerminal->Save(ConfigFile(), CommunicationTerminalSection);
}

// --- configuration -------------------------------------------------------------------------------

QString TMainForm::ConfigFile() { return TAttachableFrame::ConfigFile(); }

TMainFormSettings TMainForm::CurrentSettings() const
{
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
    TMemIniFile LIni(ConfigFile());
    ApplySettings(LoadMainFormSettings(LIni, CurrentSettings()));
    ApplyLabelRectangles();
    for (TAttachableFrame* LPanel : Panels())
        LPanel->LoadAttachableFrame(LIni);
    const auto LForms = ContainerForms();
    for (int i = 0; i < 4; ++i)
        LForms[i]->LoadContainerForm(LIni, kContainerSections[i]);
    FCommunicationTerminal = LoadCommunicationTerminal(LIni, CommunicationTerminalSection);
}

void TMainForm::SaveConfiguration()
{
    TMemIniFile LIni(ConfigFile());
    SaveMainFormSettings(LIni, CurrentSettings());
    for (TAttachableFrame* LPanel : Panels())
        LPanel->SaveAttachableFrame(LIni);
    const auto LForms = ContainerForms();
    for (int i = 0; i < 4; ++i)
        LForms[i]->SaveContainerForm(LIni, kContainerSections[i]);
    LIni.UpdateFile();
}

// --- views ---------------------------------------------------------------------------------------

void TMainForm::PutInto(TAttachableFrame* aPanel, QWidget* aPlace)
{
    if (aPanel->parentWidget() != aPlace) {
        aPanel->setParent(aPlace);
        aPlace->layout()->addWidget(aPanel);
    }
    aPanel->show();
}

void TMainForm::PutIntoTab(int aPanel) { PutInto(Panels()[aPanel], TabItems[aPanel]); }

void TMainForm::SelectFirstVisibleTab()
{
    for (int i = 0; i < 4; ++i)
        if (TabbedTabControl->isTabVisible(i)) {
            TabbedTabControl->setCurrentIndex(i);
            return;
        }
}

bool TMainForm::SplitterShown() const { return Splitter->handleWidth() > 0 && Splitter->handle(1)->isEnabled(); }

void TMainForm::ShowSplitter(bool aShown)
{
    // QSplitter shows its handles again whenever a side is shown, so the handle is made flat instead.
    Splitter->setHandleWidth(aShown ? FSplitterHandleWidth : 0);
    Splitter->handle(1)->setEnabled(aShown);
}

void TMainForm::UnitedViewClick()
{
    MainTabControl->setCurrentWidget(UnitedLayoutTabItem);
    if (FControlForm->isVisible())
        FControlForm->close();
    PutInto(FControlFrame, ControlFrameLayout);

    if (FGraphicMonitoringForm->isVisible())
        FGraphicMonitoringForm->close();
    if (FGridMonitoringForm->isVisible())
        FGridMonitoringForm->close();
    // The monitoring panel not shown here waits on its (invisible) tab.
    if (!GraphicMonitoringAction->isChecked())
        PutIntoTab(pnGraphicMonitoring);
    if (!GridMonitoringAction->isChecked())
        PutIntoTab(pnGridMonitoring);
    if (GraphicMonitoringAction->isChecked()) {
        ShowSplitter(false);
        PutInto(FGraphicMonitoringFrame, MonitoringFrameLayout);
    }
    if (GridMonitoringAction->isChecked()) {
        ShowSplitter(true);
        PutInto(FGridMonitoringFrame, MonitoringFrameLayout);
    }
    if (!GraphicMonitoringAction->isChecked() && !GridMonitoringAction->isChecked())
        ShowSplitter(false);

    if (FChartForm->isVisible())
        FChartForm->close();
    PutInto(FChartFrame, ChartFrameLayout);
    MonitoringPanelMenu->setEnabled(true);
    LabelPanelsAction->setEnabled(true);
    ComputeMinimumSize();
    // The monitoring area starts at the width its panel needs.
    const int LWidth = MonitoringLayout->minimumWidth();
    Splitter->setSizes({LWidth, std::max(0, Splitter->width() - LWidth)});
    QueueRelayout();
}

void TMainForm::TabbedViewClick()
{
    MainTabControl->setCurrentWidget(TabbedLayoutTabItem);
    const auto LForms = ContainerForms();
    for (int i = 0; i < 4; ++i) {
        const bool LDetached = LForms[i]->isVisible();
        TabbedTabControl->setTabVisible(i, !LDetached);
        if (LDetached)
            LForms[i]->PutFrame();
        else
            PutIntoTab(i);
        WindowActions[i]->setEnabled(LDetached);
    }
    SelectFirstVisibleTab();
    MonitoringPanelMenu->setEnabled(false);
    LabelPanelsAction->setEnabled(false);
    QueueRelayout();
}

void TMainForm::DetachPanel(int aPanel)
{
    if (aPanel < 0 || aPanel > 3)
        return;
    TContainerForm* LForm = ContainerForms()[aPanel];
    LForm->show();
    TabbedTabControl->setTabVisible(aPanel, false);
    LForm->PutFrame();
    WindowActions[aPanel]->setEnabled(true);
    SelectFirstVisibleTab();
    QTimer::singleShot(0, LForm, [LForm] {
        LForm->raise();
        LForm->activateWindow();
    });
}

void TMainForm::ContainerFormClose(TContainerForm* aForm)
{
    const auto LForms = ContainerForms();
    for (int i = 0; i < 4; ++i)
        if (LForms[i] == aForm) {
            TabbedTabControl->setTabVisible(i, true);
            PutIntoTab(i);
            TabbedTabControl->setCurrentIndex(i);
            WindowActions[i]->setEnabled(false);
        }
}

void TMainForm::ApplyLabelRectangles()
{
    const bool LVisible = LabelPanelsAction->isChecked();
    for (QLabel* L : {ControlLabelRectangle, MonitoringLabelRectangle, ChartLabelRectangle})
        L->setVisible(LVisible);
    // The label row's top margin goes with its label.
    for (QLabel* L : {ControlLabelRectangle, MonitoringLabelRectangle, ChartLabelRectangle})
        if (auto* LRow = qobject_cast<QHBoxLayout*>(L->parentWidget()->layout()->itemAt(0)->layout()))
            LRow->setContentsMargins(kLabelRectangleMargin, LVisible ? kLabelRectangleMargin : 0, kLabelRectangleMargin, 0);
}

void TMainForm::LabelPanelsClick()
{
    ApplyLabelRectangles();
    QueueRelayout();
}

void TMainForm::OperationalModeClick(TOperationalMode aMode)
{
    for (TAttachableFrame* LPanel : Panels())
        LPanel->OperationalModeChanged(aMode);
    QueueRelayout();
}

void TMainForm::QueueRelayout()
{
    if (FRelayoutQueued)
        return;
    FRelayoutQueued = true;
    QTimer::singleShot(0, this, [this] {
        FRelayoutQueued = false;
        ComputeMinimumSize();
        AdjustWindowSize();
    });
}

int TMainForm::LabelHeight() const
{
    return LabelPanelsAction->isChecked() ? kLabelRectangleHeight + kLabelRectangleMargin : 0;
}

QSize TMainForm::NeededClientSize() const
{
    const auto LRound = [](double aValue) { return static_cast<int>(std::lround(aValue)); };
    if (MainTabControl->currentWidget() == UnitedLayoutTabItem) {
        const TAttachableFrame* LMonitoring = nullptr;
        if (FGraphicMonitoringFrame->parentWidget() == MonitoringFrameLayout)
            LMonitoring = FGraphicMonitoringFrame;
        else if (FGridMonitoringFrame->parentWidget() == MonitoringFrameLayout)
            LMonitoring = FGridMonitoringFrame;
        const double LWm = LMonitoring ? LMonitoring->OriginalWidth : 0.0;
        const int LW = LRound(std::max(LWm + FChartFrame->OriginalWidth, static_cast<double>(FControlFrame->OriginalWidth)));
        const double LControlH = LabelHeight() + FControlFrame->OriginalHeight;
        const double LMonitoringH = LabelHeight() + (LMonitoring ? LMonitoring->OriginalHeight : 0.0);
        const double LChartH = LabelHeight() + FChartFrame->OriginalHeight;
        const int LH = LRound(kStatusBarHeight + LControlH + std::max(LChartH, LMonitoringH));
        return {LW, LH};
    }
    double LW = 0, LH = 0;
    for (const TAttachableFrame* LPanel : Panels()) {
        LW = std::max(LW, static_cast<double>(LPanel->OriginalWidth));
        LH = std::max(LH, static_cast<double>(LPanel->OriginalHeight));
    }
    return {LRound(LW), LRound(TabbedTabControl->tabBar()->sizeHint().height() + LH + kStatusBarHeight)};
}

void TMainForm::ComputeMinimumSize()
{
    const QSize LNeeded = NeededClientSize();
    if (MainTabControl->currentWidget() == UnitedLayoutTabItem) {
        int LWm = 0;
        if (FGraphicMonitoringFrame->parentWidget() == MonitoringFrameLayout)
            LWm = static_cast<int>(std::lround(FGraphicMonitoringFrame->OriginalWidth));
        else if (FGridMonitoringFrame->parentWidget() == MonitoringFrameLayout)
            LWm = static_cast<int>(std::lround(FGridMonitoringFrame->OriginalWidth));
        const bool LGrid = FGridMonitoringFrame->parentWidget() == MonitoringFrameLayout;
        // The grid panel may be widened with the splitter (not below 100); the graphic one is fixed.
        MonitoringLayout->setMinimumWidth(LGrid ? std::min(LWm, 100) : LWm);
        MonitoringLayout->setMaximumWidth(LGrid ? QWIDGETSIZE_MAX : LWm);
        ControlLayout->setFixedHeight(static_cast<int>(std::lround(LabelHeight() + FControlFrame->OriginalHeight)));
    }
    // Qt's minimum size is the client size; the menu bar belongs to it here.
    QSize LMinimum(LNeeded.width(), LNeeded.height() + menuBar()->sizeHint().height());
    setMinimumSize(LimitToDisplays(LMinimum));
}

void TMainForm::AdjustWindowSize()
{
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    if (width() <= 0 || height() <= 0)
        return;
    const QSize LNeeded = NeededClientSize();
    const int LMenu = menuBar()->sizeHint().height();
    const int LW = std::min(LNeeded.width(), minimumWidth());
    const int LH = std::min(LNeeded.height() + LMenu, minimumHeight());
    // Grows only, never shrinks.
    resize(std::max(width(), LW), std::max(height(), LH));
}

void TMainForm::EnsureWindowsOnScreen()
{
    EnsureWindowOnScreen(this);
    for (TContainerForm* LForm : ContainerForms())
        EnsureWindowOnScreen(LForm);
}

void TMainForm::showEvent(QShowEvent* aEvent)
{
    ComputeMinimumSize();
    QMainWindow::showEvent(aEvent);
}
