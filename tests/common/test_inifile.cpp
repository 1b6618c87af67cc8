/*
 * Checks how the ini classes turn text into numbers and GUIDs and back. TolerantStrToFloat and
 * TMemIniFile's ReadFloat accept either decimal separator under any default locale, while
 * TPlainMemIniFile's ReadFloat follows the locale alone. Each locale is set through LocaleGuard,
 * which restores the old one when its scope ends. WriteFloat must give text that reads back
 * exactly, NaN included. ReadInteger, ReadGUID and ReadStringAny are checked against tables of
 * inputs.
 */
#include "localeguard.h"
#include "meminifile.h"
#include "plainmeminifile.h"

#include <QUuid>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

// These locales write a comma as the decimal separator and the next line's write a point, so a
// parser is tested against both kinds.
const QLocale kCommaLocales[] = {QLocale(QLocale::Russian, QLocale::Russia), QLocale(QLocale::German, QLocale::Germany)};
const QLocale kPointLocales[] = {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)};

} // namespace

// Every text must give the same result under all four locales. A grouped number, two separators,
// an inner blank and a lone comma are refused; surrounding blanks and an exponent after a comma
// are accepted, so "1,5E-2" gives 0.015.
TEST(TolerantFloat, BothSeparatorsOnEveryLocale)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1,5", true, 1.5},     {"1.5", true, 1.5},     {" -2,25 ", true, -2.25}, {"1e3", true, 1000},
        {"1,5E-2", true, 0.015}, {"0", true, 0},        {"", false, 0},          {"abc", false, 0},
        {"1,234.5", false, 0},  {"1.2.3", false, 0},    {"1 000", false, 0},     {",", false, 0},
    };
    std::vector<QLocale> locales(std::begin(kCommaLocales), std::end(kCommaLocales));
    locales.insert(locales.end(), std::begin(kPointLocales), std::end(kPointLocales));
    for (const QLocale& locale : locales) {
        LocaleGuard guard(locale);
        for (const Case& c : cases) {
            // The -99 seed shows that a failed parse leaves the output untouched.
            double v = -99;
            EXPECT_EQ(TolerantStrToFloat(c.text, v), c.ok) << locale.name().toStdString() << " '" << c.text << "'";
            EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -99) << locale.name().toStdString() << " '" << c.text << "'";
        }
    }
}

// Blanks around '=' are skipped, so "comma = 1,5" still gives 1.5; a value that does not parse, an
// empty one and a missing key all give the default 7.
TEST(TolerantFloat, MemIniReadFloatAcceptsBothSeparators)
{
    for (const QLocale& locale : {kCommaLocales[0], kCommaLocales[1], kPointLocales[0], kPointLocales[1]}) {
        LocaleGuard guard(locale);
        TMemIniFile ini;
        ini.SetStrings({"[S]", "comma = 1,5", "point=1.5", "bad=1,5,5", "empty="});
        EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "comma", 0), 1.5) << locale.name().toStdString();
        EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "point", 0), 1.5) << locale.name().toStdString();
        EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "bad", 7), 7);
        EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "empty", 7), 7);
        EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "missing", 7), 7);
    }
}

// The same lines are read under two locales: "1,5" parses only under Russian and "1.5" only under
// US English, where "1,500" is refused even though a comma is that locale's group separator.
TEST(LocaleFloat, BaseReadFloatUsesTheLocaleOnly)
{
    auto ini = TPlainMemIniFile::FromBytes("[S]\nc=1,5\np=1.5\ng=1,500\n");
    {
        LocaleGuard guard(kCommaLocales[0]);
        EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "c", 0), 1.5);
        EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "p", 9), 9);
    }
    {
        LocaleGuard guard(kPointLocales[1]);
        EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "p", 0), 1.5);
        EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "c", 9), 9);
        EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "g", 9), 9); // a group separator is not a number
    }
}

