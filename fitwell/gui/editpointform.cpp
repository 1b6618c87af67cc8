/*
 * Edits one calibration point in a modal dialog. X and Y sit in value boxes limited to the
 * scheme's ranges, the active flag sits in a check box, and beside each value is a button that
 * reads the current value from the device. Each Typed or Refused signal from a box reruns
 * UpdateInputState, which colours bad boxes, lists their problems and enables OK only when there
 * are none. A device read goes through TakeLiveValue, which queues a job on the controller behind
 * a progress window; the reply arrives in ShowLiveValue. EditCalibPoint runs the dialog and copies
 * the accepted values into the point.
 */
#include "editpointform.h"

#include "devicecontroller.h"
#include "fitwellerrors.h"
#include "progressform.h"
#include "valuebox.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
// Creates the box for one axis. Decimals are kept within 0 to 9 and the step is one unit of the
// last decimal, so 3 decimals give a step of 0.001. A NaN value starts at 0 clamped into the
// range, e.g. 5 for a range of 5 to 10. Without keyboard tracking, the value is taken when editing
// ends, not at each keystroke.
TValueBox* NewValueBox(QWidget* aParent, int aDecimals, float aMin, float aMax, float aValue)
{
    auto* box = new TValueBox(aParent);
    const int decimals = std::clamp(aDecimals, 0, 9);
    box->setDecimals(decimals);
    box->setSingleStep(1.0 / std::pow(10.0, decimals));
    box->setRange(aMin, aMax);
    box->setValue(std::isnan(aValue) ? std::clamp(0.0, double(aMin), double(aMax)) : double(aValue));
    box->setKeyboardTracking(false);
    box->setMinimumWidth(120);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}
} // namespace

