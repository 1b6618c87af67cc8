/*
 * Loads and saves calibrations, which are lists of points plus the float and integer parameters a
 * scheme declares. Load looks at the Signature section and picks one of three text formats. Save
 * always writes the point list format and marks it with Signature Quadratic, so the next Load
 * takes that path. Before saving, a copy of the old file is kept when the save would lose active
 * points or when the old file does not read as a calibration. Values a single float cannot hold
 * are listed for the user, and their exact bytes are kept in a Raw section. Points made inside a
 * TPointTimeScope on one thread all get the scope's time.
 */
#include "calib.h"

#include "files.h"
#include "fitwellerrors.h"
#include "inifile.h"
#include "meminifile.h"
#include "plainmeminifile.h"
#include "pointtime.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {
// NaN marks a point coordinate that is not set.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Key lookup over one section of a literal ini text, built once: the first key line wins, keys
// ignore case (same rules as TPlainMemIniFile::ReadString, without rescanning per key).
class TSectionIndex {
public:
    // Only the first section with this exact header is indexed. Its end is the next line that
    // starts with "[". Key lines before the header, and any later copy of the section, are
    // ignored.
    TSectionIndex(const QStringList& aLines, const QString& aSection)
    {
        const QString header = QLatin1Char('[') + aSection + QLatin1Char(']');
        bool in = false;
        bool seen = false;
        for (const QString& line : aLines) {
            const QString trimmed = line.trimmed();
            if (trimmed.startsWith(QLatin1Char('['))) {
                if (in)
                    break;
                // The "seen" flag keeps a repeated header from opening the section a second time.
                if (!seen && trimmed == header) {
                    in = seen = true;
                }
                continue;
            }
            if (!in)
                continue;
            qsizetype start = 0;
            // Leading characters at or below space are skipped before the key. Text after "=" is
            // kept untrimmed.
            while (start < line.size() && line.at(start).unicode() <= 32)
                ++start;
            const qsizetype eq = line.indexOf(QLatin1Char('='), start);
            if (eq < 0)
                continue;
            const QString key = line.mid(start, eq - start).toLower();
            // If a key appears twice, the first line wins.
            if (!FValues.contains(key))
                FValues.insert(key, line.mid(eq + 1));
        }
    }
    bool Has(const QString& aKey) const { return FValues.contains(aKey.toLower()); }
    QString Str(const QString& aKey, const QString& aDefault) const { return FValues.value(aKey.toLower(), aDefault); }

private:
    QHash<QString, QString> FValues;
};

// Calibration files travel between computers: "." and "," both read as the decimal separator.
bool ToFiniteSingle(const QString& aText, float& aValue)
{
    double v = 0;
    // "inf", "nan" and numbers beyond a single's range are damage, not values: a single would hold
    // them as INF or NaN and every later sum with them.
    if (!TolerantStrToFloat(aText, v) || !std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max()))
        return false;
    aValue = float(v);
    return true;
}

float ReadFloatText(const QString& aText, float aDefault)
{
    float v = 0;
    return ToFiniteSingle(aText, v) ? v : aDefault;
}

// A parameter value: a number that a single cannot hold (1e39, inf, nan) takes the default like
// any unreadable text, and is recorded, so that the value is not written in the default's name.
float ReadParameterText(const QString& aText, const TFloatCalibParameter& aParameter, QStringList& aDamaged)
{
    float v = 0;
    if (ToFiniteSingle(aText, v)) {
        // If a key that is read later for the same parameter is readable, it clears the damage an
        // earlier key recorded.
        aDamaged.removeAll(aParameter.FName); // a later key of the point list format mends it
        return v;
    }
    double number = 0;
    // Only text that parses as a number but does not fit is recorded as damaged. Plain junk such
    // as "abc" takes the default without a record.
    if (TolerantStrToFloat(aText, number) && !aDamaged.contains(aParameter.FName))
        aDamaged << aParameter.FName;
    return aParameter.FDefault;
}

bool IsFiniteSingleText(const QString& aText)
{
    float v = 0;
    return ToFiniteSingle(aText, v);
}

// A point's value; one no single holds as the file says it (NaN, INF, 1e300, junk) is recorded
// as "X0 = NaN" and taken as not set.
float ReadKeptFloat(const QString& aKey, const QString& aText, QStringList& aUnkept)
{
    float v = 0;
    if (ToFiniteSingle(aText, v))
        return v;
    // An unreadable value still comes back as NaN, so the point treats it as unset.
    if (!aText.trimmed().isEmpty()) // "X0=" says "not set" as a missing key does
        aUnkept << QStringLiteral("%1 = %2").arg(aKey, aText.trimmed());
    return kNaN;
}

