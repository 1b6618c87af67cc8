/*
 * Wraps the monitoring and chart panels in TAttachableFrame subclasses and builds the panel table
 * that names and creates all four panels. Each frame puts its panel in a margin-free layout on
 * MainLayout and forwards mode changes and rig connection and data events to it. Where a panel's
 * width depends on the mode, the frame also keeps OriginalWidth current. The chart frame also
 * gives the chart panel its dialog, journal, status and storage hooks. PanelTable returns one
 * static table in TPanelIndex order, which the main view uses to create the panels, their tabs and
 * their windows.
 */
#include "panels.h"

#include "dialogs.h"
#include "icons.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace {
// Zero margins let the panel fill MainLayout.
QVBoxLayout* FillingLayout(QWidget* aParent)
{
    auto* layout = new QVBoxLayout(aParent);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}
} // namespace

TGraphicMonitoringFrame::TGraphicMonitoringFrame(QWidget* aOwner)
    : TAttachableFrame(aOwner, TGraphicMonitoringPanel::DesignWidth, TGraphicMonitoringPanel::DesignHeight)
{
    // The panel's design size is given to the base class as the frame's original size.
    setObjectName(QStringLiteral("GraphicMonitoringFrame"));
    GraphicPanel = new TGraphicMonitoringPanel(MainLayout);
    // The panel's messages go to the program's message dialog.
    GraphicPanel->ShowMessage = [](const QString& aText) { ShowMessage(aText); };
    FillingLayout(MainLayout)->addWidget(GraphicPanel);
}

void TGraphicMonitoringFrame::OperationalModeChanged(TOperationalMode aOperationalMode)
{
    // SetExtendedMode returns the panel's width for the new mode. Storing it as OriginalWidth
    // makes the main view's sizing follow the mode.
    OriginalWidth = float(GraphicPanel->SetExtendedMode(aOperationalMode == TOperationalMode::Extended));
}

void TGraphicMonitoringFrame::ZephyrConnectionEstablished(TZephyrCommunicationThread*,
                                                          const TCommonInformation& aCommonInformation)
{
    GraphicPanel->ZephyrConnectionEstablished(aCommonInformation);
}

void TGraphicMonitoringFrame::ZephyrDataRead(PZephyrData aPZephyrData) { GraphicPanel->ZephyrDataRead(aPZephyrData); }

void TGraphicMonitoringFrame::ZephyrConnectionClosed() { GraphicPanel->ZephyrConnectionClosed(); }

// Starts at 480x420. The width is then raised to whatever the grid says it needs, so NeededWidth
// 530 gives 530 and NeededWidth 400 gives 480.
TGridMonitoringFrame::TGridMonitoringFrame(QWidget* aOwner) : TAttachableFrame(aOwner, 480, 420)
{
    setObjectName(QStringLiteral("GridMonitoringFrame"));
    GridPanel = new TGridMonitoringPanel(MainLayout);
    FillingLayout(MainLayout)->addWidget(GridPanel);
    OriginalWidth = float(std::max(480, GridPanel->NeededWidth()));
}

void TGridMonitoringFrame::OperationalModeChanged(TOperationalMode aOperationalMode)
{
    // The mode is set before measuring, so NeededWidth reflects the mode just chosen.
    GridPanel->SetExtendedMode(aOperationalMode == TOperationalMode::Extended);
    // Wide enough for every name and value whole (the splitter may narrow it again).
    OriginalWidth = float(std::max(480, GridPanel->NeededWidth()));
}

void TGridMonitoringFrame::ZephyrConnectionEstablished(TZephyrCommunicationThread*,
                                                       const TCommonInformation& aCommonInformation)
{
    GridPanel->ZephyrConnectionEstablished(aCommonInformation);
}

void TGridMonitoringFrame::ZephyrDataRead(PZephyrData aPZephyrData) { GridPanel->ZephyrDataRead(aPZephyrData); }

void TGridMonitoringFrame::ZephyrConnectionClosed() { GridPanel->ZephyrConnectionClosed(); }

