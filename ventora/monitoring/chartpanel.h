#pragma once
// The chart panel's content: a toolbar (clear, colours, visibility, settings, save) over the chart.
// Every poll adds one point per series at local time; settings are kept in a TChartSettings record
// and handed to the owner for saving at every change. Pictures, CSV exports and the continuous
// recording go through the hooks the owner sets: its dialogs, its journal, its status bar.

#include "appendqueue.h"
#include "chartfiles.h"
#include "chartplot.h"
#include "chartsettings.h"

#include <QWidget>

#include <array>
#include <atomic>
#include <thread>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QToolButton;
class TCustomIniFile;

// What the panel asks of its owner. Each dialog returns false (or an empty name) on cancel.
struct TChartPanelHooks {
    std::function<bool(const QString& aText, QColor& aColor)> PickColor;
    std::function<bool(const QString& aCaption, const QString& aText, qint64& aMilliseconds)> InputTime;
    std::function<bool(const QString& aCaption, const QString& aFirstText, const QString& aSecondText, int& aFirst,
                       int& aSecond)>
        EditTwoNumbers;
    std::function<QString(const QString& aTitle, const QString& aFilter, const QString& aInitialDir)> SaveFileName;
    std::function<QString(const QString& aTitle, const QString& aInitialDir)> ChooseFolder;
    std::function<bool(const QString& aQuestion)> Confirm; // Yes the default
    std::function<void(const QString& aText)> ShowMessage;
    std::function<void(const QString& aText)> ShowError;
    std::function<void(const QString& aText)> ReportFailure;  // the journal
    std::function<void(const QString& aText)> RecordingStatus; // the status bar; empty: not recording
    std::function<void()> SettingsChanged;                     // store the section now
    QString DefaultRecordingFolder;                            // the configuration folder
};

class TChartPanel : public QWidget {
    Q_OBJECT
public:
    explicit TChartPanel(QWidget* aParent = nullptr);
    ~TChartPanel() override;

    TChartPanelHooks Hooks;

    void SetExtendedMode(bool aExtended);
    // Each new connection starts with a gap in every line.
    void ZephyrConnectionEstablished();
    // One poll (nullptr: it failed) at the current local time, or at aTime.
    void ZephyrDataRead(PZephyrData aPZephyrData);
    void ZephyrDataReadAt(PZephyrData aPZephyrData, const QDateTime& aTime);

    TChartSettings Settings() const; // with the labels' current positions
    void ApplySettings(const TChartSettings& aSettings);
    void LoadSettings(const TCustomIniFile& aIni);
    void SaveSettings(TCustomIniFile& aIni) const;

    // The chart as a picture of the export size, encoded by aExtension ("png", "jpg");
    // throws std::runtime_error (Russian message) for a size or format it cannot make.
    QByteArray SaveChart(const QString& aExtension);
    // The same into a file (written whole or not at all); the extension names the format.
    void SaveChartToFile(const QString& aFileName);
    // The same off the window's thread: polls, the recording and the stop go on while the picture
    // is drawn and written; aDone (on the window's thread) gets the failure's text, empty on success.
    // One at a time: false (and nothing started) while one runs. Throws for a size or format it
    // cannot make.
    bool StartSaveChartToFile(const QString& aFileName, std::function<void(const QString& aError)> aDone);
    bool ExportRunning() const { return FExportThread.joinable(); }
    // The chart's data as CSV (chartfiles.h) into a file; throws std::runtime_error.
    void SaveCsvToFile(const QString& aFileName);
    // Rows of what the chart holds: keys (seconds) and the ten values.
    void ChartRows(std::vector<double>& aTimes, std::vector<TChartRow>& aRows) const;

    // Continuous recording: on or off, and where (empty: the default folder).
    void SetRecording(bool aOn);
    bool Recording() const { return FSettings.Recording; }
    QString RecordingFolder() const;
    QString RecordingStatusText() const { return FRecordingStatus; }
    // Waits until every poll queued for the recording is written and its result shown (tests).
    bool WaitForRecording(int aTimeoutMs = 10000);

    QString FChartFilesFolder;

    TChartPlot* Chart = nullptr;
    QToolButton* ClearChartButton = nullptr;
    QToolButton* ColorsButton = nullptr;
    QToolButton* VisibilityButton = nullptr;
    QToolButton* SettingsButton = nullptr;
    QToolButton* SaveChartButton = nullptr;
    QMenu* ColorsMenu = nullptr;
    QMenu* VisibilityMenu = nullptr;
    QMenu* SettingsMenu = nullptr;
    QMenu* SaveMenu = nullptr;
    std::array<QAction*, ChartSeriesCount> ColorActions{};
    std::array<QAction*, ChartSeriesCount> VisibilityActions{};
    QAction* ShowLegendAction = nullptr;
    QAction* ShowLabelsAction = nullptr;
    QAction* RelativeTimeAction = nullptr;
    QAction* SlidingFrameAction = nullptr;
    QAction* RecordingAction = nullptr;
    QAction* RecordingFolderAction = nullptr;
    QAction* SaveJPGAction = nullptr;
    QAction* SavePNGAction = nullptr;
    QAction* SaveCSVAction = nullptr;
    QAction* ExportSizeAction = nullptr;
    QPoint FVisibilityPopupMenuPointF;

    // Menu handlers (also reachable from tests).
    void ClearChartClick();
    void ColorClick(int aSeries);
    void VisibilityClick(int aSeries);
    void SettingsToggleClick();
    void SlidingFrameClick();
    void ExportSizeClick();
    void SaveClick(const QString& aExtension);
    void RecordingFolderClick();

private:
    void CreateToolbarAndMenus();
    void UpdateMenus();
    void Changed(); // settings changed: store them
    void Guarded(const std::function<void()>& aHandler);
    void Record(const QDateTime& aTime, const TChartRow& aRow);
    void SetRecordingStatus(const QString& aText);

    TChartSettings FSettings;
    bool FExtended = true;
    std::shared_ptr<TChartRecorder> FRecorder; // used on the writer's thread only
    bool FRecordingFailed = false;
    int FRecordingDropped = 0; // polls the full queue refused since the last one queued
    quint64 FRecorderGeneration = 0; // results of a recorder no longer current are ignored
    void RecordResult(quint64 aGeneration, const QString& aFileName, bool aOk, const QString& aError);
    std::unique_ptr<TAppendQueue> FRecordingWriter;
    QString FRecordingStatus;
    std::thread FExportThread;
    std::atomic<bool> FExportDone{false};
    void ExportFinished();
};
