/*
 * Builds a two-page stack: a combined page where the control area sits below a horizontal splitter
 * that holds a monitoring area and a chart area, each under a caption label, and a tabbed page
 * with one tab per panel-table row. Each panel is created once from the panel table. PutInto then
 * moves it by reparenting between its tab, the combined page's frames and its container window.
 * ShowUnited and ShowTabbed pick the page and redistribute the panels, closing or consulting the
 * windows. Detaching and closing a window hide or restore the panel's tab and emit
 * DetachedChanged. The sizing helpers derive sizes from the panels' OriginalWidth and
 * OriginalHeight, and a splitter event filter refits the graphic monitoring area after resizes.
 */
#include "mainview.h"

#include "graphicmonitoringpanel.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Height of each caption label. LabelHeight adds the top margin to it, so a visible caption row
// costs 16 + 4 = 20 pixels.
constexpr int kLabelRectangleHeight = 16;
constexpr int kLabelRectangleMargin = 4;
// ApplyAreaSizes uses this as the chart area's minimum width, and the deferred splitter fit in
// eventFilter leaves exactly this much room to the chart.
constexpr int kChartMinimumWidth = 280; // the chart's share of a narrow combined screen

// Gives a panel's place an empty, margin-free vertical layout. PutInto needs every place to have a
// layout, because it calls layout()->addWidget on it.
QWidget* MakeFrameLayout(QWidget* aParent, const QString& aName)
{
    auto* L = new QWidget(aParent);
    L->setObjectName(aName);
    auto* layout = new QVBoxLayout(L);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return L;
}

// An area of the combined screen: label rectangle on top, the panel's place below.
QWidget* MakeArea(QWidget* aParent, const QString& aName, const QString& aCaption, QLabel*& aLabel,
                  QWidget*& aFrameLayout, const QString& aFrameLayoutName)
{
    auto* area = new QWidget(aParent);
    area->setObjectName(aName);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // aLabel and aFrameLayout are out-parameters, so the caller's members end up pointing at the
    // new label and frame.
    aLabel = new QLabel(aCaption, area);
    aLabel->setAlignment(Qt::AlignCenter);
    aLabel->setFixedHeight(kLabelRectangleHeight);
    aLabel->setAutoFillBackground(true);
    aLabel->setStyleSheet(QStringLiteral("QLabel { background: #dde6ee; color: #34495e; border: 1px solid #b8c7d6; }"));
    // The label has its own horizontal row, which is item 0 of the area's layout. SetLabelsVisible
    // finds the row by that index, so nothing may be inserted before it.
    auto* labelRow = new QHBoxLayout;
    labelRow->setContentsMargins(kLabelRectangleMargin, kLabelRectangleMargin, kLabelRectangleMargin, 0);
    labelRow->addWidget(aLabel);
    layout->addLayout(labelRow);
    aFrameLayout = MakeFrameLayout(area, aFrameLayoutName);
    // Stretch 1 gives the frame all the height left below the caption row.
    layout->addWidget(aFrameLayout, 1);
    return area;
}

// Rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3. It turns the panels' float sizes
// into pixel counts.
int Round(double aValue) { return static_cast<int>(std::lround(aValue)); }

} // namespace