double ReadDateTimeText(const QString& aText)
{
    double v = 0;
    // Text that does not parse gives 0, which means "no time".
    return TolerantStrToFloat(aText, v) ? v : 0;
}

bool ReadBoolText(const QString& aText, bool aDefault)
{
    int64_t v = 0;
    // Any nonzero integer reads as true. Text that is not an integer gives the default.
    return SchemeStrToInt64(aText, v) ? v != 0 : aDefault;
}

// Sentinel default that tells a missing key apart from a key with an empty value.
const QString kMissing = QStringLiteral("\x01<missing>\x01");

bool IniHas(const TCustomIniFile& aIni, const QString& aSection, const QString& aKey)
{
    return aIni.ReadString(aSection, aKey, kMissing) != kMissing;
}

bool IniBool(const TCustomIniFile& aIni, const QString& aSection, const QString& aKey, bool aDefault)
{
    const QString v = aIni.ReadString(aSection, aKey, kMissing);
    return v == kMissing ? aDefault : ReadBoolText(v, aDefault);
}

QString Idx(const char* aKey, int aIndex)
{
    return QLatin1String(aKey) + QString::number(aIndex);
}

bool LessX(const TCalibPoint& a, const TCalibPoint& b)
{
    // Points without X go last, so that the order stays strict.
    if (std::isnan(a.X))
        return false;
    // When both X values are NaN, neither is less than the other. They count as equal, so the
    // stable sort keeps their order.
    if (std::isnan(b.X))
        return true;
    return a.X < b.X;
}
} // namespace

// Counts days since 1899-12-30, with the time of day as a fraction. The local date and time are
// read as if they were UTC, so the zone offset and daylight saving do not shift the value.
// Example: noon on 1900-01-01 gives 2.5.
double NowAsDateTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime base(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    const QDateTime local(now.date(), now.time(), Qt::UTC);
    return double(base.msecsTo(local)) / 86400000.0;
}

namespace {
// Each thread has its own scope time. It is empty when no TPointTimeScope is alive on that thread.
thread_local std::optional<double> ScopedPointTime;
} // namespace

// Nested scopes keep the outermost scope's time, so one load gives every point the same moment.
TPointTimeScope::TPointTimeScope() : FOuter(ScopedPointTime)
{
    if (!ScopedPointTime)
        ScopedPointTime = NowAsDateTime();
}

TPointTimeScope::~TPointTimeScope()
{
    // Restores the outer scope's time, or no scope time at all, in the order the scopes are left.
    ScopedPointTime = FOuter;
}

double NewPointTime()
{
    return ScopedPointTime ? *ScopedPointTime : NowAsDateTime();
}

TCalibPoint::TCalibPoint() : X(kNaN), Y(kNaN), Z(kNaN), DateTime(NewPointTime()) {}

TCalibPoint::TCalibPoint(float aX, float aY, float aZ, bool aActive)
    : X(aX), Y(aY), Z(aZ), DateTime(NewPointTime()), Active(aActive)
{
}

// Inactive points get one color, whatever Automatic says. Active points get one of two colors,
// chosen by Automatic.
uint32_t TCalibPoint::GetAlphaColor() const
{
    if (!Active)
        return 0xFFFF0000u;
    return Automatic ? 0xFF44A366u : 0xFF4466A3u;
}

void TCalibPoint::SavePoint(TCustomIniFile& aIniFile, const QString& aSection, int aIndex) const
{
    // NaN coordinates are left out, so loading a missing key gives NaN back.
    if (!std::isnan(X))
        aIniFile.WriteString(aSection, Idx("X", aIndex), LocaleFloatToStr(double(X)));
    if (!std::isnan(Y))
        aIniFile.WriteString(aSection, Idx("Y", aIndex), LocaleFloatToStr(double(Y)));
    if (!std::isnan(Z))
        aIniFile.WriteString(aSection, Idx("Z", aIndex), LocaleFloatToStr(double(Z)));
    if (Automatic)
        aIniFile.WriteString(aSection, Idx("Automatic", aIndex), QStringLiteral("1"));
    if (DateTime != 0)
        aIniFile.WriteString(aSection, Idx("DateTime", aIndex), LocaleFloatToStr(DateTime));
    // Active is always written, because the loaders walk indexes for as long as an Active key
    // exists.
    aIniFile.WriteString(aSection, Idx("Active", aIndex), Active ? QStringLiteral("1") : QStringLiteral("0"));
}