// Starts at 560x400, a size no later call here changes.
TChartFrame::TChartFrame(QWidget* aOwner) : TAttachableFrame(aOwner, 560, 400)
{
    setObjectName(QStringLiteral("ChartFrame"));
    ChartPanel = new TChartPanel(MainLayout);
    FillingLayout(MainLayout)->addWidget(ChartPanel);
    TChartPanelHooks& hooks = ChartPanel->Hooks;
    hooks.PickColor = [](const QString& aText, QColor& aColor) { return PickColor(aText, aColor); };
    hooks.InputTime = [](const QString& aCaption, const QString& aText, qint64& aMilliseconds) {
        return InputTime(aCaption, aText, aMilliseconds, -1);
    };
    hooks.EditTwoNumbers = [](const QString& aCaption, const QString& aFirstText, const QString& aSecondText,
                              int& aFirst, int& aSecond) {
        return EditTwoNumbers(aCaption, aFirstText, aSecondText, aFirst, aSecond);
    };
    hooks.SaveFileName = [](const QString& aTitle, const QString& aFilter, const QString& aInitialDir) {
        QString fileName;
        // The name is returned as ExecuteSaveDialog leaves it in fileName.
        ExecuteSaveDialog(aTitle, aFilter, aInitialDir, fileName);
        return fileName;
    };
    hooks.ChooseFolder = [](const QString& aTitle, const QString& aInitialDir) {
        return QFileDialog::getExistingDirectory(DialogsMainWindow(), aTitle, aInitialDir);
    };
    hooks.Confirm = [](const QString& aQuestion) {
        // Yes is the default button. Only a Yes answer returns true, and any other answer counts
        // as a refusal.
        return QMessageBox::question(DialogsMainWindow(), QStringLiteral("Аэродинамическая установка Zephyr-04"),
                                     aQuestion, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes) == QMessageBox::Yes;
    };
    hooks.ShowMessage = [](const QString& aText) { ShowMessage(aText); };
    hooks.ShowError = [](const QString& aText) { ShowError(aText); };
    // Chart failures become warning entries in the journal, but only while AddEvent is set.
    hooks.ReportFailure = [this](const QString& aText) {
        if (AddEvent)
            AddEvent(QDateTime::currentDateTime(), aText, TEventType::Warning);
    };
    // The status text is passed on only while a receiver is set.
    hooks.RecordingStatus = [this](const QString& aText) {
        if (OnRecordingStatus)
            OnRecordingStatus(aText);
    };
    // A section that cannot be stored is said in the journal; the chart goes on.
    hooks.SettingsChanged = [this] {
        try {
            // Calls the base class's parameterless overload, which the using-declaration in the
            // header makes visible here.
            SaveAttachableFrame();
        } catch (const std::exception& e) {
            if (AddEvent)
                AddEvent(QDateTime::currentDateTime(), QString::fromUtf8(e.what()), TEventType::Warning);
        }
    };
    // The default recording folder is based on the executable's complete base name, for example
    // "ventora" for "ventora.exe".
    hooks.DefaultRecordingFolder = VentoraDefaultRecordingFolder(
        QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
}

void TChartFrame::OperationalModeChanged(TOperationalMode aOperationalMode)
{
    ChartPanel->SetExtendedMode(aOperationalMode == TOperationalMode::Extended);
}

void TChartFrame::ZephyrConnectionEstablished(TZephyrCommunicationThread*, const TCommonInformation&)
{
    ChartPanel->ZephyrConnectionEstablished();
}

void TChartFrame::ZephyrDataRead(PZephyrData aPZephyrData) { ChartPanel->ZephyrDataRead(aPZephyrData); }

// The chart panel itself writes and reads all of its settings.
void TChartFrame::SaveAttachableFrame(TCustomIniFile& aMemIniFile) { ChartPanel->SaveSettings(aMemIniFile); }

void TChartFrame::LoadAttachableFrame(const TCustomIniFile& aMemIniFile) { ChartPanel->LoadSettings(aMemIniFile); }

const std::array<TPanelRow, PanelCount>& PanelTable()
{
    // A function-local static, built once on its first call. Its rows must stay in TPanelIndex
    // order, because the main view indexes tabs, panels and windows by that enum.
    static const std::array<TPanelRow, PanelCount> table{{
        {QStringLiteral("Управление"), QStringLiteral("ControlForm"), QStringLiteral("ControlTabItem"),
         [] { return PanelIcon(pnControl); },
         [](QWidget* aOwner, const TPanelHost& aHost) -> TAttachableFrame* {
             // Only the control frame gets the host's start, stop and journal procedures.
             return new TControlFrame(aOwner, aHost.Start, aHost.Stop, aHost.AddEvent);
         }},
        {QStringLiteral("Графический мониторинг"), QStringLiteral("GraphicMonitoringForm"),
         QStringLiteral("GraphicMonitoringTabItem"), [] { return PanelIcon(pnGraphicMonitoring); },
         [](QWidget* aOwner, const TPanelHost&) -> TAttachableFrame* { return new TGraphicMonitoringFrame(aOwner); }},
        {QStringLiteral("Табличный мониторинг"), QStringLiteral("GridMonitoringForm"),
         QStringLiteral("GridMonitoringTabItem"), [] { return PanelIcon(pnGridMonitoring); },
         [](QWidget* aOwner, const TPanelHost&) -> TAttachableFrame* { return new TGridMonitoringFrame(aOwner); }},
        {QStringLiteral("График"), QStringLiteral("ChartForm"), QStringLiteral("ChartTabItem"),
         [] { return PanelIcon(pnChart); },
         [](QWidget* aOwner, const TPanelHost& aHost) -> TAttachableFrame* {
             auto* L = new TChartFrame(aOwner);
             // Both callbacks are assigned after construction, so they are still empty while
             // TChartFrame's constructor runs. The hooks that use them check for empty first.
             L->AddEvent = aHost.AddEvent;
             L->OnRecordingStatus = aHost.RecordingStatus;
             return L;
         }},
    }};
    return table;
}
