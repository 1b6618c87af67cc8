/*
 * Builds the side-by-side view of two calibrations. Each side's point indices are sorted by X, and
 * the two sorted lists are walked together as a merge. At an X found on both sides, identical
 * points pair first and the rest pair by position, giving one TCompareRow per pair or lone point,
 * with the before point's deviation from the after curve. One TCompareParameter then follows for
 * each float and integer parameter of the scheme. ChangeText and ChangedCount read the finished
 * rows to label and count the changes.
 */
#include "calibcompare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {
// Bit-equal, so that a NaN equals itself and -0 differs from 0 as the instrument would store them.
bool Same(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// X order; points without a number for X last, among themselves as one X.
bool LessX(float a, float b)
{
    // A NaN is never less than anything, and every number is less than a NaN, so NaNs sort after
    // all numbers and any two NaNs count as one X; the order stays strict weak for stable_sort.
    if (std::isnan(a))
        return false;
    return std::isnan(b) || a < b;
}
} // namespace

QString ChangeText(const TCompareRow& aRow)
{
    // The checks run in this order: no before point means an addition, and no after point means a
    // removal. A change of activity outranks a change of X or Y, so a point both moved and
    // deactivated reads "активность".
    if (!aRow.Before)
        return QStringLiteral("добавлена");
    if (!aRow.After)
        return QStringLiteral("удалена");
    if (!aRow.Changed)
        return {};
    return aRow.Before->Active != aRow.After->Active ? QStringLiteral("активность") : QStringLiteral("изменена");
}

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
    // This is indexed by position in aBefore.Points, which is why row looks it up with the
    // original before index and not the sorted position.
    const std::vector<TPointDeviation> dev = DeviationsFromCurve(aBefore.Points, aAfter, aTolerance, aScheme.FYDecimal);
    // Points pair by X: a point added, removed or turned into a check point shifts no other row.
    auto byX = [](const std::vector<TCalibPoint>& aPoints) {
        // The lambda returns positions, not copies, so rows can still reach dev and the original
        // points; stable_sort keeps points of equal X in table order.
        std::vector<size_t> order(aPoints.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&aPoints](size_t a, size_t b) {
            return LessX(aPoints[a].X, aPoints[b].X);
        });
        return order;
    };
    const std::vector<size_t> before = byX(aBefore.Points), after = byX(aAfter.Points);
    auto row = [&](std::optional<size_t> aB, std::optional<size_t> aA) {
        TCompareRow r;
        if (aB) {
            r.Before = aBefore.Points[*aB];
            r.BeforeFromAfter = dev[*aB];
        }
        if (aA)
            r.After = aAfter.Points[*aA];
        // X is compared bit for bit, so a point at 0 paired with one at -0 (LessX sees them as one
        // X) still marks the row changed.
        r.Changed = !r.Before || !r.After || !Same(r.Before->X, r.After->X) || !Same(r.Before->Y, r.After->Y)
                    || r.Before->Active != r.After->Active;
        c.Rows.push_back(r);
    };
    size_t i = 0, j = 0;
    while (i < before.size() || j < after.size()) {
        const float bx = i < before.size() ? aBefore.Points[before[i]].X : 0;
        const float ax = j < after.size() ? aAfter.Points[after[j]].X : 0;
        if (j >= after.size() || (i < before.size() && LessX(bx, ax))) {
            row(before[i++], std::nullopt);
            continue;
        }
        if (i >= before.size() || LessX(ax, bx)) {
            row(std::nullopt, after[j++]);
            continue;
        }
        // The points at one X on either side: equal ones pair first, the rest in table order.
        size_t i2 = i, j2 = j;
        // Because the lists are sorted, the points not greater than bx are exactly those equal to
        // it (every NaN when bx is NaN), so i2 and j2 end up just past the group.
        while (i2 < before.size() && !LessX(bx, aBefore.Points[before[i2]].X))
            ++i2;
        while (j2 < after.size() && !LessX(ax, aAfter.Points[after[j2]].X))
            ++j2;
        std::vector<size_t> bs(before.begin() + i, before.begin() + i2), as(after.begin() + j, after.begin() + j2);
        std::vector<std::pair<std::optional<size_t>, std::optional<size_t>>> pairs;
        // For example, at X = 1 the before side has Y 5 and 6 and the after side has Y 6 and 7.
        // The two 6s pair here as an unchanged row, and 5 and 7 then pair by position below as one
        // changed row.
        for (auto b = bs.begin(); b != bs.end();) {
            const TCalibPoint& pb = aBefore.Points[*b];
            const auto a = std::find_if(as.begin(), as.end(), [&](size_t k) {
                const TCalibPoint& pa = aAfter.Points[k];
                return Same(pa.X, pb.X) && Same(pa.Y, pb.Y) && pa.Active == pb.Active;
            });
            if (a == as.end()) {
                ++b;
                continue;
            }
            pairs.emplace_back(*b, *a);
            as.erase(a);
            b = bs.erase(b);
        }
        // Leftover points pair by position; the longer side's extra points get rows of their own,
        // which count as added or removed.
        for (size_t k = 0; k < std::max(bs.size(), as.size()); ++k)
            pairs.emplace_back(k < bs.size() ? std::optional<size_t>(bs[k]) : std::nullopt,
                               k < as.size() ? std::optional<size_t>(as[k]) : std::nullopt);
        // Kept in the order of the "before" table, the unpaired "after" points last.
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& l, const auto& r) {
            return l.first.value_or(SIZE_MAX) < r.first.value_or(SIZE_MAX);
        });
        for (const auto& [b, a] : pairs)
            row(b, a);
        i = i2;
        j = j2;
    }
    // One row per parameter of the scheme, float and integer alike.
    auto parameters = [&c](const auto& aSchemeParameters, const auto& aBefore, const auto& aAfter, auto aText,
                           auto aSame) {
        // Only the scheme's parameters get rows, so values past the scheme's count are ignored. A
        // side shorter than the scheme shows "—" and counts as changed.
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
    // Floats are shown with each parameter's own decimals but compared bit for bit, so a
    // difference hidden by rounding still marks the row.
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
