#pragma once
// The control panel: atmospheric pressure, control mode, the target on a bar with a draggable
// pointer, start and stop of the rig, and (right-hand side, extended mode) the automation
// sequences with their point lists and files. It never talks to the rig itself: the main window
// starts and stops the rig thread, the panel sets the thread's target (which never waits).

#include "attachableframe.h"
#include "automationrun.h"
#include "controlrules.h"

#include <QDoubleSpinBox>
#include <QElapsedTimer>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTimer;
class QToolButton;
class TBarMonitoringElement;

using TStartZephyrProcedure = std::function<bool(float aCurrentPressureHPa, TControlMode aControlMode)>;
using TStopZephyrProcedure = std::function<void()>;

// The target's number box: any number may be typed; it is clamped to the range when taken.
class TTargetSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    using QDoubleSpinBox::QDoubleSpinBox;
    QValidator::State validate(QString& aText, int& aPos) const override;
    double valueFromText(const QString& aText) const override;
    // The text as a number in the locale's format, if it is one.
    std::optional<double> TextNumber() const;
};

class TControlFrame : public TAttachableFrame {
    Q_OBJECT
public:
    TControlFrame(QWidget* aOwner, TStartZephyrProcedure aStart, TStopZephyrProcedure aStop, TNewEventProcedure aAddEvent);
    ~TControlFrame() override;

    TStartZephyrProcedure StartZephyrCommunicationThread;
    TStopZephyrProcedure StopZephyrCommunicationThread;
    TNewEventProcedure AddEvent;

    // NaN when no pressure correction is wanted (or the unit is unknown).
    float CurrentPressureHPa() const;

    void OperationalModeChanged(TOperationalMode aOperationalMode) override;
    void ZephyrConnectionEstablished(TZephyrCommunicationThread* aZephyrCommunicationThread,
                                     const TCommonInformation& aCommonInformation) override;
    void ZephyrDataRead(PZephyrData aPZephyrData) override;
    void ZephyrConnectionClosed() override;
    void OnIdle(bool& aDone) override;
    void SaveAttachableFrame(TCustomIniFile& aMemIniFile) override;
    void LoadAttachableFrame(const TCustomIniFile& aMemIniFile) override;
    using TAttachableFrame::SaveAttachableFrame;

    // Operator commands (the buttons' handlers).
    void EditPressure();
    void EditControlMode();
    void SetFlowControl();
    void SetRPSControl();
    void StartZephyrClick();
    void StopZephyrClick();

    // Automation.
    TAutomationPoints& CurrentAutomationPoints();
    QString& CurrentAutomationFile();
    void FillAutomationGrid(int aRow);
    int SelectedAutomationRow() const;
    void AutomationStartClick();
    void AutomationStopClick();
    // Holds the running point (the countdown stops, the target stays) or goes on.
    void AutomationPauseClick();
    bool AutomationPaused() const { return FSequence.Running() && !FAutomationTimerRunning(); }
    void AutomationTimerTick();
    void AddAutomationPointClick();
    void EditAutomationPointClick();
    void DeleteAutomationPointClick();
    void MoveAutomationPointClick(int aDirection); // -1 up, +1 down
    void ToggleAutomationPointActive(int aRow);
    void SaveAutomationPointsClick();
    void LoadAutomationPointsClick();
    // A list loaded from (or saved to) a file and changed since: the panel marks it.
    bool AutomationListChanged(TControlMode aMode) const;
    // Asks "Сохранить изменения списка точек в файл …?" for each changed list (the current mode's
    // only, or both); Да saves, Нет lets the changes go (journaled); false for Отмена or a failed save.
    bool AskToSaveAutomationLists(bool aBothModes);
    bool AutomationRunning() const;

    bool FPressureUsed = true;
    float FPressureValue = 1013;
    TPressureUnits FPressureUnits = TPressureUnits::hPa;
    TControlMode FControlMode = TControlMode::Flow;
    TZephyrCommunicationThread* FZephyrCommunicationThread = nullptr; // not owned
    std::optional<TOperationalMode> FOperationalMode;                  // none until the window sets one

