#pragma once
// "Снять точку": the mean of the last N monitoring readings of X with their spread, standard
// deviation and a stability light, updated as readings come; "Взять" takes the mean. N and the
// limit of the spread are remembered (core/stablereadings.h).

#include "qscheme.h"
#include "stablereadings.h"
#include "takenstats.h"

#include <QDialog>

#include <functional>
#include <vector>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

class TTakePointDialog : public QDialog {
    Q_OBJECT
public:
    // aReadings(n): the last n readings of X, oldest first, NaN for a cycle that read nothing.
    TTakePointDialog(const TQScheme& aScheme, std::function<std::vector<double>(int)> aReadings,
                     QWidget* aParent = nullptr);

    // Readings came or went: statistics, light and "Взять" again.
    void Refresh();
    // Whether new readings are still to come; the dialog says so.
    void SetMonitoringRunning(bool aRunning);
    // Remembers N and the limit. Throws std::runtime_error when the file cannot be written.
    void SaveSettings() const;

    // The mean "Взять" took (NaN unless accepted): later readings do not change it.
    double Taken() const { return FTaken; }
    void accept() override;

    const TReadingStats& Stats() const { return FStats; }
    TStability Stability() const { return FStability; }

    QSpinBox* sbxReadingCount = nullptr;
    QDoubleSpinBox* sbxStabilityLimit = nullptr;
    QLabel* lbMean = nullptr;
    QLabel* lbSpread = nullptr;
    QLabel* lbStdDev = nullptr;
    QLabel* lbReadings = nullptr;
    QLabel* imStability = nullptr;
    QLabel* lbStability = nullptr;
    QLabel* lbMonitoringState = nullptr;
    QPushButton* sbTake = nullptr;
    QPushButton* sbCancel = nullptr;

private:
    QString ValueText(double aValue, int aDecimals) const;

    std::function<std::vector<double>(int)> FReadings;
    QString FQuantity; // X's name and symbol, the key of the remembered limit
    QString FSymbol;
    int FDecimal = 0;
    TReadingStats FStats;
    TStability FStability = TStability::NoReadings;
    double FTaken = std::numeric_limits<double>::quiet_NaN();
};

// The light's state as a calibration file keeps it.
TTakenLight TakenLightOf(TStability aStability);
