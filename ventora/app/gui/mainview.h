#pragma once
// The main window's panels and where they sit: made from the panel table, shown in the combined
// screen (control below, monitoring | splitter | chart above, captions on top of each area) or on
// tabs, any tab detachable into a window of its own. Knows the sizes the panels need; the window
// decides on its own size and menus.

#include "containerform.h"
#include "panels.h"

#include <QWidget>

#include <array>

class QLabel;
class QSplitter;
class QStackedWidget;
class QTabWidget;

class TMainView : public QWidget {
    Q_OBJECT
public:
    // aWindow owns the detached windows (they are centred on it).
    TMainView(QWidget* aParent, QWidget* aWindow, const TPanelHost& aHost);

    TAttachableFrame* Panel(int aPanel) const { return FPanels[aPanel]; }
    const std::array<TAttachableFrame*, PanelCount>& Panels() const { return FPanels; }
    TContainerForm* ContainerForm(int aPanel) const { return FForms[aPanel]; }
    const std::array<TContainerForm*, PanelCount>& ContainerForms() const { return FForms; }

    // The combined screen with the chosen monitoring panel (none, graphic or grid).
    void ShowUnited(bool aGraphicMonitoring, bool aGridMonitoring);
    void ShowTabbed();
    bool United() const;
    void DetachPanel(int aPanel);
    void SetLabelsVisible(bool aVisible);
    // The least room the current view needs (the status bar and menu not counted).
    QSize NeededSize() const;
    // The areas' least widths and the control area's height for the current view.
    void ApplyAreaSizes();
    // The monitoring area at the width its panel needs, the chart beside it taking the rest.
    void ResetSplitter();
    bool SplitterShown() const;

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
    std::array<QWidget*, PanelCount> TabItems{};

signals:
    // A panel went into a window of its own (true) or came back (false).
    void DetachedChanged(int aPanel, bool aDetached);

protected:
    bool eventFilter(QObject* aObject, QEvent* aEvent) override;

private:
    void PutInto(TAttachableFrame* aPanel, QWidget* aPlace);
    void PutIntoTab(int aPanel);
    void SelectFirstVisibleTab();
    void ShowSplitter(bool aShown);
    void ContainerFormClose(TContainerForm* aForm);
    int LabelHeight() const;
    // The monitoring panel in the combined screen, if any.
    const TAttachableFrame* UnitedMonitoring() const;

    std::array<TAttachableFrame*, PanelCount> FPanels{};
    std::array<TContainerForm*, PanelCount> FForms{};
    bool FLabelsVisible = true;
    bool FSplitterFitQueued = false;
    int FSplitterHandleWidth = 5;
};
