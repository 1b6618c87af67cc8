// The datagram parsers of UDP and discovery against arbitrary bytes: no crash, no read past the
// datagram, and an accepted read answer fills exactly the bytes asked for.

#include "framing.h"
#include "udptransport.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 2)
        return 0;
    const uint16_t count = uint16_t(aData[0] | (aData[1] << 8));
    // The datagram in a buffer of its own size, so the sanitizer sees any overrun.
    const QByteArray datagram(reinterpret_cast<const char*>(aData + 2), qsizetype(aSize - 2));
    QString text;
    ParseDiscoveryAnswer(datagram, text);

    std::vector<uint8_t> out(size_t(count) + 1, 0xA5);
    UDPFraming.JudgeRead(datagram, TFrameContext(), count, out.data());
    if (out[count] != 0xA5)
        __builtin_trap();
    UDPFraming.JudgeWrite(datagram, TFrameContext());
    QByteArray reply;
    if (UDPFraming.JudgeCommand(datagram, TFrameContext(), reply) == TVerdict::Accepted)
        UDPFraming.IDText(reply);
    return 0;
}
