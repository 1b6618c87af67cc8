#pragma once
// Deviation of the calibration's points from its curve. Inactive points are the engineer's check
// points: each is judged against a tolerance, absolute (in Y's units) or a percentage of the span
// (the range of the active points' Y).

#include "calib.h"
#include "qscheme.h"

#include <QString>

#include <optional>
#include <vector>

struct TCheckTolerance {
    double Value = 0;
    bool Percent = false;

    // "0.5", "0,5", "0.2%"; none for an empty, negative or unreadable text.
    static std::optional<TCheckTolerance> Parse(const QString& aText);
    // "±0.50 °C" or "±0.2 % диапазона".
    QString Text(const TQScheme& aScheme) const;
    double Absolute(double aSpan) const { return Percent ? Value * aSpan / 100.0 : Value; }
};

// Section and key of the tolerance in a scheme or a calibration file (the file's wins).
inline const char* CheckToleranceSection = "CheckPoints";
inline const char* CheckToleranceKey = "Tolerance";
std::optional<TCheckTolerance> ReadCheckTolerance(const TQScheme& aScheme, const QString& aCalibFile);
// The calibration's own tolerance (TCalib::FCheckTolerance, kept from its file), else its file's,
// else the scheme's.
std::optional<TCheckTolerance> CalibCheckTolerance(const TQScheme& aScheme, const TCalib& aCalib);

struct TPointDeviation {
    bool HasCurve = false;   // the curve is defined at X (3 active points or more, X within their range)
    double Curve = 0;        // CCalc(X)
    double Deviation = 0;    // Y - CCalc(X)
    bool Check = false;      // an inactive point
    std::optional<bool> Pass; // check points with a curve and a tolerance
};

// A deviation with the scheme's decimals; one that rounds to zero shows without a sign.
QString DeviationText(double aValue, int aDecimals);

// Range of the active points' Y (0 for fewer than two).
double CalibSpan(const TCalib& aCalib);
// One entry per point of the table. A check point passes when its deviation, rounded to
// aDecimals (Y's decimals: as it is shown), is within the tolerance rounded the same way.
std::vector<TPointDeviation> PointDeviations(const TCalib& aCalib, const std::optional<TCheckTolerance>& aTolerance,
                                             int aDecimals);
// The deviation of each point of aPoints from aCurve's curve (the comparison's "as found against as
// left"); aPoints' own activity decides nothing.
std::vector<TPointDeviation> DeviationsFromCurve(const std::vector<TCalibPoint>& aPoints, const TCalib& aCurve,
                                                 const std::optional<TCheckTolerance>& aTolerance, int aDecimals);
// |aDeviation| <= aLimit, both as shown with aDecimals.
bool WithinShownTolerance(double aDeviation, double aLimit, int aDecimals);
// The decision rule the report prints.
inline const QString CheckDecisionRule = QStringLiteral("годна, если |отклонение| ≤ допуска");
