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
    uint8_t LImage[56] = {};
    std::memcpy(LImage, aData, aSize < sizeof LImage ? aSize : sizeof LImage);
    TControlStructure LControl;
    LControl.Parse(LImage);
    TDriverStateStructure LDriver;
    LDriver.Parse(LImage + 32);
    TCommonInformation LInfo;
    LInfo.ParseBreezeCalibration(LImage + 52);
    ApplyInvalidationRules(LControl, (LImage[0] & 1) != 0);
    if (TestBit(LControl.ErrorWord, 5) && !std::isnan(LControl.MeasuredFlow))
        __builtin_trap();
    (void)FlowTolerance(LControl.TargetFlow);
    (void)RPSTolerance(LControl.TargetRPS);
    (void)DateTimeToQDate(LInfo.BreezeCalibrationDate);

    const QByteArray LRest = aSize > sizeof LImage
                                 ? QByteArray(reinterpret_cast<const char*>(aData) + sizeof LImage,
                                              static_cast<qsizetype>(aSize - sizeof LImage))
                                 : QByteArray();
    const QString LText = FromCp1251(LRest);
    int G = 0, Ma = 0, Mi = 0;
    if (ParseZephyrFirmwareVersion(LText, G, Ma, Mi))
        (void)ZephyrFirmwareSupported(G, Ma, Mi);

    TMemIniFile LIni;
    LIni.SetStrings(QStringList{QStringLiteral("[T]")} + LText.split(QLatin1Char('\n')));
    const PCommunicationTerminal LTerminal = LoadCommunicationTerminal(LIni, QStringLiteral("T"));
    (void)LTerminal->Description();
    LTerminal->Save(LIni, QStringLiteral("T"));
    return 0;
}
