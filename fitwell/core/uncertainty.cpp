/*
 * Builds a point's uncertainty budget and judges a deviation against a tolerance in whole units of
 * printed digits. DecidePass adds under the guarded rule exactly the upward-rounded figure
 * PrintedUncertainty prints.
 */
#include "uncertainty.h"

#include <algorithm>
#include <cmath>

TUncertaintyBudget PointUncertainty(double aStandardU, double aStandardK, int aDecimals,
                                    const std::optional<TTakenStats>& aStats)
{
    TUncertaintyBudget b;
    // A non-positive or non-finite k falls back to CoverageFactor; a non-positive or non-finite U
    // gives no standard contribution.
    const double k = aStandardK > 0 && std::isfinite(aStandardK) ? aStandardK : CoverageFactor;
    b.Standard = std::isfinite(aStandardU) && aStandardU > 0 ? aStandardU / k : 0.0;
    // Negative decimals count as 0; with 2 decimals this is 0.01 / 2 / √3 ≈ 0.00289.
    b.Resolution = std::pow(10.0, -std::max(0, aDecimals)) / 2.0 / std::sqrt(3.0);
    // Repeatability needs N ≥ 2; for example SD 0.006 over N = 4 gives 0.003.
    if (aStats && aStats->N >= 2 && std::isfinite(aStats->StdDev)) {
        b.HasRepeatability = true;
        b.Repeatability = std::fabs(aStats->StdDev) / std::sqrt(double(aStats->N));
    }
    b.Combined = std::sqrt(b.Standard * b.Standard + b.Resolution * b.Resolution
                           + b.Repeatability * b.Repeatability);
    // Expanded always uses CoverageFactor, whatever k the standard's certificate had.
    b.Expanded = CoverageFactor * b.Combined;
    return b;
}

QString DecisionRuleText(TDecisionRule aRule)
{
    return aRule == TDecisionRule::Guarded
               ? QStringLiteral("с защитной полосой: годна, если |отклонение| + U ≤ допуска")
               : QStringLiteral("простое принятие: годна, если |отклонение| ≤ допуска");
}

QString DecisionRuleKey(TDecisionRule aRule)
{
    return aRule == TDecisionRule::Guarded ? QStringLiteral("guarded") : QStringLiteral("simple");
}

TDecisionRule DecisionRuleFromKey(const QString& aKey)
{
    return aKey.trimmed().toLower() == QLatin1String("guarded") ? TDecisionRule::Guarded : TDecisionRule::Simple;
}

double PrintedUncertainty(double aExpanded, int aDecimals)
{
    if (!std::isfinite(aExpanded))
        return aExpanded;
    const double fine = std::pow(10.0, UncertaintyDecimals(aDecimals));
    // The tiny allowance keeps 0.020000000001 (a sum of binary fractions) at 0.020.
    return std::ceil(std::fabs(aExpanded) * fine - 1e-6) / fine;
}

bool DecidePass(TDecisionRule aRule, double aDeviation, double aExpanded, double aTolerance, int aDecimals)
{
    if (!std::isfinite(aDeviation) || !std::isfinite(aTolerance))
        return false;
    // Whole units of the finer digit: the sum of printed figures is exact.
    const int d = std::max(0, aDecimals);
    const double fine = std::pow(10.0, UncertaintyDecimals(d));
    const double step = std::pow(10.0, UncertaintyDecimals(d) - d);
    // Counted in units of the finer digit: for 2 decimals step is 10, so a deviation of 0.034
    // becomes round(3.4)·10 = 30 and a tolerance of 0.05 becomes 50.
    const double dev = std::round(std::fabs(aDeviation) * std::pow(10.0, d)) * step;
    const double tol = std::round(std::fabs(aTolerance) * std::pow(10.0, d)) * step;
    double sum = dev;
    if (aRule == TDecisionRule::Guarded)
        sum += std::isfinite(aExpanded) ? std::round(PrintedUncertainty(aExpanded, d) * fine) : 1e300;
    return sum <= tol;
}
