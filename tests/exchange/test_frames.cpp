// Frame codecs: requests byte for byte, answer judges against good and bad answers.

#include "frames.h"

#include <gtest/gtest.h>

#include <QByteArray>

using namespace frames;

namespace {

// Builds a byte array from int values, each cast to char, so values up to 0xFF fit.
QByteArray Bytes(std::initializer_list<int> a)
{
    QByteArray out;
    for (int b : a)
        out.append(static_cast<char>(b));
    return out;
}

// A serial answer: "!" + 6 filler characters + body, with checksum and CR.
QByteArray COMAnswer(const QByteArray& aBody, char aMark = '!')
{
    // Passing '?' as aMark gives the refusal form used in the extraction cases.
    return FinishCOMFrame(QByteArray(1, aMark) + "000000" + aBody);
}

} // namespace

TEST(Frames, MemoryCodesPerLink)
{
    // Memory letters R, F, I, P and D map to 0 to 4, lower case maps like upper case, and any
    // other letter gives -1.
    EXPECT_EQ(MemoryCode('R'), 0);
    EXPECT_EQ(MemoryCode('F'), 1);
    EXPECT_EQ(MemoryCode('I'), 2);
    EXPECT_EQ(MemoryCode('P'), 3);
    EXPECT_EQ(MemoryCode('D'), 4);
    EXPECT_EQ(MemoryCode('i'), 2);
    EXPECT_EQ(MemoryCode('X'), -1);

    struct Case { Link link; const char* accepted; const char* refused; };
    // Each link accepts a leading part of R, F, I, P, D, while Serial accepts every letter tried,
    // even X and z.
    const Case cases[] = {
        {Link::RFCOMM, "RFI", "PDX"}, {Link::TCP, "RFI", "PDX"},     {Link::UDP, "RFI", "PDX"},
        {Link::WiFi, "RFI", "PDX"},   {Link::USBBulk, "RFIP", "DX"}, {Link::USBHID, "RFIPD", "X"},
        {Link::BLE, "RFIPD", "X"},    {Link::Serial, "RFIPDXz", ""},
    };
    for (const Case& c : cases) {
        for (const char* p = c.accepted; *p; ++p)
            EXPECT_TRUE(LinkAcceptsMemory(c.link, *p)) << int(c.link) << " " << *p;
        for (const char* p = c.refused; *p; ++p)
            EXPECT_FALSE(LinkAcceptsMemory(c.link, *p)) << int(c.link) << " " << *p;
    }
}

TEST(Frames, Checksums)
{
    EXPECT_EQ(TextChecksum(QByteArray("$0001RI010010")), 0xA2);
    EXPECT_EQ(TextChecksumHex(QByteArray("$0001IR")), QByteArray("80"));
    EXPECT_EQ(TextChecksumHex(QByteArray()), QByteArray("00"));
    // BinaryChecksum starts at 0xFF and adds each byte mod 256, so zero bytes give 0xFF;
    // TextChecksumHex prints two upper-case hex digits, and empty input gives "00".
    const uint8_t none[1] = {0};
    EXPECT_EQ(BinaryChecksum(none, 0), 0xFF);
    const uint8_t some[3] = {0x01, 0x02, 0xFF};
    EXPECT_EQ(BinaryChecksum(some, 3), 0x01); // 0xFF + 0x102 mod 256
}

TEST(Frames, BlockSplitting)
{
    using V = std::vector<Block>;
    // A Block is {address, offset in the buffer, length}: 100 bytes at 0x100 in 64-byte blocks
    // give 64 bytes at 0x100 and the other 36 at 0x140, offset 64.
    EXPECT_EQ(SplitBlocks(0x100, 100, 64), (V{{0x100, 0, 64}, {0x140, 64, 36}}));
    EXPECT_EQ(SplitBlocks(0, 64, 64), (V{{0, 0, 64}}));
    // A zero length or a zero block size gives no blocks at all.
    EXPECT_TRUE(SplitBlocks(0, 0, 64).empty());
    EXPECT_TRUE(SplitBlocks(0, 10, 0).empty());
    EXPECT_EQ(SplitBlocks(10, 200, 56), (V{{10, 0, 56}, {66, 56, 56}, {122, 112, 56}, {178, 168, 32}}));
    // Three one-byte blocks from 0xFFFFFFF0 must all be produced near the top of the 32-bit range.
    EXPECT_EQ(SplitBlocks(0xFFFFFFF0u, 3, 1).size(), 3u);
}

