/*
 * Decides whether a calibration may be written into an instrument of a given scheme and what the
 * engineer should be warned of first. Each parameter's shown value is turned into its stored form,
 * (value - B) / K. That form must be a finite single for a float parameter, and must fit the byte
 * size and sign for an integer one. CalibWriteRefusal runs the blocking checks in a fixed order
 * and returns only the first refusal text. CalibAsStored decodes the stored forms back, and
 * CalibWriteFindings compares them with the shown values, adding warnings about duplicate X,
 * limits and point count.
 */
#include "calibcheck.h"

#include <algorithm>
#include <cmath>

#include <QStringList>

namespace {
// A value as the table and the boxes would show it: NaN as "---".
QString Shown(double aValue, int aDecimals)
{
    // NaN and the two infinities get their own marks; only finite values reach LocaleFixed.
    if (std::isnan(aValue))
        return QStringLiteral("---");
    if (std::isinf(aValue))
        return aValue > 0 ? QStringLiteral("+∞") : QStringLiteral("-∞");
    return LocaleFixed(aValue, aDecimals);
}

QString ZeroK(const QString& aCaption)
{
    return QStringLiteral("Параметр \"%1\" не может быть записан: в схеме KCoefficient = 0! Запись в прибор отменена.")
        .arg(aCaption);
}

// Skipped by the write: a factory value of a scrambled scheme.
template <typename P>
bool Written(const TQScheme& aScheme, const P& aParameter)
{
    // A parameter is skipped only when the scheme is decrypted and the parameter is factory-only;
    // every other parameter is checked and written.
    return !(aScheme.FDecrypted && aParameter.FFactoryOnly);
}
} // namespace

std::optional<float> FloatParameterStored(const TFloatCalibParameter& aParameter, float aValue)
{
    // K = 0 would divide by zero, and a non-finite value has no stored form either way.
    if (aParameter.FKCoefficient == 0 || !std::isfinite(aValue))
        return std::nullopt;
    // The subtraction and division are done in long double and rounded to a single once, e.g.
    // value 30, B = 10, K = 4 gives 5; the finiteness test after it turns away a quotient that did
    // not become a finite single.
    const float stored = float(((long double)aValue - aParameter.FBCoefficient) / (long double)aParameter.FKCoefficient);
    if (!std::isfinite(stored))
        return std::nullopt;
    return stored;
}

std::optional<int64_t> IntegerParameterStored(const TIntegerCalibParameter& aParameter, int64_t aValue)
{
    if (aParameter.FKCoefficient == 0)
        return std::nullopt;
    const long double q =
        ((long double)aValue - (long double)aParameter.FBCoefficient) / (long double)aParameter.FKCoefficient;
    // Under the default rounding mode ties go to the even neighbour, so 2.5 stores 2 and 3.5
    // stores 4.
    const long double r = std::nearbyint(q); // halves to the even neighbour
    // FSize is clamped to 1..4 bytes, so a size of 0 is treated as 1 byte and a size of 8 as 4.
    const int bits = 8 * std::clamp(aParameter.FSize, 1, 4);
    // Bounds are inclusive, e.g. 2 bytes signed is -32768..32767 and 2 bytes unsigned is 0..65535.
    const long double low = aParameter.FUnsigned ? 0.0L : -std::ldexp(1.0L, bits - 1);
    const long double high = (aParameter.FUnsigned ? std::ldexp(1.0L, bits) : std::ldexp(1.0L, bits - 1)) - 1;
    if (!std::isfinite(r) || r < low || r > high)
        return std::nullopt;
    return int64_t(r);
}

QString FloatParameterRefusal(const TFloatCalibParameter& aParameter, float aValue)
{
    // The reasons below are tried in the same order as FloatParameterStored tests them: K = 0,
    // then a non-finite value; anything else that failed overflowed the single.
    if (FloatParameterStored(aParameter, aValue))
        return {};
    if (aParameter.FKCoefficient == 0)
        return ZeroK(aParameter.FCaption);
    if (!std::isfinite(aValue))
        return QStringLiteral("Значение параметра \"%1\" не является конечным числом (%2)! Запись в прибор отменена.")
            .arg(aParameter.FCaption, Shown(aValue, aParameter.FDecimal));
    return QStringLiteral("Значение параметра \"%1\" = %2 при K = %3, B = %4 не может быть записано: "
                          "оно выходит за пределы числа одинарной точности! Запись в прибор отменена.")
        .arg(aParameter.FCaption, Shown(aValue, aParameter.FDecimal), Shown(aParameter.FKCoefficient, aParameter.FDecimal),
             Shown(aParameter.FBCoefficient, aParameter.FDecimal));
}

