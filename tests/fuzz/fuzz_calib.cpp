// Calibration files in all three formats: any bytes load (or fail with a clear error), and the
// curve can be evaluated over whatever points came out.
#include "calib.h"
#include "fitwellerrors.h"
#include "plainmeminifile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static const TQScheme scheme = [] {
        TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(
            "[CalibParameter]\nType=float\nName=Offset\nAlias=O\n[CalibParameter]\nType=integer\nName=Filter\n");
        TQScheme s;
        s.LoadScheme(ini);
        return s;
    }();
    if (aSize < 1)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(aData + 1), qsizetype(aSize - 1));
    TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(data);
    TCalib c;
    c.SizeToScheme(scheme);
    try {
        switch (aData[0] % 3) {
        case 0: c.LoadDelphiFormat(ini, &scheme); break;
        case 1: c.LoadBreezeTuneDeskFormat(ini, &scheme); break;
        default: c.LoadCPPFormat(ini, &scheme); break;
        }
    } catch (const EFitwellError&) {
    }
    c.SortPoints();
    for (float x : {-1e30f, -1.0f, 0.0f, 0.5f, 1.0f, 100.0f, 1e30f})
        (void)c.CCalc(x);
    for (const TCalibPoint& p : c.Points)
        (void)c.CCalc(p.X);
    return 0;
}
