/*
 * Detects and converts the encodings of settings texts. DecodeText tries a UTF-8 BOM, then strict
 * UTF-8, and falls back to Windows-1251, which accepts any bytes. EncodeText writes back the
 * chosen form, and CanEncodeCp1251 lets a caller check first whether Windows-1251 can hold a text.
 * SplitLines, JoinLines and DetectLineBreak let a text be split, edited and joined again with its
 * own line break.
 */
#include "textcodec.h"

#include <array>

namespace {

// Windows-1251, bytes 0x80..0xFF. 0x98 has no character; it maps to U+0098 so that a round trip keeps the byte.
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Returns the byte for a character, or -1 when Windows-1251 has none.
int Cp1251Byte(char16_t aChar)
{
    // Covers three cases. ASCII maps to itself, and 0x0410..0x0434F... maps by arithmetic (0x0415
    // gives 0xC5). Other characters are searched for in the first 64 table entries only, bytes
    // 0x80..0xBF.
    if (aChar < 0x80)
        return aChar;
    if (aChar >= 0x0410 && aChar <= 0x044F)
        return aChar - 0x0410 + 0xC0;
    for (int i = 0; i < 0x40; ++i) // the irregular part 0x80..0xBF
        if (kCp1251High[i] == aChar)
            return 0x80 + i;
    return -1;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.
bool IsValidUtf8(const char* aData, qsizetype aSize)
{
    const auto* p = reinterpret_cast<const unsigned char*>(aData);
    qsizetype i = 0;
    while (i < aSize) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte sets the count of continuation bytes and the smallest code point that
        // length may carry. Continuation bytes used as a lead, and bytes from 0xF8 up, fail here.
        int extra;
        unsigned min;
        unsigned cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1; min = 0x80; cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2; min = 0x800; cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3; min = 0x10000; cp = c & 0x07;
        } else {
            return false;
        }
        // The lead needs extra bytes after it: "\xC3" as the last byte gives aSize - i = 1, not
        // above extra = 1, so it fails.
        if (aSize - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned cc = p[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms fail the minimum: "\xC0\x80" gives cp 0, below 0x80. Leads 0xF5..0xF7
        // pass the mask but exceed 0x10FFFF.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

DecodedText DecodeText(const QByteArray& aData)
{
    DecodedText result;
    // The BOM is checked first, and its three bytes are not part of the text. Empty input is valid
    // UTF-8 and gives an empty Utf8 text.
    if (aData.startsWith("\xEF\xBB\xBF")) {
        result.encoding = TextEncoding::Utf8Bom;
        result.text = QString::fromUtf8(aData.constData() + 3, aData.size() - 3);
    } else if (IsValidUtf8(aData.constData(), aData.size())) {
        result.encoding = TextEncoding::Utf8;
        result.text = QString::fromUtf8(aData.constData(), aData.size());
    } else {
        result.encoding = TextEncoding::Cp1251;
        result.text = FromCp1251(aData);
    }
    return result;
}

QByteArray EncodeText(const QString& aText, TextEncoding aEncoding)
{
    switch (aEncoding) {
    case TextEncoding::Cp1251:
        return ToCp1251(aText);
    case TextEncoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + aText.toUtf8();
    case TextEncoding::Utf8:
        break;
    }
    // Utf8, and any value not handled above, yields plain UTF-8.
    return aText.toUtf8();
}

QString FromCp1251(const QByteArray& aData)
{
    // Each byte becomes exactly one UTF-16 unit, so the uninitialized buffer is filled completely.
    QString result(aData.size(), Qt::Uninitialized);
    QChar* out = result.data();
    for (qsizetype i = 0; i < aData.size(); ++i) {
        const auto b = static_cast<unsigned char>(aData[i]);
        out[i] = QChar(b < 0x80 ? char16_t(b) : kCp1251High[b - 0x80]);
    }
    return result;
}

QByteArray ToCp1251(const QString& aText)
{
    QByteArray result;
    result.reserve(aText.size());
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const char16_t c = aText[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < aText.size() && aText[i + 1].isLowSurrogate())
            ++i; // one character outside the BMP, one '?'
        // A lone surrogate, or the high half of a pair, has no byte and becomes '?'.
        const int b = Cp1251Byte(c);
        result.append(b < 0 ? '?' : char(b));
    }
    return result;
}

// Checks each UTF-16 unit, so any character outside the BMP makes the answer false.
bool CanEncodeCp1251(const QString& aText)
{
    for (const QChar c : aText)
        if (Cp1251Byte(c.unicode()) < 0)
            return false;
    return true;
}

// "\n", "\r" and "\r\n" each end a line, and a break at the very end adds no empty line.
// "a\r\nb\n" gives "a","b"; "a\n\n" gives "a",""; empty text gives no lines.
QStringList SplitLines(const QString& aText)
{
    QStringList lines;
    const qsizetype n = aText.size();
    const QChar* p = aText.constData();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = p[i].unicode();
        if (c == u'\n' || c == u'\r') {
            lines.append(aText.mid(start, i - start));
            i += (c == u'\r' && i + 1 < n && p[i + 1] == u'\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < n)
        lines.append(aText.mid(start));
    return lines;
}

// Only the first break in the text decides. A text with none gets the platform's break.
QString DetectLineBreak(const QString& aText)
{
    qsizetype i = 0;
    while (i < aText.size() && aText[i] != u'\n' && aText[i] != u'\r')
        ++i;
    if (i < aText.size()) {
        if (aText[i] == u'\n')
            return QStringLiteral("\n");
        return (i + 1 < aText.size() && aText[i + 1] == u'\n') ? QStringLiteral("\r\n") : QStringLiteral("\r");
    }
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}

// The break follows every line, the last included, so for lines without breaks SplitLines of the
// result gives back the same list.
QString JoinLines(const QStringList& aLines, const QString& aLineBreak)
{
    qsizetype total = 0;
    for (const QString& line : aLines)
        total += line.size() + aLineBreak.size();
    QString result;
    result.reserve(total);
    for (const QString& line : aLines) {
        result += line;
        result += aLineBreak;
    }
    return result;
}