TEditPointForm::TEditPointForm(const TCalibPoint& aPoint, const TQScheme* aPQScheme, TDeviceController* aDevice,
                               const TExchangeInterface& aLink, QWidget* aParent)
    : QDialog(aParent), FPQScheme(aPQScheme), FDevice(aDevice), FLink(aLink)
{
    setObjectName(QStringLiteral("EditPointForm"));
    setWindowTitle(QStringLiteral("Точка калибровки"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setMinimumSize(320, 200);
    resize(320, 200);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    // Builds the label, box and read button of one axis. aSuffix forms the object names, e.g.
    // "sbxParamX". The button is enabled only when the axis address is not -1.
    auto row = [&](QLabel*& aLabel, QDoubleSpinBox*& aBox, QToolButton*& aButton, const QString& aName,
                   const QString& aSymbol, int aDecimals, float aMin, float aMax, float aValue, int32_t aAddr,
                   const char* aSuffix) {
        aLabel = new QLabel(QStringLiteral("%1 [%2]").arg(aName, aSymbol), this);
        aLabel->setObjectName(QStringLiteral("lbParam") + QLatin1String(aSuffix));
        layout->addWidget(aLabel);
        auto* line = new QHBoxLayout;
        TValueBox* box = NewValueBox(this, aDecimals, aMin, aMax, aValue);
        aBox = box;
        aBox->setObjectName(QStringLiteral("sbxParam") + QLatin1String(aSuffix));
        connect(box, &TValueBox::Typed, this, &TEditPointForm::UpdateInputState);
        connect(box, &TValueBox::Refused, this, &TEditPointForm::UpdateInputState);
        aButton = new QToolButton(this);
        aButton->setObjectName(QStringLiteral("sbParam") + QLatin1String(aSuffix));
        aButton->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
        aButton->setToolTip(QStringLiteral("Вычитать из прибора"));
        aButton->setEnabled(aAddr != -1);
        line->addWidget(aBox);
        line->addWidget(aButton);
        layout->addLayout(line);
    };
    row(lbParamX, sbxParamX, sbParamX, FPQScheme->FXName, FPQScheme->FXSymbol, FPQScheme->FXDecimal,
        FPQScheme->FXMin, FPQScheme->FXMax, aPoint.X, FPQScheme->FXAddr, "X");
    row(lbParamY, sbxParamY, sbParamY, FPQScheme->FYName, FPQScheme->FYSymbol, FPQScheme->FYDecimal,
        FPQScheme->FYMin, FPQScheme->FYMax, aPoint.Y, FPQScheme->FYAddr, "Y");
    chbActive = new QCheckBox(QStringLiteral("Участвует в расчёте"), this);
    chbActive->setObjectName(QStringLiteral("chbActive"));
    chbActive->setChecked(aPoint.Active);
    layout->addWidget(chbActive);
    lbInputError = new QLabel(this);
    lbInputError->setObjectName(QStringLiteral("lbInputError"));
    lbInputError->setWordWrap(true);
    lbInputError->setStyleSheet(QStringLiteral("color: #b00000;"));
    lbInputError->hide();
    layout->addWidget(lbInputError);
    layout->addStretch();
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    Buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    layout->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(sbParamX, &QToolButton::clicked, this, &TEditPointForm::sbParamXClick);
    connect(sbParamY, &QToolButton::clicked, this, &TEditPointForm::sbParamYClick);
    // Errors from a device read are reported through ShowError, which is set here to a critical
    // message box. The following UpdateInputState checks the starting values at once, so a bad one
    // disables OK before anything is typed.
    ShowError = [this](const QString& aText) { QMessageBox::critical(this, QStringLiteral("Ошибка"), aText); };
    UpdateInputState();
}

void TEditPointForm::UpdateInputState()
{
    QStringList problems;
    const struct {
        QDoubleSpinBox* Box;
        QString Name;
    } boxes[] = {{sbxParamX, FPQScheme->FXName.isEmpty() ? QStringLiteral("X") : FPQScheme->FXName},
                 {sbxParamY, FPQScheme->FYName.isEmpty() ? QStringLiteral("Y") : FPQScheme->FYName}};
    // Each box, the button box and the label are checked for null first, so a widget that is not
    // set yet is skipped.
    for (const auto& b : boxes) {
        if (!b.Box)
            continue;
        // A non-empty problem text marks the box's input as unacceptable and names the allowed
        // values. It goes into the red label, one line per bad box.
        const QString problem = static_cast<TValueBox*>(b.Box)->Problem();
        b.Box->setStyleSheet(problem.isEmpty() ? QString()
                                               : QStringLiteral("QDoubleSpinBox { background: #ffd6d6; color: #b00000; }"));
        if (!problem.isEmpty())
            problems << QStringLiteral("%1: «%2» не подходит, допустимо %3").arg(b.Name, b.Box->text().trimmed(), problem);
    }
    if (Buttons)
        Buttons->button(QDialogButtonBox::Ok)->setEnabled(problems.isEmpty());
    if (lbInputError) {
        lbInputError->setText(problems.join(QLatin1Char('\n')));
        lbInputError->setVisible(!problems.isEmpty());
    }
}

void TEditPointForm::accept()
{
    UpdateInputState();
    // The check is repeated so that the dialog never closes while a box holds unacceptable text.
    if (!sbxParamX->hasAcceptableInput() || !sbxParamY->hasAcceptableInput())
        return; // the label says why; what was typed stays
    // The typed text, not the value the box held before it (OK pressed without leaving the box).
    sbxParamX->interpretText();
    sbxParamY->interpretText();
    QDialog::accept();
}

TEditPointForm::~TEditPointForm()
{
    // If the reply arrives after this, the callback's QPointers are null: deleting a null pointer
    // does nothing, and the self check skips ShowLiveValue.
    delete FProgress; // a window of its own; the answer then finds neither
}

void TEditPointForm::TakeLiveValue(bool aX)
{
    // Without a controller, or while it runs another job, the read button does nothing.
    if (!FDevice || FDevice->Busy())
        return;
    const TQScheme& s = *FPQScheme;
    TDeviceJob job;
    job.Kind = TDeviceJob::ReadValue;
    job.Link = FLink;
    job.Memory = aX ? s.FXMemory : s.FYMemory;
    job.Address = aX ? s.FXAddr : s.FYAddr;
    job.Chunk = aX ? uint16_t(64) : uint16_t(s.FCOMChunk);
    TDeviceController* device = FDevice;
    // The progress window's cancel action cancels the controller's running exchange. It captures
    // the controller pointer, not this dialog.
    FProgress = new TProgressForm(this, windowTitle(), QStringLiteral("Чтение из прибора..."),
                                  [device] { device->Cancel(); });
    QPointer<TProgressForm> progress = FProgress;
    // The dialog may be gone by the answer (given up on a terminating signal).
    QPointer<TEditPointForm> self(this);
    // The callback runs once the job has ended. It deletes the progress window if it still exists,
    // and passes the reply on only if the dialog still exists.
    FDevice->Run(job, [self, progress, aX](const TDeviceReply& aReply) {
        delete progress.data();
        if (self)
            self->ShowLiveValue(aX, aReply);
    });
}

void TEditPointForm::ShowLiveValue(bool aX, const TDeviceReply& aReply)
{
    if (!isVisible())
        return; // given up (a terminating signal) before the answer came: nobody waits for it
    const TQScheme& s = *FPQScheme;
    const int decimals = aX ? s.FXDecimal : s.FYDecimal;
    const float min = aX ? s.FXMin : s.FYMin;
    const float max = aX ? s.FXMax : s.FYMax;
    try {
        // A failed read becomes an error. The exchange's reason is appended after a colon when
        // there is one.
        if (!aReply.Success) {
            const QString reason = aReply.Exchange.Text();
            throw EFitwellError(QStringLiteral("Ошибка чтения данных") + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
        }
        const float v = aReply.Value;
        if (!(v <= max)) // also a value that is not a number
            throw EFitwellError(QStringLiteral("Вычитанное из прибора значение %1 выходит за установленный верхний предел "
                                               "%2. Возможно, прибор неисправен")
                                    .arg(LocaleFixed(v, decimals), LocaleFixed(max, decimals)));
        // Both limits are inclusive. With a range of 0 to 100, a read of 100 is taken, while 120
        // and -1 are refused, each with a message naming the limit it broke.
        if (v < min)
            throw EFitwellError(QStringLiteral("Вычитанное из прибора значение %1 выходит за установленный нижний предел "
                                               "%2. Возможно, прибор неисправен")
                                    .arg(LocaleFixed(v, decimals), LocaleFixed(min, decimals)));
        (aX ? sbxParamX : sbxParamY)->setValue(v);
    } catch (const std::exception& e) {
        const QString message = ExceptionMessage(e);
        // An empty message is not shown.
        if (!message.isEmpty() && ShowError)
            ShowError(message);
    }
}

void TEditPointForm::sbParamXClick()
{
    TakeLiveValue(true);
}

void TEditPointForm::sbParamYClick()
{
    TakeLiveValue(false);
}

// On cancel, returns false and leaves aPoint untouched. On OK, writes the box values as floats and
// the active flag, stamps the current time, and marks the point as not automatic.
bool EditCalibPoint(TCalibPoint& aPoint, const TQScheme* aPQScheme, TDeviceController* aDevice,
                    const TExchangeInterface& aLink, QWidget* aParent)
{
    TEditPointForm form(aPoint, aPQScheme, aDevice, aLink, aParent);
    if (form.exec() != QDialog::Accepted)
        return false;
    aPoint.X = float(form.sbxParamX->value());
    aPoint.Y = float(form.sbxParamY->value());
    aPoint.DateTime = NowAsDateTime();
    aPoint.Automatic = false;
    aPoint.Active = form.chbActive->isChecked();
    return true;
}
