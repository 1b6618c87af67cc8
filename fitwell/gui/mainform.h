#pragma once
// The calibration main window: a view over the calibration document (calibdocument.h) with its
// tool bar and menus, technological number with its indicator, point table, parameter panel,
// chart and status bar. Device operations run on a worker behind the progress window; the window
// itself never waits on the link. Controls are private: tests find them by object name.

#include "fitwellstartup.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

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
class TCalibChart;
class TCalibDocument;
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
    // The exit code the start-up left (a scheme that could not be chosen).
    int ExitCode() const { return FStartup.FExitCode; }

    // The model the window shows.
    TCalibDocument& Document() { return *FDocument; }
    TCalib& Calib();
    const TQScheme& Scheme() const { return FSession.FQScheme; }
    TFitwellSession& Session() { return FSession; }
    QString GetExchangeInterfaceFile() const { return FStartup.GetExchangeInterfaceFile(); }

    // IFitwellUi (any thread: the calls run on the GUI thread).
    void BeginOperation(const QString& aText) override;
    void SetOperationStatus(const QString& aText) override;
    void EndOperation(bool aSuccess, const QString& aText, const QString& aReason) override;
    void ReportException(const std::exception& aError) override;
    void TechNumberChanged() override;
    void Notice(const QString& aText) override;

    // Shows the document again (table, chart, parameters, caption).
    void Refresh();
    // The monitoring thread's events and its end (the "Мониторинг" tab).
    void BeforeMonitoring();
    void AfterMonitoring(const std::vector<float>& aValues);
    void MonitoringThreadTerminated();
    // Opens the "Мониторинг" tab with the monitoring running (when the scheme allows it).
    void OpenMonitoring();

    bool Busy() const { return FBusy; }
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

    // The view (mainform.cpp).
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
    void AddPoint(float aX, float aY);
    bool EditPoint(TCalibPoint& aPoint);
    void QuickLoad();
    bool SaveCalib(const QString& aFile);
    bool SaveCalibAs();
    bool PromptCalibSave();
    QString ChooseFile(QFileDialog* aDialog, const QString& aProposed);
    // A device operation on a worker with the progress window; exceptions come back here.
    void RunDeviceOperation(const QString& aCaption, const std::function<void()>& aWork);

    TFitwellStartup FStartup;
    TFitwellSession& FSession;
    TCalibDocument* FDocument = nullptr;

    bool FBusy = false;
    bool FCloseRequested = false;
    int FStopSignal = 0;
    std::atomic<bool> FStopRequested{false}; // read by the worker between frames
    bool FShowingParameters = false;
    bool FStatusOfCalib = false;
    QString FSchemeShortcomings; // empty for a complete scheme
    std::shared_ptr<TExchangeCancel> FCancel;
    QPointer<TProgressForm> FProgress;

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
    QAction* miConnectionSettings = nullptr;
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
    QFileDialog* OpenDialog = nullptr;
    QFileDialog* SaveDialog = nullptr;
    QFileDialog* sdUserVersion = nullptr;
};
