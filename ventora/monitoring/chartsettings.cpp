/*
 * Keeps the chart's series table, reads one poll's value for each series, and moves the chart
 * settings to and from the "ChartFrame" section of an ini file. LoadChartSettings starts from the
 * current settings and replaces a field only when its key reads as a usable value, through the
 * range-checking helpers in the unnamed namespace. SaveChartSettings erases the section and writes
 * every key back in the forms the loader accepts. The series table's order is the TChartSeries
 * order, and every per-series loop indexes it and Series by the same number. The remaining
 * functions check export sizes and format the sliding window and elapsed times as text.
 */
#include "chartsettings.h"

#include "inifile.h"

#include <cmath>

const std::array<TChartSeriesInfo, ChartSeriesCount>& ChartSeriesTable()
{
    // A function-local static, built once on the first call. Its rows must follow the TChartSeries
    // order, because settings, key stems and colours are all looked up by series number.
    static const std::array<TChartSeriesInfo, ChartSeriesCount> table{{
        {QStringLiteral("TargetFlow"), QStringLiteral("Целевая скорость, м/с"), 0xFF006400, false},
        {QStringLiteral("CalculatedFlow"), QStringLiteral("Расчётная скорость, м/с"), 0xFF00008B, false},
        {QStringLiteral("MeasuredFlow"), QStringLiteral("Измеренная скорость, м/с"), 0xFFB03060, false},
        {QStringLiteral("TargetRPS"), QStringLiteral("Целевые обороты, об/с"), 0xFFFF0000, false},
        {QStringLiteral("CurrentRPS"), QStringLiteral("Текущие обороты, об/с"), 0xFF9ACD32, false},
        {QStringLiteral("BlockTemperature"), QStringLiteral("Температура блока, °C"), 0xFFDEB887, false},
        {QStringLiteral("TubeTemperature"), QStringLiteral("Температура мехмодуля, °C"), 0xFF00FF00, false},
        {QStringLiteral("MeasuredTemperature"), QStringLiteral("Температура потока, °C"), 0xFF00FFFF, false},
        {QStringLiteral("Voltage"), QStringLiteral("Напряжение, В"), 0xFFFF00FF, true},
        {QStringLiteral("Power"), QStringLiteral("Мощность, %"), 0xFF6495ED, true},
    }};
    return table;
}

double ChartSeriesValue(const TZephyrData& aData, int aSeries)
{
    const TControlStructure& c = aData.ControlStructure;
    const TDriverStateStructure& d = aData.DriverStateStructure;
    switch (aSeries) {
    case csTargetFlow: return c.TargetFlow;
    case csCalculatedFlow: return c.CalculatedFlow;
    case csMeasuredFlow: return c.MeasuredFlow;
    case csTargetRPS: return c.TargetRPS;
    case csCurrentRPS: return c.CurrentRPS;
    case csBlockTemperature: return d.BlockTemperature;
    case csTubeTemperature: return c.TubeTemperature;
    case csMeasuredTemperature: return c.MeasuredTemperature;
    case csVoltage: return d.Voltage;
    // Power is scaled to per cent (0.5 becomes 50), and a missing power stays NaN instead of being
    // multiplied.
    case csPower: return std::isnan(d.Power) ? std::nan("") : double(d.Power) * 100.0;
    // A number outside the enum gives NaN, the same as an undelivered reading.
    default: return std::nan("");
    }
}

TChartSettings::TChartSettings()
{
    // The start colours come from the table, so a fresh record already matches the series' table
    // colours.
    for (int i = 0; i < ChartSeriesCount; ++i)
        Series[size_t(i)].Color = ChartSeriesTable()[size_t(i)].Color;
}

