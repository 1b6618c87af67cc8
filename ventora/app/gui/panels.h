#pragma once
// The main window's panels: one row of the panel table per panel (caption, section, tab, icon,
// factory), and the frames that wire the monitoring and chart panels to the program.

#include "attachableframe.h"
#include "chartpanel.h"
#include "controlframe.h"
#include "graphicmonitoringpanel.h"
#include "gridmonitoringpanel.h"

#include <QIcon>

#include <array>
#include <functional>

// The dials of the rig's values with blinking status icons (ventora/monitoring); stores nothing.
class TGraphicMonitoringFrame : public TAttachableFrame {
    Q_OBJECT
public:
    explicit TGraphicMonitoringFrame(QWidget* aOwner);
    void OperationalModeChanged(TOperationalMode aOperationalMode) override;
    void ZephyrConnectionEstablished(TZephyrCommunicationThread* aZephyrCommunicationThread,
                                     const TCommonInformation& aCommonInformation) override;
    void ZephyrDataRead(PZephyrData aPZephyrData) override;
    void ZephyrConnectionClosed() override;
    void SaveAttachableFrame(TCustomIniFile&) override {}
    void LoadAttachableFrame(const TCustomIniFile&) override {}
    using TAttachableFrame::SaveAttachableFrame;
    TGraphicMonitoringPanel* GraphicPanel = nullptr;
};

// The table of the rig's values with warning lines (ventora/monitoring); stores nothing.
class TGridMonitoringFrame : public TAttachableFrame {
    Q_OBJECT
public:
    explicit TGridMonitoringFrame(QWidget* aOwner);
    void OperationalModeChanged(TOperationalMode aOperationalMode) override;
    void ZephyrConnectionEstablished(TZephyrCommunicationThread* aZephyrCommunicationThread,
                                     const TCommonInformation& aCommonInformation) override;
    void ZephyrDataRead(PZephyrData aPZephyrData) override;
    void ZephyrConnectionClosed() override;
    void SaveAttachableFrame(TCustomIniFile&) override {}
    void LoadAttachableFrame(const TCustomIniFile&) override {}
    using TAttachableFrame::SaveAttachableFrame;
    TGridMonitoringPanel* GridPanel = nullptr;
};

// The chart over time (ventora/monitoring) with its dialogs, journal entries and the status bar's
// recording note wired to the program; its section "ChartFrame" is stored at every change.
class TChartFrame : public TAttachableFrame {
    Q_OBJECT
public:
    explicit TChartFrame(QWidget* aOwner);
    void OperationalModeChanged(TOperationalMode aOperationalMode) override;
    void ZephyrConnectionEstablished(TZephyrCommunicationThread* aZephyrCommunicationThread,
                                     const TCommonInformation& aCommonInformation) override;
    void ZephyrDataRead(PZephyrData aPZephyrData) override;
    void SaveAttachableFrame(TCustomIniFile& aMemIniFile) override;
    void LoadAttachableFrame(const TCustomIniFile& aMemIniFile) override;
    using TAttachableFrame::SaveAttachableFrame;
    TChartPanel* ChartPanel = nullptr;
    TNewEventProcedure AddEvent;                               // set by the main window
    std::function<void(const QString& aText)> OnRecordingStatus; // the status bar; empty text: off
};

// What the window lends its panels when it makes them.
struct TPanelHost {
    TStartZephyrProcedure Start;
    TStopZephyrProcedure Stop;
    TNewEventProcedure AddEvent;
    std::function<void(const QString& aText)> RecordingStatus; // the status bar; empty text: off
};

// The panels in the order the window calls them.
enum TPanelIndex : int { pnControl = 0, pnGraphicMonitoring = 1, pnGridMonitoring = 2, pnChart = 3, PanelCount = 4 };

struct TPanelRow {
    QString Caption; // tab, detached window and "Окна" menu item
    QString Section; // the detached window's section of configuration.ini, and its object name
    QString Tab;     // the tab's object name
    QIcon (*Icon)(); // the tab's picture
    TAttachableFrame* (*Factory)(QWidget* aOwner, const TPanelHost& aHost);
};
const std::array<TPanelRow, PanelCount>& PanelTable();
