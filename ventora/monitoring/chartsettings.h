#pragma once
// The chart panel's series table and its "ChartFrame" section of configuration.ini, without any
// widget: what each series shows, the settings record, and its defensive loader (a value from the
// file that no chart can have keeps the current one or is pulled into range).

#include "zephyrdata.h"

#include <QString>

#include <array>
#include <cstdint>

class TCustomIniFile;

inline constexpr int ChartSeriesCount = 10;
enum TChartSeries : int {
    csTargetFlow,
    csCalculatedFlow,
    csMeasuredFlow,
    csTargetRPS,
    csCurrentRPS,
    csBlockTemperature,
    csTubeTemperature,
    csMeasuredTemperature,
    csVoltage,
    csPower,
};

struct TChartSeriesInfo {
    QString KeyStem;     // names the series' keys in the section
    QString Title;       // legend, menus, labels, CSV header
    uint32_t Color;      // ARGB at start
    bool ExtendedOnly;   // taken out of the chart in simple mode
};
const std::array<TChartSeriesInfo, ChartSeriesCount>& ChartSeriesTable();
// The series' value in one poll (power in per cent); NaN when the rig did not deliver it.
double ChartSeriesValue(const TZephyrData& aData, int aSeries);

struct TChartSeriesSettings {
    bool Active = true;
    uint32_t Color = 0xFF000000;
    double LabelX = -1; // -1: not placed, the label follows its line
    double LabelY = -1;
    bool operator==(const TChartSeriesSettings&) const = default;
};

inline constexpr qint64 MaxSlidingFrameMs = 86'399'000; // the time dialog's 23:59:59
inline constexpr int MaxExportExtent = 20000;
// A picture's pixels (4 bytes each) must fit this memory: 20000 x 20000 would take 1.6 GB.
inline constexpr qint64 MaxExportPixelBytes = 256LL * 1024 * 1024;
inline constexpr double MaxLabelPosition = 100000;

struct TChartSettings {
    TChartSettings(); // the values at creation
    bool ShowLegend = true;
    bool ShowLabels = false;
    bool RelativeDateTime = false;
    qint64 SlidingFrame = 1'800'000; // milliseconds, 0 = off
    int ExportWidth = 1280;
    int ExportHeight = 1024;
    std::array<TChartSeriesSettings, ChartSeriesCount> Series;
    bool Recording = false;   // continuous recording into the daily CSV files
    QString RecordingFolder;  // empty: the configuration folder
    bool operator==(const TChartSettings&) const = default;
};

inline const QString ChartFrameSection = QStringLiteral("ChartFrame");

// Reads key by key with aCurrent as defaults; see the header comment for hostile values.
TChartSettings LoadChartSettings(const TCustomIniFile& aIni, const TChartSettings& aCurrent);
// Erases the section, then writes every key.
void SaveChartSettings(TCustomIniFile& aIni, const TChartSettings& aSettings);

// Export sizes the picture export accepts (1 .. MaxExportExtent a side, within MaxExportPixelBytes).
bool ValidExportSize(int aWidth, int aHeight);
// Why a size is refused (Russian, for the message); empty for a valid size.
QString ExportSizeProblem(int aWidth, int aHeight);
// "hh:mm:ss" of whole seconds (hours keep counting past 24).
QString FormatElapsed(qint64 aSeconds);
// The settings menu's text for the window: "отсутствует" or its "hh:mm:ss".
QString FormatSlidingFrame(qint64 aMilliseconds);
// The window in whole seconds' milliseconds, as the sliding drop uses it.
qint64 SlidingFrameWholeSeconds(qint64 aMilliseconds);
