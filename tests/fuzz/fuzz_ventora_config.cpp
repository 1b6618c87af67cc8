// configuration.ini comes from the user's disk: any bytes must load without a crash, and every
// size and position taken from it must lie within what a window can have.
#include "communicationterminal.h"
#include "meminifile.h"
#include "textcodec.h"
#include "ventoraconfig.h"

#include <cstddef>
#include <cstdint>

namespace {
// Traps on any placement a window cannot take: width and height from 1 to MaxWindowExtent, Top and
// Left within plus or minus MaxWindowPosition, and a stored window state above 2.
void Check(const TWindowPlacement& aPlacement)
{
    if (aPlacement.Width < 1 || aPlacement.Width > MaxWindowExtent || aPlacement.Height < 1 ||
        aPlacement.Height > MaxWindowExtent || aPlacement.Top < -MaxWindowPosition ||
        aPlacement.Top > MaxWindowPosition || aPlacement.Left < -MaxWindowPosition ||
        aPlacement.Left > MaxWindowPosition || static_cast<int>(aPlacement.WindowState) > 2)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(aData), static_cast<qsizetype>(aSize));
    TMemIniFile ini;
    ini.SetStrings(SplitLines(DecodeText(bytes).text));

    TMainFormSettings current;
    // A valid starting placement, so whatever the loader keeps from current for a missing or
    // broken key still passes Check.
    current.Placement = {100, 100, 480, 640, TStoredWindowState::Normal};
    const TMainFormSettings main = LoadMainFormSettings(ini, current);
    Check(main.Placement);
    // Each container section is loaded with its own 320 by 480 default placement and checked the
    // same way as the main form.
    for (const char* section : {"ControlForm", "GraphicMonitoringForm", "GridMonitoringForm", "ChartForm"}) {
        const TContainerFormSettings form =
            LoadContainerFormSettings(ini, QString::fromLatin1(section), {{0, 0, 320, 480, TStoredWindowState::Normal}, false});
        Check(form.Placement);
    }
    const PCommunicationTerminal terminal = LoadCommunicationTerminal(ini, CommunicationTerminalSection);
    (void)terminal->Description();
    // Saving what was just loaded, and the terminal after it, must not crash whatever the input
    // held.
    SaveMainFormSettings(ini, main);
    terminal->Save(ini, CommunicationTerminalSection);
    return 0;
}
