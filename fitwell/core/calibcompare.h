#pragma once
// Two calibrations side by side ("Было / Стало"): the points paired by X, the parameters, what
// changed, and the deviation of each "before" point from the "after" curve.

#include "calib.h"
#include "checkpoints.h"
#include "qscheme.h"

#include <QString>

#include <optional>
#include <vector>

struct TCompareRow {
    std::optional<TCalibPoint> Before, After; // missing on the side with no point at this X
    bool Changed = false;                     // Y or activity differ (or the sign of a zero X), or one side is missing
    TPointDeviation BeforeFromAfter;          // the "before" point against the "after" curve
};

// What a row says in the "Изменение" column: "добавлена", "удалена", "активность", "изменена", or
// nothing for an unchanged point.
QString ChangeText(const TCompareRow& aRow);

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

// Rows pair the points by X, in X order; a point with no counterpart at its X is a row of its own
// ("добавлена" / "удалена").
TCalibComparison CompareCalibs(const TQScheme& aScheme, const TCalib& aBefore, const TCalib& aAfter,
                               const std::optional<TCheckTolerance>& aTolerance);
