#pragma once
// The rig program's main window: menus, status bar, simple and extended mode, configuration.ini
// and the events journal, over the panels' view (mainview.h: the combined screen, tabs, detached
// windows) and the rig controller (rigcontroller.h: terminal, rig thread, status check, MQTT),
// whose results it hands to every panel.

#include "appendqueue.h"
#include "mainview.h"
#include "eventjournal.h"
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
    using enum TPanelIndex;

    explicit TMainForm(QWidget* aParent = nullptr);
    ~TMainForm() override;

    TMainView* View() const { return FView; }
    const std::array<TAttachableFrame*, PanelCount>& Panels() const { return FView->Panels(); }
    const std::array<TContainerForm*, PanelCount>& ContainerForms() const { return FView->ContainerForms(); }
    TControlFrame* ControlFrame() const;
    TGraphicMonitoringFrame* GraphicMonitoringFrame() const;
    TGridMonitoringFrame* GridMonitoringFrame() const;
    TChartFrame* ChartFrame() const;
    TContainerForm* ControlForm() const { return FView->ContainerForm(pnControl); }
    TContainerForm* GraphicMonitoringForm() const { return FView->ContainerForm(pnGraphicMonitoring); }
    TContainerForm* GridMonitoringForm() const { return FView->ContainerForm(pnGridMonitoring); }
    TContainerForm* ChartForm() const { return FView->ContainerForm(pnChart); }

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
    void DetachPanel(int aPanel) { FView->DetachPanel(aPanel); }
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
    std::array<QAction*, PanelCount> WindowActions{};
    QMenu* SettingsMenu = nullptr;
    QAction* ConnectionSettingsAction = nullptr;
    QAction* EmulationAction = nullptr;
    QAction* ManualAction = nullptr;
    QAction* ChangelogAction = nullptr;
    QAction* CheckUpdatesAction = nullptr;
    QAction* AboutAction = nullptr;
    std::function<void()> OnCheckUpdates; // the update check, when the program has one

    QWidget* StatusBar = nullptr;
    QLabel* CommunicationTerminalLabel = nullptr;
    QLabel* LastEventLabel = nullptr;
    QLabel* RecordingLabel = nullptr; // the chart's continuous recording, while it is on
    QLabel* AttentionImage = nullptr;

    bool SplitterShown() const { return FView->SplitterShown(); }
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

    TMainView* FView = nullptr;
    TRigController* FRig = nullptr;
    TVentoraMqtt* FMqtt = nullptr; // the menu and status field of publishing to an MQTT broker
    QString FConfigurationLoadError; // why configuration.ini was not read (a FIFO, too large, ...)
    QStringList FEvents; // newest first

    void CreateMenus();
    void CreateLayout(const TPanelHost& aHost);
    void QueueRelayout();
    void UpdateAttention();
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
    bool FRelayoutQueued = false;
    bool FCentrePending = true; // no stored position: centred once the first layout has its size
    void CentreOnScreen();
    bool FClosePending = false;
    bool FClosingOnSignal = false; // a signal or the session's end: no questions // "Завершается обмен..." said for the running worker
    std::shared_ptr<TJournalFile> FJournalFile; // used on the writer's thread only
    bool FJournalFileFailed = false;
    int FJournalLinesDropped = 0; // lines the full queue refused since the last one queued
    void JournalFileResult(bool aOk, const QString& aError);
    std::unique_ptr<TAppendQueue> FJournalWriter;
};
