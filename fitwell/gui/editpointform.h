#pragma once
// The edit point dialog: X and Y with the scheme's names, decimals, steps and limits, each
// readable from the instrument (a job of the device worker, behind the progress window), and the
// active flag.

#include "calib.h"
#include "deviceworker.h"
#include "exchangeinterface.h"
#include "qscheme.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QToolButton;
class QDialogButtonBox;
class TDeviceController;
class TProgressForm;

class TEditPointForm : public QDialog {
    Q_OBJECT
public:
    // Values are read through aDevice over a copy of aLink.
    TEditPointForm(const TCalibPoint& aPoint, const TQScheme* aPQScheme, TDeviceController* aDevice,
                   const TExchangeInterface& aLink, QWidget* aParent);
    ~TEditPointForm() override;

    QLabel* lbParamX = nullptr;
    QDoubleSpinBox* sbxParamX = nullptr;
    QToolButton* sbParamX = nullptr;
    QLabel* lbParamY = nullptr;
    QDoubleSpinBox* sbxParamY = nullptr;
    QToolButton* sbParamY = nullptr;
    QCheckBox* chbActive = nullptr;
    QDialogButtonBox* Buttons = nullptr;

    void sbParamXClick();
    void sbParamYClick();

    // Messages go to a message box; tests and the screenshot mode may catch them instead.
    std::function<void(const QString&)> ShowError;

private:
    // Asks the worker for the live value; ShowLiveValue takes its answer.
    void TakeLiveValue(bool aX);
    void ShowLiveValue(bool aX, const TDeviceReply& aReply);

    const TQScheme* FPQScheme;
    TDeviceController* FDevice;
    TExchangeInterface FLink;
    QPointer<TProgressForm> FProgress; // while a value is read

};

// True when confirmed; the point then holds the dialog's values, now as its time, not automatic.
bool EditCalibPoint(TCalibPoint& aPoint, const TQScheme* aPQScheme, TDeviceController* aDevice,
                    const TExchangeInterface& aLink, QWidget* aParent);
