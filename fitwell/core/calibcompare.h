#pragma once
// Two calibrations side by side ("Было / Стало"): the points row by row, the parameters, what
// changed, and the deviation of each "before" point from the "after" curve.

#include "calib.h"
#include "checkpoints.h"
#include "qscheme.h"

#include <QString>

#include <optional>
#include <vector>

struct TCompareRow {
    std::optional<TCalibPoint> Before, After; // missing on the shorter side
    bool Changed = false;                     // X, Y or activity differ, or one side is missing
    TPointDeviation BeforeFromAfter;          // the "before" point against the "after" curve
};

struct TCompareParameter {
    QString Caption;
    QString Before, After; // as shown (the scheme's decimals)
    bool Changed = false;
};

struct TCalibComparison {
    std::vector<TCompareRow> Rows;
    std::vector<TCompareParameter> Parameters;
    int ChangedCount() const;
};

// Rows pair the points in table order.
TCalibComparison CompareCalibs(const TQScheme& aScheme, const TCalib& aBefore, const TCalib& aAfter,
                               const std::optional<TCheckTolerance>& aTolerance);
