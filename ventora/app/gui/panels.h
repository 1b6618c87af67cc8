#pragma once
// The four panels of the main window. Each keeps its place and its virtual operations; their
// content comes with the control, monitoring and chart panels' own code.

#include "attachableframe.h"
#include "chartpanel.h"
#include "controlframe.h"
#include "graphicmonitoringpanel.h"
#include "gridmonitoringpanel.h"

#include <functional>
#include <optional>

// Shows its caption greyed in the middle until the panel has content of its own.
class TPlaceholderFrame : public TAttachableFrame {
    Q_OBJECT
public:
    TPlaceholderFrame(QWidget* aOwner, int aDesignWidth, int aDesignHeight, const QString& aCaption);
    void OperationalModeChanged(TOperationalMode aOperationalMode) override { LastOperationalMode = aOperationalMode; }
    void SaveAttachableFrame(TCustomIniFile&) override {}
    void LoadAttachableFrame(const TCustomIniFile&) override {}
    using TAttachableFrame::SaveAttachableFrame;
    std::optional<TOperationalMode> LastOperationalMode; // none until the window has set a mode
};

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