    TAutomationPoints FFlowAutomationPoints;
    TAutomationPoints FRPSAutomationPoints;
    QString FFlowAutomationFile;
    QString FRPSAutomationFile;
    TAutomationPoints FFlowAutomationFilePoints; // the list as its file holds it
    TAutomationPoints FRPSAutomationFilePoints;
    QString FAutomationFilesFolder;
    TAutomationSequence FSequence;
    TAutomationReport FReport;
    QString FLastReportFile; // the last run report written

    // Controls, named by role.
    QSplitter* Splitter = nullptr;
    QWidget* ControlLayout = nullptr;
    QWidget* PressurePanel = nullptr;
    QPushButton* PressureSpeedButton = nullptr;
    QWidget* ControlModePanel = nullptr;
    QPushButton* ControlModeSpeedButton = nullptr;
    QWidget* ZephyrControlPanel = nullptr;
    QLabel* ZephyrControlLabel = nullptr;
    TBarMonitoringElement* FZephyrControlBar = nullptr;
    TTargetSpinBox* ZephyrControlSpinBox = nullptr;
    QLabel* ZephyrControlImage = nullptr;
    QPushButton* StartZephyrSpeedButton = nullptr;
    QPushButton* StopZephyrSpeedButton = nullptr;
    QWidget* AutomationLayout = nullptr;
    QToolButton* AutomationStartButton = nullptr;
    QToolButton* AutomationPauseButton = nullptr;
    QToolButton* AutomationStopButton = nullptr;
    QToolButton* AutomationAddButton = nullptr;
    QToolButton* AutomationEditButton = nullptr;
    QToolButton* AutomationDeleteButton = nullptr;
    QToolButton* AutomationUpButton = nullptr;
    QToolButton* AutomationDownButton = nullptr;
    QToolButton* AutomationSaveButton = nullptr;
    QToolButton* AutomationLoadButton = nullptr;
    QLabel* AutomationLabel = nullptr;
    QLabel* AutomationFileLabel = nullptr; // the list's file, "* " when changed
    QTableWidget* AutomationStringGrid = nullptr;
    QTimer* AutomationTimer = nullptr;

    bool Dragging() const { return FDragging; }
    bool GlowOn(QWidget* aWidget) const;

protected:
    bool eventFilter(QObject* aObject, QEvent* aEvent) override;

private:
    void CreateControlColumn();
    void CreateAutomationArea();
    void CreateShortcuts();
    void ApplyMode(TControlMode aMode);
    void ShowPressure();
    void SendTarget(double aValue);
    void PlacePointer();
    void SetTargetFromBar(double aValue);
    double BarX(const QPoint& aGlobalPos) const;
    void TargetChangedByOperator();
    void SetGlow(QWidget* aWidget, bool aOn);
    void StoreSection();
    void Journal(const QString& aText, TEventType aType = TEventType::Information);
    // Automation internals.
    void TakeAutomationPoint();
    void ShowAutomationLabel();
    void FinishAutomation(TPointEnd aEnd, const QString& aJournalText, TEventType aType);
    void WriteReport();
    void ResizeAutomationColumns();
    TAutomationPoints& CurrentAutomationFilePoints();
    void ShowAutomationFileState();
    // Gives the keyboard focus back to a sensible control when the focused one was disabled.
    void KeepKeyboardFocus();
    // The automation area is never narrower than its toolbar, nor than its grid's captions broken
    // onto two lines.
    int AutomationAreaMinimumWidth() const;
    void SetNumberBox(double aValue);

    bool FDragging = false;
    QPointF FMovingControlImageClickPointF;
    bool FSettingNumberBox = false;
    bool FAutomationTimerRunning() const;
    QElapsedTimer FRunClock; // the report's time base
    QElapsedTimer FPauseClock;
    void EndPause(bool aResumed);
};