QString IntegerParameterRefusal(const TIntegerCalibParameter& aParameter, int64_t aValue)
{
    if (IntegerParameterStored(aParameter, aValue))
        return {};
    if (aParameter.FKCoefficient == 0)
        return ZeroK(aParameter.FCaption);
    // The same bounds as IntegerParameterStored, computed in int64 for the message; with at most 4
    // bytes, 1 << 32 still fits.
    const int size = std::clamp(aParameter.FSize, 1, 4);
    const int64_t low = aParameter.FUnsigned ? 0 : -(int64_t(1) << (8 * size - 1));
    const int64_t high = aParameter.FUnsigned ? (int64_t(1) << (8 * size)) - 1 : (int64_t(1) << (8 * size - 1)) - 1;
    QString text = QString::number(aValue);
    // K and B are named only when they change the value, that is unless K = 1 and B = 0.
    if (aParameter.FKCoefficient != 1 || aParameter.FBCoefficient != 0)
        text += QStringLiteral(" (K = %1, B = %2)").arg(aParameter.FKCoefficient).arg(aParameter.FBCoefficient);
    return QStringLiteral("Значение параметра \"%1\" = %2 не помещается в прибор: хранимое значение должно быть "
                          "от %3 до %4 (%5, %6)! Запись в прибор отменена.")
        .arg(aParameter.FCaption, text)
        .arg(low)
        .arg(high)
        .arg(size == 1 ? QStringLiteral("1 байт") : QStringLiteral("%1 байта").arg(size))
        .arg(aParameter.FUnsigned ? QStringLiteral("без знака") : QStringLiteral("со знаком"));
}

int FirstNonFiniteActivePoint(const TCalib& aCalib)
{
    // i is the index in table order, not in sorted order; the message shows it as i + 1.
    for (size_t i = 0; i < aCalib.Points.size(); ++i) {
        const TCalibPoint& p = aCalib.Points[i];
        if (p.Active && (!std::isfinite(p.X) || !std::isfinite(p.Y)))
            return int(i);
    }
    return -1;
}

QString NonFinitePointRefusal(const TQScheme& aScheme, const TCalib& aCalib)
{
    const int i = FirstNonFiniteActivePoint(aCalib);
    if (i < 0)
        return {};
    const TCalibPoint& p = aCalib.Points[size_t(i)];
    return QStringLiteral("Точка %1 (X = %2, Y = %3): X и Y должны быть конечными числами! Исправьте или "
                          "деактивируйте точку. Запись в прибор отменена.")
        .arg(i + 1)
        .arg(Shown(p.X, aScheme.FXDecimal), Shown(p.Y, aScheme.FYDecimal));
}

QString CalibLayoutRefusal(const TQScheme& aScheme)
{
    if (!aScheme.WriteableCalib())
        return QStringLiteral("Схема не задаёт размещение калибровки в памяти прибора!");
    // A count field narrower than 1 byte or wider than 4 is refused here, before any point is
    // looked at.
    if (aScheme.FPointsCountSize < 1 || aScheme.FPointsCountSize > 4)
        return QStringLiteral("Некорректный размер количества точек в схеме (CountSize = %1)!").arg(aScheme.FPointsCountSize);
    return {};
}

QString DamagedParameterRefusal(const TFloatCalibParameter& aParameter)
{
    // The parameter's name stands in when it has no caption.
    const QString caption = aParameter.FCaption.isEmpty() ? aParameter.FName : aParameter.FCaption;
    return QStringLiteral("Значение параметра \"%1\" в файле калибровки не является конечным числом одинарной точности; "
                          "показано значение по умолчанию. Задайте параметр заново. Запись в прибор отменена.")
        .arg(caption);
}