void TCalibPoint::LoadPoint(const TCustomIniFile& aIniFile, const QString& aSection, int aIndex)
{
    auto f = [&](const char* key, float def) {
        const QString v = aIniFile.ReadString(aSection, Idx(key, aIndex), kMissing);
        // A missing key and an unreadable value both become the default, NaN for coordinates.
        return v == kMissing ? def : ReadFloatText(v, def);
    };
    X = f("X", kNaN);
    Y = f("Y", kNaN);
    Z = f("Z", kNaN);
    Automatic = IniBool(aIniFile, aSection, Idx("Automatic", aIndex), false);
    const QString dt = aIniFile.ReadString(aSection, Idx("DateTime", aIndex), kMissing);
    DateTime = dt != kMissing ? ReadDateTimeText(dt) : 0;
    Active = IniBool(aIniFile, aSection, Idx("Active", aIndex), false);
}

// ---------------------------------------------------------------------------------------------

void TCalib::SizeToScheme(const TQScheme& aScheme)
{
    // Resizes both vectors to the scheme's counts and fills them with the scheme's defaults. Clear
    // and the loaders rely on this sizing.
    FloatParameters.assign(aScheme.FFloatCalibParameters.size(), 0.0f);
    IntegerParameters.assign(aScheme.FIntegerCalibParameters.size(), 0);
    for (size_t i = 0; i < FloatParameters.size(); ++i)
        FloatParameters[i] = aScheme.FFloatCalibParameters[i].FDefault;
    for (size_t i = 0; i < IntegerParameters.size(); ++i)
        IntegerParameters[i] = aScheme.FIntegerCalibParameters[i].FDefault;
}

void TCalib::Clear(const TQScheme* aPQScheme)
{
    Points.clear();
    // Only the overlap of the stored vector and the scheme is reset. The vectors keep their size.
    const size_t nf = std::min(FloatParameters.size(), aPQScheme->FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i)
        FloatParameters[i] = aPQScheme->FFloatCalibParameters[i].FDefault;
    const size_t ni = std::min(IntegerParameters.size(), aPQScheme->FIntegerCalibParameters.size());
    for (size_t i = 0; i < ni; ++i)
        IntegerParameters[i] = aPQScheme->FIntegerCalibParameters[i].FDefault;
    FFilePath.clear();
    FChanged = false;
    FDamagedParameters.clear();
    FUnkeptValues.clear();
    FCheckTolerance.clear();
}

int TCalib::ActivePointsCount() const
{
    return int(std::count_if(Points.begin(), Points.end(), [](const TCalibPoint& p) { return p.Active; }));
}

void TCalib::SortPoints()
{
    std::stable_sort(Points.begin(), Points.end(), LessX);
}

