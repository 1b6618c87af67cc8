#include "calibcompare.h"

#include <algorithm>
#include <cstring>

namespace {
// Bit-equal, so that a NaN equals itself and -0 differs from 0 as the instrument would store them.
bool Same(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
} // namespace

int TCalibComparison::ChangedCount() const
{
    int n = 0;
    for (const TCompareRow& r : Rows)
        n += r.Changed;
    for (const TCompareParameter& p : Parameters)
        n += p.Changed;
    return n;
}

TCalibComparison CompareCalibs(const TQScheme& aScheme, const TCalib& aBefore, const TCalib& aAfter,
                               const std::optional<TCheckTolerance>& aTolerance)
{
    TCalibComparison c;
    const std::vector<TPointDeviation> dev = DeviationsFromCurve(aBefore.Points, aAfter, aTolerance);
    const size_t n = std::max(aBefore.Points.size(), aAfter.Points.size());
    for (size_t i = 0; i < n; ++i) {
        TCompareRow row;
        if (i < aBefore.Points.size()) {
            row.Before = aBefore.Points[i];
            row.BeforeFromAfter = dev[i];
        }
        if (i < aAfter.Points.size())
            row.After = aAfter.Points[i];
        row.Changed = !row.Before || !row.After || !Same(row.Before->X, row.After->X)
                      || !Same(row.Before->Y, row.After->Y) || row.Before->Active != row.After->Active;
        c.Rows.push_back(row);
    }
    const auto& fs = aScheme.FFloatCalibParameters;
    for (size_t i = 0; i < fs.size(); ++i) {
        TCompareParameter p;
        p.Caption = fs[i].FCaption;
        const bool hasB = i < aBefore.FloatParameters.size(), hasA = i < aAfter.FloatParameters.size();
        p.Before = hasB ? LocaleFixed(aBefore.FloatParameters[i], fs[i].FDecimal) : QStringLiteral("—");
        p.After = hasA ? LocaleFixed(aAfter.FloatParameters[i], fs[i].FDecimal) : QStringLiteral("—");
        p.Changed = hasB != hasA || (hasB && !Same(aBefore.FloatParameters[i], aAfter.FloatParameters[i]));
        c.Parameters.push_back(p);
    }
    const auto& is = aScheme.FIntegerCalibParameters;
    for (size_t i = 0; i < is.size(); ++i) {
        TCompareParameter p;
        p.Caption = is[i].FCaption;
        const bool hasB = i < aBefore.IntegerParameters.size(), hasA = i < aAfter.IntegerParameters.size();
        p.Before = hasB ? QString::number(aBefore.IntegerParameters[i]) : QStringLiteral("—");
        p.After = hasA ? QString::number(aAfter.IntegerParameters[i]) : QStringLiteral("—");
        p.Changed = hasB != hasA || (hasB && aBefore.IntegerParameters[i] != aAfter.IntegerParameters[i]);
        c.Parameters.push_back(p);
    }
    return c;
}