QString CalibWriteRefusal(const TQScheme& aScheme, const TCalib& aCalib)
{
    // The checks run as layout, active count, non-finite points, damaged parameters, float values,
    // then integer values, and the first failure is the only one returned.
    QString refusal = CalibLayoutRefusal(aScheme);
    if (!refusal.isEmpty())
        return refusal;
    const int active = aCalib.ActivePointsCount();
    // A negative maximum from the scheme is shown as 0.
    if (active > aScheme.FMaxPointsCount)
        return QStringLiteral("Калибровка содержит %1 активных точек, а прибор вмещает не более %2! Запись отменена.")
            .arg(active)
            .arg(std::max(aScheme.FMaxPointsCount, 0));
    refusal = NonFinitePointRefusal(aScheme, aCalib);
    if (!refusal.isEmpty())
        return refusal;
    // Damaged parameters are matched by scheme name and refused even when Written would skip them.
    for (const TFloatCalibParameter& p : aScheme.FFloatCalibParameters)
        if (aCalib.FDamagedParameters.contains(p.FName))
            return DamagedParameterRefusal(p);
    // Only indices present in both the calibration's list and the scheme's list are checked; extra
    // entries on either side are ignored.
    const size_t nf = std::min(aCalib.FloatParameters.size(), aScheme.FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i)
        if (Written(aScheme, aScheme.FFloatCalibParameters[i])) {
            refusal = FloatParameterRefusal(aScheme.FFloatCalibParameters[i], aCalib.FloatParameters[i]);
            if (!refusal.isEmpty())
                return refusal;
        }
    const size_t ni = std::min(aCalib.IntegerParameters.size(), aScheme.FIntegerCalibParameters.size());
    for (size_t i = 0; i < ni; ++i)
        if (Written(aScheme, aScheme.FIntegerCalibParameters[i])) {
            refusal = IntegerParameterRefusal(aScheme.FIntegerCalibParameters[i], aCalib.IntegerParameters[i]);
            if (!refusal.isEmpty())
                return refusal;
        }
    return {};
}

TCalib CalibAsStored(const TQScheme& aScheme, const TCalib& aCalib)
{
    // The copy keeps every value that cannot be stored or is skipped; only values that would
    // really be written are replaced by their decoded form.
    TCalib stored = aCalib;
    const size_t nf = std::min(aCalib.FloatParameters.size(), aScheme.FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i) {
        const auto& p = aScheme.FFloatCalibParameters[i];
        if (const auto s = FloatParameterStored(p, aCalib.FloatParameters[i]); s && Written(aScheme, p))
            stored.FloatParameters[i] = float((long double)p.FKCoefficient * *s + (long double)p.FBCoefficient);
    }
    const size_t ni = std::min(aCalib.IntegerParameters.size(), aScheme.FIntegerCalibParameters.size());
    for (size_t i = 0; i < ni; ++i) {
        const auto& p = aScheme.FIntegerCalibParameters[i];
        if (const auto s = IntegerParameterStored(p, aCalib.IntegerParameters[i]); s && Written(aScheme, p))
            stored.IntegerParameters[i] = int64_t(uint64_t(p.FKCoefficient) * uint64_t(*s) + uint64_t(p.FBCoefficient));
    }
    return stored;
}

namespace {
// "Постоянная фильтра, с: 30 будет записано как 25." for each parameter the instrument cannot hold.
void AddStoredAsFindings(const TQScheme& aScheme, const TCalib& aCalib, std::vector<TWriteFinding>& aFindings)
{
    // Refused values come back unchanged from CalibAsStored, so they raise no finding here;
    // CalibWriteRefusal reports them instead.
    const TCalib stored = CalibAsStored(aScheme, aCalib);
    const size_t nf = std::min(aCalib.FloatParameters.size(), aScheme.FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i) {
        const auto& p = aScheme.FFloatCalibParameters[i];
        // Floats are compared as shown text, so a difference hidden by FDecimal is not reported,
        // e.g. with 2 decimals 0.30001 and 0.3 both show "0.30".
        const QString want = Shown(aCalib.FloatParameters[i], p.FDecimal);
        const QString got = Shown(stored.FloatParameters[i], p.FDecimal);
        if (want != got)
            aFindings.push_back({TWriteFinding::wfStoredAs,
                                 QStringLiteral("%1: %2 будет записано как %3.").arg(p.FCaption, want, got)});
    }
    const size_t ni = std::min(aCalib.IntegerParameters.size(), aScheme.FIntegerCalibParameters.size());
    for (size_t i = 0; i < ni; ++i)
        if (aCalib.IntegerParameters[i] != stored.IntegerParameters[i])
            aFindings.push_back({TWriteFinding::wfStoredAs, QStringLiteral("%1: %2 будет записано как %3.")
                                                                .arg(aScheme.FIntegerCalibParameters[i].FCaption)
                                                                .arg(aCalib.IntegerParameters[i])
                                                                .arg(stored.IntegerParameters[i])});
}
} // namespace