TEST(Frames, SerialRequests)
{
    // The read request is "$", the net address in 4 hex digits, 'R', the memory letter, the
    // address in 4 hex digits and the length in 2, then the checksum and CR: 1, 'I', 0x0100, 16
    // gives "$0001RI010010", whose checksum A2 is checked in Checksums.
    EXPECT_EQ(BuildCOMReadRequest(1, 'I', 0x0100, 16), QByteArray("$0001RI010010A2\r"));
    // The lower-case 'i' is also sent as 'I'.
    EXPECT_EQ(BuildCOMReadRequest(1, 'i', 0x10100, 16), QByteArray("$0001RI010010A2\r")); // low 16 bits
    EXPECT_EQ(BuildCOMIDRequest(1), QByteArray("$0001IR80\r"));
    const uint8_t data[2] = {0xAB, 0x0C};
    // A write puts the address, a 2-digit byte count and each data byte in upper-case hex before
    // the checksum; net address 0xFFFE prints as "FFFE".
    const QByteArray w = BuildCOMWriteRequest(0xFFFE, 'R', 0, data, 2);
    EXPECT_TRUE(w.startsWith("$FFFEWR000002AB0C")) << w.constData();
    EXPECT_EQ(w, FinishCOMFrame("$FFFEWR000002AB0C"));
    // A query is only the net address and a two-letter command.
    EXPECT_EQ(BuildCOMQueryRequest(0xFFFF, "DW"), FinishCOMFrame("$FFFFDW"));
}

TEST(Frames, SerialFrameExtraction)
{
    struct Case { QByteArray received; COMFrameState state; };
    // ExtractCOMFrame finds a frame that starts at '!' or '?' and ends at CR, and checks the two
    // hex checksum digits before the CR; the Text it returns has no checksum and no CR.
    const QByteArray good = COMAnswer("00112233");
    // Rebuilds a good frame with its checksum digits in lower case; that counts as a bad frame
    // only if the checksum has a hex letter, hence sumHasLetters.
    QByteArray lower = FinishCOMFrame("!000000AA");
    const QByteArray sum = TextChecksumHex("!000000AA").toLower();
    // The two checksum digits start three bytes from the end, just before the CR.
    lower.replace(lower.size() - 3, 2, sum);
    const bool sumHasLetters = sum != sum.toUpper();
    const Case cases[] = {
        {"", COMFrameState::Incomplete},
        {good.left(good.size() - 1), COMFrameState::Incomplete},   // CR missing
        {"noise" + good + "more", COMFrameState::Accepted},          // junk around the frame
        {COMAnswer("X", '?'), COMFrameState::Refused},
        {"!0\r", COMFrameState::BadFrame},                           // too short for a checksum
        {"!000000AAFF\r", COMFrameState::BadFrame},                 // wrong checksum
        {lower, sumHasLetters ? COMFrameState::BadFrame : COMFrameState::Accepted},
        {COMAnswer("Z", '?') + good, COMFrameState::Accepted},       // "!" wins over an earlier "?"
        {"\r" + good, COMFrameState::Accepted},                     // stray CR before the mark
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractCOMFrame(c.received).State, c.state) << c.received.toHex().constData();
    EXPECT_EQ(ExtractCOMFrame(good).Text, QByteArray("!00000000112233"));
}

TEST(Frames, SerialLowerCaseChecksumNeverAccepted)
{
    // Find a frame whose checksum has a letter digit, then send it in lower case.
    for (int c = 0; c < 256; ++c) {
        // Tries each last byte from 00 to FF; for each body whose checksum contains a letter, the
        // lower-case checksum must be a bad frame and the upper-case one accepted.
        const QByteArray body = "!000000" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        const QByteArray sum = TextChecksumHex(body);
        if (sum == sum.toLower())
            continue;
        EXPECT_EQ(ExtractCOMFrame(body + sum.toLower() + "\r").State, COMFrameState::BadFrame);
        EXPECT_EQ(ExtractCOMFrame(body + sum + "\r").State, COMFrameState::Accepted);
    }
}