// Fits a parabola through three neighbouring active points, taken in stored order, and evaluates
// it at aX. Returns 0 when there are fewer than three active points, or when aX is NaN or below
// the first active X.
float TCalib::CCalc(float aX) const
{
    // Every intermediate is evaluated in extended precision and stored as a single.
    using ext = long double;
    constexpr ext eps = 1e-7L;
    std::vector<float> xs, ys;
    xs.reserve(Points.size());
    ys.reserve(Points.size());
    for (const TCalibPoint& p : Points)
        if (p.Active) {
            xs.push_back(p.X);
            ys.push_back(p.Y);
        }
    const size_t n = xs.size();
    if (n < 3)
        return 0;
    if (std::isnan(xs[0]) || std::isnan(aX) || xs[0] > aX)
        return 0;
    size_t j = 1;
    // j ends at the first active point with X at or above aX, or at n when every X is below aX.
    while (j < n && xs[j] < aX)
        ++j;
    // Clamping to n - 2 keeps k + 1 in range, so beyond the last X the last three points
    // extrapolate. k is never 0, because j starts at 1.
    const size_t k = std::min(j, n - 2);
    const ext x0 = xs[k - 1], y0 = ys[k - 1];
    const ext x1 = xs[k], y1 = ys[k];
    const ext x2 = xs[k + 1], y2 = ys[k + 1];
    // eps keeps equal X values from dividing by zero. B and C reduce to x2+x0 and x2+x1, so a is
    // (u-g)/(x0-x1). Example: points (0,0), (1,1), (2,4) and aX=1.5 give k=1, u=2, g=3, B=2, C=3,
    // a=1, b=0 and c=0, so the result is about 2.25.
    const float u = float((y2 - y0) / ((x2 - x0) + eps));
    const float g = float((y2 - y1) / ((x2 - x1) + eps));
    const float B = float((x2 * x2 - x0 * x0) / ((x2 - x0) + eps));
    const float C = float((x2 * x2 - x1 * x1) / ((x2 - x1) + eps));
    const float a = float((ext(u) - ext(g)) / ((ext(B) - ext(C)) + eps));
    const float b = float(ext(u) - ext(a) * ext(B));
    const float c = float((y0 - ext(a) * x0 * x0) - ext(b) * x0);
    const ext x = aX;
    return float(ext(a) * x * x + ext(b) * x + ext(c));
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {
// A calibration text has no NUL characters (a UTF-16 copy and binary junk do) and at least one
// section of one of the formats.
bool ReadsAsCalib(const TPlainMemIniFile& aIni)
{
    // A NUL character in any line means a UTF-16 copy or binary junk.
    for (const QString& line : aIni.StringList())
        if (line.contains(QChar(u'\0')))
            return false;
    for (const char* section : {"Points", "Parameters", "Signature", "New_Calib", "Calib", "Calibs", "Crutch"})
        if (aIni.SectionExists(QLatin1String(section)))
            return true;
    return false;
}

// Copies the file to "<file>.bak" when this save would leave it with fewer active points, or when
// it does not read as a calibration (aUnreadable). Returns the backup's name, or empty when none
// was needed.
QString KeepBackupBeforeSave(const QString& aFile, const TQScheme* aPQScheme, int aNewActive, bool& aUnreadable)
{
    aUnreadable = false;
    if (aFile.isEmpty() || !QFileInfo(aFile).isFile())
        return {};
    // Both flags start at the worst case. If reading or counting throws, the old file is treated
    // as unreadable and is backed up.
    bool fewer = true; // a file that does not read as a calibration is kept as well
    aUnreadable = true;
    try {
        // Counted as Load reads them; only the point list format needs the whole reader.
        TPlainMemIniFile ini(aFile);
        // The empty error only leaves the try block. The catch below swallows it and keeps both
        // flags set.
        if (!ReadsAsCalib(ini))
            throw EFitwellError(QString());
        const QString signature = QStringLiteral("Signature");
        if (IniBool(ini, signature, QStringLiteral("Quadratic"), false)
            || IniBool(ini, signature, QStringLiteral("BreezeTuneDesk"), false)) {
            const TSectionIndex points(ini.StringList(), QStringLiteral("Points"));
            int active = 0;
            // Counts only the contiguous run of Active keys from index 0, as the point list loader
            // reads them. Example: old Active0..Active4 all set to 1 and a new count of 3 means
            // fewer, so a backup is made.
            for (int i = 0; points.Has(Idx("Active", i)); ++i)
                active += ReadBoolText(points.Str(Idx("Active", i), {}), false);
            fewer = aNewActive < active;
        } else {
            TCalib old;
            old.SizeToScheme(*aPQScheme);
            // LoadCPPFormat rewrites this local copy of the lines, never the file on disk.
            old.LoadCPPFormat(ini, aPQScheme);
            fewer = aNewActive < old.ActivePointsCount();
        }
        aUnreadable = false;
    } catch (const std::exception&) {
    }
    if (!fewer)
        return {};
    const QString backup = aFile + QStringLiteral(".bak");
    QByteArray bytes;
    QString error;
    if (!ReadWholeFile(aFile, bytes))
        error = QStringLiteral("файл не читается");
    else
        WriteFileAtomic(backup, bytes, &error, TFileOrigin::Program);
    // A failed backup throws, so Save stops before the old file is overwritten.
    if (!error.isEmpty())
        throw EFitwellError(QStringLiteral("Не удалось сохранить резервную копию \"%1\": %2. Калибровка не сохранена, "
                                           "файл \"%3\" не изменён.")
                                .arg(backup, error, aFile));
    return backup;
}
} // namespace

namespace {
const QString kRaw = QStringLiteral("Raw");

QString HexText(const QByteArray& aBytes)
{
    // Uppercase hex bytes separated by spaces, the form LoadRawItems reads back with fromHex.
    return QString::fromLatin1(aBytes.toHex(' ').toUpper());
}

float SingleOf(const QByteArray& aBytes)
{
    float v = 0;
    // Callers pass exactly 4 bytes; both raw paths check the size first.
    std::memcpy(&v, aBytes.constData(), 4); // little endian, as the instrument holds it
    return v;
}
} // namespace

void TCalib::SaveRawItems(TCustomIniFile& aIni, const TQScheme* aPQScheme) const
{
    // The section is rebuilt from scratch, so raw entries for points or parameters that are now
    // finite disappear.
    aIni.EraseSection(kRaw);
    for (size_t i = 0; i < Points.size(); ++i) {
        const TCalibPoint& p = Points[i];
        // Raw bytes are written only when the value is INF or NaN, which the decimal text cannot
        // carry exactly.
        if (p.RawX.size() == 4 && !std::isfinite(p.X))
            aIni.WriteString(kRaw, Idx("X", int(i)), HexText(p.RawX));
        if (p.RawY.size() == 4 && !std::isfinite(p.Y))
            aIni.WriteString(kRaw, Idx("Y", int(i)), HexText(p.RawY));
    }
    const size_t nf = std::min(FloatParameters.size(), aPQScheme->FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i) {
        const auto raw = FRawParameters.find(aPQScheme->FFloatCalibParameters[i].FName);
        if (raw != FRawParameters.end() && raw->second.size() == 4 && !std::isfinite(FloatParameters[i]))
            aIni.WriteString(kRaw, raw->first, HexText(raw->second));
    }
    if (!FDeviceStamp.isEmpty())
        aIni.WriteString(kRaw, QStringLiteral("WriteDateTime"), HexText(FDeviceStamp));
}

void TCalib::LoadRawItems(const TPlainMemIniFile& aIni, const TQScheme* aPQScheme)
{
    FRawParameters.clear();
    FDeviceStamp.clear();
    // Raw keys use the point's position in the Points section as read, before Load sorts the
    // points.
    const TSectionIndex raw(aIni.StringList(), kRaw);
    auto bytes = [&raw](const QString& aKey) {
        return raw.Has(aKey) ? QByteArray::fromHex(raw.Str(aKey, {}).toLatin1()) : QByteArray();
    };
    for (size_t i = 0; i < Points.size(); ++i) {
        TCalibPoint& p = Points[i];
        // The bytes are taken only if they decode to a non-finite single, so a finite text value
        // is never replaced.
        if (const QByteArray x = bytes(Idx("X", int(i))); x.size() == 4 && !std::isfinite(SingleOf(x))) {
            p.RawX = x;
            p.X = SingleOf(x);
        }
        if (const QByteArray y = bytes(Idx("Y", int(i))); y.size() == 4 && !std::isfinite(SingleOf(y))) {
            p.RawY = y;
            p.Y = SingleOf(y);
        }
    }
    const size_t nf = std::min(FloatParameters.size(), aPQScheme->FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i) {
        const auto& sp = aPQScheme->FFloatCalibParameters[i];
        const QByteArray b = bytes(sp.FName);
        if (b.size() != 4 || std::isfinite(SingleOf(b)))
            continue;
        FRawParameters[sp.FName] = b;
        // A raw parameter goes through the scheme's K and B coefficients before it is stored. Once
        // restored, it no longer counts as damaged.
        FloatParameters[i] = float((long double)sp.FKCoefficient * SingleOf(b) + (long double)sp.FBCoefficient);
        FDamagedParameters.removeAll(sp.FName);
    }
    // Without a WriteDateTime key, the device stamp is left empty.
    FDeviceStamp = bytes(QStringLiteral("WriteDateTime"));
}

QString TCalib::Save(const QString& aFile, const TQScheme* aPQScheme, bool* aOldUnreadable, TFileOrigin aOrigin)
{
    // The path is stored even if the save fails, so a retry knows where to go.
    FFilePath = aFile;
    QString backup;
    bool unreadable = false;
    try {
        // Runs before anything is written. A failure leaves the file untouched and marks the
        // calibration as still changed.
        backup = KeepBackupBeforeSave(aFile, aPQScheme, ActivePointsCount(), unreadable);
    } catch (...) {
        FChanged = true; // nothing was saved: keep asking
        throw;
    }
    if (aOldUnreadable)
        *aOldUnreadable = unreadable;
    TMemIniFile ini(aFile);
    ini.SetFileOrigin(aOrigin);
    if (unreadable) {
        // Kept as the backup; the new file holds the calibration alone.
        ini.Clear();
        ini.SetEncoding(TextEncoding::Utf8);
    }
    // Each section is erased first, so keys from a longer old list or from removed parameters do
    // not remain.
    ini.EraseSection(QStringLiteral("Points"));
    for (size_t i = 0; i < Points.size(); ++i)
        Points[i].SavePoint(ini, QStringLiteral("Points"), int(i));
    ini.EraseSection(QStringLiteral("Parameters"));
    const size_t nf = std::min(FloatParameters.size(), aPQScheme->FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i)
        ini.WriteString(QStringLiteral("Parameters"), aPQScheme->FFloatCalibParameters[i].FName,
                        LocaleFloatToStr(double(FloatParameters[i])));
    const size_t ni = std::min(IntegerParameters.size(), aPQScheme->FIntegerCalibParameters.size());
    for (size_t i = 0; i < ni; ++i)
        ini.WriteString(QStringLiteral("Parameters"), aPQScheme->FIntegerCalibParameters[i].FName,
                        QString::number(IntegerParameters[i]));
    SaveRawItems(ini, aPQScheme);
    SaveTakenStats(ini, Points);
    if (!FCheckTolerance.isEmpty())
        ini.WriteString(QStringLiteral("CheckPoints"), QStringLiteral("Tolerance"), FCheckTolerance);
    ini.EraseSection(QStringLiteral("Signature"));
    // Marks the file as the point list format for Load.
    ini.WriteString(QStringLiteral("Signature"), QStringLiteral("Quadratic"), QStringLiteral("1"));
    try {
        ini.UpdateFile();
    } catch (const std::exception& e) {
        FChanged = true; // nothing was saved: keep asking
        throw EFitwellError(ExceptionMessage(e));
    }
    FChanged = false;
    FUnkeptValues.clear(); // the file now says what the calibration holds
    return backup;
}

bool TCalib::Load(const QString& aFile, const TQScheme* aPQScheme)
{
    // A missing or unnamed file reads as an empty ini and goes to the point list loader. The
    // result is no points and default parameters.
    const bool exists = !aFile.isEmpty() && QFileInfo::exists(aFile);
    TPlainMemIniFile ini = exists ? TPlainMemIniFile(aFile) : TPlainMemIniFile();
    bool found = true;
    FUnkeptValues.clear();
    FCheckTolerance = ini.ReadString(QStringLiteral("CheckPoints"), QStringLiteral("Tolerance"), QString()).trimmed();
    try {
        if (IniBool(ini, QStringLiteral("Signature"), QStringLiteral("Quadratic"), false) || !exists)
            LoadDelphiFormat(ini, aPQScheme);
        else if (IniBool(ini, QStringLiteral("Signature"), QStringLiteral("BreezeTuneDesk"), false))
            LoadBreezeTuneDeskFormat(ini, aPQScheme);
        else
            found = LoadCPPFormat(ini, aPQScheme);
    } catch (...) {
        // On failure the path is still set and the changed flag cleared, so the partly loaded
        // state is not offered for saving as new edits.
        FFilePath = aFile;
        FChanged = false;
        throw;
    }
    FFilePath = aFile;
    FChanged = false;
    // Loaders keep file order; sorting by X comes last, after raw items were matched by file
    // index.
    SortPoints();
    return found;
}

void TCalib::LoadDelphiFormat(const TPlainMemIniFile& aIni, const TQScheme* aPQScheme)
{
    Points.clear();
    FDamagedParameters.clear();
    const TSectionIndex points(aIni.StringList(), QStringLiteral("Points"));
    const TPointTimeScope now; // each point's time is the file's: no question per point
    // Reading stops at the first index with no Active key, so a gap ends the list.
    for (int i = 0; points.Has(Idx("Active", i)); ++i) {
        // MaxCalibPoints limits the list; reading past it throws instead of growing Points.
        if (Points.size() >= MaxCalibPoints)
            throw EFitwellError(QStringLiteral("В калибровке слишком много точек: больше %1").arg(MaxCalibPoints));
        TCalibPoint p;
        auto f = [&](const char* key) {
            const QString k = Idx(key, i);
            return points.Has(k) ? ReadKeptFloat(k, points.Str(k, {}), FUnkeptValues) : kNaN;
        };
        p.X = f("X");
        p.Y = f("Y");
        p.Z = f("Z");
        // A missing or unreadable Automatic key means false.
        p.Automatic = points.Has(Idx("Automatic", i)) && ReadBoolText(points.Str(Idx("Automatic", i), {}), false);
        p.DateTime = points.Has(Idx("DateTime", i)) ? ReadDateTimeText(points.Str(Idx("DateTime", i), {})) : 0;
        p.Active = ReadBoolText(points.Str(Idx("Active", i), {}), false);
        Points.push_back(p);
    }
    const TSectionIndex params(aIni.StringList(), QStringLiteral("Parameters"));
    const size_t nf = std::min(FloatParameters.size(), aPQScheme->FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i) {
        const auto& sp = aPQScheme->FFloatCalibParameters[i];
        // A missing key takes the default. A present one goes through the damage rules of
        // ReadParameterText.
        FloatParameters[i] = params.Has(sp.FName) ? ReadParameterText(params.Str(sp.FName, {}), sp, FDamagedParameters) : sp.FDefault;
        // Unlike the damage list, the unkept list also records junk text such as "abc".
        if (params.Has(sp.FName) && !IsFiniteSingleText(params.Str(sp.FName, {})))
            FUnkeptValues << QStringLiteral("%1 = %2").arg(sp.FName, params.Str(sp.FName, {}).trimmed());
    }
    const size_t ni = std::min(IntegerParameters.size(), aPQScheme->FIntegerCalibParameters.size());
    for (size_t i = 0; i < ni; ++i) {
        const auto& sp = aPQScheme->FIntegerCalibParameters[i];
        int64_t v = sp.FDefault;
        // An integer parameter that is missing or not an integer takes the default. Only a present
        // but unreadable value is recorded.
        if (!params.Has(sp.FName) || !SchemeStrToInt64(params.Str(sp.FName, {}), v)) {
            if (params.Has(sp.FName))
                FUnkeptValues << QStringLiteral("%1 = %2").arg(sp.FName, params.Str(sp.FName, {}).trimmed());
            v = sp.FDefault;
        }
        IntegerParameters[i] = v;
    }
    // Raw items come after the text values, so they can replace non-finite ones.
    LoadRawItems(aIni, aPQScheme);
    LoadTakenStats(aIni, Points);
}

void TCalib::LoadBreezeTuneDeskFormat(const TPlainMemIniFile& aIni, const TQScheme* aPQScheme)
{
    Points.clear();
    FDamagedParameters.clear();
    const TSectionIndex points(aIni.StringList(), QStringLiteral("Points"));
    const TPointTimeScope now; // the format has no time: every point is from now
    for (int i = 0; points.Has(Idx("Active", i)); ++i) {
        if (Points.size() >= MaxCalibPoints)
            throw EFitwellError(QStringLiteral("В калибровке слишком много точек: больше %1").arg(MaxCalibPoints));
        TCalibPoint p;
        p.Active = ReadBoolText(points.Str(Idx("Active", i), {}), false);
        // This format names X as R and Y as Va. Points carry no Z, time or Automatic flag.
        p.X = points.Has(Idx("R", i)) ? ReadKeptFloat(Idx("R", i), points.Str(Idx("R", i), {}), FUnkeptValues) : kNaN;
        p.Y = points.Has(Idx("Va", i)) ? ReadKeptFloat(Idx("Va", i), points.Str(Idx("Va", i), {}), FUnkeptValues) : kNaN;
        Points.push_back(p);
    }
    const TSectionIndex params(aIni.StringList(), QStringLiteral("Parameters"));
    const size_t nf = std::min(FloatParameters.size(), aPQScheme->FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i) {
        const auto& sp = aPQScheme->FFloatCalibParameters[i];
        QStringList keys{sp.FName};
        keys << sp.FAliases;
        // The name is tried first, then each alias. Every key present is read, so the last one
        // found in this order wins.
        for (const QString& key : keys)
            if (params.Has(key)) {
                FloatParameters[i] = ReadParameterText(params.Str(key, {}), sp, FDamagedParameters);
                if (!IsFiniteSingleText(params.Str(key, {})))
                    FUnkeptValues << QStringLiteral("%1 = %2").arg(key, params.Str(key, {}).trimmed());
            }
    }
}

bool TCalib::LoadCPPFormat(TPlainMemIniFile& aIni, const TQScheme* aPQScheme)
{
    bool found = false;
    static const char* kSections[] = {"Points", "New_Calib", "Calib", "Calibs", "Crutch"};
    Points.clear();
    FDamagedParameters.clear();
    const TPointTimeScope now; // the format has no time: every point is from now
    for (const char* section : kSections) {
        const QString s = QLatin1String(section);
        // The count check comes before any of this section's points are added, so a section that
        // would pass MaxCalibPoints throws.
        const QStringList values = aIni.TakeValues(s, QStringLiteral("P"));
        if (Points.size() + size_t(values.size()) > MaxCalibPoints)
            throw EFitwellError(QStringLiteral("В калибровке слишком много точек: больше %1").arg(MaxCalibPoints));
        for (const QString& value : values) {
            const QStringList fields = value.split(QLatin1Char(','));
            auto bad = [&value]() {
                return EFitwellError(QStringLiteral("Некорректная строка точки калибровки \"P=%1\"").arg(value));
            };
            // A point line needs at least four comma-separated fields. Fewer fields, or an
            // unreadable first three, throw with the whole line in the message.
            if (fields.size() < 4)
                throw bad();
            int64_t active = 0;
            if (!SchemeStrToInt64(fields[0].trimmed(), active))
                throw bad();
            // Either separator is taken, whatever the locale.
            auto number = [&](const QString& f) {
                float v = 0;
                if (!ToFiniteSingle(f.trimmed(), v))
                    throw bad();
                return v;
            };
            TCalibPoint p;
            // The second field is Y and the third is X.
            p.Y = number(fields[1]);
            p.X = number(fields[2]);
            // Only a first field of exactly 1 makes the point active; 2 or -1 leave it inactive.
            p.Active = active == 1;
            Points.push_back(p);
        }
    }
    QStringList lines = aIni.StringList();
    // The leading header lets key lines above any section be read as part of the Crutch section.
    lines.prepend(QStringLiteral("[Crutch]"));
    aIni.SetStrings(lines);
    const size_t nf = std::min(FloatParameters.size(), aPQScheme->FFloatCalibParameters.size());
    for (size_t i = 0; i < nf; ++i) {
        const auto& sp = aPQScheme->FFloatCalibParameters[i];
        QStringList keys{sp.FName};
        keys << sp.FAliases;
        for (const char* section : kSections) {
            const TSectionIndex index(aIni.StringList(), QLatin1String(section));
            // Every section and every key is read, so the last match across sections and aliases
            // wins.
            for (const QString& key : keys) {
                if (!index.Has(key))
                    continue;
                FloatParameters[i] = ReadParameterText(index.Str(key, {}), sp, FDamagedParameters);
                found = true;
            }
        }
    }
    // False only when no point and no parameter key were found. Load passes this back as "nothing
    // found".
    return found || !Points.empty();
}

QString UnkeptValuesText(const TCalib& aCalib)
{
    // Joins every recorded "key = text" pair after the file's path.
    return QStringLiteral("В файле \"%1\" есть значения, которые калибровка не может хранить как есть (не "
                          "числа, бесконечности, числа вне диапазона): %2.")
        .arg(aCalib.FFilePath, aCalib.FUnkeptValues.join(QStringLiteral(", ")));
}

// ---------------------------------------------------------------------------------------------
// Class operations

void TCalib::AppendPoint(TCustomIniFile& aIni, const TCalibPoint& aPoint)
{
    // Finds the first index with no Active key. Example: with Active0 to Active2 present, the new
    // point gets index 3.
    int i = 0;
    while (IniHas(aIni, QStringLiteral("Points"), Idx("Active", i)))
        ++i;
    aIni.WriteString(QStringLiteral("Points"), Idx("Active", i), aPoint.Active ? QStringLiteral("1") : QStringLiteral("0"));
    aIni.WriteString(QStringLiteral("Points"), Idx("X", i), LocaleFloatToStr(double(aPoint.X)));
    aIni.WriteString(QStringLiteral("Points"), Idx("Y", i), LocaleFloatToStr(double(aPoint.Y)));
    // Sets the point list marker, so Load reads the appended point by index.
    aIni.WriteString(QStringLiteral("Signature"), QStringLiteral("Quadratic"), QStringLiteral("1"));
}

namespace {
// The file is written whether the step finishes or throws. Changes made before an exception are
// kept, and the exception is then rethrown.
template <typename F>
void WithIniFile(const QString& aFile, F aStep)
{
    TMemIniFile ini(aFile);
    try {
        aStep(ini);
    } catch (...) {
        ini.UpdateFile();
        throw;
    }
    ini.UpdateFile();
}
} // namespace

void TCalib::AppendPoint(const QString& aFile, const TCalibPoint& aPoint)
{
    WithIniFile(aFile, [&](TCustomIniFile& ini) { AppendPoint(ini, aPoint); });
}

void TCalib::InactivatePoints(TCustomIniFile& aIni)
{
    // Only the contiguous run from index 0 is set to 0. Keys after a gap stay as they are.
    for (int i = 0; IniHas(aIni, QStringLiteral("Points"), Idx("Active", i)); ++i)
        aIni.WriteString(QStringLiteral("Points"), Idx("Active", i), QStringLiteral("0"));
}

void TCalib::InactivatePoints(const QString& aFile)
{
    WithIniFile(aFile, [&](TCustomIniFile& ini) { InactivatePoints(ini); });
}

int TCalib::GetActivePointsCount(const TCustomIniFile& aIni)
{
    int count = 0;
    // Counts active points up to the first missing Active index, the same run the point list
    // loader reads.
    for (int i = 0; IniHas(aIni, QStringLiteral("Points"), Idx("Active", i)); ++i)
        if (IniBool(aIni, QStringLiteral("Points"), Idx("Active", i), false))
            ++count;
    return count;
}

int TCalib::GetActivePointsCount(const QString& aFile)
{
    TMemIniFile ini(aFile);
    return GetActivePointsCount(ini);
}
