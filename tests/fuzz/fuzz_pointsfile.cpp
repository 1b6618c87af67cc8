// Point files come from the user's disk (or anyone's): any bytes must either load into points the
// rig may be sent (finite, not negative, bounded in number) or be refused with a message.
#include "automationpoints.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(aData), static_cast<qsizetype>(aSize));
    TAutomationPoints list;
    QStringList problems;
    try {
        LoadPointsText(bytes, QStringLiteral("fuzz.zephyrspeedpoints"), list, &problems);
    } catch (const std::runtime_error&) {
        if (!list.empty())
            __builtin_trap(); // a refused file leaves the list alone
        return 0;
    }
    if (list.size() > static_cast<size_t>(MaxAutomationPoints))
        __builtin_trap();
    for (const TAutomationPoint& point : list)
        if (!std::isfinite(point.Value) || point.Value < 0 || point.Duration < 0)
            __builtin_trap();
    (void)NextActivePointIndex(list, -1);
    return 0;
}
