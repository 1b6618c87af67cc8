/*
 * Builds the parts of a calibration report that a certificate needs: it decodes the instrument's
 * write time stamp, chooses the calibration date, copies the laboratory settings into the report,
 * and computes each point's uncertainty and pass verdicts. The uncertainty path runs from
 * StandardContributions into ReportPointUncertainty, which scales the reading's parts by
 * PointSensitivity. CheckVerdicts then judges each inactive point with that budget's expanded
 * value and the decision rule, against the as-left curve and, when there is one, the as-found
 * curve. The uncertainty and verdict functions read the Standards and Rule that ApplyLaboratory
 * fills.
 */
#include "certificate.h"

#include "calibreportdata.h"

#include <QLocale>

#include <cmath>
#include <limits>

QDateTime DecodeWriteStamp(const QString& aFormat, const QByteArray& aBytes)
{
    // u8 reads byte i as 0..255; each format branch checks the length first, so every index it
    // uses exists.
    auto u8 = [&](int i) { return int(uchar(aBytes[i])); };
    // Two bytes, little-endian: bits 9–15 are the year after 2000, bits 5–8 the month and bits 0–4
    // the day; no time of day is kept, so midnight is used.
    if (aFormat == QLatin1String("talvo2") && aBytes.size() == 2) {
        const int w = u8(0) | (u8(1) << 8);
        const QDate d(2000 + ((w >> 9) & 0x7F), (w >> 5) & 0x0F, w & 0x1F);
        return d.isValid() ? QDateTime(d, QTime(0, 0)) : QDateTime();
    }
    // Six bytes from seconds up: byte 0 is seconds, 1 minutes, 2 hours, 3 the day, 4 the month and
    // 5 the year after 2000.
    if (aFormat == QLatin1String("talvo6") && aBytes.size() == 6) {
        const QDate d(2000 + u8(5), u8(4), u8(3));
        const QTime t(u8(2), u8(1), u8(0));
        return d.isValid() && t.isValid() ? QDateTime(d, t) : QDateTime();
    }
    if ((aFormat == QLatin1String("unixlike") || aFormat == QLatin1String("unixutc")) && aBytes.size() == 4) {
        const qint64 secs = qint64(uint32_t(u8(0) | (u8(1) << 8) | (u8(2) << 16) | (uint32_t(u8(3)) << 24)));
        // A zero count is treated as no stamp, not as the epoch.
        if (secs == 0)
            return {};
        // "unixlike" holds the local wall time counted as if it were UTC.
        if (aFormat == QLatin1String("unixlike")) {
            // The seconds are read as UTC and rebuilt from date and time alone, which gives a
            // local QDateTime with the same wall time and no time-zone shift.
            const QDateTime utc = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
            return QDateTime(utc.date(), utc.time());
        }
        // "unixutc" holds real UTC seconds, returned in local time.
        return QDateTime::fromSecsSinceEpoch(secs);
    }
    return {};
}

QDateTime CalibrationDateOf(const TCalibReportData& aData)
{
    if (aData.CalibrationDate.isValid())
        return aData.CalibrationDate;
    // Only the first line of the log entry is parsed; a header that fails to parse falls through
    // to the report's own time.
    if (!aData.WriteLogEntry.isEmpty()) {
        const QString head = aData.WriteLogEntry.first().trimmed();
        if (head.startsWith(QLatin1Char('[')) && head.endsWith(QLatin1Char(']'))) {
            // The header is "[<the locale's short date> HH:mm:ss]".
            const QString inner = head.mid(1, head.size() - 2);
            // The time follows the last blank; with no blank, blank is -1 and the check below
            // rejects the header.
            const qsizetype blank = inner.lastIndexOf(QLatin1Char(' '));
            QDate date = QLocale().toDate(inner.left(blank), QLocale::ShortFormat);
            if (!date.isValid())
                date = QDate::fromString(inner.left(blank), QStringLiteral("dd.MM.yyyy"));
            if (date.isValid() && date.year() < 1970)
                date = date.addYears(100); // two-digit years
            const QTime time = QTime::fromString(inner.mid(blank + 1), QStringLiteral("HH:mm:ss"));
            if (blank > 0 && date.isValid() && time.isValid())
                return QDateTime(date, time);
        }
    }
    return aData.When;
}

void ApplyLaboratory(TCalibReportData& aData, const TLaboratorySettings& aLab, const TStandardsRegister& aStandards)
{
    aData.LabName = aLab.Name;
    aData.LabAddress = aLab.Address;
    aData.LabAccreditation = aLab.Accreditation;
    aData.Method = aLab.MethodFor(aData.Scheme.FSchemeFileName);
    aData.PerformerName = aLab.PerformerName;
    aData.PerformerRole = aLab.PerformerRole;
    aData.ApproverName = aLab.ApproverName;
    aData.ApproverRole = aLab.ApproverRole;
    aData.Rule = aLab.Rule;
    aData.Customer = aLab.Customer;
    // Conditions already given in the report are kept; only an empty or blank text takes the
    // laboratory's.
    if (aData.Conditions.trimmed().isEmpty())
        aData.Conditions = aLab.ConditionsText();
    aData.Standards = aStandards.InUse();
    aData.NumberPattern = aLab.NumberPattern;
    aData.CounterFile = TLaboratorySettings::CounterFile();
    aData.RefuseExpired = aLab.RefuseExpired;
    // The operator stands in for the performer only when the laboratory names none.
    if (aData.PerformerName.isEmpty())
        aData.PerformerName = aData.Operator;
}

