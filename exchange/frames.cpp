/*
 * Builds request frames and judges answers for each link's wire format: checksummed hex text on
 * serial lines, a binary "!" frame, USB HID reports, fixed-size USB bulk and TCP packets, and a
 * bare 8-byte header frame. Builders write a little-endian address and count plus a command byte,
 * which is the memory code with 0x80 added for reads. They then copy any data and, on most
 * formats, append a one-byte additive checksum. Judge functions check the status byte, the size
 * and, where present, the checksum before copying data into the caller's buffer. SplitBlocks cuts
 * a long transfer into pieces a frame can carry. Nothing here keeps state.
 */
#include "frames.h"

#include <cstring>

namespace frames {

namespace {

const char kHex[] = "0123456789ABCDEF";

// Writes aDigits upper-case nibbles, most significant first, and drops any higher bits. For
// example, 0x12345 with 4 digits gives "2345".
void AppendHex(QByteArray& aOut, uint32_t aValue, int aDigits)
{
    for (int i = aDigits - 1; i >= 0; --i)
        aOut.append(kHex[(aValue >> (4 * i)) & 0xF]);
}

// Accepts both cases, so parsing is case-insensitive even though every builder emits upper case.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

uint8_t At(const QByteArray& a, int i) { return static_cast<uint8_t>(a.at(i)); }

const uint8_t* Bytes(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }

} // namespace

// ---- memory areas ------------------------------------------------------------------------------

int MemoryCode(char aMem)
{
    // Memory letters in either case map to codes 0 to 4; anything else gives -1, which every
    // binary link in LinkAcceptsMemory rejects.
    switch (aMem) {
    case 'R': case 'r': return 0;
    case 'F': case 'f': return 1;
    case 'I': case 'i': return 2;
    case 'P': case 'p': return 3;
    case 'D': case 'd': return 4;
    default: return -1;
    }
}

bool LinkAcceptsMemory(Link aLink, char aMem)
{
    const int code = MemoryCode(aMem);
    switch (aLink) {
    case Link::Serial:
        // The serial text protocol sends the letter itself, so any printable ASCII character
        // except space passes.
        return aMem > ' ' && static_cast<unsigned char>(aMem) < 0x7F && aMem != '\r';
    case Link::USBHID:
    case Link::BLE:
        // Binary links accept only mapped codes, in narrowing ranges: bulk up to 3, RFCOMM and the
        // network links up to 2.
        return code >= 0 && code <= 4;
    case Link::USBBulk:
        return code >= 0 && code <= 3;
    case Link::RFCOMM:
    case Link::TCP:
    case Link::UDP:
    case Link::WiFi:
        return code >= 0 && code <= 2;
    }
    return false;
}

// ---- checksums ---------------------------------------------------------------------------------

uint8_t TextChecksum(const char* aData, int aLength)
{
    // A plain byte sum modulo 256, starting at 0. For example, "$0001" sums
    // 0x24+0x30+0x30+0x30+0x31 = 0xE5.
    uint8_t sum = 0;
    for (int i = 0; i < aLength; ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(aData[i]));
    return sum;
}

uint8_t TextChecksum(const QByteArray& aText) { return TextChecksum(aText.constData(), int(aText.size())); }

QByteArray TextChecksumHex(const QByteArray& aText)
{
    QByteArray out;
    AppendHex(out, TextChecksum(aText), 2);
    return out;
}

uint8_t BinaryChecksum(const uint8_t* aData, int aLength)
{
    // Starts at 0xFF, so an empty range gives 0xFF. For example, bytes 0x01 0x02 give 0xFF+3,
    // which wraps to 0x02.
    uint8_t sum = 0xFF;
    for (int i = 0; i < aLength; ++i)
        sum = static_cast<uint8_t>(sum + aData[i]);
    return sum;
}

uint8_t BinaryChecksum(const QByteArray& aData, int aFrom, int aTo)
{
    // Both ends are inclusive. An out-of-range or reversed span returns 0xFF, the same value as an
    // empty sum, without reading the buffer.
    if (aFrom < 0 || aTo >= aData.size() || aTo < aFrom)
        return 0xFF;
    return BinaryChecksum(Bytes(aData) + aFrom, aTo - aFrom + 1);
}

// ---- block splitting ---------------------------------------------------------------------------

std::vector<Block> SplitBlocks(uint32_t aAddr, uint32_t aCount, uint32_t aBlockSize)
{
    std::vector<Block> blocks;
    // A zero count or zero block size yields no blocks, which avoids dividing by zero.
    if (aCount == 0 || aBlockSize == 0)
        return blocks;
    // Each block holds a device address, an offset into the whole transfer and a length. For
    // example, address 0x100, count 10 and block size 4 give {0x100,0,4}, {0x104,4,4} and
    // {0x108,8,2}.
    const uint32_t full = aCount / aBlockSize;
    const uint32_t tail = aCount % aBlockSize;
    blocks.reserve(full + (tail ? 1 : 0));
    for (uint32_t k = 0; k < full; ++k)
        blocks.push_back({aAddr + k * aBlockSize, k * aBlockSize, aBlockSize});
    if (tail)
        blocks.push_back({aAddr + (aCount - tail), aCount - tail, tail});
    return blocks;
}

// ---- serial text framing -----------------------------------------------------------------------

QByteArray FinishCOMFrame(const QByteArray& aText)
{
    // The checksum covers all the text, including the leading '$', and is written as two
    // upper-case hex digits followed by the CR that ends the frame.
    QByteArray out = aText;
    out.append(TextChecksumHex(aText));
    out.append('\r');
    return out;
}

static QByteArray COMHead(uint16_t aNet)
{
    QByteArray text;
    text.reserve(16);
    text.append('$');
    // Every serial request starts with '$' and the network number as four hex digits; net 1 gives
    // "$0001".
    AppendHex(text, aNet, 4);
    return text;
}

QByteArray BuildCOMReadRequest(uint16_t aNet, char aMem, uint32_t aAddr, uint8_t aCount)
{
    QByteArray text = COMHead(aNet);
    text.append('R');
    text.append(static_cast<char>(toupper(static_cast<unsigned char>(aMem))));
    // Only the low 16 bits of the address fit. For example, reading 16 bytes of 'r' at 0x12345 on
    // net 1 gives "$0001RR234510", then the checksum and CR.
    AppendHex(text, aAddr & 0xFFFF, 4);
    AppendHex(text, aCount, 2);
    return FinishCOMFrame(text);
}

QByteArray BuildCOMWriteRequest(uint16_t aNet, char aMem, uint32_t aAddr, const uint8_t* aData, uint8_t aCount)
{
    QByteArray text = COMHead(aNet);
    text.reserve(16 + 2 * aCount);
    text.append('W');
    text.append(static_cast<char>(toupper(static_cast<unsigned char>(aMem))));
    AppendHex(text, aAddr & 0xFFFF, 4);
    AppendHex(text, aCount, 2);
    for (int i = 0; i < aCount; ++i)
        AppendHex(text, aData[i], 2);
    return FinishCOMFrame(text);
}

QByteArray BuildCOMIDRequest(uint16_t aNet)
{
    QByteArray text = COMHead(aNet);
    text.append("IR");
    return FinishCOMFrame(text);
}

QByteArray BuildCOMQueryRequest(uint16_t aNet, const QByteArray& aCommand)
{
    QByteArray text = COMHead(aNet);
    text.append(aCommand);
    return FinishCOMFrame(text);
}

COMFrame ExtractCOMFrame(const QByteArray& aReceived)
{
    COMFrame result;
    // An accepted answer starts with '!' and a refusal with '?'. '!' is searched for first, so a
    // '!' anywhere in the buffer wins over an earlier '?'.
    qsizetype mark = aReceived.indexOf('!');
    if (mark < 0)
        mark = aReceived.indexOf('?');
    if (mark < 0)
        return result;
    // Without its closing CR the frame is incomplete, and the default result is returned.
    const qsizetype cr = aReceived.indexOf('\r', mark);
    if (cr < 0)
        return result;
    const QByteArray frame = aReceived.mid(mark, cr - mark);
    // A frame needs at least the mark plus two checksum digits.
    if (frame.size() < 3) {
        result.State = COMFrameState::BadFrame;
        return result;
    }
    // The checksum covers the text from the mark up to the two digits. For example, "!0081" splits
    // into body "!00" and digits "81", since 0x21+0x30+0x30 = 0x81.
    const QByteArray body = frame.left(frame.size() - 2);
    // Compared as text with the upper-case form: lower-case digits never match.
    if (frame.right(2) != TextChecksumHex(body)) {
        result.State = COMFrameState::BadFrame;
        return result;
    }
    // A '?' frame with a valid checksum is reported as a refusal, and its text is still returned.
    result.State = body.at(0) == '!' ? COMFrameState::Accepted : COMFrameState::Refused;
    result.Text = body;
    return result;
}

bool JudgeCOMReadAnswer(const QByteArray& aFrame, uint8_t aCount, uint8_t* aData)
{
    // Seven characters precede the data, which is two hex digits per byte. For example, 4 bytes
    // need a 15-character frame.
    if (aFrame.size() != 2 * int(aCount) + 7 || aFrame.at(0) != '!')
        return false;
    return ParseHexPairs(aFrame.constData() + 7, 2 * aCount, aData);
}

bool JudgeCOMWriteAnswer(const QByteArray& aFrame) { return !aFrame.isEmpty() && aFrame.at(0) == '!'; }

bool JudgeCOMTextAnswer(const QByteArray& aFrame, QByteArray& aReply)
{
    if (aFrame.isEmpty() || aFrame.at(0) != '!')
        return false;
    // The reply is whatever follows the first seven characters, and may be empty.
    aReply = aFrame.mid(7);
    return true;
}

bool JudgeCOMIDWaitAnswer(const QByteArray& aReceived, QByteArray& aReply)
{
    aReply.clear();
    if (aReceived.isEmpty())
        return false;
    bool allFF = true;
    for (char c : aReceived)
        if (static_cast<uint8_t>(c) != 0xFF) {
            allFF = false;
            break;
        }
    if (allFF) // an idle line with no device on it
        return false;
    // Unlike ExtractCOMFrame, only a '!' frame counts here; a refusal or a bad checksum just means
    // no ID has arrived.
    const qsizetype mark = aReceived.indexOf('!');
    if (mark < 0)
        return false;
    const qsizetype cr = aReceived.indexOf('\r', mark);
    if (cr < 0)
        return false;
    const QByteArray frame = aReceived.mid(mark, cr - mark);
    if (frame.size() < 3)
        return false;
    const QByteArray body = frame.left(frame.size() - 2);
    if (frame.right(2) != TextChecksumHex(body))
        return false;
    aReply = body.mid(7);
    return true;
}

// ---- "!"-framing -------------------------------------------------------------------------------

static QByteArray BangFrame(uint8_t aCmd, uint32_t aAddr, uint8_t aCount, const uint8_t* aData, int aDataLen)
{
    // Layout is '!', a length byte (data + 9), a 32-bit address, the command, the count, the data
    // and a checksum. The checksum covers bytes 2 through the last data byte. For example, reading
    // 8 bytes of code 0 at 0x10 gives the checksum 0xFF+0x10+0x80+0x08 = 0x97.
    QByteArray f(8 + aDataLen + 1, '\0');
    f[0] = '!';
    f[1] = static_cast<char>(aDataLen + 9);
    PutLE32(f, 2, aAddr);
    f[6] = static_cast<char>(aCmd);
    f[7] = static_cast<char>(aCount);
    if (aDataLen > 0 && aData)
        memcpy(f.data() + 8, aData, aDataLen);
    f[8 + aDataLen] = static_cast<char>(BinaryChecksum(f, 2, 7 + aDataLen));
    return f;
}

QByteArray BuildBangReadRequest(int aMemCode, uint32_t aAddr, uint8_t aCount)
{
    return BangFrame(static_cast<uint8_t>(aMemCode | 0x80), aAddr, aCount, nullptr, 0);
}

QByteArray BuildBangWriteRequest(int aMemCode, uint32_t aAddr, const uint8_t* aData, uint8_t aCount)
{
    return BangFrame(static_cast<uint8_t>(aMemCode), aAddr, aCount, aData, aCount);
}

QByteArray BuildBangCommandRequest(uint8_t aCommand, const QByteArray& aPayload)
{
    // 246 is the largest payload for which the length byte, data + 9, still fits in 255.
    const int n = int(std::min<qsizetype>(aPayload.size(), 246));
    return BangFrame(aCommand, 0, static_cast<uint8_t>(n), Bytes(aPayload), n);
}

bool BangChecksumOK(const QByteArray& aAnswer)
{
    const int len = int(aAnswer.size());
    if (len < 1)
        return false;
    // The answer's checksum covers byte 2 up to the byte before it. An answer shorter than 4 bytes
    // passes only if it ends in 0xFF, the empty sum.
    const uint8_t expected = len < 4 ? 0xFF : BinaryChecksum(aAnswer, 2, len - 2);
    return At(aAnswer, len - 1) == expected;
}

bool JudgeBangReadAnswer(const QByteArray& aAnswer, uint8_t aCount, uint8_t* aData)
{
    // A read answer wraps the data in 4 bytes: the status at 1 (0 means success), the data from 3,
    // and the checksum last.
    if (aAnswer.size() != aCount + 4 || At(aAnswer, 1) != 0 || !BangChecksumOK(aAnswer))
        return false;
    if (aCount)
        memcpy(aData, aAnswer.constData() + 3, aCount);
    return true;
}

bool JudgeBangWriteAnswer(const QByteArray& aAnswer)
{
    return aAnswer.size() == 4 && At(aAnswer, 1) == 0 && BangChecksumOK(aAnswer);
}

bool JudgeBangCommandAnswer(const QByteArray& aAnswer, QByteArray& aReply)
{
    aReply.clear();
    if (aAnswer.size() < 4 || At(aAnswer, 1) != 0 || !BangChecksumOK(aAnswer))
        return false;
    // The reply is everything between the three leading bytes and the final checksum.
    aReply = aAnswer.mid(3, aAnswer.size() - 4);
    return true;
}

QByteArray BangIDText(const QByteArray& aReply)
{
    // The ID stops at the first NUL, if there is one.
    const qsizetype zero = aReply.indexOf('\0');
    return zero < 0 ? aReply : aReply.left(zero);
}

// ---- USB HID -----------------------------------------------------------------------------------

int HIDBlockSize(int aReportLength) { return aReportLength > 9 ? aReportLength - 9 : 0; }

static QByteArray HIDReport(int aReportLength, uint8_t aCmd, uint32_t aAddr, uint8_t aCount, const uint8_t* aData,
                            int aDataLen)
{
    // Byte 0 stays zero. The address goes at 1, the command at 5, the count at 6, the data from 7,
    // and a checksum over bytes 1 through the data. The report is padded to aReportLength but
    // grows when the data needs more room.
    const int need = 7 + aDataLen + 1;
    QByteArray r(std::max(aReportLength, need), '\0');
    PutLE32(r, 1, aAddr);
    r[5] = static_cast<char>(aCmd);
    r[6] = static_cast<char>(aCount);
    if (aDataLen > 0 && aData)
        memcpy(r.data() + 7, aData, aDataLen);
    r[7 + aDataLen] = static_cast<char>(BinaryChecksum(r, 1, 6 + aDataLen));
    return r;
}

QByteArray BuildHIDReadReport(int aReportLength, int aMemCode, uint32_t aAddr, uint8_t aCount)
{
    return HIDReport(aReportLength, static_cast<uint8_t>(aMemCode | 0x80), aAddr, aCount, nullptr, 0);
}

QByteArray BuildHIDWriteReport(int aReportLength, int aMemCode, uint32_t aAddr, const uint8_t* aData, uint8_t aCount)
{
    return HIDReport(aReportLength, static_cast<uint8_t>(aMemCode), aAddr, aCount, aData, aCount);
}

QByteArray BuildHIDCommandReport(int aReportLength, uint8_t aCommand, const QByteArray& aPayload)
{
    // The count is one byte, so a longer payload is cut to 255 bytes.
    const int n = int(std::min<qsizetype>(aPayload.size(), 255));
    return HIDReport(aReportLength, aCommand, 0, static_cast<uint8_t>(n), Bytes(aPayload), n);
}

// Byte 1 of an answer is its status; -1 marks a report too short to hold one.
int HIDStatus(const QByteArray& aReport) { return aReport.size() < 2 ? -1 : At(aReport, 1); }

bool JudgeHIDReadAnswer(const QByteArray& aReport, uint8_t aCount, bool aCheckSum, uint8_t* aData)
{
    if (HIDStatus(aReport) != 0)
        return false;
    // With checksums, the data starts at 3 and is followed by a checksum over bytes 2 through the
    // data; without them, the data starts at 2.
    if (aCheckSum) {
        if (aReport.size() < 4 + aCount)
            return false;
        if (At(aReport, 3 + aCount) != BinaryChecksum(aReport, 2, 2 + aCount))
            return false;
        if (aCount)
            memcpy(aData, aReport.constData() + 3, aCount);
    } else {
        if (aReport.size() < 2 + aCount)
            return false;
        if (aCount)
            memcpy(aData, aReport.constData() + 2, aCount);
    }
    return true;
}

bool JudgeHIDWriteAnswer(const QByteArray& aReport, bool aCheckSum)
{
    if (HIDStatus(aReport) != 0)
        return false;
    if (aCheckSum)
        return aReport.size() >= 4 && At(aReport, 3) == BinaryChecksum(aReport, 1, 2);
    return true;
}

bool JudgeHIDCommandAnswer(const QByteArray& aReport, QByteArray& aReply)
{
    aReply.clear();
    if (HIDStatus(aReport) != 0 || aReport.size() < 3)
        return false;
    const int n = At(aReport, 2);
    if (aReport.size() < 3 + n)
        return false;
    // Byte 2 is the reply length, and the reply keeps that byte in front (n + 1 bytes from offset
    // 2); HIDIDText reads it back.
    aReply = aReport.mid(2, n + 1);
    return true;
}

QByteArray HIDIDText(const QByteArray& aReply)
{
    if (aReply.isEmpty())
        return QByteArray();
    const int n = At(aReply, 0);
    // Within the declared length, NULs become spaces and the ends are trimmed, so a padded ID
    // reads as plain text.
    QByteArray text = aReply.mid(1, n);
    for (qsizetype i = 0; i < text.size() && i < 255; ++i)
        if (text.at(i) == '\0')
            text[i] = ' ';
    return text.trimmed();
}

// ---- USB bulk ----------------------------------------------------------------------------------

static QByteArray BulkPacket(uint16_t aCmd, uint32_t aAddr, uint16_t aCount, const uint8_t* aData, int aDataLen)
{
    // A bulk packet is always BulkPacketSize bytes: the address at 0, the count at 4, a 16-bit
    // command at 6, the data from 8 and the checksum right after it. Data that would not fit is
    // cut.
    QByteArray p(BulkPacketSize, '\0');
    aDataLen = std::min(aDataLen, BulkPacketSize - 9);
    PutLE32(p, 0, aAddr);
    PutLE16(p, 4, aCount);
    PutLE16(p, 6, aCmd);
    if (aDataLen > 0 && aData)
        memcpy(p.data() + 8, aData, aDataLen);
    p[8 + aDataLen] = static_cast<char>(BinaryChecksum(p, 0, 7 + aDataLen));
    return p;
}

QByteArray BuildBulkReadPacket(int aMemCode, uint32_t aAddr, uint16_t aCount)
{
    return BulkPacket(static_cast<uint16_t>(aMemCode | 0x80), aAddr, aCount, nullptr, 0);
}

QByteArray BuildBulkWritePacket(int aMemCode, uint32_t aAddr, const uint8_t* aData, uint16_t aCount)
{
    return BulkPacket(static_cast<uint16_t>(aMemCode), aAddr, aCount, aData, aCount);
}

bool JudgeBulkReadAnswer(const QByteArray& aPacket, uint16_t aCount, bool aCheckSum, uint8_t* aData)
{
    // Byte 0 is the status, and the count must leave room for the checksum byte. Answer data is
    // read from offset 4, not from 8 as in the request.
    if (aPacket.size() != BulkPacketSize || At(aPacket, 0) != 0 || 9 + aCount > BulkPacketSize)
        return false;
    if (aCheckSum && At(aPacket, 8 + aCount) != BinaryChecksum(aPacket, 0, 7 + aCount))
        return false;
    if (aCount)
        memcpy(aData, aPacket.constData() + 4, aCount);
    return true;
}

bool JudgeBulkWriteAnswer(const QByteArray& aPacket, bool aCheckSum)
{
    if (aPacket.size() != BulkPacketSize || At(aPacket, 0) != 0)
        return false;
    return !aCheckSum || At(aPacket, 8) == BinaryChecksum(aPacket, 0, 7);
}

// ---- TCP ---------------------------------------------------------------------------------------

static QByteArray TCPPacket(uint16_t aCmd, uint32_t aAddr, uint16_t aCount, const uint8_t* aData, int aDataLen)
{
    // TCPPacketSize bytes with no checksum: a fixed 16-bit value at 2, the address at 7, the count
    // at 11, the command at 13 and data from 15. Bytes 0, 1 and 4 to 6 stay zero.
    QByteArray p(TCPPacketSize, '\0');
    aDataLen = std::min(aDataLen, TCPPacketSize - 15);
    PutLE16(p, 2, 0x1337);
    PutLE32(p, 7, aAddr);
    PutLE16(p, 11, aCount);
    PutLE16(p, 13, aCmd);
    if (aDataLen > 0 && aData)
        memcpy(p.data() + 15, aData, aDataLen);
    return p;
}

QByteArray BuildTCPReadPacket(int aMemCode, uint32_t aAddr, uint16_t aCount)
{
    return TCPPacket(static_cast<uint16_t>(aMemCode | 0x80), aAddr, aCount, nullptr, 0);
}

QByteArray BuildTCPWritePacket(int aMemCode, uint32_t aAddr, const uint8_t* aData, uint16_t aCount)
{
    return TCPPacket(static_cast<uint16_t>(aMemCode), aAddr, aCount, aData, aCount);
}

bool JudgeTCPReadAnswer(const QByteArray& aAnswer, uint16_t aCount, uint8_t* aData)
{
    // Reuses the write judge for the minimum size and the status at byte 7, then takes the data
    // from offset 11.
    if (!JudgeTCPWriteAnswer(aAnswer) || 11 + aCount > aAnswer.size())
        return false;
    if (aCount)
        memcpy(aData, aAnswer.constData() + 11, aCount);
    return true;
}

bool JudgeTCPWriteAnswer(const QByteArray& aAnswer)
{
    return aAnswer.size() >= TCPPacketSize && At(aAnswer, 7) == 0;
}

// ---- 8-byte header framing ---------------------------------------------------------------------

static QByteArray HeaderFrame(uint8_t aCmd, uint32_t aAddr, uint16_t aCount, const uint8_t* aData, int aDataLen)
{
    // There is no mark or checksum: the address is at 0, the count at 4, the command at 6, byte 7
    // stays zero, and the data follows.
    QByteArray f(8 + aDataLen, '\0');
    PutLE32(f, 0, aAddr);
    PutLE16(f, 4, aCount);
    f[6] = static_cast<char>(aCmd);
    if (aDataLen > 0 && aData)
        memcpy(f.data() + 8, aData, aDataLen);
    return f;
}

QByteArray BuildHeaderReadRequest(int aMemCode, uint32_t aAddr, uint16_t aCount)
{
    return HeaderFrame(static_cast<uint8_t>(aMemCode | 0x80), aAddr, aCount, nullptr, 0);
}

QByteArray BuildHeaderWriteRequest(int aMemCode, uint32_t aAddr, const uint8_t* aData, uint16_t aCount)
{
    return HeaderFrame(static_cast<uint8_t>(aMemCode), aAddr, aCount, aData, aCount);
}

QByteArray BuildHeaderCommandRequest(uint8_t aCommand, const QByteArray& aPayload)
{
    // The count field is 16 bits, so the payload is cut at 65535 bytes.
    const int n = int(std::min<qsizetype>(aPayload.size(), 0xFFFF));
    return HeaderFrame(aCommand, 0, static_cast<uint16_t>(n), Bytes(aPayload), n);
}

int HeaderStatus(const QByteArray& aAnswer) { return aAnswer.isEmpty() ? -1 : At(aAnswer, 0); }

bool JudgeHeaderReadAnswer(const QByteArray& aAnswer, uint16_t aCount, uint8_t* aData)
{
    // The status is byte 0 and the data starts at offset 4.
    if (HeaderStatus(aAnswer) != 0 || aAnswer.size() < aCount + 4)
        return false;
    if (aCount)
        memcpy(aData, aAnswer.constData() + 4, aCount);
    return true;
}

bool JudgeHeaderWriteAnswer(const QByteArray& aAnswer)
{
    return aAnswer.size() > 3 && HeaderStatus(aAnswer) == 0;
}

bool JudgeHeaderCommandAnswer(const QByteArray& aAnswer, HeaderLink aLink, QByteArray& aReply)
{
    aReply.clear();
    // The length field needs offsets 4-5 on both links.
    const int minimum = aLink == HeaderLink::WiFi ? 6 : 4;
    if (aAnswer.size() < std::max(minimum, 6) || HeaderStatus(aAnswer) != 0)
        return false;
    // Bytes 4 and 5 give the reply length, and the reply starts at offset 8. For example, a length
    // of 5 needs at least 13 bytes.
    const int n = GetLE16(aAnswer, 4);
    if (aAnswer.size() < n + 8)
        return false;
    aReply = aAnswer.mid(8, n);
    return true;
}

QByteArray HeaderIDText(const QByteArray& aReply)
{
    QByteArray text = aReply;
    // Only the first 255 bytes have their NULs turned into spaces, and unlike HIDIDText the result
    // is not trimmed.
    for (qsizetype i = 0; i < text.size() && i < 255; ++i)
        if (text.at(i) == '\0')
            text[i] = ' ';
    return text;
}

// ---- helpers -----------------------------------------------------------------------------------

void PutLE16(QByteArray& aBuf, int aOffset, uint16_t aValue)
{
    // Low byte first; 0x1234 is stored as 0x34 then 0x12.
    aBuf[aOffset] = static_cast<char>(aValue & 0xFF);
    aBuf[aOffset + 1] = static_cast<char>(aValue >> 8);
}

void PutLE32(QByteArray& aBuf, int aOffset, uint32_t aValue)
{
    for (int i = 0; i < 4; ++i)
        aBuf[aOffset + i] = static_cast<char>((aValue >> (8 * i)) & 0xFF);
}

uint16_t GetLE16(const QByteArray& aBuf, int aOffset)
{
    return static_cast<uint16_t>(At(aBuf, aOffset) | (At(aBuf, aOffset + 1) << 8));
}

uint32_t GetLE32(const QByteArray& aBuf, int aOffset)
{
    uint32_t v = 0;
    // Builds the value from the highest byte down, so bytes 78 56 34 12 read as 0x12345678.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | At(aBuf, aOffset + i);
    return v;
}

QByteArray HexUpper(const uint8_t* aData, int aLength)
{
    QByteArray out;
    out.reserve(2 * aLength);
    for (int i = 0; i < aLength; ++i)
        AppendHex(out, aData[i], 2);
    return out;
}

bool ParseHexPairs(const char* aText, int aLength, uint8_t* aOut)
{
    // An odd length is rejected at once. A bad digit stops the parse and returns false, but the
    // bytes before it have already been written to aOut.
    if (aLength % 2)
        return false;
    for (int i = 0; i < aLength; i += 2) {
        const int hi = HexDigit(aText[i]);
        const int lo = HexDigit(aText[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        aOut[i / 2] = static_cast<uint8_t>((hi << 4) | lo);
    }
    return true;
}

} // namespace frames