TEST(Frames, SerialReadAnswer)
{
    uint8_t data[16] = {};
    // Sixteen bytes take 32 hex digits after the 7-character head; the lower-case "0e" in the data
    // is accepted, unlike a lower-case checksum.
    const QByteArray hex32 = "000102030405060708090A0B0C0D0e0F";
    ASSERT_EQ(ExtractCOMFrame(COMAnswer(hex32)).State, COMFrameState::Accepted);
    EXPECT_TRUE(JudgeCOMReadAnswer(ExtractCOMFrame(COMAnswer(hex32)).Text, 16, data));
    EXPECT_EQ(data[14], 0x0E);
    EXPECT_EQ(data[15], 0x0F);
    struct Case { QByteArray body; bool ok; };
    // Each bad body still forms a valid frame, so JudgeCOMReadAnswer alone rejects 30 or 34
    // digits, a non-hex digit, or a space.
    const Case cases[] = {
        {hex32.left(30), false},       // too short
        {hex32 + "00", false},         // too long
        {"G0" + hex32.mid(2), false},  // not hex
        {" 0" + hex32.mid(2), false},
    };
    for (const Case& c : cases) {
        const COMFrame f = ExtractCOMFrame(COMAnswer(c.body));
        ASSERT_EQ(f.State, COMFrameState::Accepted);
        EXPECT_EQ(JudgeCOMReadAnswer(f.Text, 16, data), c.ok) << c.body.constData();
    }
}

TEST(Frames, SerialTextAnswers)
{
    QByteArray reply;
    // A '!' answer yields the text after its first 7 characters; "!00" is shorter and yields an
    // empty reply, and a '?' answer is refused.
    EXPECT_TRUE(JudgeCOMTextAnswer("!0001IRDEV-7 12345678", reply));
    EXPECT_EQ(reply, QByteArray("DEV-7 12345678"));
    EXPECT_TRUE(JudgeCOMTextAnswer("!00", reply));
    EXPECT_TRUE(reply.isEmpty());
    EXPECT_FALSE(JudgeCOMTextAnswer("?0001IR", reply));
    // A write answer needs only the leading '!', so an empty answer fails.
    EXPECT_TRUE(JudgeCOMWriteAnswer("!"));
    EXPECT_FALSE(JudgeCOMWriteAnswer(""));

    // The waiting identification of the device search.
    const QByteArray idFrame = FinishCOMFrame("!0001IRDEV-7");
    // 0xFF bytes before the frame are skipped; only 0xFF bytes, nothing, a frame without its CR,
    // or a changed checksum digit all fail.
    EXPECT_TRUE(JudgeCOMIDWaitAnswer("\xFF" + idFrame, reply));
    EXPECT_EQ(reply, QByteArray("DEV-7"));
    EXPECT_FALSE(JudgeCOMIDWaitAnswer(QByteArray(20, '\xFF'), reply));
    EXPECT_FALSE(JudgeCOMIDWaitAnswer(QByteArray(), reply));
    EXPECT_FALSE(JudgeCOMIDWaitAnswer(idFrame.left(idFrame.size() - 1), reply));
    QByteArray bad = idFrame;
    // Flips the last checksum digit between '0' and '1', so it never matches the right one.
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    EXPECT_FALSE(JudgeCOMIDWaitAnswer(bad, reply));
}

TEST(Frames, BangRequests)
{
    // The frame is 0x21, its total length, the address low byte first, a command byte, a length
    // byte, and the checksum from 0xFF over every byte after the first two; the read request is 9
    // bytes, the write 11 with its data.
    EXPECT_EQ(BuildBangReadRequest(2, 0x01020304, 16),
              Bytes({0x21, 9, 0x04, 0x03, 0x02, 0x01, 0x82, 16, (0xFF + 4 + 3 + 2 + 1 + 0x82 + 16) & 0xFF}));
    const uint8_t data[2] = {0xAA, 0x55};
    EXPECT_EQ(BuildBangWriteRequest(1, 0x10, data, 2),
              Bytes({0x21, 11, 0x10, 0, 0, 0, 0x01, 2, 0xAA, 0x55, (0xFF + 0x10 + 1 + 2 + 0xAA + 0x55) & 0xFF}));
    EXPECT_EQ(BuildBangCommandRequest(CmdIdentification, QByteArray()),
              Bytes({0x21, 9, 0, 0, 0, 0, 0x8F, 0, (0xFF + 0x8F) & 0xFF}));
}

