#pragma once
// The four panels of the main window. Each keeps its place and its virtual operations; their
// content comes with the control, monitoring and chart panels' own code.

#include "attachableframe.h"
#include "controlframe.h"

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

class TGraphicMonitoringFrame : public TPlaceholderFrame {
    Q_OBJECT
public:
    explicit TGraphicMonitoringFrame(QWidget* aOwner);
};

class TGridMonitoringFrame : public TPlaceholderFrame {
    Q_OBJECT
public:
    explicit TGridMonitoringFrame(QWidget* aOwner);
};

class TChartFrame : public TPlaceholderFrame {
    Q_OBJECT
public:
    explicit TChartFrame(QWidget* aOwner);
};
