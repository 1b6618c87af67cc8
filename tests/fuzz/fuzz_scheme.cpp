// Scheme texts, plain or scrambled, come from files and executables anyone can edit: any bytes must
// load into a scheme or fail with one of the two scheme errors, never crash or hang.
#include "fitwellerrors.h"
#include "plainmeminifile.h"
#include "qscheme.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const QByteArray data(reinterpret_cast<const char*>(aData), qsizetype(aSize));
    for (int scrambled = 0; scrambled < 2; ++scrambled) {
        TQScheme s;
        try {
            if (scrambled) {
                s.LoadScheme(data);
            } else {
                TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(data);
                s.LoadScheme(ini);
            }
        } catch (const EFitwellError&) {
            continue;
        }
        (void)s.GetTitle();
        (void)s.WriteableCalib();
        (void)TQScheme::ExchangeInterfacesToArray(s.FExchangeInterfaces);
        (void)s.FWriteDateTimeParameter.NowData();
        if (s.FCalibExtensions.isEmpty())
            __builtin_trap();
    }
    return 0;
}
