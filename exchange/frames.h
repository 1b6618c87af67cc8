#pragma once
// Frame codecs of every framing of the device protocol: pure functions, no I/O. The transports
// only move bytes and call these to build requests and judge answers.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace frames {

// ---- memory areas ------------------------------------------------------------------------------

// The links, as far as the memory letters they accept differ.
enum class Link { Serial, RFCOMM, USBHID, USBBulk, TCP, UDP, WiFi, BLE };

// 'R' 0, 'F' 1, 'I' 2, 'P' 3, 'D' 4 (letters are case-insensitive); -1 for any other letter.
int MemoryCode(char aMem);
// True when aLink carries area aMem. The serial text framing passes any letter through.
bool LinkAcceptsMemory(Link aLink, char aMem);

constexpr uint8_t CmdIdentification = 0x8F;
constexpr uint8_t CmdHIDDW = 0x56;

// ---- checksums ---------------------------------------------------------------------------------

// 8-bit sum of the character codes (text framing).
uint8_t TextChecksum(const char* aData, int aLength);
uint8_t TextChecksum(const QByteArray& aText);
// Two upper-case hex digits of the text checksum.
QByteArray TextChecksumHex(const QByteArray& aText);
// 0xFF plus the sum of the bytes, modulo 256 (binary framings).
uint8_t BinaryChecksum(const uint8_t* aData, int aLength);
uint8_t BinaryChecksum(const QByteArray& aData, int aFrom, int aTo); // offsets aFrom..aTo inclusive

// ---- block splitting ---------------------------------------------------------------------------

struct Block {
    uint32_t Addr;   // device address of the block
    uint32_t Offset; // offset in the caller's buffer
    uint32_t Count;  // bytes in the block
    bool operator==(const Block&) const = default;
};
// Full blocks first, then the tail. Count 0 or block size 0 gives no blocks.
std::vector<Block> SplitBlocks(uint32_t aAddr, uint32_t aCount, uint32_t aBlockSize);

// ---- serial text framing -----------------------------------------------------------------------

// Each request ends with its two checksum digits and CR.
QByteArray BuildCOMReadRequest(uint16_t aNet, char aMem, uint32_t aAddr, uint8_t aCount);
QByteArray BuildCOMWriteRequest(uint16_t aNet, char aMem, uint32_t aAddr, const uint8_t* aData, uint8_t aCount);
QByteArray BuildCOMIDRequest(uint16_t aNet);
QByteArray BuildCOMQueryRequest(uint16_t aNet, const QByteArray& aCommand);
// Appends the checksum digits and CR to a frame text.
QByteArray FinishCOMFrame(const QByteArray& aText);

enum class COMFrameState {
    Incomplete, // no mark and CR yet: keep reading
    BadFrame,   // a frame is there but its checksum does not match (or it is too short)
    Accepted,   // "!" frame with a good checksum
    Refused,    // "?" frame with a good checksum
};
struct COMFrame {
    COMFrameState State = COMFrameState::Incomplete;
    QByteArray Text; // the frame from its mark, checksum removed (Accepted / Refused)
};
// Looks at everything received so far: the first "!" (or, when none, the first "?") up to the
// first CR after it; its last two characters must be the upper-case text checksum.
COMFrame ExtractCOMFrame(const QByteArray& aReceived);

// Judges of accepted frames (checksum already removed).
bool JudgeCOMReadAnswer(const QByteArray& aFrame, uint8_t aCount, uint8_t* aData);
bool JudgeCOMWriteAnswer(const QByteArray& aFrame);
// Identification and query: the reply is everything after the 7th character.
bool JudgeCOMTextAnswer(const QByteArray& aFrame, QByteArray& aReply);
// Answer of the waiting identification (device search): raw bytes as read.
bool JudgeCOMIDWaitAnswer(const QByteArray& aReceived, QByteArray& aReply);

// ---- "!"-framing (Bluetooth RFCOMM and LE) -----------------------------------------------------

QByteArray BuildBangReadRequest(int aMemCode, uint32_t aAddr, uint8_t aCount);
QByteArray BuildBangWriteRequest(int aMemCode, uint32_t aAddr, const uint8_t* aData, uint8_t aCount);
QByteArray BuildBangCommandRequest(uint8_t aCommand, const QByteArray& aPayload);
// Checksum in the last byte over offsets 2 .. L-2 (0xFF alone when L < 4).
bool BangChecksumOK(const QByteArray& aAnswer);
bool JudgeBangReadAnswer(const QByteArray& aAnswer, uint8_t aCount, uint8_t* aData);
bool JudgeBangWriteAnswer(const QByteArray& aAnswer);
// Reply from offset 3 up to the checksum byte.
bool JudgeBangCommandAnswer(const QByteArray& aAnswer, QByteArray& aReply);
// Identification text: the reply up to its first zero byte.
QByteArray BangIDText(const QByteArray& aReply);

