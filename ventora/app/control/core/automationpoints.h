#pragma once
// Automation set-points and their files: the new format (section "Automation", keys Value<i>,
// Duration<i>, Active<i>), the old one (section "points", keys point<i> = "value|duration"), and
// the same keys embedded in configuration.ini under a prefix.

#include <QString>
#include <QStringList>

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

// Files larger than this, or with more points, are refused (a point file holds a few hundred bytes).
inline constexpr qint64 MaxPointsFileSize = 4 * 1024 * 1024;
inline constexpr int MaxAutomationPoints = 10000;

void SavePoints(TCustomIniFile& aMemIniFile, const TAutomationPoints& aList, const QString& aPrefix,
                const QString& aSection);
// Old-format points of section "points" first (active), then the prefixed keys of aSection.
// A value that is not a finite number, or is negative, and a negative duration are stored as 0;
// aProblems (when given) gets one Russian line per point so mended.
void LoadPoints(const TCustomIniFile& aMemIniFile, TAutomationPoints& aList, const QString& aPrefix,
                const QString& aSection, QStringList* aProblems = nullptr);

// Rewrites the file's "Automation" section (other sections kept); throws std::runtime_error with a
// Russian message when the file cannot be written or an existing one cannot be read.
void SavePointsFile(const QString& aFile, const TAutomationPoints& aList);
// Throws std::runtime_error with a Russian message for a file that cannot be read, is too large or
// is not a text file; the list is then unchanged.
void LoadPointsFile(const QString& aFile, TAutomationPoints& aList, QStringList* aProblems = nullptr);
// Parses a point file's bytes (the fuzzer's entry as well); throws like LoadPointsFile.
void LoadPointsText(const QByteArray& aData, const QString& aFileName, TAutomationPoints& aList,
                    QStringList* aProblems = nullptr);

// The smallest index above aIndex of an active point, or -1.
int NextActivePointIndex(const TAutomationPoints& aList, int aIndex);
