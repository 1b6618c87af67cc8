/*
 * Gathers what a calibration report needs. ReportDataFromSession fills TCalibReportData from the
 * session, the write settings, the laboratory settings and the newest write-log entry.
 * MatchCalibFile checks whether a file on disk holds the calibration being reported, and only then
 * gives its SHA-256. ReportPathRefusal vets the output path. The local comparers treat point lists
 * as unordered and a NaN as equal to a NaN.
 */
#include "calibreportdata.h"

#include "files.h"
#include "calibrecords.h"
#include "certificate.h"
#include "fitwellsession.h"
#include "identification.h"
#include "writesettings.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <tuple>

void SetReportIdentification(TCalibReportData& aData, const QString& aIdentification)
{
    aData.Identification = aIdentification.trimmed();
    // Name and version are derived from the trimmed text, so stray whitespace does not reach them.
    aData.DeviceName = IDDeviceName(aData.Identification);
    aData.Version = IDVersion(aData.Identification);
}

QString FileSha256(const QString& aFile)
{
    QByteArray bytes;
    if (aFile.isEmpty() || !ReadWholeFile(aFile, bytes))
        return {};
    // An empty name or a failed read gives an empty string instead of a hash; the digest is 64
    // lowercase hex digits.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

namespace {
bool SameSingle(float aA, float aB)
{
    // Unlike a bitwise compare, 0 equals -0 here and any NaN equals any NaN.
    return aA == aB || (std::isnan(aA) && std::isnan(aB));
}

// The points of one activity, sorted.
std::vector<TCalibPoint> SortedPoints(const std::vector<TCalibPoint>& aPoints, bool aActive)
{
    std::vector<TCalibPoint> points;
    for (const TCalibPoint& p : aPoints)
        if (p.Active == aActive)
            points.push_back(p);
    std::sort(points.begin(), points.end(), [](const TCalibPoint& a, const TCalibPoint& b) {
        auto key = [](const TCalibPoint& p) {
            // NaN never reaches <. The flags put a NaN after all numbers, and the 0 in its place
            // makes all NaNs one value, so the order stays strict weak.
            return std::tuple(std::isnan(p.X), std::isnan(p.X) ? 0.f : p.X, std::isnan(p.Y), std::isnan(p.Y) ? 0.f : p.Y);
        };
        return key(a) < key(b);
    });
    return points;
}

bool SamePoints(const std::vector<TCalibPoint>& aA, const std::vector<TCalibPoint>& aB, bool aActive)
{
    // The points are compared as sorted sets of X and Y for one activity, so table order, time and
    // the other activity play no part.
    const std::vector<TCalibPoint> a = SortedPoints(aA, aActive), b = SortedPoints(aB, aActive);
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameSingle(a[i].X, b[i].X) || !SameSingle(a[i].Y, b[i].Y))
            return false;
    return true;
}
} // namespace

TCalibFileMatch MatchCalibFile(const QString& aFile, const TCalib& aCalib, const TQScheme& aScheme)
{
    TCalibFileMatch match;
    QByteArray bytes;
    if (aFile.isEmpty() || !ReadWholeFile(aFile, bytes))
        return match;
    TCalib saved;
    saved.SizeToScheme(aScheme);
    try {
        // Any failure to load, whether by false or by exception, means no match rather than an
        // error.
        if (!saved.Load(aFile, &aScheme))
            return match;
    } catch (const std::exception&) {
        return match;
    }
    // Only the active points must agree for a match; check points are compared later and only
    // reported.
    if (!SamePoints(aCalib.Points, saved.Points, true))
        return match;
    // Parameters are compared only as far as both the calibration and the scheme have them; a
    // saved file with fewer fails the match.
    const size_t nf = std::min(aCalib.FloatParameters.size(), aScheme.FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i)
        if (i >= saved.FloatParameters.size() || !SameSingle(aCalib.FloatParameters[i], saved.FloatParameters[i]))
            return match;
    const size_t ni = std::min(aCalib.IntegerParameters.size(), aScheme.FIntegerCalibParameters.size());
    for (size_t i = 0; i < ni; ++i)
        if (i >= saved.IntegerParameters.size() || aCalib.IntegerParameters[i] != saved.IntegerParameters[i])
            return match;
    // The bytes compared are the bytes hashed: a file replaced meanwhile gives no checksum.
    QByteArray again;
    if (!ReadWholeFile(aFile, again) || again != bytes)
        return match;
    match.Sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    match.SameCheckPoints = SamePoints(aCalib.Points, saved.Points, false);
    // Any inactive point in the file counts as a check point.
    match.FileHasCheckPoints = saved.ActivePointsCount() < int(saved.Points.size());
    return match;
}

QString ReportPathRefusal(const QString& aFile)
{
    // Returns the first reason found, or an empty string when every check passes.
    if (aFile.trimmed().isEmpty())
        return QStringLiteral("Не указан файл отчёта (/report:ФАЙЛ.pdf)!");
    const QFileInfo info(aFile);
    if (info.isDir())
        return QStringLiteral("Отчёт не может быть записан в \"%1\": это папка!").arg(aFile);
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("Отчёт не может быть записан в \"%1\": нет папки \"%2\"!").arg(aFile, folder.filePath());
    if (!folder.isWritable() || (info.exists() && !info.isWritable()))
        return QStringLiteral("Отчёт не может быть записан в \"%1\": нет прав на запись!").arg(aFile);
    return {};
}

TCalibReportData ReportDataFromSession(const TFitwellSession& aSession, const QString& aCalibFile, bool aWithLog)
{
    TCalibReportData data;
    const TWriteSettings settings = TWriteSettings::Load();
    data.Scheme = aSession.Scheme();
    data.TechNumber = aSession.TechNumber();
    data.When = QDateTime::currentDateTime();
    data.Operator = FitwellUserName();
    data.ReferenceStandard = settings.ReferenceStandard;
    data.Conditions = settings.Conditions;
    data.Calib = aSession.Calib();
    data.CalibFile = aCalibFile;
    // The tolerance comes from the calibration itself, else from the calibration file, else from
    // the write settings; the first that parses wins.
    data.Tolerance = TCheckTolerance::Parse(aSession.Calib().FCheckTolerance);
    if (!data.Tolerance)
        data.Tolerance = ReadCheckTolerance(aSession.Scheme(), aCalibFile);
    if (!data.Tolerance)
        data.Tolerance = TCheckTolerance::Parse(settings.Tolerance);
    ApplyLaboratory(data, TLaboratorySettings::Load(), TStandardsRegister::Load());
    if (aWithLog) {
        const QList<QStringList> entries = WriteLogEntries(aSession.Scheme().GetReportFile(aSession.TechNumber()));
        if (!entries.isEmpty())
            data.WriteLogEntry = entries.last();
    }
    return data;
}
