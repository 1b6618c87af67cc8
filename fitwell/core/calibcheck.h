#pragma once
// What a calibration must pass before any of it is sent to the instrument. The transfer runs these
// checks first; the window calls them as well, so that it refuses with the same words.

#include "calib.h"
#include "qscheme.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The single stored for a float parameter's shown value, (value - B) / K; none when that is not a
// finite single (K = 0, a value that is not a number, or a result beyond the single's range).
std::optional<float> FloatParameterStored(const TFloatCalibParameter& aParameter, float aValue);
// The integer stored for an integer parameter's shown value, (value - B) / K rounded to the nearest
// (halves to even); none when K = 0 or when it does not fit the parameter's size and sign.
std::optional<int64_t> IntegerParameterStored(const TIntegerCalibParameter& aParameter, int64_t aValue);

// Why the parameter's value cannot be written; empty when it can.
QString FloatParameterRefusal(const TFloatCalibParameter& aParameter, float aValue);
QString IntegerParameterRefusal(const TIntegerCalibParameter& aParameter, int64_t aValue);

// Index in the table of the first active point whose X or Y is not a finite number; -1: none.
int FirstNonFiniteActivePoint(const TCalib& aCalib);
// The refusal naming that point by its number in the table (from 1); empty when there is none.
QString NonFinitePointRefusal(const TQScheme& aScheme, const TCalib& aCalib);

// Why the scheme does not allow reading or writing a calibration (no point table, no count,
// a count width other than 1 to 4 bytes); empty when it does.
QString CalibLayoutRefusal(const TQScheme& aScheme);

// The refusal for a parameter whose value in the file no single holds (TCalib::FDamagedParameters).
QString DamagedParameterRefusal(const TFloatCalibParameter& aParameter);

// Why this calibration cannot be written into an instrument of this scheme; empty when it can:
// the layout, the number of active points, active points that are not finite, and parameter
// values that cannot be stored (parameters the scheme keeps from being written are skipped).
QString CalibWriteRefusal(const TQScheme& aScheme, const TCalib& aCalib);

// What a calibration may do to the instrument that the engineer should decide on before a write.
struct TWriteFinding {
    enum TKind {
        wfDuplicateX,    // two active points share an X: the curve would be vertical there
        wfOutOfLimits,   // an active point outside the scheme's X or Y limits
        wfTooFewPoints,  // one or two active points: no curve (0 everywhere)
        wfNoActivePoints, // the write would empty the instrument's table
        wfStoredAs        // a parameter's value the instrument cannot hold: another is stored
    };
    TKind Kind;
    QString Text;
    // The command line refuses a write with a fault; the other findings are warnings there.
    bool Fault() const { return Kind == wfDuplicateX || Kind == wfOutOfLimits; }
};
// The calibration as the instrument will hold it after a write: each parameter's value decoded
// from what is stored for it ((value - B) / K rounded, then K and B again), the rest as it is.
TCalib CalibAsStored(const TQScheme& aScheme, const TCalib& aCalib);

// Every finding, points named by their number in the table (from 1); empty when there is none.
std::vector<TWriteFinding> CalibWriteFindings(const TQScheme& aScheme, const TCalib& aCalib);