TEST(LocaleFloat, WriteFloatRoundTripsInTheLocaleFormat)
{
    // Long expansions and extreme exponents, such as 2/3, 1e-300 and 1.2e17; EXPECT_EQ below
    // requires the value read back to match bit for bit.
    const double values[] = {0.1, -1234567.125, 1e-300, 123456789012345680.0, 2.0 / 3.0, 0};
    for (const QLocale& locale : {kCommaLocales[0], kCommaLocales[1], kPointLocales[0], kPointLocales[1]}) {
        LocaleGuard guard(locale);
        TMemIniFile ini;
        TPlainMemIniFile plain;
        for (const double v : values) {
            ini.WriteFloat("S", "v", v);
            plain.WriteFloat("S", "v", v);
            EXPECT_EQ(ini.ReadFloat("S", "v", 42), v) << locale.name().toStdString() << " " << v;
            EXPECT_EQ(plain.ReadFloat("S", "v", 42), v) << locale.name().toStdString() << " " << v;
            EXPECT_FALSE(ini.ReadString("S", "v", "").contains(u' ')); // no group separators
        }
        ini.WriteFloat("S", "v", 1.5);
        // The shortest form is written with the locale's own separator.
        EXPECT_EQ(ini.ReadString("S", "v", ""), locale.decimalPoint() == "," ? "1,5" : "1.5");
        // Missing values (NaN) survive a round trip.
        ini.WriteFloat("S", "nan", std::numeric_limits<double>::quiet_NaN());
        EXPECT_TRUE(std::isnan(ini.ReadFloat("S", "nan", 0))) << ini.ReadString("S", "nan", "").toStdString();
    }
}

// Decimal text may have blanks around it and a sign, and must fit in 32 bits, so 2147483648 falls
// back to -1. Hex follows '$', "0x" or "0X" and may have '-' before the '$', so "-$10" gives -16.
// A bare prefix, a fraction, trailing letters or a blank after the sign give the default.
TEST(IniHelpers, ReadIntegerTable)
{
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"0", 0},           {"  17 ", 17},       {"+5", 5},          {"-2147483648", -2147483647 - 1},
        {"2147483647", 2147483647}, {"2147483648", -1}, {"$ff", 255}, {"0x7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1},  {"$100000000", -1},  {"-$10", -16},     {"0x", -1},
        {"$", -1},          {"", -1},            {"1.0", -1},       {"12a", -1},
        {"- 1", -1},        {"0X1a", 26},
    };
    TMemIniFile ini;
    for (const Case& c : cases) {
        ini.WriteString("S", "i", c.text);
        EXPECT_EQ(ini.ReadInteger("S", "i", -1), c.expected) << "'" << c.text << "'";
    }
}

// Only the braced form is read, with hex digits in either case; the nil GUID comes back as a null
// QUuid rather than as the default.
TEST(IniHelpers, ReadGUID)
{
    const QUuid def = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    TMemIniFile ini;
    ini.SetStrings({"[S]", "ok={D973F2E0-B19E-11E2-9E96-0800200C9A66}", "lower={d973f2e0-b19e-11e2-9e96-0800200c9a66}",
                    "nobraces=D973F2E0-B19E-11E2-9E96-0800200C9A66", "short={D973F2E0-B19E-11E2-9E96-0800200C9A6}",
                    "bad={D973F2E0-B19E-11E2-9E96-0800200C9A6G}", "empty=", "nil={00000000-0000-0000-0000-000000000000}"});
    const QUuid expected = QUuid::fromString(QStringLiteral("{D973F2E0-B19E-11E2-9E96-0800200C9A66}"));
    EXPECT_EQ(ReadGUID(ini, "S", "ok", def), expected);
    EXPECT_EQ(ReadGUID(ini, "S", "lower", def), expected);
    EXPECT_EQ(ReadGUID(ini, "S", "nil", def), QUuid());
    for (const char* key : {"nobraces", "short", "bad", "empty", "missing"})
        EXPECT_EQ(ReadGUID(ini, "S", key, def), def) << key;
}

TEST(IniHelpers, ReadStringAnyOnBothKinds)
{
    const QByteArray text("[Old]\nname=old\n[New]\nother=1\n[Empty]\n");
    auto plain = TPlainMemIniFile::FromBytes(text);
    TMemIniFile mem;
    mem.SetStrings(SplitLines(QString::fromUtf8(text)));
    // Both classes are used through TCustomIniFile, and the same answers are required of each.
    for (const TCustomIniFile* ini : {static_cast<const TCustomIniFile*>(&plain), static_cast<const TCustomIniFile*>(&mem)}) {
        // The first listed section lacks every key: the next section that has one answers.
        EXPECT_EQ(ReadStringAny(*ini, {"Missing", "New", "Old"}, {"title", "name"}, "def"), "old");
        EXPECT_EQ(ReadStringAny(*ini, {"New", "Old"}, {"other", "name"}, "def"), "1");
        EXPECT_EQ(ReadStringAny(*ini, QStringList{"Empty"}, {"name"}, "def"), "def");
        EXPECT_EQ(ReadStringAny(*ini, QStringList{}, {"name"}, "def"), "def");
        EXPECT_EQ(ReadStringAny(*ini, "Old", {"x", "name"}, "def"), "old");
        EXPECT_EQ(ReadStringAny(*ini, "Old", {"x"}, "def"), "def");
    }
}
