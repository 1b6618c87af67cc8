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
    const std::vector<TPointDeviation> dev = DeviationsFromCurve(aBefore.Points, aAfter, aTolerance, aScheme.FYDecimal);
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
    // One row per parameter of the scheme, float and integer alike.
    auto parameters = [&c](const auto& aSchemeParameters, const auto& aBefore, const auto& aAfter, auto aText,
                           auto aSame) {
        for (size_t i = 0; i < aSchemeParameters.size(); ++i) {
            TCompareParameter p;
            p.Caption = aSchemeParameters[i].FCaption;
            const bool hasB = i < aBefore.size(), hasA = i < aAfter.size();
            p.Before = hasB ? aText(aBefore[i], aSchemeParameters[i]) : QStringLiteral("—");
            p.After = hasA ? aText(aAfter[i], aSchemeParameters[i]) : QStringLiteral("—");
            p.Changed = hasB != hasA || (hasB && !aSame(aBefore[i], aAfter[i]));
            c.Parameters.push_back(p);
        }
    };
    parameters(
        aScheme.FFloatCalibParameters, aBefore.FloatParameters, aAfter.FloatParameters,
        [](float aValue, const TFloatCalibParameter& aParameter) { return LocaleFixed(aValue, aParameter.FDecimal); },
        [](float aA, float aB) { return Same(aA, aB); });
    parameters(
        aScheme.FIntegerCalibParameters, aBefore.IntegerParameters, aAfter.IntegerParameters,
        [](int64_t aValue, const TIntegerCalibParameter&) { return QString::number(aValue); },
        [](int64_t aA, int64_t aB) { return aA == aB; });
    return c;
}
