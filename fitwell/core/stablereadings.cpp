/*
 * Computes statistics over the last N readings, judges their stability from the spread against a
 * limit, and keeps N and a limit per quantity in an ini file. LastReadingStats builds the figures
 * that StabilityOf classifies. TStableReadingSettings loads and saves both settings.
 */
#include "stablereadings.h"

#include "files.h"
#include "meminifile.h"
#include "programinfo.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {
const QString kTakePoint = QStringLiteral("TakePoint");
const QString kLimits = QStringLiteral("StabilityLimits");

// An ini key for the quantity: "=" would end the key early.
QString LimitKey(const QString& aQuantity)
{
    // Example: " a=b " becomes "a-b". A blank quantity uses the key "X".
    QString key = aQuantity.trimmed();
    key.replace(QLatin1Char('='), QLatin1Char('-'));
    return key.isEmpty() ? QStringLiteral("X") : key;
}
} // namespace

TReadingStats LastReadingStats(std::span<const double> aReadings, int aCount)
{
    TReadingStats s;
    // A negative count means 0, and a count above the number of readings takes them all: 3
    // readings with aCount 5 give a window of 3.
    const size_t n = std::min(aReadings.size(), size_t(std::max(aCount, 0)));
    const std::span<const double> window = aReadings.last(n);
    s.Window = int(n);
    double sum = 0;
    for (double v : window) {
        if (std::isnan(v)) {
            ++s.Unreadable;
            continue;
        }
        sum += v;
        // The first valid reading sets Min and Max because Valid is still 0 then.
        s.Min = s.Valid ? std::min(s.Min, v) : v;
        s.Max = s.Valid ? std::max(s.Max, v) : v;
        ++s.Valid;
    }
    // When every reading is NaN, Mean, Min, Max, Spread and StdDev all stay NaN.
    if (s.Valid == 0)
        return s;
    s.Mean = sum / s.Valid;
    // The mean can fall a rounding off the range of equal readings: keep it inside.
    s.Mean = std::clamp(s.Mean, s.Min, s.Max);
    s.Spread = s.Max - s.Min;
    if (s.Valid >= 2) {
        // Deviations from the mean, not sums of squares: equal readings give exactly 0.
        double squares = 0;
        for (double v : window)
            if (!std::isnan(v))
                squares += (v - s.Mean) * (v - s.Mean);
        // Readings 1, 2, 3: the mean is 2 and the squares sum to 2, so StdDev = sqrt(2 / 2) = 1.
        s.StdDev = std::sqrt(squares / (s.Valid - 1));
    }
    return s;
}

TStability StabilityOf(const TReadingStats& aStats, int aCount, double aLimit)
{
    if (aStats.Valid == 0)
        return TStability::NoReadings;
    // The negated test sends a NaN limit or spread to Unstable.
    if (!(aStats.Spread <= aLimit))
        return TStability::Unstable;
    // Example: aCount 5 with 3 valid readings within the limit gives Collecting.
    return aStats.Valid < aCount ? TStability::Collecting : TStability::Stable;
}

double DefaultStabilityLimit(int aDecimals)
{
    // Two decimals give 0.05. Decimals are clamped to 0..15.
    return 5 * std::pow(10.0, -std::clamp(aDecimals, 0, 15));
}

QString TStableReadingSettings::File()
{
    return AppDataFolder() + ProgramName() + QStringLiteral("/takepoint.ini");
}

TStableReadingSettings TStableReadingSettings::Load(const QString& aQuantity)
{
    TStableReadingSettings s;
    const TMemIniFile ini(File());
    s.Count = std::clamp(ini.ReadInteger(kTakePoint, QStringLiteral("Count"), s.Count), MinReadingCount, MaxReadingCount);
    const double limit = ini.ReadFloat(kLimits, LimitKey(aQuantity), s.Limit);
    if (std::isfinite(limit) && limit >= 0)
        s.Limit = limit;
    return s;
}

void TStableReadingSettings::Save(const QString& aQuantity) const
{
    QDir().mkpath(QFileInfo(File()).path());
    TMemIniFile ini(File());
    ini.WriteInteger(kTakePoint, QStringLiteral("Count"), Count);
    // A NaN or negative limit is not written, so a limit stored earlier for the quantity stays.
    if (std::isfinite(Limit) && Limit >= 0)
        ini.WriteFloat(kLimits, LimitKey(aQuantity), Limit);
    ini.UpdateFile();
}
