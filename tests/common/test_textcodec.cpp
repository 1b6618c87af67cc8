/*
 * Tests text decoding and line handling. DecodeText picks UTF-8, UTF-8 with a BOM or Windows-1251
 * and returns the text with that choice. EncodeText, given the same choice, must give back the
 * input bytes exactly. The Cp1251 table is checked byte by byte against Qt's own codec, ToCp1251
 * turns unmappable characters into '?', and SplitLines, DetectLineBreak and JoinLines cover the
 * three line-break styles.
 */
#include "textcodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <gtest/gtest.h>

// Input that is not strictly valid UTF-8 (overlong, surrogate, cut short) is decoded as Cp1251
// instead. A BOM is kept in the encoding, not in the text, as "bom only" shows with its empty
// text. NUL bytes stay as characters in both encodings.
TEST(TextCodec, DecodeChoosesTheEncoding)
{
    struct Case {
        const char* name;
        QByteArray data;
        TextEncoding encoding;
        QString text;
    } cases[] = {
        {"empty", "", TextEncoding::Utf8, ""},
        {"ascii", "[S]\nk=v", TextEncoding::Utf8, "[S]\nk=v"},
        {"utf-8", "\xD0\x9F\xD1\x80\xD0\xB8", TextEncoding::Utf8, QStringLiteral("При")},
        {"utf-8 four bytes", "\xF0\x9F\x98\x80", TextEncoding::Utf8, QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"bom", "\xEF\xBB\xBFk=\xD0\xB4", TextEncoding::Utf8Bom, QStringLiteral("k=д")},
        {"bom only", "\xEF\xBB\xBF", TextEncoding::Utf8Bom, ""},
        {"windows-1251", "\xCF\xF0\xE8", TextEncoding::Cp1251, QStringLiteral("При")},
        {"overlong utf-8 is not utf-8", "\xC0\xAF", TextEncoding::Cp1251, QStringLiteral("АЇ")},
        {"surrogate in utf-8 is not utf-8", "\xED\xA0\x80", TextEncoding::Cp1251, QStringLiteral("н\u00A0Ђ")},
        {"truncated sequence", "ok\xD0", TextEncoding::Cp1251, QStringLiteral("okР")},
        {"nul bytes kept", QByteArray("a\0b\0", 4), TextEncoding::Utf8, QString("a") + QChar(0) + "b" + QChar(0)},
        {"nul bytes in 1251", QByteArray("\xFF\0\xFF", 3), TextEncoding::Cp1251, QStringLiteral("я") + QChar(0) + QStringLiteral("я")},
    };
    for (const Case& c : cases) {
        // Each case is checked both ways: the detected encoding and text, then the round trip
        // through EncodeText. Only the round trip proves that a BOM or a Cp1251 byte is restored.
        const DecodedText d = DecodeText(c.data);
        EXPECT_EQ(d.encoding, c.encoding) << c.name;
        EXPECT_EQ(d.text, c.text) << c.name;
        // Whatever was read is written back byte for byte.
        EXPECT_EQ(EncodeText(d.text, d.encoding), c.data) << c.name;
    }
}

TEST(TextCodec, Cp1251TableMatchesTheSystemCodec)
{
    QStringDecoder decoder("windows-1251");
    if (!decoder.isValid())
        GTEST_SKIP() << "no windows-1251 codec in this Qt build";
    // Each of the 256 bytes is decoded alone, so every table entry must equal the system codec's.
    // It must also encode back to the same byte, which makes the table invertible.
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue; // no character; ours maps it to U+0098 to keep the byte
        const QByteArray byte(1, char(b));
        const QString expected = decoder.decode(byte);
        EXPECT_EQ(FromCp1251(byte), expected) << b;
        EXPECT_EQ(ToCp1251(expected), byte) << b;
    }
    // Byte 0x98 is checked separately because the system codec has no character for it. Ours must
    // still give back the same byte.
    EXPECT_EQ(ToCp1251(FromCp1251("\x98")), "\x98");
}

TEST(TextCodec, UnmappableCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(ToCp1251(QStringLiteral("a∑b")), "a?b");
    // The emoji takes two UTF-16 units but is one character, so it gives a single '?'.
    EXPECT_EQ(ToCp1251(QString::fromUtf8("x\xF0\x9F\x98\x80y")), "x?y"); // one '?' per character
    EXPECT_TRUE(CanEncodeCp1251(QStringLiteral("Ёё№€ abc")));
    EXPECT_FALSE(CanEncodeCp1251(QStringLiteral("∑")));
}

// Empty text gives no lines, and a final break adds no empty line. "\n\r" counts as two breaks,
// and DetectLineBreak reports the first one it meets. Cases with no break have a null lineBreak
// and skip the detection check.
TEST(TextCodec, SplitAndJoinLines)
{
    struct Case {
        const char* text;
        QStringList lines;
        const char* lineBreak;
    } cases[] = {
        {"", {}, nullptr},
        {"a", {"a"}, nullptr},
        {"a\n", {"a"}, "\n"},
        {"a\r\nb\r\n", {"a", "b"}, "\r\n"},
        {"a\rb", {"a", "b"}, "\r"},
        {"a\n\nb", {"a", "", "b"}, "\n"},
        {"\n", {""}, "\n"},
        {"a\r\n\r\n", {"a", ""}, "\r\n"},
        {"a\n\rb", {"a", "", "b"}, "\n"},
        {"a\r", {"a"}, "\r"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
        if (c.lineBreak) {
            EXPECT_EQ(DetectLineBreak(c.text), c.lineBreak) << c.text;
        }
    }
    // JoinLines puts the break after every line, the last one too. An empty list gives empty text.
    EXPECT_EQ(JoinLines({"a", "", "b"}, "\r\n"), "a\r\n\r\nb\r\n");
    EXPECT_EQ(JoinLines({}, "\n"), "");
}