TEST(Frames, BangAnswers)
{
    // Builds '!' plus the body plus a checksum summed from byte 2; when there are fewer than three
    // bytes, nothing is summed and 0xFF is appended.
    auto answer = [](QByteArray body) { // status + filler + data, checksum appended
        QByteArray a = "!" + body;
        a.append(static_cast<char>(a.size() < 3 ? 0xFF : BinaryChecksum(a, 2, int(a.size()) - 1)));
        return a;
    };
    uint8_t data[3] = {};
    // A good read answer has status 0, one more byte, then exactly the requested data; one byte
    // short or long, a non-zero status, or a changed checksum all fail.
    EXPECT_TRUE(JudgeBangReadAnswer(answer(Bytes({0, 0x82, 1, 2, 3})), 3, data));
    EXPECT_EQ(data[2], 3);
    EXPECT_FALSE(JudgeBangReadAnswer(answer(Bytes({0, 0x82, 1, 2})), 3, data));       // short
    EXPECT_FALSE(JudgeBangReadAnswer(answer(Bytes({0, 0x82, 1, 2, 3, 4})), 3, data)); // long
    EXPECT_FALSE(JudgeBangReadAnswer(answer(Bytes({1, 0x82, 1, 2, 3})), 3, data));    // status
    QByteArray broken = answer(Bytes({0, 0x82, 1, 2, 3}));
    broken[broken.size() - 1] = static_cast<char>(broken.back() + 1);
    EXPECT_FALSE(JudgeBangReadAnswer(broken, 3, data));

    EXPECT_TRUE(JudgeBangWriteAnswer(answer(Bytes({0, 0x02}))));
    EXPECT_FALSE(JudgeBangWriteAnswer(answer(Bytes({0, 0x02, 0}))));
    // The last byte 0 is not the checksum 0xFF + 0x02 = 0x01, so this write answer fails.
    EXPECT_FALSE(JudgeBangWriteAnswer(Bytes({0x21, 0, 0x02, 0x00})));
    // With two bytes there is nothing to sum, so the last byte must be 0xFF; an empty array fails.
    EXPECT_TRUE(BangChecksumOK(Bytes({0x21, 0xFF})));
    EXPECT_FALSE(BangChecksumOK(QByteArray()));

    QByteArray reply;
    // BangIDText stops the text at the first zero byte, so "junk" is dropped; the status byte 5
    // makes the second answer fail.
    EXPECT_TRUE(JudgeBangCommandAnswer(answer(QByteArray("\0\x8F" "DEV\0junk", 10)), reply));
    EXPECT_EQ(BangIDText(reply), QByteArray("DEV"));
    EXPECT_FALSE(JudgeBangCommandAnswer(answer(QByteArray("\x05\x8F" "DEV", 5)), reply));
}