namespace {

// A 64-bit integer key; anything else (or outside aMin..aMax) keeps aDefault.
qint64 ReadInt64(const TCustomIniFile& aIni, const QString& aKey, qint64 aDefault, qint64 aMin, qint64 aMax)
{
    bool ok = false;
    // A missing key reads as an empty string, toLongLong fails on it, and the default is kept.
    // Trimming first lets " 1800000 " still parse.
    const qint64 v = aIni.ReadString(ChartFrameSection, aKey, QString()).trimmed().toLongLong(&ok);
    // For example, ExportWidth "0" is below the minimum of 1 and keeps the current width, and
    // "abc" fails the parse and does the same.
    return ok && v >= aMin && v <= aMax ? v : aDefault;
}

// A label position: -1 (not placed) for what is no number or lies far off any screen; a negative
// position would put the label beyond the left or top edge, where nothing pushes it back.
double ReadPosition(const TCustomIniFile& aIni, const QString& aKey, double aDefault)
{
    const double v = aIni.ReadFloat(ChartFrameSection, aKey, aDefault);
    // Exactly -1 is the "not placed" marker and passes through untouched.
    if (v == -1)
        return -1;
    if (!std::isfinite(v) || std::abs(v) > MaxLabelPosition)
        return -1;
    // Any other negative value is pulled to the edge: -20 becomes 0, so the label stays reachable
    // on screen.
    return v < 0 ? 0 : v;
}

} // namespace

TChartSettings LoadChartSettings(const TCustomIniFile& aIni, const TChartSettings& aCurrent)
{
    const QString& S = ChartFrameSection;
    // Starting from a copy of aCurrent means any key the file lacks leaves that field as it was.
    TChartSettings L = aCurrent;
    L.ShowLegend = aIni.ReadBool(S, QStringLiteral("ShowLegend"), aCurrent.ShowLegend);
    L.ShowLabels = aIni.ReadBool(S, QStringLiteral("ShowLabels"), aCurrent.ShowLabels);
    L.RelativeDateTime = aIni.ReadBool(S, QStringLiteral("RelativeDateTime"), aCurrent.RelativeDateTime);
    L.SlidingFrame = ReadInt64(aIni, QStringLiteral("SlidingFrame"), aCurrent.SlidingFrame, 0, MaxSlidingFrameMs);
    L.ExportWidth = int(ReadInt64(aIni, QStringLiteral("ExportWidth"), aCurrent.ExportWidth, 1, MaxExportExtent));
    L.ExportHeight = int(ReadInt64(aIni, QStringLiteral("ExportHeight"), aCurrent.ExportHeight, 1, MaxExportExtent));
    L.Recording = aIni.ReadBool(S, QStringLiteral("Recording"), aCurrent.Recording);
    L.RecordingFolder = aIni.ReadString(S, QStringLiteral("RecordingFolder"), aCurrent.RecordingFolder).trimmed();
    for (int i = 0; i < ChartSeriesCount; ++i) {
        const QString& stem = ChartSeriesTable()[size_t(i)].KeyStem;
        const TChartSeriesSettings& cur = aCurrent.Series[size_t(i)];
        TChartSeriesSettings& s = L.Series[size_t(i)];
        s.Active = aIni.ReadBool(S, stem + QStringLiteral("Active"), cur.Active);
        // Signed 32-bit decimal; an invisible (alpha 0) colour would lose the line, so it is made opaque.
        const qint64 color = ReadInt64(aIni, stem + QStringLiteral("Color"), qint32(cur.Color), INT32_MIN, UINT32_MAX);
        s.Color = uint32_t(color);
        // Only an alpha byte of 0 is changed: 0x00FF0000 becomes 0xFFFF0000, while 0x80FF0000
        // stays as it is.
        if ((s.Color >> 24) == 0)
            s.Color |= 0xFF000000u;
        s.LabelX = ReadPosition(aIni, stem + QStringLiteral("LabelRectanglePositionX"), cur.LabelX);
        s.LabelY = ReadPosition(aIni, stem + QStringLiteral("LabelRectanglePositionY"), cur.LabelY);
    }
    return L;
}

