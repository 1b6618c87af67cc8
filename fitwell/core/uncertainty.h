#pragma once
// Measurement uncertainty of a calibration point (expanded, k = 2) and the decision rule that
// judges a check point with it. Every contribution is kept so the report can show the budget a
// laboratory checks by hand.

#include "takenstats.h"

#include <QString>

#include <algorithm>
#include <optional>

constexpr double CoverageFactor = 2.0;

struct TUncertaintyBudget {
    // Standard uncertainties, in the units of what they come from (a report carries the reading's
    // two into Y's units by the curve's slope).
    double Standard = 0;      // the reference standard: its U / its k
    double Resolution = 0;    // half the reading's last shown digit, rectangular: (10^-d / 2) / √3
    double Repeatability = 0; // SD / √N of the taken readings; 0 when the point was not taken
    bool HasRepeatability = false;
    double Combined = 0;      // root sum of squares
    double Expanded = 0;      // CoverageFactor × Combined
};

// aStandardU / aStandardK: the standard's expanded uncertainty and its coverage factor (a k of
// zero or less counts as 2); aDecimals: the digits the reading is shown with; aStats: when taken.
TUncertaintyBudget PointUncertainty(double aStandardU, double aStandardK, int aDecimals,
                                    const std::optional<TTakenStats>& aStats);

enum class TDecisionRule { Simple, Guarded };
QString DecisionRuleText(TDecisionRule aRule);
QString DecisionRuleKey(TDecisionRule aRule); // "simple", "guarded"
TDecisionRule DecisionRuleFromKey(const QString& aKey);

// Digits an expanded uncertainty is printed with: one more than Y's, so the sum a reader makes
// from the printed figures is the sum judged.
inline int UncertaintyDecimals(int aDecimals) { return std::max(0, aDecimals) + 1; }

// U as printed: rounded up (never below the computed value) to UncertaintyDecimals(aDecimals).
double PrintedUncertainty(double aExpanded, int aDecimals);

// Pass or fail of a deviation against a tolerance under a rule, compared as printed: the
// deviation with aDecimals, U as PrintedUncertainty, the tolerance with aDecimals.
// Simple: |deviation| ≤ tolerance; guarded: |deviation| + U ≤ tolerance.
bool DecidePass(TDecisionRule aRule, double aDeviation, double aExpanded, double aTolerance, int aDecimals);
