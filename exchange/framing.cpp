/*
 * Fills three framing rows (serial text, serial search and Bluetooth RFCOMM "!"-framing) with
 * adapter functions over the frames.h codecs, each row with its own retry policy. The adapters
 * narrow the block loop's 16-bit counts to the 8-bit counts these codecs take, and turn codec
 * results into verdicts. Text judges extract the first frame again from everything received on
 * each call. "!" judges decide by status byte and length first, and by checksum last. The serial
 * rows share every builder and the read and write judges, and differ only in the command judge and
 * the policy.
 */
#include "framing.h"

using namespace frames;

namespace {

// ---- serial text ----------------------------------------------------------------------------------

QByteArray TextRead(const TFrameContext& c, char aMem, uint32_t aAddr, uint16_t aCount)
{
    // The net address comes from the context, and the memory letter goes out as given, because the
    // text framing passes any letter; only the "!" builders map it through MemoryCode.
    return BuildCOMReadRequest(c.Net, aMem, aAddr, uint8_t(aCount));
}

QByteArray TextWrite(const TFrameContext& c, char aMem, uint32_t aAddr, const uint8_t* aData, uint16_t aCount)
{
    return BuildCOMWriteRequest(c.Net, aMem, aAddr, aData, uint8_t(aCount));
}

QByteArray TextCommand(const TFrameContext& c, const QByteArray& aCommand)
{
    return BuildCOMQueryRequest(c.Net, aCommand);
}

// The first "!" (or "?") frame decides; a bad checksum leaves it Rejected while polling goes on.
template <typename Judge>
TVerdict JudgeText(const QByteArray& aReceived, Judge aJudge)
{
    const COMFrame frame = ExtractCOMFrame(aReceived);
    switch (frame.State) {
    case COMFrameState::Incomplete:
        return TVerdict::Incomplete;
    case COMFrameState::Refused:
        return TVerdict::Refused;
    case COMFrameState::BadFrame:
        return TVerdict::Rejected;
    case COMFrameState::Accepted:
        return aJudge(frame.Text) ? TVerdict::Accepted : TVerdict::Rejected;
    }
    return TVerdict::Rejected;
}

TVerdict TextJudgeRead(const QByteArray& r, const TFrameContext&, uint16_t aCount, uint8_t* aData)
{
    return JudgeText(r, [&](const QByteArray& f) { return JudgeCOMReadAnswer(f, uint8_t(aCount), aData); });
}

TVerdict TextJudgeWrite(const QByteArray& r, const TFrameContext&)
{
    return JudgeText(r, [](const QByteArray& f) { return JudgeCOMWriteAnswer(f); });
}

TVerdict TextJudgeCommand(const QByteArray& r, const TFrameContext&, QByteArray& aReply)
{
    return JudgeText(r, [&](const QByteArray& f) { return JudgeCOMTextAnswer(f, aReply); });
}

QByteArray PlainText(const QByteArray& aReply) { return aReply; }

TVerdict SearchJudgeCommand(const QByteArray& r, const TFrameContext&, QByteArray& aReply)
{
    return JudgeCOMIDWaitAnswer(r, aReply) ? TVerdict::Accepted : TVerdict::Incomplete;
}

// ---- "!"-framing --------------------------------------------------------------------------------

QByteArray BangRead(const TFrameContext&, char aMem, uint32_t aAddr, uint16_t aCount)
{
    return BuildBangReadRequest(MemoryCode(aMem), aAddr, uint8_t(aCount));
}

QByteArray BangWrite(const TFrameContext&, char aMem, uint32_t aAddr, const uint8_t* aData, uint16_t aCount)
{
    return BuildBangWriteRequest(MemoryCode(aMem), aAddr, aData, uint8_t(aCount));
}

// The first byte of aCommand is the command byte and the rest is its payload. For this row's
// IDCommand "\x8F" that is command 0x8F with an empty payload. An empty command builds an empty
// request.
QByteArray BangCommand(const TFrameContext&, const QByteArray& aCommand)
{
    if (aCommand.isEmpty())
        return QByteArray();
    return BuildBangCommandRequest(uint8_t(aCommand.at(0)), aCommand.mid(1));
}

// A status other than 0 ends the wait at once; otherwise the answer is complete at its length.
TVerdict BangStatus(const QByteArray& r, int aExpected)
{
    if (r.size() >= 2 && r.at(1) != 0)
        return TVerdict::Refused;
    return r.size() >= aExpected ? TVerdict::Accepted : TVerdict::Incomplete;
}

TVerdict BangJudgeRead(const QByteArray& r, const TFrameContext&, uint16_t aCount, uint8_t* aData)
{
    // The answer is complete at the data plus four more bytes, so a 240-byte block waits for 244
    // bytes before its checksum is judged.
    const TVerdict v = BangStatus(r, int(aCount) + 4);
    if (v != TVerdict::Accepted)
        return v;
    return JudgeBangReadAnswer(r, uint8_t(aCount), aData) ? TVerdict::Accepted : TVerdict::Rejected;
}

TVerdict BangJudgeWrite(const QByteArray& r, const TFrameContext&)
{
    const TVerdict v = BangStatus(r, 4);
    if (v != TVerdict::Accepted)
        return v;
    return JudgeBangWriteAnswer(r) ? TVerdict::Accepted : TVerdict::Rejected;
}

// Command answers have no length field: a checksum-good answer is complete (GATT values come whole).
TVerdict BangJudgeCommand(const QByteArray& r, const TFrameContext&, QByteArray& aReply)
{
    // A checksum that does not match yet gives Incomplete rather than Rejected, so the wait
    // continues until a good value arrives or the window ends.
    if (r.size() >= 2 && r.at(1) != 0)
        return TVerdict::Refused;
    return JudgeBangCommandAnswer(r, aReply) ? TVerdict::Accepted : TVerdict::Incomplete;
}

QByteArray BangID(const QByteArray& aReply) { return BangIDText(aReply); }

// The window is 12 polls x 25 ms = 300 ms per send, over at most 3 sends. Damaged answers are
// waited past and then resent. After a troubled frame the line must stay quiet for 300 + 50 = 350
// ms.
constexpr TRetryPolicy SerialTextPolicy = [] {
    TRetryPolicy p;
    p.Sends = COMSends;
    p.WaitMs = COMPolls * COMPollMs;
    p.WaitPastBadAnswer = true;
    p.ResendOnBadAnswer = true;
    p.DrainQuietMs = COMPolls * COMPollMs + 2 * COMPollMs;
    return p;
}();

// The timing is left to the caller, and a resend happens only when nothing arrived at all, since
// the raw identification answer has no frame to judge as damaged.
constexpr TRetryPolicy SerialSearchPolicy = [] {
    TRetryPolicy p;
    p.Sends = COMSends;
    p.WaitMs = 0; // the caller's wait
    p.ResendOnlyWhenSilent = true;
    return p;
}();

// One send with a 10,100 ms window; after a troubled frame, 500 ms of quiet drains late answers.
constexpr TRetryPolicy RFCOMMPolicy = [] {
    TRetryPolicy p;
    p.Sends = 1;
    p.WaitMs = 10000 + 100;
    p.DrainQuietMs = 500;
    return p;
}();

} // namespace

// A block size of 0 takes the caller's block size. "IR" is the identification command, and its
// reply is used unchanged.
const TFraming SerialTextFraming = {
    "serial", Link::Serial, 0, SerialTextPolicy, TextRead, TextWrite, TextCommand,
    TextJudgeRead, TextJudgeWrite, TextJudgeCommand, "IR", PlainText,
};

// Only the policy and the command judge differ from the text row: any raw bytes count as the
// identification answer.
const TFraming SerialSearchFraming = {
    "serial search", Link::Serial, 0, SerialSearchPolicy, TextRead, TextWrite, TextCommand,
    TextJudgeRead, TextJudgeWrite, SearchJudgeCommand, "IR", PlainText,
};

// Uses blocks of 240 bytes. The identification command is the single command byte 0x8F, the same
// value as CmdIdentification, and its text is cut at the reply's first zero byte.
const TFraming RFCOMMFraming = {
    "rfcomm", Link::RFCOMM, 240, RFCOMMPolicy, BangRead, BangWrite, BangCommand,
    BangJudgeRead, BangJudgeWrite, BangJudgeCommand, "\x8F", BangID,
};