// ---- USB HID feature reports -------------------------------------------------------------------

constexpr uint8_t HIDStatusBusy = 254;
// Bytes of data per report of length aReportLength (report length - 9), at least 0.
int HIDBlockSize(int aReportLength);
QByteArray BuildHIDReadReport(int aReportLength, int aMemCode, uint32_t aAddr, uint8_t aCount);
QByteArray BuildHIDWriteReport(int aReportLength, int aMemCode, uint32_t aAddr, const uint8_t* aData, uint8_t aCount);
QByteArray BuildHIDCommandReport(int aReportLength, uint8_t aCommand, const QByteArray& aPayload);
// Status byte (offset 1) or -1 when the report is too short.
int HIDStatus(const QByteArray& aReport);
bool JudgeHIDReadAnswer(const QByteArray& aReport, uint8_t aCount, bool aCheckSum, uint8_t* aData);
bool JudgeHIDWriteAnswer(const QByteArray& aReport, bool aCheckSum);
// The caller receives offsets 2 .. 2+n: the length byte first, then the reply.
bool JudgeHIDCommandAnswer(const QByteArray& aReport, QByteArray& aReply);
// Identification text of a HID command reply (length byte first): zero bytes -> blanks, trimmed.
QByteArray HIDIDText(const QByteArray& aReply);
// Devices with a product id above 0x0FFF answer with checksums.
inline bool PIDHasCheckSum(uint16_t aPID) { return aPID > 0x0FFF; }

// ---- USB bulk packets --------------------------------------------------------------------------

constexpr int BulkPacketSize = 1024;
constexpr int BulkBlockSize = 512;
QByteArray BuildBulkReadPacket(int aMemCode, uint32_t aAddr, uint16_t aCount);
QByteArray BuildBulkWritePacket(int aMemCode, uint32_t aAddr, const uint8_t* aData, uint16_t aCount);
bool JudgeBulkReadAnswer(const QByteArray& aPacket, uint16_t aCount, bool aCheckSum, uint8_t* aData);
bool JudgeBulkWriteAnswer(const QByteArray& aPacket, bool aCheckSum);

// ---- TCP packets -------------------------------------------------------------------------------

constexpr int TCPPacketSize = 1460;
constexpr int TCPBlockSize = 1024;
QByteArray BuildTCPReadPacket(int aMemCode, uint32_t aAddr, uint16_t aCount);
QByteArray BuildTCPWritePacket(int aMemCode, uint32_t aAddr, const uint8_t* aData, uint16_t aCount);
bool JudgeTCPReadAnswer(const QByteArray& aAnswer, uint16_t aCount, uint8_t* aData);
bool JudgeTCPWriteAnswer(const QByteArray& aAnswer);

// ---- 8-byte header framing (UDP, Wi-Fi) --------------------------------------------------------

constexpr int UDPBlockSize = 1024;
constexpr int WiFiBlockSize = 128;
enum class HeaderLink { UDP, WiFi };
QByteArray BuildHeaderReadRequest(int aMemCode, uint32_t aAddr, uint16_t aCount);
QByteArray BuildHeaderWriteRequest(int aMemCode, uint32_t aAddr, const uint8_t* aData, uint16_t aCount);
QByteArray BuildHeaderCommandRequest(uint8_t aCommand, const QByteArray& aPayload);
// Status byte (offset 0) or -1 when empty.
int HeaderStatus(const QByteArray& aAnswer);
bool JudgeHeaderReadAnswer(const QByteArray& aAnswer, uint16_t aCount, uint8_t* aData);
bool JudgeHeaderWriteAnswer(const QByteArray& aAnswer);
bool JudgeHeaderCommandAnswer(const QByteArray& aAnswer, HeaderLink aLink, QByteArray& aReply);
// Identification text of a reply: zero bytes among the first 255 become blanks.
QByteArray HeaderIDText(const QByteArray& aReply);

// ---- helpers -----------------------------------------------------------------------------------

void PutLE16(QByteArray& aBuf, int aOffset, uint16_t aValue);
void PutLE32(QByteArray& aBuf, int aOffset, uint32_t aValue);
uint16_t GetLE16(const QByteArray& aBuf, int aOffset);
uint32_t GetLE32(const QByteArray& aBuf, int aOffset);
// Upper-case hex digits, no separators.
QByteArray HexUpper(const uint8_t* aData, int aLength);
// Parses pairs of hex digits (both cases); false on any other character or an odd length.
bool ParseHexPairs(const char* aText, int aLength, uint8_t* aOut);

} // namespace frames
