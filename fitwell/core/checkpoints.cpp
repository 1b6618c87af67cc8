/*
 * Computes how far calibration points lie from a calibration's curve and whether check points pass
 * a tolerance. The tolerance is parsed from the calibration's own text, its file or the scheme's
 * source lines. A percentage becomes Y units through CalibSpan, and each check point's deviation
 * is compared with the limit after both are rounded to the shown decimals. PointDeviations is
 * DeviationsFromCurve applied to a table's own points, with the pass dropped for active points.
 */
#include "checkpoints.h"

#include "plainmeminifile.h"
#include "textcodec.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

std::optional<TCheckTolerance> TCheckTolerance::Parse(const QString& aText)
{
    QString text = aText.trimmed();
    TCheckTolerance t;
    // A trailing "%" may have blanks before it: "0.2 %" reads as 0.2 percent.
    if (text.endsWith(QLatin1Char('%'))) {
        t.Percent = true;
        text.chop(1);
        text = text.trimmed();
    }
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    t.Value = text.toDouble(&ok);
    if (!ok || !std::isfinite(t.Value) || t.Value < 0)
        return std::nullopt;
    return t;
}

QString TCheckTolerance::Text(const TQScheme& aScheme) const
{
    if (Percent)
        return QStringLiteral("±%1 % диапазона").arg(LocaleFloatToStr(Value));
    // trimmed drops the trailing blank when the scheme has no Y symbol.
    return QStringLiteral("±%1 %2").arg(LocaleFixed(Value, aScheme.FYDecimal), aScheme.FYSymbol).trimmed();
}

std::optional<TCheckTolerance> ReadCheckTolerance(const TQScheme& aScheme, const QString& aCalibFile)
{
    const QString section = QString::fromLatin1(CheckToleranceSection);
    const QString key = QString::fromLatin1(CheckToleranceKey);
    if (!aCalibFile.isEmpty() && QFileInfo(aCalibFile).isFile()) {
        const TPlainMemIniFile file(aCalibFile);
        // The file's value wins only when it parses; an empty or unreadable one falls back to the
        // scheme.
        if (auto t = TCheckTolerance::Parse(file.ReadString(section, key, QString())))
            return t;
    }
    // The scheme's source lines are rejoined and read as INI text, so the same section and key
    // apply to both sources.
    const TPlainMemIniFile scheme = TPlainMemIniFile::FromBytes(
        EncodeText(aScheme.FSourceLines.join(QStringLiteral("\r\n")), TextEncoding::Utf8));
    return TCheckTolerance::Parse(scheme.ReadString(section, key, QString()));
}

std::optional<TCheckTolerance> CalibCheckTolerance(const TQScheme& aScheme, const TCalib& aCalib)
{
    if (auto t = TCheckTolerance::Parse(aCalib.FCheckTolerance))
        return t;
    return ReadCheckTolerance(aScheme, aCalib.FFilePath);
}

double CalibSpan(const TCalib& aCalib)
{
    double low = INFINITY, high = -INFINITY;
    int n = 0;
    for (const TCalibPoint& p : aCalib.Points)
        if (p.Active && std::isfinite(p.Y)) {
            low = std::min(low, double(p.Y));
            high = std::max(high, double(p.Y));
            ++n;
        }
    // Fewer than two active finite Y values give 0, and a percentage tolerance then becomes a
    // limit of 0.
    return n < 2 ? 0 : high - low;
}

bool WithinShownTolerance(double aDeviation, double aLimit, int aDecimals)
{
    // Both in units of the last shown digit, rounded as LocaleFixed rounds them: a deviation shown
    // as 0.05 against a tolerance shown as 0.05 passes, whatever digits the single had beyond.
    const double scale = std::pow(10.0, std::clamp(aDecimals, 0, 15));
    // Example with 2 decimals and a limit of 0.05: a deviation of 0.054 rounds to 5 units and
    // passes; 0.056 rounds to 6 and fails.
    return std::llround(std::abs(aDeviation) * scale) <= std::llround(aLimit * scale);
}

std::vector<TPointDeviation> DeviationsFromCurve(const std::vector<TCalibPoint>& aPoints, const TCalib& aCurve,
                                                 const std::optional<TCheckTolerance>& aTolerance, int aDecimals)
{
    float low = INFINITY, high = -INFINITY;
    int active = 0;
    for (const TCalibPoint& p : aCurve.Points)
        if (p.Active) {
            low = std::min(low, p.X);
            high = std::max(high, p.X);
            ++active;
        }
    // The limit is computed once, from aCurve's span, not from aPoints.
    const double limit = aTolerance ? aTolerance->Absolute(CalibSpan(aCurve)) : 0;
    std::vector<TPointDeviation> out;
    out.reserve(aPoints.size());
    for (const TCalibPoint& p : aPoints) {
        TPointDeviation d;
        d.Check = !p.Active;
        // Points outside aCurve's active X range get no deviation, because the curve is not
        // extrapolated.
        d.HasCurve = active >= 3 && std::isfinite(p.X) && std::isfinite(p.Y) && p.X >= low && p.X <= high;
        if (d.HasCurve) {
            d.Curve = aCurve.CCalc(p.X);
            d.Deviation = double(p.Y) - d.Curve;
            if (aTolerance)
                d.Pass = WithinShownTolerance(d.Deviation, limit, aDecimals);
        }
        out.push_back(d);
    }
    return out;
}

std::vector<TPointDeviation> PointDeviations(const TCalib& aCalib, const std::optional<TCheckTolerance>& aTolerance,
                                             int aDecimals)
{
    std::vector<TPointDeviation> out = DeviationsFromCurve(aCalib.Points, aCalib, aTolerance, aDecimals);
    for (TPointDeviation& d : out)
        if (!d.Check)
            d.Pass.reset(); // the curve's own points are no checks
    return out;
}

QString DeviationText(double aValue, int aDecimals)
{
    if (!std::isfinite(aValue))
        return QStringLiteral("—");
    const double unit = std::pow(10.0, -std::clamp(aDecimals, 0, 15));
    // Values under half a unit of the last digit show as zero: with 2 decimals, −0.004 shows as
    // 0.00, not −0.00.
    return LocaleFixed(std::abs(aValue) < unit / 2 ? 0.0 : aValue, aDecimals);
}
