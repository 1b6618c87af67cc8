#pragma once
// Automation set-points and their files: the new format (section "Automation", keys Value<i>,
// Duration<i>, Active<i>), the old one (section "points", keys point<i> = "value|duration"), and
// the same keys embedded in configuration.ini under a prefix.

#include <QString>
#include <QStringList>

#include <limits>
#include <vector>

class TCustomIniFile;

struct TAutomationPoint {
    bool Active = true;
    float Value = 0;  // the target in the list's unit
    int Duration = 0; // seconds to set and hold it
    bool operator==(const TAutomationPoint&) const = default;
};
using TAutomationPoints = std::vector<TAutomationPoint>;

inline const QString AutomationSection = QStringLiteral("Automation");
inline const QString FlowPointsExtension = QStringLiteral(".zephyrspeedpoints");
inline const QString RPSPointsExtension = QStringLiteral(".zephyrrpspoints");

// Files larger than this are refused (a point file holds a few hundred bytes). Every point a file
// of that size can hold is loaded: a list is never cut.
inline constexpr qint64 MaxPointsFileSize = 4 * 1024 * 1024;
inline constexpr int MaxAutomationPoints = 1000000;
inline constexpr double NoPointValueLimit = std::numeric_limits<float>::max();

void SavePoints(TCustomIniFile& aMemIniFile, const TAutomationPoints& aList, const QString& aPrefix,
                const QString& aSection);
// Old-format points of section "points" first (active), then the prefixed keys of aSection.
// A value that is not a number, not finite or negative, a duration that is not a number of seconds
// or negative are stored as 0, a value above aMaxValue as aMaxValue; aProblems (when given) gets
// one Russian line per value so mended.
void LoadPoints(const TCustomIniFile& aMemIniFile, TAutomationPoints& aList, const QString& aPrefix,
                const QString& aSection, QStringList* aProblems = nullptr, double aMaxValue = NoPointValueLimit);

// Rewrites the file's "Automation" section (other sections kept); throws std::runtime_error with a
// Russian message when the file cannot be written or an existing one cannot be read.
void SavePointsFile(const QString& aFile, const TAutomationPoints& aList);
// Throws std::runtime_error with a Russian message for a file that cannot be read, is too large or
// is not a text file; the list is then unchanged.
void LoadPointsFile(const QString& aFile, TAutomationPoints& aList, QStringList* aProblems = nullptr,
                    double aMaxValue = NoPointValueLimit);
// Parses a point file's bytes (the fuzzer's entry as well); throws like LoadPointsFile.
// UTF-8 (with or without a byte-order mark), Windows-1251, or UTF-16 with its byte-order mark.
void LoadPointsText(const QByteArray& aData, const QString& aFileName, TAutomationPoints& aList,
                    QStringList* aProblems = nullptr, double aMaxValue = NoPointValueLimit);

// The smallest index above aIndex of an active point, or -1.
int NextActivePointIndex(const TAutomationPoints& aList, int aIndex);