TMainView::TMainView(QWidget* aParent, QWidget* aWindow, const TPanelHost& aHost) : QWidget(aParent)
{
    setObjectName(QStringLiteral("MainView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A stacked widget rather than a tab widget. The combined page is added first and the tabbed
    // page second, and the two are switched only through setCurrentWidget.
    MainTabControl = new QStackedWidget(this);
    MainTabControl->setObjectName(QStringLiteral("MainTabControl"));
    layout->addWidget(MainTabControl, 1);

    // The combined screen: control area at the bottom, monitoring | splitter | chart above it.
    UnitedLayoutTabItem = new QWidget(MainTabControl);
    UnitedLayoutTabItem->setObjectName(QStringLiteral("UnitedLayoutTabItem"));
    auto* united = new QVBoxLayout(UnitedLayoutTabItem);
    united->setContentsMargins(0, 0, 0, 0);
    united->setSpacing(0);
    Splitter = new QSplitter(Qt::Horizontal, UnitedLayoutTabItem);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    // Neither area can be dragged down to zero width.
    Splitter->setChildrenCollapsible(false);
    // Lets eventFilter see the splitter's Resize events.
    Splitter->installEventFilter(this);
    // Remembers the handle width, at least 4, before ShowSplitter may set it to 0, so the width
    // can be restored later.
    FSplitterHandleWidth = std::max(4, Splitter->handleWidth());
    MonitoringLayout = MakeArea(Splitter, QStringLiteral("MonitoringLayout"), QStringLiteral("-Панель мониторинга-"),
                                MonitoringLabelRectangle, MonitoringFrameLayout, QStringLiteral("MonitoringFrameLayout"));
    ChartLayout = MakeArea(Splitter, QStringLiteral("ChartLayout"), QStringLiteral("-Панель графика-"),
                           ChartLabelRectangle, ChartFrameLayout, QStringLiteral("ChartFrameLayout"));
    Splitter->addWidget(MonitoringLayout);
    Splitter->addWidget(ChartLayout);
    // On a resize the chart area takes all extra width and the monitoring area keeps its size.
    Splitter->setStretchFactor(0, 0);
    Splitter->setStretchFactor(1, 1);
    ControlLayout = MakeArea(UnitedLayoutTabItem, QStringLiteral("ControlLayout"), QStringLiteral("-Панель управления-"),
                             ControlLabelRectangle, ControlFrameLayout, QStringLiteral("ControlFrameLayout"));
    united->addWidget(Splitter, 1);
    united->addWidget(ControlLayout);
    MainTabControl->addWidget(UnitedLayoutTabItem);

    // The tabbed screen.
    TabbedLayoutTabItem = new QWidget(MainTabControl);
    TabbedLayoutTabItem->setObjectName(QStringLiteral("TabbedLayoutTabItem"));
    auto* tabbed = new QVBoxLayout(TabbedLayoutTabItem);
    tabbed->setContentsMargins(0, 0, 0, 0);
    TabbedTabControl = new QTabWidget(TabbedLayoutTabItem);
    TabbedTabControl->setObjectName(QStringLiteral("TabbedTabControl"));
    TabbedTabControl->setDocumentMode(true);
    // Tabs are added in table order, so a tab's index equals its panel index. ShowTabbed,
    // DetachPanel, ContainerFormClose and SelectFirstVisibleTab all rely on this.
    for (int i = 0; i < PanelCount; ++i) {
        const TPanelRow& row = PanelTable()[i];
        TabItems[i] = MakeFrameLayout(TabbedTabControl, row.Tab);
        TabbedTabControl->addTab(TabItems[i], row.Icon(), row.Caption);
    }
    TabbedTabControl->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TabbedTabControl->tabBar(), &QWidget::customContextMenuRequested, this, [this](const QPoint& aPos) {
        // tabAt gives -1 for a point outside every tab, and then no menu is shown.
        const int tab = TabbedTabControl->tabBar()->tabAt(aPos);
        if (tab < 0)
            return;
        QMenu menu(this);
        QAction* detach = menu.addAction(QStringLiteral("Вынести в отдельное окно"));
        // exec blocks until the menu closes. It returns the chosen action, or null when the menu
        // is dismissed.
        if (menu.exec(TabbedTabControl->tabBar()->mapToGlobal(aPos)) == detach)
            DetachPanel(tab);
    });
    tabbed->addWidget(TabbedTabControl);
    MainTabControl->addWidget(TabbedLayoutTabItem);

    // The panels, in panel order, each on its tab; then their windows.
    for (int i = 0; i < PanelCount; ++i) {
        // Each panel is made and put on its tab before any window exists, because each container
        // form is built around an existing panel.
        FPanels[i] = PanelTable()[i].Factory(this, aHost);
        PutIntoTab(i);
    }
    for (int i = 0; i < PanelCount; ++i) {
        const TPanelRow& row = PanelTable()[i];
        // The windows are children of aWindow, not of this view.
        FForms[i] = new TContainerForm(aWindow, FPanels[i], row.Caption);
        FForms[i]->setObjectName(row.Section);
        // Closing a window brings its panel back to its tab through ContainerFormClose.
        FForms[i]->OnContainerClose = [this](TContainerForm* aForm) { ContainerFormClose(aForm); };
    }
}

// Reparents only when the panel is somewhere else, so repeated calls never add it to the place's
// layout twice. The panel is shown afterwards because setParent leaves a widget hidden.
void TMainView::PutInto(TAttachableFrame* aPanel, QWidget* aPlace)
{
    if (aPanel->parentWidget() != aPlace) {
        aPanel->setParent(aPlace);
        aPlace->layout()->addWidget(aPanel);
    }
    aPanel->show();
}

void TMainView::PutIntoTab(int aPanel) { PutInto(FPanels[aPanel], TabItems[aPanel]); }

// Selects the lowest-index visible tab. If every panel is detached, no tab is visible and the
// current index stays as it was.
void TMainView::SelectFirstVisibleTab()
{
    for (int i = 0; i < PanelCount; ++i)
        if (TabbedTabControl->isTabVisible(i)) {
            TabbedTabControl->setCurrentIndex(i);
            return;
        }
}

// Handle 1 is the one between the monitoring and chart areas. The splitter counts as shown only
// when that handle both has width and is enabled, the two states ShowSplitter sets together.
bool TMainView::SplitterShown() const { return Splitter->handleWidth() > 0 && Splitter->handle(1)->isEnabled(); }

void TMainView::ShowSplitter(bool aShown)
{
    // QSplitter shows its handles again whenever a side is shown, so the handle is made flat instead.
    Splitter->setHandleWidth(aShown ? FSplitterHandleWidth : 0);
    // A disabled handle cannot be dragged even with zero width, and SplitterShown reads this flag
    // back.
    Splitter->handle(1)->setEnabled(aShown);
}

bool TMainView::United() const { return MainTabControl->currentWidget() == UnitedLayoutTabItem; }

// Finds the monitoring panel by checking which panel's parent is the monitoring frame, testing the
// graphic panel first. The result is null when neither panel is there.
const TAttachableFrame* TMainView::UnitedMonitoring() const
{
    for (const int i : {pnGraphicMonitoring, pnGridMonitoring})
        if (FPanels[i]->parentWidget() == MonitoringFrameLayout)
            return FPanels[i];
    return nullptr;
}

void TMainView::ShowUnited(bool aGraphicMonitoring, bool aGridMonitoring)
{
    // Each window that is visible is closed before its panel is taken into the matching area of
    // this page.
    MainTabControl->setCurrentWidget(UnitedLayoutTabItem);
    if (FForms[pnControl]->isVisible())
        FForms[pnControl]->close();
    PutInto(FPanels[pnControl], ControlFrameLayout);

    if (FForms[pnGraphicMonitoring]->isVisible())
        FForms[pnGraphicMonitoring]->close();
    if (FForms[pnGridMonitoring]->isVisible())
        FForms[pnGridMonitoring]->close();
    // The monitoring panel not shown here waits on its (invisible) tab.
    if (!aGraphicMonitoring)
        PutIntoTab(pnGraphicMonitoring);
    if (!aGridMonitoring)
        PutIntoTab(pnGridMonitoring);
    // With the graphic panel the handle is flat and fixed. With the grid panel it can be dragged.
    if (aGraphicMonitoring) {
        ShowSplitter(false);
        PutInto(FPanels[pnGraphicMonitoring], MonitoringFrameLayout);
    }
    if (aGridMonitoring) {
        ShowSplitter(true);
        PutInto(FPanels[pnGridMonitoring], MonitoringFrameLayout);
    }
    if (!aGraphicMonitoring && !aGridMonitoring)
        ShowSplitter(false);

    if (FForms[pnChart]->isVisible())
        FForms[pnChart]->close();
    // The chart always ends up in the chart area, whatever monitoring panel was chosen.
    PutInto(FPanels[pnChart], ChartFrameLayout);
}

void TMainView::ResetSplitter()
{
    // The monitoring area starts at the width its panel needs (the grid panel's may then be narrowed).
    const TAttachableFrame* monitoring = UnitedMonitoring();
    const int theWidth = monitoring ? Round(monitoring->OriginalWidth) : 0;
    // Example: with monitoring width 480.4 and a 1200-pixel splitter the sizes are {480, 720}.
    // Without monitoring they are {0, 1200}. std::max keeps the chart at 0 rather than negative
    // when the splitter is narrower than the panel.
    Splitter->setSizes({theWidth, std::max(0, Splitter->width() - theWidth)});
}

void TMainView::ShowTabbed()
{
    MainTabControl->setCurrentWidget(TabbedLayoutTabItem);
    for (int i = 0; i < PanelCount; ++i) {
        // A panel whose window is visible stays in that window and its tab is hidden. Every other
        // panel returns to its tab.
        const bool detached = FForms[i]->isVisible();
        TabbedTabControl->setTabVisible(i, !detached);
        if (detached)
            FForms[i]->PutFrame();
        else
            PutIntoTab(i);
        // The signal is emitted for every panel, changed or not, so listeners can resynchronise
        // with the tabbed page.
        emit DetachedChanged(i, detached);
    }
    // Needed because the current tab may just have been hidden.
    SelectFirstVisibleTab();
}

void TMainView::DetachPanel(int aPanel)
{
    // Indexes outside the panel range are ignored.
    if (aPanel < 0 || aPanel >= PanelCount)
        return;
    TContainerForm* form = FForms[aPanel];
    // The window is shown first, then the tab is hidden, then the form's PutFrame is called, and
    // only then the signal is emitted.
    form->show();
    TabbedTabControl->setTabVisible(aPanel, false);
    form->PutFrame();
    emit DetachedChanged(aPanel, true);
    SelectFirstVisibleTab();
    // Raising and activating happen on the next event-loop pass. The form is the timer's context,
    // so the call is dropped if the form is destroyed first.
    QTimer::singleShot(0, form, [form] {
        form->raise();
        form->activateWindow();
    });
}

void TMainView::ContainerFormClose(TContainerForm* aForm)
{
    // Searches for the panel whose window closed. A form that matches no panel changes nothing.
    for (int i = 0; i < PanelCount; ++i)
        if (FForms[i] == aForm) {
            TabbedTabControl->setTabVisible(i, true);
            PutIntoTab(i);
            TabbedTabControl->setCurrentIndex(i);
            emit DetachedChanged(i, false);
        }
}

void TMainView::SetLabelsVisible(bool aVisible)
{
    // LabelHeight reads this flag, so NeededSize and ApplyAreaSizes count the captions only while
    // they are visible.
    FLabelsVisible = aVisible;
    for (QLabel* L : {ControlLabelRectangle, MonitoringLabelRectangle, ChartLabelRectangle})
        L->setVisible(aVisible);
    // The label row's top margin goes with its label.
    for (QLabel* L : {ControlLabelRectangle, MonitoringLabelRectangle, ChartLabelRectangle})
        if (auto* row = qobject_cast<QHBoxLayout*>(L->parentWidget()->layout()->itemAt(0)->layout()))
            row->setContentsMargins(kLabelRectangleMargin, aVisible ? kLabelRectangleMargin : 0, kLabelRectangleMargin, 0);
}

// 20 pixels with captions shown, 0 without.
int TMainView::LabelHeight() const { return FLabelsVisible ? kLabelRectangleHeight + kLabelRectangleMargin : 0; }

QSize TMainView::NeededSize() const
{
    if (United()) {
        const TAttachableFrame* monitoring = UnitedMonitoring();
        const double wm = monitoring ? monitoring->OriginalWidth : 0.0;
        // Example: monitoring 480, chart 560 and control 700 wide give max(480 + 560, 700) = 1040.
        // Without monitoring the width is max(560, 700) = 700.
        const int w = Round(std::max(wm + FPanels[pnChart]->OriginalWidth, static_cast<double>(FPanels[pnControl]->OriginalWidth)));
        const double controlH = LabelHeight() + FPanels[pnControl]->OriginalHeight;
        const double monitoringH = LabelHeight() + (monitoring ? monitoring->OriginalHeight : 0.0);
        const double chartH = LabelHeight() + FPanels[pnChart]->OriginalHeight;
        // The control area's height plus the taller of the two side-by-side areas, each including
        // its caption height.
        return {w, Round(controlH + std::max(chartH, monitoringH))};
    }
    double w = 0, h = 0;
    // On the tabbed page one tab shows at a time, so the page needs the widest width and the
    // tallest height over all panels. For example, 560x400 and 480x420 give 560 wide and tab bar +
    // 420 high.
    for (const TAttachableFrame* panel : FPanels) {
        w = std::max(w, static_cast<double>(panel->OriginalWidth));
        h = std::max(h, static_cast<double>(panel->OriginalHeight));
    }
    return {Round(w), Round(TabbedTabControl->tabBar()->sizeHint().height() + h)};
}

void TMainView::ApplyAreaSizes()
{
    // Only the combined page has areas to size.
    if (!United())
        return;
    const TAttachableFrame* monitoring = UnitedMonitoring();
    const int wm = monitoring ? Round(monitoring->OriginalWidth) : 0;
    // True only while the grid panel sits in the monitoring frame.
    const bool grid = monitoring == FPanels[pnGridMonitoring];
    // The grid panel may be widened with the splitter (not below 100); the graphic one never
    // grows past its design width and shrinks as a whole on a narrow screen, where the chart
    // keeps kChartMinimumWidth: the two never overlap.
    MonitoringLayout->setMinimumWidth(grid ? std::min(wm, 100)
                                           : static_cast<int>(std::ceil(wm * TGraphicMonitoringPanel::MinScale)));
    MonitoringLayout->setMaximumWidth(grid ? QWIDGETSIZE_MAX : wm);
    ChartLayout->setMinimumWidth(kChartMinimumWidth);
    // The control area is fixed to its caption plus its panel's height, so all height changes go
    // to the splitter.
    ControlLayout->setFixedHeight(Round(LabelHeight() + FPanels[pnControl]->OriginalHeight));
}

bool TMainView::eventFilter(QObject* aObject, QEvent* aEvent)
{
    // The graphic panel keeps its design width while the chart beside it keeps its least.
    if (aEvent->type() == QEvent::Resize && aObject == Splitter && !FSplitterFitQueued &&
        FPanels[pnGraphicMonitoring]->parentWidget() == MonitoringFrameLayout) {
        FSplitterFitQueued = true;
        QTimer::singleShot(0, this, [this] {
            // The flag is cleared before setSizes runs, so a resize that this fit causes can queue
            // another.
            FSplitterFitQueued = false;
            // Checked again because the panel may have left the frame before the timer fired.
            if (FPanels[pnGraphicMonitoring]->parentWidget() != MonitoringFrameLayout)
                return;
            const int room = Splitter->width() - Splitter->handleWidth();
            // Example: in a 1000-pixel splitter with a flat handle, the room is 1000 and the
            // target is 720, clamped to the area's limits. With a maximum of 600 the monitoring
            // area gets 600 and the chart 400. In a 700-pixel splitter the monitoring area gets
            // 420 if its minimum allows, and the chart keeps 280.
            const int monitoring = std::clamp(room - kChartMinimumWidth, MonitoringLayout->minimumWidth(),
                                              MonitoringLayout->maximumWidth());
            // Sizes are set only when they differ, which stops the fit from re-triggering itself
            // forever.
            if (MonitoringLayout->width() != monitoring)
                Splitter->setSizes({monitoring, std::max(0, room - monitoring)});
        });
    }
    // The event is passed on and never consumed here.
    return QWidget::eventFilter(aObject, aEvent);
}
