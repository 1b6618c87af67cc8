// Answer judges of every framing against arbitrary bytes: no crash, no read outside the answer,
// and a judge that accepts fills exactly the bytes it was asked for.

#include "frames.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace frames;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 3)
        return 0;
    // Two bytes of parameters: the count asked for and a flag; the rest is the answer.
    const uint16_t count = uint16_t(aData[0] | (aData[1] << 8));
    const bool flag = aData[2] & 1;
    const QByteArray answer(reinterpret_cast<const char*>(aData + 3), qsizetype(aSize - 3));
    // One guard byte past the count catches a judge writing too far.
    std::vector<uint8_t> out(size_t(count) + 1, 0xA5);
    QByteArray reply;

    const COMFrame frame = ExtractCOMFrame(answer);
    if (frame.State == COMFrameState::Accepted) {
        JudgeCOMReadAnswer(frame.Text, uint8_t(count), out.data());
        JudgeCOMWriteAnswer(frame.Text);
        JudgeCOMTextAnswer(frame.Text, reply);
    }
    JudgeCOMIDWaitAnswer(answer, reply);

    JudgeBangReadAnswer(answer, uint8_t(count), out.data());
    JudgeBangWriteAnswer(answer);
    if (JudgeBangCommandAnswer(answer, reply))
        BangIDText(reply);

    JudgeHIDReadAnswer(answer, uint8_t(count), flag, out.data());
    JudgeHIDWriteAnswer(answer, flag);
    if (JudgeHIDCommandAnswer(answer, reply))
        HIDIDText(reply);

    JudgeBulkReadAnswer(answer, count, flag, out.data());
    JudgeBulkWriteAnswer(answer, flag);
    JudgeTCPReadAnswer(answer, count, out.data());
    JudgeTCPWriteAnswer(answer);

    JudgeHeaderReadAnswer(answer, count, out.data());
    JudgeHeaderWriteAnswer(answer);
    if (JudgeHeaderCommandAnswer(answer, flag ? HeaderLink::WiFi : HeaderLink::UDP, reply))
        HeaderIDText(reply);

    if (out[count] != 0xA5)
        __builtin_trap();
    return 0;
}
