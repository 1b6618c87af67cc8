#pragma once
// The calibration main window: a view over the calibration document (calibdocument.h) with its
// tool bar and menus, technological number with its indicator, point table, parameter panel,
// chart and status bar. Device operations go to the device worker through TDeviceController by
// queued calls, behind the progress window; progress and results come back as signals carrying
// copies, so the window never waits on the link. Controls are private: tests find them by object
// name.

#include "calibdocument.h"
#include "checkpoints.h"
#include "deviceworker.h"
#include "fitwellstartup.h"
#include "writesettings.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class QAction;
class QDoubleSpinBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QTableWidget;
class QToolBar;
struct TCalibReportData;
class TCalibChart;

class TDeviceController;
class TMonitoringPanel;
class TProgressForm;

class TMainForm : public QMainWindow, public IFitwellUi {
    Q_OBJECT
public:
    explicit TMainForm(const QStringList& aParameters);
    ~TMainForm() override;

    // The start-up steps in their order; an error skips the rest and is reported. False when
    // the program must end at once (the scheme choice was cancelled).
    bool Startup();
    // The exit code the start-up left (a scheme that could not be chosen).
    int ExitCode() const { return FStartup.FExitCode; }

    // The model the window shows.
    TCalibDocument& Document() { return *FDocument; }
    TCalib& Calib();
    const TQScheme& Scheme() const;
    // The client of the device worker (the edit point dialog reads through it too).
    TDeviceController& Device() { return *FController; }
    QString GetExchangeInterfaceFile() const { return FStartup.GetExchangeInterfaceFile(); }

    // IFitwellUi of the window's own session and of the worker's signals (GUI thread).
    void BeginOperation(const QString& aText) override;
    void SetOperationStatus(const QString& aText) override;
    void EndOperation(bool aSuccess, const QString& aText, const QString& aReason) override;
    void ReportException(const std::exception& aError) override;
    void TechNumberChanged() override;
    void Notice(const QString& aText) override;

    // Shows the document again (table, chart, parameters, caption).
    void Refresh();
    // The monitoring's events and its end (the "Мониторинг" tab).
    void BeforeMonitoring();
    void AfterMonitoring(const std::vector<float>& aValues);
    void MonitoringEnded(const QString& aError);
    // Opens the "Мониторинг" tab with the monitoring running (when the scheme allows it).
    void OpenMonitoring();

    // A device operation runs (the window's or the edit point dialog's).
    bool Busy() const;
    // Cancels the running device operation (the progress window's "Отмена").
    void CancelOperation();
    // Ctrl+C, kill, a closed terminal: the device operation stops between frames (a write is
    // recorded as interrupted), open dialogs give up, unsaved edits are kept in a copy beside the
    // calibration file, and the window closes without questions.
    void StopOnSignal(int aSignal);

    // No message boxes: texts go to stderr and questions take their default answer.
    bool FQuiet = false;

