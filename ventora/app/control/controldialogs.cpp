/*
 * Builds the three modal dialogs and the free functions that fill them from the caller's values,
 * run them, and copy the edited values back only when the user presses OK. Each form exposes its
 * widgets as public pointers, so the matching Edit function seeds and reads them directly. The
 * pressure form keeps FShownUnits in step with its unit list, so choosing another unit converts
 * the number in the box instead of relabelling it. The automation point form takes its label and
 * value range from the control mode's settings at call time.
 */
#include "controldialogs.h"

#include "dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Creates a button box owned by the dialog, with OK as the default button, so that exec() returns
// Accepted only through OK or Enter.
QDialogButtonBox* OkCancel(QDialog* aDialog)
{
    auto* buttons = new QDialogButtonBox(aDialog);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, aDialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, aDialog, &QDialog::reject);
    return buttons;
}

// Every dialog opened here is parented to whatever DialogsMainWindow returns.
QWidget* Parent() { return DialogsMainWindow(); }

} // namespace

TEditPressureForm::TEditPressureForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("EditPressureForm"));
    setWindowTitle(QStringLiteral("Атмосферное давление"));
    resize(320, 200);
    auto* layout = new QVBoxLayout(this);
    PressureUsedCheckBox = new QCheckBox(QStringLiteral("&Учитывать атмосферное давление"), this);
    PressureUsedCheckBox->setObjectName(QStringLiteral("PressureUsedCheckBox"));
    ValueLabel = new QLabel(QStringLiteral("&Значение"), this);
    ValueSpinBox = new QDoubleSpinBox(this);
    ValueSpinBox->setObjectName(QStringLiteral("ValueSpinBox"));
    ValueSpinBox->setDecimals(1);
    ValueSpinBox->setSingleStep(0.1);
    // The frame checks the same 0 ... 10000 bounds when it loads a stored pressure, so keep the
    // two in step.
    ValueSpinBox->setRange(0, 10000);
    ValueLabel->setBuddy(ValueSpinBox);
    UnitsLabel = new QLabel(QStringLiteral("&Единицы измерения"), this);
    UnitsComboBox = new QComboBox(this);
    UnitsComboBox->setObjectName(QStringLiteral("UnitsComboBox"));
    // The item data holds the enum as an int; UnitsChanged and EditPressure read it back through
    // currentData and findData.
    for (TPressureUnits units : {TPressureUnits::hPa, TPressureUnits::mmHg})
        UnitsComboBox->addItem(PressureUnitsFullName(units), int(units));
    UnitsLabel->setBuddy(UnitsComboBox);
    layout->addWidget(PressureUsedCheckBox);
    layout->addWidget(ValueLabel);
    layout->addWidget(ValueSpinBox);
    layout->addWidget(UnitsLabel);
    layout->addWidget(UnitsComboBox);
    layout->addStretch();
    layout->addWidget(OkCancel(this));
    connect(PressureUsedCheckBox, &QCheckBox::toggled, this, &TEditPressureForm::UpdateEnabled);
    // Every index change converts the shown value, so EditPressure blocks this signal while it
    // selects the starting unit.
    connect(UnitsComboBox, &QComboBox::currentIndexChanged, this, &TEditPressureForm::UnitsChanged);
}

void TEditPressureForm::UpdateEnabled()
{
    // All four value widgets follow the check box, whether or not the toggled signal fired.
    const bool on = PressureUsedCheckBox->isChecked();
    for (QWidget* L : std::initializer_list<QWidget*>{ValueLabel, ValueSpinBox, UnitsLabel, UnitsComboBox})
        L->setEnabled(on);
}

void TEditPressureForm::UnitsChanged()
{
    // Parses the box's visible text with the box's own locale, so a number still being typed is
    // converted as shown.
    const auto chosen = static_cast<TPressureUnits>(UnitsComboBox->currentData().toInt());
    bool ok = false;
    const double value = ValueSpinBox->locale().toDouble(ValueSpinBox->text(), &ok);
    if (!ok)
        return; // the value stays; only the list shows another unit
    // Converts from the unit the number was shown in to the new one; setValue then clamps the
    // result to 0 ... 10000 and rounds it to one decimal.
    ValueSpinBox->setValue(ConvertPressure(FShownUnits, chosen, static_cast<float>(value)));
    // Updated only after a successful conversion, so the next change converts from this unit.
    FShownUnits = chosen;
}

