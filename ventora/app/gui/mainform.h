#pragma once
// The rig program's main window: the four panels in a combined screen or on tabs (any tab may be
// detached into a window of its own), simple and extended mode, configuration.ini, the events
// journal, the current terminal and the rig thread, whose callbacks it hands to every panel.

#include "appendqueue.h"
#include "containerform.h"
#include "eventjournal.h"
#include "panels.h"
#include "rigcontroller.h"
#include "ventoraconfig.h"

#include <QMainWindow>
#include <QStringList>

#include <array>
#include <exception>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QVariantAnimation;
class TCustomIniFile;
class TVentoraMqtt;

// A failure already reported: handlers end silently.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "abort"; }
};

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    enum TPanel { pnControl = 0, pnGraphicMonitoring = 1, pnGridMonitoring = 2, pnChart = 3 };

    explicit TMainForm(QWidget* aParent = nullptr);
    ~TMainForm() override;

    std::array<TAttachableFrame*, 4> Panels() const;
    std::array<TContainerForm*, 4> ContainerForms() const;
    TControlFrame* ControlFrame() const { return FControlFrame; }
    TGraphicMonitoringFrame* GraphicMonitoringFrame() const { return FGraphicMonitoringFrame; }
    TGridMonitoringFrame* GridMonitoringFrame() const { return FGridMonitoringFrame; }
    TChartFrame* ChartFrame() const { return FChartFrame; }
    TContainerForm* ControlForm() const { return FControlForm; }
    TContainerForm* GraphicMonitoringForm() const { return FGraphicMonitoringForm; }
    TContainerForm* GridMonitoringForm() const { return FGridMonitoringForm; }
    TContainerForm* ChartForm() const { return FChartForm; }

    // The rig: terminal, rig thread, status check, MQTT.
    TRigController& Rig() const { return *FRig; }
    TVentoraMqtt* Mqtt() const { return FMqtt; }
    // The journal, newest first.
    const QStringList& Events() const { return FEvents; }
    // The journal's file appends run here, never on the window's thread.
    TAppendQueue& JournalWriter() const { return *FJournalWriter; }

    // Link, on behalf of the control panel.
    bool StartZephyrCommunicationThread(float aCurrentPressureHPa, TControlMode aControlMode);
    void StopZephyrCommunicationThread();
    // A terminating signal or the end of the session: aReason journaled, the rig stopped with its
    // zero writes (no question), then the window closes.
    void StopAndClose(const QString& aReason);
    // The journal.
    void AddEvent(const QDateTime& aDateTime, const QString& aText, TEventType aEventType);
    void ShowEventsJournal();
    bool AttentionShown() const { return FAttention; }

    void SaveConfiguration();
    void LoadConfiguration();
    static QString ConfigFile();

    // Connection settings (menu and status label); the emulation terminal from the menu.
    void ConnectionSettingsClick();
    void EmulationClick();
    // Makes aTerminal current; aSave also stores it in the configuration file.
    void SetCommunicationTerminal(PCommunicationTerminal aTerminal, bool aSave);

    // Views and modes (the menu items' handlers).
    void UnitedViewClick();
    void TabbedViewClick();
    void DetachPanel(int aPanel);
    void ContainerFormClose(TContainerForm* aForm);
    void LabelPanelsClick();
    void OperationalModeClick(TOperationalMode aMode);
    void ComputeMinimumSize();
    void AdjustWindowSize();
    void EnsureWindowsOnScreen();
    QSize NeededClientSize() const;

    void ApplicationIdle(bool& aDone);
    // Shows the failure's message (nothing for EAbort). Every handler goes through Guarded.
    void ApplicationException(const std::exception& E);
    void Guarded(const std::function<void()>& aHandler);

    // Menu and controls, named as their roles.
    QAction* SimpleModeAction = nullptr;
    QAction* ExtendedModeAction = nullptr;
    QAction* EventsJournalAction = nullptr;
    QAction* SaveConfigurationAction = nullptr;
    QAction* ExitAction = nullptr;
    QAction* FullScreenAction = nullptr;
    QAction* UnitedViewAction = nullptr;
    QAction* TabbedViewAction = nullptr;
    QMenu* MonitoringPanelMenu = nullptr;
    QAction* GraphicMonitoringAction = nullptr;
    QAction* GridMonitoringAction = nullptr;
    QAction* LabelPanelsAction = nullptr;
    QMenu* WindowsMenu = nullptr;
    std::array<QAction*, 4> WindowActions{};
    QMenu* SettingsMenu = nullptr;
    QAction* ConnectionSettingsAction = nullptr;
    QAction* EmulationAction = nullptr;
    QAction* ManualAction = nullptr;
    QAction* ChangelogAction = nullptr;
    QAction* CheckUpdatesAction = nullptr;
    QAction* AboutAction = nullptr;
    std::function<void()> OnCheckUpdates; // the update check, when the program has one

    QStackedWidget* MainTabControl = nullptr;
    QWidget* UnitedLayoutTabItem = nullptr;
    QWidget* TabbedLayoutTabItem = nullptr;
    QWidget* ControlLayout = nullptr;
    QWidget* MonitoringLayout = nullptr;
    QWidget* ChartLayout = nullptr;
    QSplitter* Splitter = nullptr;
    QLabel* ControlLabelRectangle = nullptr;
    QLabel* MonitoringLabelRectangle = nullptr;
    QLabel* ChartLabelRectangle = nullptr;
    QWidget* ControlFrameLayout = nullptr;
    QWidget* MonitoringFrameLayout = nullptr;
    QWidget* ChartFrameLayout = nullptr;
    QTabWidget* TabbedTabControl = nullptr;
    std::array<QWidget*, 4> TabItems{};
    QWidget* StatusBar = nullptr;
    QLabel* CommunicationTerminalLabel = nullptr;
    QLabel* LastEventLabel = nullptr;
    QLabel* RecordingLabel = nullptr; // the chart's continuous recording, while it is on
    QLabel* AttentionImage = nullptr;

    bool SplitterShown() const;
    bool ClosePending() const { return FClosePending; }

