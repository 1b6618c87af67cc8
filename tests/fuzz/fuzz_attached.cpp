// The attached-data reader runs over the program's own file at every start: any trailer (huge
// sizes, offsets that overflow 32 bits, bad checksums) must be read or refused, never crash.
#include "attacheddata.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    QByteArray stream(reinterpret_cast<const char*>(aData), qsizetype(aSize));
    const qsizetype before = stream.size();
    const TAttachedDataList blocks = ReadAllAttachedData(stream);
    qsizetype total = stream.size();
    for (const auto& b : blocks)
        total += b->FData.size() + 16;
    if (total != before)
        __builtin_trap(); // every byte is either a block, a trailer or what lies before them
    (void)AttachedDataChecksum(reinterpret_cast<const char*>(aData), qsizetype(aSize));
    return 0;
}