std::vector<TWriteFinding> CalibWriteFindings(const TQScheme& aScheme, const TCalib& aCalib)
{
    std::vector<TWriteFinding> findings;
    AddStoredAsFindings(aScheme, aCalib, findings);
    // active holds table indices in table order; it is reused below for the limit checks and the
    // count.
    std::vector<size_t> active;
    for (size_t i = 0; i < aCalib.Points.size(); ++i)
        if (aCalib.Points[i].Active)
            active.push_back(i);
    // Sorted by X, equal X values are neighbours; each group is named once.
    std::vector<size_t> byX = active;
    // stable_sort keeps points with equal X in table order.
    std::stable_sort(byX.begin(), byX.end(),
                     [&](size_t a, size_t b) { return aCalib.Points[a].X < aCalib.Points[b].X; });
    // k marks the start of a run of equal X and jumps to the run's end, e.g. X = 1, 2, 2, 3 gives
    // one finding for the two points with X = 2; the loop stops once fewer than two points remain.
    for (size_t k = 0; k + 1 < byX.size();) {
        size_t end = k + 1;
        while (end < byX.size() && aCalib.Points[byX[end]].X == aCalib.Points[byX[k]].X)
            ++end;
        if (end - k > 1) {
            std::vector<size_t> group(byX.begin() + qsizetype(k), byX.begin() + qsizetype(end));
            // The group is put back in table order so that its numbers are listed in ascending
            // order.
            std::sort(group.begin(), group.end());
            QStringList numbers;
            for (size_t i : group)
                numbers << QString::number(i + 1);
            findings.push_back({TWriteFinding::wfDuplicateX,
                                QStringLiteral("Точки %1 имеют одинаковый X = %2: кривая в этом месте вертикальна.")
                                    .arg(numbers.join(QStringLiteral(", ")),
                                         Shown(aCalib.Points[byX[k]].X, aScheme.FXDecimal))});
        }
        k = end;
    }
    for (size_t i : active) {
        const TCalibPoint& p = aCalib.Points[i];
        if (!std::isfinite(p.X) || !std::isfinite(p.Y))
            continue; // refused by CalibWriteRefusal
        QStringList outside;
        // The limits are inclusive: an X equal to FXMin or FXMax passes.
        if (p.X < aScheme.FXMin || p.X > aScheme.FXMax)
            outside << QStringLiteral("X = %1 вне пределов %2…%3")
                           .arg(Shown(p.X, aScheme.FXDecimal), Shown(aScheme.FXMin, aScheme.FXDecimal),
                                Shown(aScheme.FXMax, aScheme.FXDecimal));
        if (p.Y < aScheme.FYMin || p.Y > aScheme.FYMax)
            outside << QStringLiteral("Y = %1 вне пределов %2…%3")
                           .arg(Shown(p.Y, aScheme.FYDecimal), Shown(aScheme.FYMin, aScheme.FYDecimal),
                                Shown(aScheme.FYMax, aScheme.FYDecimal));
        if (!outside.isEmpty())
            findings.push_back({TWriteFinding::wfOutOfLimits,
                                QStringLiteral("Точка %1: %2.").arg(i + 1).arg(outside.join(QStringLiteral(", ")))});
    }
    // The curve needs three active points: with fewer it is 0 everywhere.
    if (active.size() == 1)
        findings.push_back({TWriteFinding::wfTooFewPoints,
                            QStringLiteral("Активна только одна точка: по ней нельзя построить кривую.")});
    // With two active points the curve is 0 everywhere, so this is a warning and not a refusal.
    if (active.size() == 2)
        findings.push_back({TWriteFinding::wfTooFewPoints,
                            QStringLiteral("Активны только две точки: кривая строится по трём и более, при двух "
                                           "она равна 0 везде.")});
    // No active point at all gets its own kind, since the write would empty the instrument's
    // table.
    if (active.empty())
        findings.push_back({TWriteFinding::wfNoActivePoints,
                            QStringLiteral("Нет ни одной активной точки: запись очистит таблицу калибровки прибора.")});
    return findings;
}