    static constexpr int ColActive = 0, ColX = 1, ColY = 2, ColDeviation = 3;

protected:
    void closeEvent(QCloseEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    // Construction (mainform.cpp).
    void CreateControls();
    QWidget* CreateCalibrationTab();
    QWidget* CreateMonitoringTab();
    void BuildParameterPanel();

    // Start-up (mainstartup.cpp).
    void AdjustToScheme();

    // The view (mainformview.cpp; status and caption in mainform.cpp).
    void SetStatus(const QString& aText);
    // A status about the calibration as it is now (a device operation's end); cleared by an edit.
    void SetCalibStatus(const QString& aText);
    void CalibEdited();
    void UpdateCaption();
    void ShowTable();
    void ShowGraphic();
    void ShowCalibParameters();
    void ShowPointsChanged();
    void UpdateUndoActions();
    // Marks a parameter box whose value cannot be written (red, the reason as its hint).
    void ShowParameterRefusal(QDoubleSpinBox* aBox, const QString& aRefusal);
    void edTechNumberChange();
    int SelectedPoint() const;
    void PointsTableDoubleClick(int aRow, int aColumn);
    // Yes/No(/Cancel) question; returns the button pressed (the default in quiet mode).
    int Ask(const QString& aText, bool aWithCancel, int aDefault);
    void ShowMessage(const QString& aText, bool aError);
    QWidget* DialogParent() const;
    void SetContentEnabled(bool aEnabled);

    // Commands (menu items and buttons, mainformcommands.cpp); each reports its errors.
    void Command(const std::function<void()>& aCommand);
    void sbDefaultClick();
    void sbSaveClick();
    void sbLoadClick();
    void sbReadAndLoadClick();
    void miReadClick();
    void miWriteClick();
    void miSaveClick();
    void miLoadClick();
    void miExportPointsClick();
    // Around a write (mainformwritesteps.cpp): the report, the comparison of two files, the history.
    void miReportClick();
    void miCompareClick();
    void miHistoryClick();
    void CreateWriteStepActions(QMenu* aCalibMenu);
    // "Настройки": the steps around a write and the check points' tolerance (mainformwritesteps.cpp).
    void CreateWriteSettingsActions(QMenu* aSettingsMenu);
    void StoreWriteSetting(bool TWriteSettings::*aField, bool aOn);
    void miCheckToleranceClick();
    // A write with its steps behind the progress window; aFallback is the instrument's calibration
    // from before the write (the as-found one), offered back when the write fails.
    void StartWrite(const TDeviceJob& aJob, const std::optional<TCalib>& aFallback, const QString& aFallbackFile);
    void WriteEnded(const TDeviceJob& aJob, const TDeviceReply& aReply, std::optional<TCalib> aFallback,
                    QString aFallbackFile);
    // Offers to write the instrument's earlier calibration back after a failed write of aFailed
    // (aFailure: what failed, in a few words; aWhy: the detail the question shows).
    void OfferWriteBack(const QString& aFailure, const QString& aWhy, const TCalib& aFailed, const TCalib& aFallback,
                        const QString& aFallbackFile);
    // After a write: the parameters the instrument holds as other values than those sent.
    void ShowStoredValues(const TCalib& aSent, const TCalib& aStored);
    // The report after a write-back: what the instrument holds again, and the failed write.
    void WriteBackReport(TCalibReportData& aData) const;
    // The check points' tolerance for the calibration shown: its file's, the scheme's, the setting's.
    std::optional<TCheckTolerance> CheckTolerance();
    // The findings of the checks before a write as one question (default "Нет"); true: go on.
    bool ConfirmWriteFindings();
    void miConnectionSettingsClick();
    void miCreatePortableVersionClick();
    void miManualClick();
    void miAboutClick();
    void sbAddPointClick();
    void sbEditPointClick();
    void sbDeletePointClick();
    void sbActivateAllClick();
    void sbDeactivateAllClick();
    void Undo();
    void Redo();
    void AddPoint(float aX, float aY, const std::optional<TTakenStats>& aTaken = std::nullopt);
    bool EditPoint(TCalibPoint& aPoint);
    void QuickLoad();
    bool SaveCalib(const QString& aFile);
    bool SaveCalibAs();
    bool PromptCalibSave();
    QString ChooseFile(QFileDialog* aDialog, const QString& aProposed);
    QFileDialog* OpenDialog();
    QFileDialog* SaveDialog();
    QFileDialog* UserVersionDialog();
    QFileDialog* FileDialog(QFileDialog*& aDialog, const QString& aName, int aAcceptMode);
    void ApplyCalibFileDialogSetup(QFileDialog* aDialog) const;
    // A job for the worker with copies of the scheme, calibration, connection and number.
    TDeviceJob NewJob(TDeviceJob::TKind aKind) const;
    // Runs the job behind the progress window. Once it has ended: the operation's messages, then
    // aDone (as a command), then the error that ended it, if any.
    void RunDeviceJob(const QString& aCaption, const TDeviceJob& aJob,
                      const std::function<void(const TDeviceReply&)>& aDone);
    void ShowPendingMessages();

    TFitwellStartup FStartup;
    TCalibDocument* FDocument = nullptr;
    TDeviceController* FController = nullptr;

    bool FBusy = false; // a job of the window runs
    bool FCloseRequested = false;
    int FStopSignal = 0;
    bool FShowingParameters = false;
    bool FStatusOfCalib = false;
    QString FSchemeShortcomings; // empty for a complete scheme
    // The check points' tolerance of the calibration file shown (ShowTable reads it once per file).
    std::optional<TCheckTolerance> FCheckTolerance;
    QString FCheckToleranceFile;
    bool FCheckToleranceRead = false;
    QPointer<TProgressForm> FProgress;
    // The last write from this window with its steps and the calibration it sent: the report of
    // that calibration carries its as-found comparison, its read-back and its as-left file.
    std::optional<TWriteSteps> FLastWrite;
    TCalib FLastWritten;
    // Messages of the running job, shown once it has ended (text, error).
    std::vector<std::pair<QString, bool>> FPending;

    // Controls (names as the program spells them; each control's object name is its name).
    QToolBar* tbMain = nullptr;
    QAction* sbDefault = nullptr;
    QAction* sbLoad = nullptr;
    QAction* sbSave = nullptr;
    QAction* sbReadAndLoad = nullptr;
    QAction* miRead = nullptr;
    QAction* miWrite = nullptr;
    QAction* miSave = nullptr;
    QAction* miLoad = nullptr;
    QAction* miExportPoints = nullptr;
    QAction* miReport = nullptr;
    QAction* miCompare = nullptr;
    QAction* miHistory = nullptr;
    QAction* miConnectionSettings = nullptr;
    QAction* miAsFoundStep = nullptr;
    QAction* miVerifyStep = nullptr;
    QAction* miComparisonStep = nullptr;
    QAction* miCheckTolerance = nullptr;
    QAction* miCreatePortableVersion = nullptr;
    QAction* miManual = nullptr;
    QAction* miAbout = nullptr;
    QAction* miUndo = nullptr;
    QAction* miRedo = nullptr;
    QAction* miExit = nullptr;
    QMenu* miSpecialActions = nullptr;
    QLineEdit* edTechNumber = nullptr;
    QLabel* imCalibExist = nullptr;
    QTabWidget* tcMain = nullptr;
    QTableWidget* sgCalibPoints = nullptr;
    QAction* sbAddPoint = nullptr;
    QAction* sbEditPoint = nullptr;
    QAction* sbDeletePoint = nullptr;
    QAction* sbActivateAll = nullptr;
    QAction* sbDeactivateAll = nullptr;
    QGroupBox* CalibParametersLayout = nullptr;
    std::vector<QDoubleSpinBox*> sbxFloatCalibParameters;
    std::vector<QDoubleSpinBox*> sbxIntegerCalibParameters;
    TCalibChart* CalibChart = nullptr;
    TMonitoringPanel* MonitoringPanel = nullptr;
    QLabel* lbExchangeInterfaceDescription = nullptr;
    QLabel* lbStatus = nullptr;
    QLabel* lbSchemeShortcomings = nullptr; // what the scheme lacks, the list as its hint
    QWidget* MainLayout = nullptr;
    // File dialogs, built on first use (OpenDialog(), SaveDialog(), UserVersionDialog()).
    QFileDialog* FOpenDialog = nullptr;
    QFileDialog* FSaveDialog = nullptr;
    QFileDialog* sdUserVersion = nullptr;
    QString FCalibFileFolder, FCalibFileSuffix;
    QStringList FCalibFileFilters;
};
