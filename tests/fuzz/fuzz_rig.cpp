// Rig answers and configuration sections come from outside: any bytes must parse without a crash.
// The input is split: the first 56 bytes are a rig memory image (control block, driver block,
// Breeze calibration words), the rest is an identification text and a configuration section.
#include "communicationterminal.h"
#include "meminifile.h"
#include "textcodec.h"
#include "zephyrcommunicationthread.h"
#include "zephyrdata.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    uint8_t image[56] = {};
    std::memcpy(image, aData, aSize < sizeof image ? aSize : sizeof image);
    TControlStructure control;
    control.Parse(image);
    TDriverStateStructure driver;
    driver.Parse(image + 32);
    TCommonInformation info;
    info.ParseBreezeCalibration(image + 52);
    ApplyInvalidationRules(control, (image[0] & 1) != 0);
    if (TestBit(control.ErrorWord, 5) && !std::isnan(control.MeasuredFlow))
        __builtin_trap();
    (void)FlowTolerance(control.TargetFlow);
    (void)RPSTolerance(control.TargetRPS);
    (void)DateTimeToQDate(info.BreezeCalibrationDate);

    const QByteArray rest = aSize > sizeof image
                                 ? QByteArray(reinterpret_cast<const char*>(aData) + sizeof image,
                                              static_cast<qsizetype>(aSize - sizeof image))
                                 : QByteArray();
    const QString text = FromCp1251(rest);
    int G = 0, Ma = 0, Mi = 0;
    if (ParseZephyrFirmwareVersion(text, G, Ma, Mi))
        (void)ZephyrFirmwareSupported(G, Ma, Mi);

    TMemIniFile ini;
    ini.SetStrings(QStringList{QStringLiteral("[T]")} + text.split(QLatin1Char('\n')));
    const PCommunicationTerminal terminal = LoadCommunicationTerminal(ini, QStringLiteral("T"));
    (void)terminal->Description();
    terminal->Save(ini, QStringLiteral("T"));
    return 0;
}
