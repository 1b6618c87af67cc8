// The update server's version file comes over the network: any bytes must parse without a crash,
// and a file taken as valid gives whole non-negative numbers and a full SHA-256 or none.
#include "updatecheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(aData), static_cast<qsizetype>(aSize));
    TUpdateInfo info;
    if (ParseUpdateInfo(bytes, info)) {
        if (info.Version.MajorVersion < 0 || info.Version.MinorVersion < 0 || info.Version.MicroVersion < 0)
            __builtin_trap();
        if (!info.Sha256.isEmpty() && info.Sha256.size() != 32)
            __builtin_trap();
        (void)CompareWithCurrentVersion(info.Version.MajorVersion, info.Version.MinorVersion, info.Version.MicroVersion);
        (void)InstallerFileName(info.Version);
    }
    return 0;
}
