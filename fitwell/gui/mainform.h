#pragma once
// The calibration main window: scheme chosen at start-up, tool bar and menus, technological
// number with its indicator, point table, parameter panel, chart, status bar. Device operations
// run on a worker behind the progress window; the window itself never waits on the link.

#include "fitwellstartup.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <atomic>
#include <memory>

class QAction;
class QCustomPlot;
class QDoubleSpinBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QTabWidget;
class QTableWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class TCalibChart;
class TMonitoringChart;
class TMonitoringPanel;
class TExchangeCancel;
class TProgressForm;

class TMainForm : public QMainWindow, public IFitwellUi {
    Q_OBJECT
public:
    explicit TMainForm(const QStringList& aParameters);
    ~TMainForm() override;

    // The start-up steps in their order; an error skips the rest and is reported. False when
    // the program must end at once (the scheme choice was cancelled).
    bool Startup();

    TFitwellStartup FStartup;
    TFitwellSession& FSession;
    TQScheme& FQScheme;
    TCalib& FCalib;

    // IFitwellUi (any thread: the calls run on the GUI thread).
    void BeginOperation(const QString& aText) override;
    void SetOperationStatus(const QString& aText) override;
    void EndOperation(bool aSuccess, const QString& aText, const QString& aReason) override;
    void ReportException(const std::exception& aError) override;
    void TechNumberChanged() override;
    void Notice(const QString& aText) override;

    void SetStatus(const QString& aText);
    void UpdateCaption();
    void ShowTable();
    void ShowGraphic();
    void ShowCalibParameters();
    void Refresh();
    void AddPoint(float aX, float aY);
    // The monitoring thread's events and its end (the "Мониторинг" tab).
    void BeforeMonitoring();
    void AfterMonitoring(const std::vector<float>& aValues);
    void MonitoringThreadTerminated();
    bool SaveCalib(const QString& aFile);
    bool SaveCalibAs();
    bool PromptCalibSave();
    QString GetExchangeInterfaceFile() const { return FStartup.GetExchangeInterfaceFile(); }

    // Commands (menu items and buttons); each reports its errors.
    void sbDefaultClick();
    void sbSaveClick();
    void sbLoadClick();
    void sbReadAndLoadClick();
    void miReadClick();
    void miWriteClick();
    void miSaveClick();
    void miLoadClick();
    void miExportPointsClick();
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

    // A device operation on a worker with the progress window; exceptions come back here.
    void RunDeviceOperation(const QString& aCaption, const std::function<void()>& aWork);
    bool Busy() const { return FBusy; }
    // Cancels the running device operation (the progress window's "Отмена").
    void CancelOperation();
    // Ctrl+C, kill, a closed terminal: the device operation stops between frames (a write is
    // recorded as interrupted), open dialogs give up, unsaved edits are kept in a copy beside the
    // calibration file, and the window closes without questions.
    void StopOnSignal(int aSignal);

    // No message boxes: texts go to stderr and questions take their default answer.
    bool FQuiet = false;

    // Controls (names as the program spells them).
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
    QAction* miConnectionSettings = nullptr;
    QAction* miCreatePortableVersion = nullptr;
    QAction* miManual = nullptr;
    QAction* miAbout = nullptr;
    QAction* miUndo = nullptr;
    QAction* miRedo = nullptr;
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
    TMonitoringChart* MonitoringChart = nullptr;
    QAction* sbClearMonitoring = nullptr;
    QAction* sbGetPoint = nullptr;
    QAction* sbMonitoring = nullptr;
    QAction* sbRandomizeColors = nullptr;
    QLabel* lbExchangeInterfaceDescription = nullptr;
    QLabel* lbStatus = nullptr;
    QWidget* MainLayout = nullptr;
    QFileDialog* OpenDialog = nullptr;
    QFileDialog* SaveDialog = nullptr;
    QFileDialog* sdUserVersion = nullptr;

    static constexpr int ColActive = 0, ColX = 1, ColY = 2, ColDeviation = 3;

protected:
    void closeEvent(QCloseEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    struct TCalibState {
        std::vector<TCalibPoint> Points;
        std::vector<float> FloatParameters;
        std::vector<int64_t> IntegerParameters;
    };

    void CreateControls();
    QWidget* CreateCalibrationTab();
    QWidget* CreateMonitoringTab();
    void AdjustToScheme();
    void BuildParameterPanel();
    // Marks a parameter box whose value cannot be written (red, the reason as its hint).
    void ShowParameterRefusal(QDoubleSpinBox* aBox, const QString& aRefusal);
    void edTechNumberChange();
    void QuickLoad();
    void MarkChanged();
    void Command(const std::function<void()>& aCommand);
    int SelectedPoint() const;
    void PointsTableDoubleClick(int aRow, int aColumn);
    bool EditPoint(TCalibPoint& aPoint);
    // Yes/No(/Cancel) question; returns the button pressed (the default in quiet mode).
    int Ask(const QString& aText, bool aWithCancel, int aDefault);
    void ShowMessage(const QString& aText, bool aError);
    QWidget* DialogParent() const;
    QString ChooseFile(QFileDialog* aDialog, const QString& aProposed);

    void RecordUndo(const QString& aMergeKey = QString());
    void ClearUndo();
    TCalibState CurrentState() const;
    void RestoreState(const TCalibState& aState);
    void UpdateUndoActions();
    void KeepUnsavedCopy();

    bool FBusy = false;
    bool FCloseRequested = false;
    int FStopSignal = 0;
    std::atomic<bool> FStopRequested{false}; // read by the worker between frames
    bool FShowingParameters = false;
    std::shared_ptr<TExchangeCancel> FCancel;
    QPointer<TProgressForm> FProgress;
    std::vector<TCalibState> FUndo, FRedo;
    QString FLastUndoKey;
};
