#pragma once
// The edit point dialog: X and Y with the scheme's names, decimals, steps and limits, each
// readable from the instrument (on a worker, with the progress window), and the active flag.

#include "calib.h"
#include "exchangeinterface.h"
#include "qscheme.h"

#include <QDialog>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QToolButton;
class QDialogButtonBox;

class TEditPointForm : public QDialog {
    Q_OBJECT
public:
    TEditPointForm(const TCalibPoint& aPoint, const TQScheme* aPQScheme, TExchangeInterface* aPExchangeInterface,
                   QWidget* aParent);

    QLabel* lbParamX = nullptr;
    QDoubleSpinBox* sbxParamX = nullptr;
    QToolButton* sbParamX = nullptr;
    QLabel* lbParamY = nullptr;
    QDoubleSpinBox* sbxParamY = nullptr;
    QToolButton* sbParamY = nullptr;
    QCheckBox* chbActive = nullptr;
    QDialogButtonBox* Buttons = nullptr;
    QLabel* lbInputError = nullptr; // names the limit a typed value breaks

    void sbParamXClick();
    void sbParamYClick();
    // Refused while a box holds a value outside its limits.
    void accept() override;

    // Messages go to a message box; tests and the screenshot mode may catch them instead.
    std::function<void(const QString&)> ShowError;

private:
    // Reads one single from the instrument off the GUI thread; throws EFitwellError.
    float ReadLiveValue(const QByteArray& aMemory, int32_t aAddr, uint16_t aChunk);
    void TakeLiveValue(bool aX);
    void UpdateInputState();

    const TQScheme* FPQScheme;
    TExchangeInterface* FPExchangeInterface;
};

// True when confirmed; the point then holds the dialog's values, now as its time, not automatic.
bool EditCalibPoint(TCalibPoint& aPoint, const TQScheme* aPQScheme, TExchangeInterface* aPExchangeInterface,
                    QWidget* aParent);
