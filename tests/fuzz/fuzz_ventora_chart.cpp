// The "ChartFrame" section comes from the user's disk: any bytes must load without a crash, and
// every value taken from it must be one the chart can use.
#include "chartsettings.h"
#include "meminifile.h"
#include "textcodec.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(aData), static_cast<qsizetype>(aSize));
    TMemIniFile ini;
    ini.SetStrings(SplitLines(DecodeText(bytes).text));
    const TChartSettings s = LoadChartSettings(ini, TChartSettings());
    if (s.SlidingFrame < 0 || s.SlidingFrame > MaxSlidingFrameMs || !ValidExportSize(s.ExportWidth, s.ExportHeight))
        __builtin_trap();
    for (const TChartSeriesSettings& series : s.Series) {
        if ((series.Color >> 24) == 0)
            __builtin_trap();
        for (double p : {series.LabelX, series.LabelY})
            if (!std::isfinite(p) || (p != -1 && (p < 0 || p > MaxLabelPosition)))
                __builtin_trap();
    }
    // What was loaded saves and loads back unchanged.
    TMemIniFile again;
    SaveChartSettings(again, s);
    if (!(LoadChartSettings(again, TChartSettings()) == s))
        __builtin_trap();
    return 0;
}