TEST(Frames, HIDReports)
{
    // A 65-byte report carries 56 data bytes per block.
    EXPECT_EQ(HIDBlockSize(65), 56);
    const QByteArray r = BuildHIDReadReport(65, 2, 0x100, 56);
    ASSERT_EQ(r.size(), 65);
    // After a leading zero byte come the address low byte first, a command byte, the length, and
    // the checksum from 0xFF, here 0xFF + 1 + 0x82 + 56; the report is 65 bytes long.
    EXPECT_EQ(r.left(8), Bytes({0, 0x00, 0x01, 0, 0, 0x82, 56, (0xFF + 1 + 0x82 + 56) & 0xFF}));
    const uint8_t data[1] = {7};
    const QByteArray w = BuildHIDWriteReport(65, 0, 4, data, 1);
    EXPECT_EQ(w.left(9), Bytes({0, 4, 0, 0, 0, 0, 1, 7, (0xFF + 4 + 1 + 7) & 0xFF}));
    const QByteArray c = BuildHIDCommandReport(65, CmdHIDDW, QByteArray());
    EXPECT_EQ(c.left(8), Bytes({0, 0, 0, 0, 0, 0x56, 0, (0xFF + 0x56) & 0xFF}));

    uint8_t out[2] = {};
    QByteArray plain = Bytes({0, 0, 0x11, 0x22});
    // Without a checksum the data follows two status bytes; in checksum mode it starts one byte
    // later and a trailing checksum must match.
    EXPECT_TRUE(JudgeHIDReadAnswer(plain, 2, false, out));
    EXPECT_EQ(out[1], 0x22);
    QByteArray summed = Bytes({0, 0, 0x82, 0x11, 0x22, 0});
    summed[5] = static_cast<char>(BinaryChecksum(summed, 2, 4));
    EXPECT_TRUE(JudgeHIDReadAnswer(summed, 2, true, out));
    summed[5] = static_cast<char>(summed[5] + 1);
    EXPECT_FALSE(JudgeHIDReadAnswer(summed, 2, true, out));
    // A non-zero status byte or too few data bytes fail.
    EXPECT_FALSE(JudgeHIDReadAnswer(Bytes({0, 1, 0x11, 0x22}), 2, false, out));
    EXPECT_FALSE(JudgeHIDReadAnswer(Bytes({0, 0, 0x11}), 2, false, out));
    // HIDStatus gives the second byte, 254 for HIDStatusBusy.
    EXPECT_EQ(HIDStatus(Bytes({0, HIDStatusBusy})), 254);

    QByteArray wa = Bytes({0, 0, 5, 0});
    // The write-answer checksum covers bytes 1 and 2 and is checked only when the flag is true, so
    // two zero bytes pass without it and a zero sum fails with it.
    wa[3] = static_cast<char>(BinaryChecksum(wa, 1, 2));
    EXPECT_TRUE(JudgeHIDWriteAnswer(wa, true));
    EXPECT_TRUE(JudgeHIDWriteAnswer(Bytes({0, 0}), false));
    EXPECT_FALSE(JudgeHIDWriteAnswer(Bytes({0, 0, 5, 0}), true));

    QByteArray reply;
    // The reply keeps the 7 bytes from the length byte on, and HIDIDText takes "DEV" from them; a
    // length of 9 in a 7-byte answer fails.
    EXPECT_TRUE(JudgeHIDCommandAnswer(QByteArray("\0\0\x06 DEV\0 ", 9), reply));
    EXPECT_EQ(reply.size(), 7);
    EXPECT_EQ(HIDIDText(reply), QByteArray("DEV"));
    EXPECT_FALSE(JudgeHIDCommandAnswer(QByteArray("\0\0\x09 DEV", 7), reply));
}

TEST(Frames, BulkPackets)
{
    // The header holds the address low byte first, the length 512 as 0x00 0x02, a command byte and
    // a zero byte, then at byte 8 the sum from 0xFF of the first eight bytes.
    const QByteArray r = BuildBulkReadPacket(3, 0x11223344, 512);
    ASSERT_EQ(r.size(), BulkPacketSize);
    EXPECT_EQ(r.left(9), Bytes({0x44, 0x33, 0x22, 0x11, 0x00, 0x02, 0x83, 0, 0}).left(8) +
                             QByteArray(1, char(BinaryChecksum(r, 0, 7))));
    EXPECT_EQ(uint8_t(r[8]), uint8_t(0xFF + 0x44 + 0x33 + 0x22 + 0x11 + 0x02 + 0x83));

    // A read answer has its data at bytes 4 and 5 and the checksum of bytes 0 to 9 at byte 10; a
    // wrong sum fails only when checking is asked for.
    QByteArray a(BulkPacketSize, '\0');
    a[4] = 9;
    a[5] = 8;
    a[10] = static_cast<char>(BinaryChecksum(a, 0, 9));
    uint8_t out[2] = {};
    EXPECT_TRUE(JudgeBulkReadAnswer(a, 2, true, out));
    EXPECT_EQ(out[0], 9);
    a[10] = static_cast<char>(a[10] + 1);
    EXPECT_FALSE(JudgeBulkReadAnswer(a, 2, true, out));
    EXPECT_TRUE(JudgeBulkReadAnswer(a, 2, false, out));
    // A 100-byte answer fails whatever its content.
    EXPECT_FALSE(JudgeBulkReadAnswer(a.left(100), 2, false, out));
    // A non-zero first byte makes a write answer fail.
    a[0] = 1;
    EXPECT_FALSE(JudgeBulkWriteAnswer(a, false));
}

