#pragma once
// The control panel's three small modal dialogs: atmospheric pressure, control mode and one
// automation point. Each copies its result back only on OK.

#include "automationpoints.h"
#include "controlrules.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

class TEditPressureForm : public QDialog {
    Q_OBJECT
public:
    explicit TEditPressureForm(QWidget* aParent = nullptr);
    QCheckBox* PressureUsedCheckBox = nullptr;
    QLabel* ValueLabel = nullptr;
    QDoubleSpinBox* ValueSpinBox = nullptr;
    QLabel* UnitsLabel = nullptr;
    QComboBox* UnitsComboBox = nullptr;
    // The unit the number box shows its value in.
    TPressureUnits FShownUnits = TPressureUnits::hPa;

    void UpdateEnabled();
    void UnitsChanged();
};

// True on OK; the three values are changed only then.
bool EditPressure(bool& aPressureUsed, float& aPressureValue, TPressureUnits& aUnits);

class TEditModeForm : public QDialog {
    Q_OBJECT
public:
    explicit TEditModeForm(QWidget* aParent = nullptr);
    QComboBox* ModeComboBox = nullptr;
};

bool EditControlMode(TControlMode& aMode);

class TEditAutomationPointForm : public QDialog {
    Q_OBJECT
public:
    explicit TEditAutomationPointForm(QWidget* aParent = nullptr);
    QLabel* ValueLabel = nullptr;
    QDoubleSpinBox* ValueSpinBox = nullptr;
    QSpinBox* DurationSpinBox = nullptr;
    QCheckBox* ActiveCheckBox = nullptr;
};

// The value box spans the mode's target range; the duration 0 ... 300 s.
bool EditAutomationPoint(TAutomationPoint& aPoint, TControlMode aMode);
