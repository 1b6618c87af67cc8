#pragma once
// "Снять точку" with stable readings: the statistics of the last N monitoring readings of X, how
// stable they are against a limit of their spread, and the remembered N and limit.

#include <QString>

#include <limits>
#include <span>

struct TReadingStats {
    int Window = 0;     // readings looked at: the last N, fewer while fewer exist
    int Valid = 0;      // numbers among them
    int Unreadable = 0; // NaN among them (a cycle that read nothing)
    double Mean = std::numeric_limits<double>::quiet_NaN();
    double Min = std::numeric_limits<double>::quiet_NaN();
    double Max = std::numeric_limits<double>::quiet_NaN();
    double Spread = std::numeric_limits<double>::quiet_NaN(); // Max - Min
    double StdDev = std::numeric_limits<double>::quiet_NaN(); // sample (n - 1); NaN below two readings
};

// Over the last aCount entries of aReadings (oldest first); NaN entries are counted, not averaged.
TReadingStats LastReadingStats(std::span<const double> aReadings, int aCount);

enum class TStability {
    NoReadings, // no number among the last N
    Collecting, // fewer than N numbers so far, and their spread within the limit
    Stable,     // N numbers, spread at or below the limit
    Unstable,   // spread above the limit (however many readings)
};
// A limit that is not a number judges every spread unstable.
TStability StabilityOf(const TReadingStats& aStats, int aCount, double aLimit);

constexpr int MinReadingCount = 1;
constexpr int MaxReadingCount = 100;
constexpr int DefaultReadingCount = 5;
// Five units of the last digit X is shown with.
double DefaultStabilityLimit(int aDecimals);

// Remembered in "<AppData>/<program>/takepoint.ini": N for every scheme, the limit per quantity of
// X (its name and symbol), since a limit in ohms means nothing for a scheme that measures kelvins.
struct TStableReadingSettings {
    int Count = DefaultReadingCount;
    double Limit = std::numeric_limits<double>::quiet_NaN(); // NaN: none remembered for the quantity

    static QString File();
    // Defaults for a missing or unreadable file, a count outside 1..100 is clamped, a limit that is
    // negative or not a number is dropped.
    static TStableReadingSettings Load(const QString& aQuantity);
    // Throws std::runtime_error when the file cannot be written.
    void Save(const QString& aQuantity) const;
};
