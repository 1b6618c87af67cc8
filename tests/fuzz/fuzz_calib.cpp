// Calibration files in all three formats, on a point and on a comma locale: any bytes load (or
// fail with a clear error), the curve can be evaluated over whatever points came out, and a
// calibration the write check lets through has only values that can be stored.
#include "calib.h"
#include "calibcheck.h"
#include "fitwellerrors.h"
#include "plainmeminifile.h"

#include <QLocale>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static const TQScheme scheme = [] {
        TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(
            "[CalibPoints]\nMaxCount=50\nDataAddr=0x100\nCountAddr=0xF0\nCountSize=2\n"
            "[CalibParameter]\nType=float\nName=Offset\nAlias=O\nKCoefficient=0.5\nBCoefficient=1\n"
            "[CalibParameter]\nType=integer\nName=Filter\nSize=2\nKCoefficient=3\n"
            "[CalibParameter]\nType=integer\nName=Flags\nSize=1\nUnsigned=1\n");
        TQScheme s;
        s.LoadScheme(ini);
        return s;
    }();
    static const QLocale locales[] = {QLocale::c(), QLocale(QLocale::Russian, QLocale::Russia),
                                      QLocale(QLocale::German, QLocale::Germany)};
    if (aSize < 1)
        return 0;
    QLocale::setDefault(locales[(aData[0] / 3) % 3]);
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

    if (CalibWriteRefusal(scheme, c).isEmpty()) {
        for (const TCalibPoint& p : c.Points)
            if (p.Active && !(std::isfinite(p.X) && std::isfinite(p.Y)))
                std::abort();
        for (size_t i = 0; i < c.FloatParameters.size(); ++i)
            if (!FloatParameterStored(scheme.FFloatCalibParameters[i], c.FloatParameters[i]))
                std::abort();
        for (size_t i = 0; i < c.IntegerParameters.size(); ++i)
            if (!IntegerParameterStored(scheme.FIntegerCalibParameters[i], c.IntegerParameters[i]))
                std::abort();
    }
    return 0;
}
