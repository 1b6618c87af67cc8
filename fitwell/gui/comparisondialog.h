#pragma once
// "Было / Стало": two calibrations side by side (points and parameters), the changes highlighted,
// and each "before" point's deviation from the "after" curve. Opens after a write (as found
// against as left) and from the menu for any two calibration files.

#include "calib.h"
#include "checkpoints.h"
#include "qscheme.h"

#include <QDialog>

#include <optional>

class QLabel;
class QTableWidget;

class TComparisonDialog : public QDialog {
    Q_OBJECT
public:
    TComparisonDialog(const TQScheme& aScheme, const TCalib& aBefore, const QString& aBeforeTitle, const TCalib& aAfter,
                      const QString& aAfterTitle, const std::optional<TCheckTolerance>& aTolerance,
                      QWidget* aParent = nullptr);

    QTableWidget* tblPoints = nullptr;
    QTableWidget* tblParameters = nullptr;
    QLabel* lbSummary = nullptr;

    // Background of a changed row.
    static QColor ChangedColor() { return QColor(255, 243, 196); }
};

// Asks for two calibration files (before, after) and shows their comparison; a file that cannot
// be read gets a message. aStartFolder: where the file dialogs open.
void CompareCalibFiles(QWidget* aParent, const TQScheme& aScheme, const QString& aStartFolder);
// The comparison of two files already chosen; false (with a message) when one cannot be read.
bool ShowFileComparison(QWidget* aParent, const TQScheme& aScheme, const QString& aBefore, const QString& aAfter);