bool EditPressure(bool& aPressureUsed, float& aPressureValue, TPressureUnits& aUnits)
{
    TEditPressureForm form(Parent());
    form.PressureUsedCheckBox->setChecked(aPressureUsed);
    // The list holds only hPa and mmHg, so any other stored unit is shown as hPa rather than
    // leaving findData without a match.
    const TPressureUnits shown = aUnits == TPressureUnits::mmHg ? TPressureUnits::mmHg : TPressureUnits::hPa;
    // Set before the list so the conversion base matches the unit the value is given in.
    form.FShownUnits = shown;
    {
        // Selecting the starting unit must not run UnitsChanged, because the value set next is
        // already in that unit.
        const QSignalBlocker block(form.UnitsComboBox);
        form.UnitsComboBox->setCurrentIndex(form.UnitsComboBox->findData(int(shown)));
    }
    form.ValueSpinBox->setValue(aPressureValue);
    // Called directly because setChecked emits toggled only when the state changes; an unchecked
    // box would otherwise leave the fields enabled.
    form.UpdateEnabled();
    if (form.exec() != QDialog::Accepted)
        return false;
    aPressureUsed = form.PressureUsedCheckBox->isChecked();
    aPressureValue = static_cast<float>(form.ValueSpinBox->value());
    // The value read above is in this unit, because UnitsChanged converted it on each change of
    // the list.
    aUnits = static_cast<TPressureUnits>(form.UnitsComboBox->currentData().toInt());
    return true;
}

TEditModeForm::TEditModeForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("EditModeForm"));
    setWindowTitle(QStringLiteral("Режим управления"));
    resize(320, 140);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("&Управление аэродинамической установкой"), this);
    ModeComboBox = new QComboBox(this);
    ModeComboBox->setObjectName(QStringLiteral("ModeComboBox"));
    for (TControlMode mode : {TControlMode::Flow, TControlMode::RPS})
        ModeComboBox->addItem(ControlModeName(mode), int(mode));
    label->setBuddy(ModeComboBox);
    layout->addWidget(label);
    layout->addWidget(ModeComboBox);
    layout->addStretch();
    layout->addWidget(OkCancel(this));
}

bool EditControlMode(TControlMode& aMode)
{
    TEditModeForm form(Parent());
    // The item data holds each mode as an int, so findData finds the item for aMode.
    form.ModeComboBox->setCurrentIndex(form.ModeComboBox->findData(int(aMode)));
    if (form.exec() != QDialog::Accepted)
        return false;
    aMode = static_cast<TControlMode>(form.ModeComboBox->currentData().toInt());
    return true;
}

TEditAutomationPointForm::TEditAutomationPointForm(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("EditAutomationPointForm"));
    setWindowTitle(QStringLiteral("Точка автоматизации"));
    resize(320, 200);
    auto* layout = new QVBoxLayout(this);
    ValueLabel = new QLabel(this);
    ValueSpinBox = new QDoubleSpinBox(this);
    ValueSpinBox->setObjectName(QStringLiteral("ValueSpinBox"));
    ValueSpinBox->setDecimals(2);
    ValueSpinBox->setSingleStep(0.1);
    ValueLabel->setBuddy(ValueSpinBox);
    auto* durationLabel = new QLabel(QStringLiteral("&Время на установку и удержание, с"), this);
    DurationSpinBox = new QSpinBox(this);
    DurationSpinBox->setObjectName(QStringLiteral("DurationSpinBox"));
    // Whole seconds, 0 ... 300.
    DurationSpinBox->setRange(0, 300);
    durationLabel->setBuddy(DurationSpinBox);
    ActiveCheckBox = new QCheckBox(QStringLiteral("Точка &активна"), this);
    ActiveCheckBox->setObjectName(QStringLiteral("ActiveCheckBox"));
    layout->addWidget(ValueLabel);
    layout->addWidget(ValueSpinBox);
    layout->addWidget(durationLabel);
    layout->addWidget(DurationSpinBox);
    layout->addWidget(ActiveCheckBox);
    layout->addStretch();
    layout->addWidget(OkCancel(this));
}

bool EditAutomationPoint(TAutomationPoint& aPoint, TControlMode aMode)
{
    TEditAutomationPointForm form(Parent());
    const TControlModeSettings& settings = ControlModeSettings(aMode);
    // The leading '&' makes the label's first letter the mnemonic that focuses the value box.
    form.ValueLabel->setText(QLatin1Char('&') + settings.Label);
    // The range is set before the value; under the spin box's default range a larger value would
    // be clamped.
    form.ValueSpinBox->setRange(0, settings.TargetMaximum);
    form.ValueSpinBox->setValue(aPoint.Value);
    form.DurationSpinBox->setValue(aPoint.Duration);
    form.ActiveCheckBox->setChecked(aPoint.Active);
    if (form.exec() != QDialog::Accepted)
        return false;
    aPoint.Value = static_cast<float>(form.ValueSpinBox->value());
    aPoint.Duration = form.DurationSpinBox->value();
    aPoint.Active = form.ActiveCheckBox->isChecked();
    return true;
}