void SaveChartSettings(TCustomIniFile& aIni, const TChartSettings& aSettings)
{
    const QString& S = ChartFrameSection;
    // Erasing first removes keys that are no longer written, so the section holds exactly the
    // current record.
    aIni.EraseSection(S);
    aIni.WriteBool(S, QStringLiteral("ShowLegend"), aSettings.ShowLegend);
    aIni.WriteBool(S, QStringLiteral("ShowLabels"), aSettings.ShowLabels);
    aIni.WriteBool(S, QStringLiteral("RelativeDateTime"), aSettings.RelativeDateTime);
    // Written as decimal text, which ReadInt64 parses back with toLongLong.
    aIni.WriteString(S, QStringLiteral("SlidingFrame"), QString::number(aSettings.SlidingFrame));
    aIni.WriteInteger(S, QStringLiteral("ExportWidth"), aSettings.ExportWidth);
    aIni.WriteInteger(S, QStringLiteral("ExportHeight"), aSettings.ExportHeight);
    aIni.WriteBool(S, QStringLiteral("Recording"), aSettings.Recording);
    aIni.WriteString(S, QStringLiteral("RecordingFolder"), aSettings.RecordingFolder);
    for (int i = 0; i < ChartSeriesCount; ++i) {
        const QString& stem = ChartSeriesTable()[size_t(i)].KeyStem;
        const TChartSeriesSettings& s = aSettings.Series[size_t(i)];
        aIni.WriteBool(S, stem + QStringLiteral("Active"), s.Active);
        // Stored as signed 32-bit, the form the loader's lower bound INT32_MIN admits.
        aIni.WriteInteger(S, stem + QStringLiteral("Color"), qint32(s.Color));
        aIni.WriteFloat(S, stem + QStringLiteral("LabelRectanglePositionX"), s.LabelX);
        aIni.WriteFloat(S, stem + QStringLiteral("LabelRectanglePositionY"), s.LabelY);
    }
}

// A size is valid exactly when ExportSizeProblem has nothing to say about it.
bool ValidExportSize(int aWidth, int aHeight) { return ExportSizeProblem(aWidth, aHeight).isEmpty(); }

QString ExportSizeProblem(int aWidth, int aHeight)
{
    // The per-side range is checked before the memory limit, so an out-of-range size gets this
    // message and not the memory one.
    if (aWidth < 1 || aWidth > MaxExportExtent || aHeight < 1 || aHeight > MaxExportExtent)
        return QStringLiteral("Размер сохраняемого графика %1x%2 недопустим: ширина и высота должны быть от 1 до %3 точек")
            .arg(aWidth)
            .arg(aHeight)
            .arg(MaxExportExtent);
    // Computed in 64 bits at 4 bytes a pixel. For 10000x10000 that is 400,000,000 bytes, above the
    // limit, and the message reports 381 MB. The suggested square side is sqrt(limit / 4), which
    // gives 8192 for 256 MB.
    const qint64 bytes = qint64(aWidth) * aHeight * 4;
    if (bytes > MaxExportPixelBytes)
        return QStringLiteral("Размер сохраняемого графика %1x%2 слишком велик: рисунок занял бы %3 МБ памяти, "
                              "допустимо не более %4 МБ (например, %5x%5)")
            .arg(aWidth)
            .arg(aHeight)
            .arg(bytes / (1024 * 1024))
            .arg(MaxExportPixelBytes / (1024 * 1024))
            .arg(qint64(std::sqrt(double(MaxExportPixelBytes / 4))));
    return {};
}

QString FormatElapsed(qint64 aSeconds)
{
    // Negative durations are shown as 00:00:00.
    if (aSeconds < 0)
        aSeconds = 0;
    // Hours are not wrapped: 90061 s gives 25 h, 1 min, 1 s, shown as "25:01:01".
    return QStringLiteral("%1:%2:%3")
        .arg(aSeconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((aSeconds % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(aSeconds % 60, 2, 10, QLatin1Char('0'));
}

// Rounds half up to whole seconds: 1500 ms gives 2000, and 1499 ms gives 1000.
qint64 SlidingFrameWholeSeconds(qint64 aMilliseconds) { return (aMilliseconds + 500) / 1000 * 1000; }

QString FormatSlidingFrame(qint64 aMilliseconds)
{
    // Only exactly 0 counts as off. A window of 400 ms rounds down to 0 s and shows "00:00:00",
    // not "отсутствует".
    if (aMilliseconds == 0)
        return QStringLiteral("отсутствует");
    return FormatElapsed(SlidingFrameWholeSeconds(aMilliseconds) / 1000);
}
