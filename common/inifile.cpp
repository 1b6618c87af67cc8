/*
 * Implements the typed layer of TCustomIniFile on top of the subclass's string storage. Each
 * integer, bool and real read takes the text from ReadString and runs it through a local parser.
 * Each write formats the value and hands it to WriteString, so a subclass only has to provide
 * string-level storage. Integers use a sign then decimal or hex grammar, reals use the default
 * locale with group separators refused, and a bool is an integer compared with zero. Free helpers
 * add a tolerant real parser, a braced GUID reader and a fallback lookup across several sections
 * and keys.
 */
#include "inifile.h"

#include "initext_p.h"

#include <QLocale>

#include <limits>

// Line break for newly written text: CR LF only in Windows builds, LF everywhere else.
QString qrm_ini::DefaultLineBreak()
{
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}

namespace {

// Gives 0 to 15 for a hexadecimal digit of either case, and -1 for any other character, which
// makes the callers stop.
int HexDigit(QChar aChar)
{
    const char16_t c = aChar.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Integer text as the classic StrToInt reads it: optional sign, decimal digits, or "$"/"0x" and
// up to 32 bits of hexadecimal (which wrap to a negative value like a cast).
bool ParseInteger(const QString& aText, int& aValue)
{
    const QString s = qrm_ini::TrimBlanks(aText);
    qsizetype i = 0;
    bool negative = false;
    // One sign comes before any "$" or "0x" prefix, so "-$10" reads as -16, while "$-10" fails in
    // the digit loop.
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
        negative = s[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && s[i] == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Empty text, a lone sign and a bare "$" or "0x" have no digits and are refused here.
    if (i >= s.size())
        return false;
    qint64 value = 0;
    for (; i < s.size(); ++i) {
        const int d = hex ? HexDigit(s[i]) : (s[i] >= u'0' && s[i] <= u'9' ? s[i].unicode() - u'0' : -1);
        if (d < 0)
            return false;
        value = value * (hex ? 16 : 10) + d;
        // Checked after every digit, so the qint64 value never overflows. Decimal may go one past
        // INT_MAX so that "-2147483648" survives to be negated; "2147483648" passes here but fails
        // the range check below.
        if (value > (hex ? qint64(0xFFFFFFFF) : qint64(std::numeric_limits<int>::max()) + 1))
            return false;
    }
    // Hex keeps the 32-bit pattern and negates it in unsigned arithmetic: "$FFFFFFFF" gives -1,
    // and "-$1" gives 0u - 1, also -1.
    if (hex) {
        const auto bits = static_cast<quint32>(value);
        aValue = static_cast<int>(negative ? 0u - bits : bits);
        return true;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return false;
    aValue = static_cast<int>(value);
    return true;
}

// No number is longer; a huge value is refused before the (per-character, slow) locale parser sees it.
constexpr qsizetype kMaxNumberLength = 1000;

// Built anew on each call, so a later change of the default locale is seen by the next read or
// write.
QLocale NumberLocale()
{
    QLocale locale; // the default locale: the system's unless a test or the program changed it
    // Group separators in a value are rejected (they never come from WriteFloat) and never written.
    locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    return locale;
}

// Strict parse used by the base ReadFloat. aValue is only assigned on success, so the caller's
// default survives a failure.
bool LocaleStrToFloat(const QString& aText, double& aValue)
{
    const QString s = qrm_ini::TrimBlanks(aText);
    if (s.isEmpty() || s.size() > kMaxNumberLength)
        return false;
    bool ok = false;
    const double v = NumberLocale().toDouble(s, &ok);
    if (!ok)
        return false;
    aValue = v;
    return true;
}

// Only the exact 38-character braced form passes: dashes at positions 9, 14, 19 and 24, and a hex
// digit at each other inner position. Braceless or padded text fails.
bool IsGuidText(const QString& aText)
{
    if (aText.size() != 38 || aText.front() != u'{' || aText.back() != u'}')
        return false;
    for (qsizetype i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? aText[i] != u'-' : HexDigit(aText[i]) < 0)
            return false;
    }
    return true;
}

} // namespace

TCustomIniFile::TCustomIniFile(const QString& aFileName) : FFileName(aFileName) {}

TCustomIniFile::~TCustomIniFile() = default;

// Text that ParseInteger refuses gives aDefault; this includes an absent key, read as an empty
// string.
int TCustomIniFile::ReadInteger(const QString& aSection, const QString& aIdent, int aDefault) const
{
    int value = 0;
    return ParseInteger(ReadString(aSection, aIdent, QString()), value) ? value : aDefault;
}

void TCustomIniFile::WriteInteger(const QString& aSection, const QString& aIdent, int aValue)
{
    WriteString(aSection, aIdent, QString::number(aValue));
}

bool TCustomIniFile::ReadBool(const QString& aSection, const QString& aIdent, bool aDefault) const
{
    // The default goes in as 1 or 0. Any nonzero integer such as "2" or "-1" is true, and text
    // like "true" falls back to aDefault.
    return ReadInteger(aSection, aIdent, aDefault ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const QString& aSection, const QString& aIdent, bool aValue)
{
    WriteString(aSection, aIdent, aValue ? QStringLiteral("1") : QStringLiteral("0"));
}

double TCustomIniFile::ReadFloat(const QString& aSection, const QString& aIdent, double aDefault) const
{
    double value = 0;
    return LocaleStrToFloat(ReadString(aSection, aIdent, QString()), value) ? value : aDefault;
}

void TCustomIniFile::WriteFloat(const QString& aSection, const QString& aIdent, double aValue)
{
    // Shortest 'g' form that reads back as the same double. Under a comma-decimal locale 0.5 is
    // written "0,5", which the strict reader accepts only under such a locale.
    WriteString(aSection, aIdent, NumberLocale().toString(aValue, 'g', QLocale::FloatingPointShortest));
}

// This base version lists every section name; subclasses with an index can override it.
bool TCustomIniFile::SectionExists(const QString& aSection) const
{
    QStringList names;
    ReadSections(names);
    return names.contains(aSection, Qt::CaseInsensitive);
}

bool TCustomIniFile::ValueExists(const QString& aSection, const QString& aIdent) const
{
    QStringList names;
    ReadSection(aSection, names);
    return names.contains(aIdent, Qt::CaseInsensitive);
}

// Both ',' and '.' become the locale's decimal point, so "1,5" and "1.5" read as 1.5 in any
// locale. "1.234,5" ends up with two separators and fails both parses.
bool TolerantStrToFloat(const QString& aText, double& aValue)
{
    QString s = qrm_ini::TrimBlanks(aText);
    if (s.isEmpty() || s.size() > kMaxNumberLength)
        return false;
    const QLocale locale = NumberLocale();
    const QString separator = locale.decimalPoint();
    s.replace(u',', separator).replace(u'.', separator);
    bool ok = false;
    double v = locale.toDouble(s, &ok);
    if (!ok) {
        // Locales with their own digits may refuse Latin ones; the C form still reads.
        s.replace(separator, QStringLiteral("."));
        v = QLocale::c().toDouble(s, &ok);
        if (!ok)
            return false;
    }
    aValue = v;
    return true;
}

QUuid ReadGUID(const TCustomIniFile& aIni, const QString& aSection, const QString& aIdent, const QUuid& aDefault)
{
    // Blanks are trimmed first. Only the exact braced form reaches QUuid::fromString; anything
    // else gives aDefault.
    const QString text = qrm_ini::TrimBlanks(aIni.ReadString(aSection, aIdent, QString()));
    if (text.isEmpty() || !IsGuidText(text))
        return aDefault;
    return QUuid::fromString(text);
}

// Sections and keys are tried in list order. A section that exists but holds none of the keys does
// not end the search, which moves on to the next section. A key that exists returns its stored
// value even when that value is empty.
QString ReadStringAny(const TCustomIniFile& aIni, const QStringList& aSections, const QStringList& aIdents,
                      const QString& aDefault)
{
    for (const QString& section : aSections) {
        if (!aIni.SectionExists(section))
            continue;
        for (const QString& ident : aIdents)
            if (aIni.ValueExists(section, ident))
                return aIni.ReadString(section, ident, aDefault);
    }
    return aDefault;
}

QString ReadStringAny(const TCustomIniFile& aIni, const QString& aSection, const QStringList& aIdents,
                      const QString& aDefault)
{
    return ReadStringAny(aIni, QStringList{aSection}, aIdents, aDefault);
}