QString ExpiredStandardsWarning(const TCalibReportData& aData)
{
    // Standards are judged on the report's day, or on today when the report has no valid time.
    const QDate day = (aData.When.isValid() ? aData.When : QDateTime::currentDateTime()).date();
    const QStringList names = ExpiredStandards(aData.Standards, day);
    if (names.isEmpty())
        return {};
    return QStringLiteral("Срок действия эталона истёк: %1.").arg(names.join(QStringLiteral(", ")));
}

std::vector<double> StandardContributions(const TCalibReportData& aData)
{
    std::vector<double> parts;
    const QString unit = aData.Scheme.FYSymbol.trimmed();
    for (const TReferenceStandard& s : aData.Standards) {
        // A standard counts when it has no unit or its unit equals Y's symbol; the others keep a 0
        // entry, so the vector stays aligned with Standards. A zero or negative K falls back to
        // CoverageFactor, and U 0.1 with K 2 gives 0.05.
        const bool counts = s.Unit.trimmed().isEmpty() || s.Unit.trimmed() == unit;
        parts.push_back(counts && s.U > 0 ? s.U / (s.K > 0 ? s.K : CoverageFactor) : 0.0);
    }
    return parts;
}

TUncertaintyBudget ReportPointUncertainty(const TCalibReportData& aData, const TCalibPoint& aPoint)
{
    // The standards combine in quadrature: parts 0.03 and 0.04 give √0.0025 = 0.05, which is
    // passed on as U 0.1 with k 2.
    double sum = 0;
    for (double u : StandardContributions(aData))
        sum += u * u;
    // One standard of U = 2·u and k = 2 carries the same standard uncertainty as all of them. The
    // resolution and the repeatability are the reading's (X), carried into Y by the curve's slope.
    TUncertaintyBudget b = PointUncertainty(2.0 * std::sqrt(sum), 2.0, aData.Scheme.FXDecimal, aPoint.Taken);
    // PointUncertainty built its combined and expanded values from the unscaled X parts, so both
    // are recomputed after the scaling.
    const double c = PointSensitivity(aData, aPoint);
    b.Resolution *= c;
    b.Repeatability *= c;
    b.Combined = std::sqrt(b.Standard * b.Standard + b.Resolution * b.Resolution + b.Repeatability * b.Repeatability);
    b.Expanded = CoverageFactor * b.Combined;
    return b;
}

double PointSensitivity(const TCalibReportData& aData, const TCalibPoint& aPoint)
{
    // A difference over a step far above float's rounding and far below the points' spacing.
    const double x = aPoint.X;
    // Example step: X 300 with 1 X decimal gives max(0.3, 0.1) = 0.3; X 0.5 gives max(0.0005, 0.1)
    // = 0.1.
    const double h = std::max(std::fabs(x) * 1e-3, std::pow(10.0, -std::max(0, int(aData.Scheme.FXDecimal))));
    // The curve starts at its first active point (0 below it): a forward difference there.
    double first = std::numeric_limits<double>::infinity();
    for (const TCalibPoint& p : aData.Calib.Points)
        if (p.Active && std::isfinite(p.X))
            first = std::min(first, double(p.X));
    // When x − h falls below the first active X, the difference starts at x itself, so the slope
    // does not pick up the 0 below the curve.
    const double lo = x - h < first ? x : x - h;
    const double slope = (double(aData.Calib.CCalc(float(x + h))) - double(aData.Calib.CCalc(float(lo)))) / (x + h - lo);
    // A non-finite or zero slope, such as one from a flat or undefined curve, gives 1 and leaves
    // the X parts unscaled.
    return std::isfinite(slope) && slope != 0 ? std::fabs(slope) : 1.0;
}

std::vector<TCheckVerdict> CheckVerdicts(const TCalibReportData& aData)
{
    std::vector<TCheckVerdict> verdicts;
    const int dec = aData.Scheme.FYDecimal;
    const double span = CalibSpan(aData.Calib);
    const std::optional<double> tolerance =
        aData.Tolerance ? std::optional<double>(aData.Tolerance->Absolute(span)) : std::nullopt;
    const std::vector<TPointDeviation> left = PointDeviations(aData.Calib, aData.Tolerance, dec);
    std::vector<TCalibPoint> checks;
    for (const TCalibPoint& p : aData.Calib.Points)
        if (!p.Active)
            checks.push_back(p);
    std::vector<TPointDeviation> found;
    // As-found deviations are computed only when the as-found curve has at least three active
    // points, and only for the check points, in table order.
    if (aData.AsFound && aData.AsFound->ActivePointsCount() >= 3)
        found = DeviationsFromCurve(checks, *aData.AsFound, aData.Tolerance, dec);
    // c counts inactive points in the same table order as checks, so found[c] belongs to point i.
    size_t c = 0;
    for (size_t i = 0; i < aData.Calib.Points.size(); ++i) {
        const TCalibPoint& p = aData.Calib.Points[i];
        if (p.Active)
            continue;
        TCheckVerdict v;
        v.Point = i;
        v.Budget = ReportPointUncertainty(aData, p);
        // A verdict's deviations and passes stay empty where the point's X lies outside the
        // curve's active range or no tolerance is set; Budget is always filled.
        if (left[i].HasCurve) {
            v.LeftDeviation = left[i].Deviation;
            if (tolerance)
                v.LeftPass = DecidePass(aData.Rule, left[i].Deviation, v.Budget.Expanded, *tolerance, dec);
        }
        if (c < found.size() && found[c].HasCurve) {
            v.FoundDeviation = found[c].Deviation;
            if (tolerance)
                v.FoundPass = DecidePass(aData.Rule, found[c].Deviation, v.Budget.Expanded, *tolerance, dec);
        }
        ++c;
        verdicts.push_back(v);
    }
    return verdicts;
}