protected:
    void closeEvent(QCloseEvent* aEvent) override;
    void showEvent(QShowEvent* aEvent) override;
    bool eventFilter(QObject* aObject, QEvent* aEvent) override;

private:
    // The rig controller's signals.
    void RigConnected(const TCommonInformation& aCommonInformation);
    void RigPolled(const TZephyrPollResult& aResult);
    void RigLinkClosed();

    TControlFrame* FControlFrame = nullptr;
    TGraphicMonitoringFrame* FGraphicMonitoringFrame = nullptr;
    TGridMonitoringFrame* FGridMonitoringFrame = nullptr;
    TChartFrame* FChartFrame = nullptr;
    TContainerForm* FControlForm = nullptr;
    TContainerForm* FGraphicMonitoringForm = nullptr;
    TContainerForm* FGridMonitoringForm = nullptr;
    TContainerForm* FChartForm = nullptr;
    TRigController* FRig = nullptr;
    TVentoraMqtt* FMqtt = nullptr; // the menu and status field of publishing to an MQTT broker
    QString FConfigurationLoadError; // why configuration.ini was not read (a FIFO, too large, ...)
    QStringList FEvents; // newest first

    void CreateMenus();
    void CreateLayout();
    void PutInto(TAttachableFrame* aPanel, QWidget* aPlace);
    void PutIntoTab(int aPanel);
    void SelectFirstVisibleTab();
    void QueueRelayout();
    void ShowSplitter(bool aShown);
    void ApplyLabelRectangles();
    void UpdateAttention();
    int LabelHeight() const;
    TMainFormSettings CurrentSettings() const;
    void ApplySettings(const TMainFormSettings& aSettings);
    void OpenHelpFile(const QString& aFileName, bool aCheckExists);

    QTimer* FIdleTimer = nullptr;
    QTimer* FAttentionTimer = nullptr;
    QString FLastEventText;
    void ShowLastEvent();
    void ShowTerminal();
    QVariantAnimation* FLastEventAnimation = nullptr;
    bool FAttention = false;
    bool FAttentionPhase = false;
    bool FSplitterFitQueued = false;
    bool FRelayoutQueued = false;
    bool FCentrePending = true; // no stored position: centred once the first layout has its size
    void CentreOnScreen();
    int FSplitterHandleWidth = 5;
    bool FClosePending = false;
    bool FClosingOnSignal = false; // a signal or the session's end: no questions // "Завершается обмен..." said for the running worker
    std::shared_ptr<TJournalFile> FJournalFile; // used on the writer's thread only
    bool FJournalFileFailed = false;
    int FJournalLinesDropped = 0; // lines the full queue refused since the last one queued
    void JournalFileResult(bool aOk, const QString& aError);
    std::unique_ptr<TAppendQueue> FJournalWriter;
};