TEST(Frames, TCPPackets)
{
    const uint8_t data[3] = {1, 2, 3};
    const QByteArray w = BuildTCPWritePacket(2, 0x0A0B0C0D, data, 3);
    ASSERT_EQ(w.size(), TCPPacketSize);
    // Fixed bytes 0, 0, 0x37, 0x13 and three zeros come first, then the address at bytes 7 to 10
    // and the length at bytes 11 and 12, both low first, a command byte at 13, and the data from
    // byte 15 on.
    EXPECT_EQ(w.left(18), Bytes({0, 0, 0x37, 0x13, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 3, 0, 2, 0, 1, 2, 3}));
    // For the same net address 2, the command byte is 2 in a write and 0x82 in a read.
    EXPECT_EQ(uint8_t(BuildTCPReadPacket(2, 0, 1)[13]), 0x82);

    QByteArray a(TCPPacketSize, '\0');
    a[11] = 42;
    uint8_t out[1] = {};
    // Read data starts at byte 11, and one byte short of TCPPacketSize fails.
    EXPECT_TRUE(JudgeTCPReadAnswer(a, 1, out));
    EXPECT_EQ(out[0], 42);
    EXPECT_FALSE(JudgeTCPReadAnswer(a.left(TCPPacketSize - 1), 1, out));
    // A non-zero byte 7 makes a write answer fail.
    a[7] = 1;
    EXPECT_FALSE(JudgeTCPWriteAnswer(a));
}

TEST(Frames, HeaderFraming)
{
    // An 8-byte header holds a 4-byte address and a 2-byte length, both low first, a command byte
    // and a zero byte; a write adds its data after it.
    EXPECT_EQ(BuildHeaderReadRequest(1, 0x200, 1024), Bytes({0, 2, 0, 0, 0, 4, 0x81, 0}));
    const uint8_t data[2] = {5, 6};
    EXPECT_EQ(BuildHeaderWriteRequest(0, 1, data, 2), Bytes({1, 0, 0, 0, 2, 0, 0, 0, 5, 6}));
    EXPECT_EQ(BuildHeaderCommandRequest(CmdIdentification, QByteArray()), Bytes({0, 0, 0, 0, 0, 0, 0x8F, 0}));

    uint8_t out[2] = {};
    // A read answer has four leading bytes that must all be zero, then the data; too short or a
    // non-zero first byte fails.
    EXPECT_TRUE(JudgeHeaderReadAnswer(Bytes({0, 0, 0, 0, 7, 8}), 2, out));
    EXPECT_EQ(out[1], 8);
    EXPECT_FALSE(JudgeHeaderReadAnswer(Bytes({0, 0, 0, 0, 7}), 2, out));
    EXPECT_FALSE(JudgeHeaderReadAnswer(Bytes({3, 0, 0, 0, 7, 8}), 2, out));
    // A write answer needs those four zero bytes.
    EXPECT_TRUE(JudgeHeaderWriteAnswer(Bytes({0, 0, 0, 0})));
    EXPECT_FALSE(JudgeHeaderWriteAnswer(Bytes({0, 0, 0})));

    QByteArray reply;
    // The length 4 at bytes 4 and 5 gives the text after the 8-byte header, and HeaderIDText shows
    // its zero byte as a space, "A BC".
    const QByteArray cmd = Bytes({0, 0, 0, 0, 4, 0, 0x8F, 0, 'A', 0, 'B', 'C'});
    EXPECT_TRUE(JudgeHeaderCommandAnswer(cmd, HeaderLink::UDP, reply));
    EXPECT_EQ(HeaderIDText(reply), QByteArray("A BC"));
    EXPECT_TRUE(JudgeHeaderCommandAnswer(cmd, HeaderLink::WiFi, reply));
    EXPECT_FALSE(JudgeHeaderCommandAnswer(cmd.left(11), HeaderLink::UDP, reply)); // n + 8 not there
    // A 5-byte answer fails for WiFi as well.
    EXPECT_FALSE(JudgeHeaderCommandAnswer(Bytes({0, 0, 0, 0, 0}), HeaderLink::WiFi, reply));
}
