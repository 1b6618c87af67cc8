// Identification texts come from devices: any bytes must parse without a crash.
#include "identification.h"
#include "textcodec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    const QString id = FromCp1251(QByteArray(reinterpret_cast<const char*>(aData), int(aSize)));
    (void)IDDeviceName(id);
    (void)IDDeviceName(id, TechNumberRemoval::Rig);
    (void)IDTechNumber(id);
    const QString version = IDVersion(id);
    const int major = IDMajorVersion(id);
    if (version.isEmpty() && major != -1)
        __builtin_trap();
    (void)IDPID(id);
    (void)IDDescription(id);
    return 0;
}
