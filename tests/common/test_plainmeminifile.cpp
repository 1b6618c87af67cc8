/*
 * Exercises TPlainMemIniFile, an ini kept as a list of lines that is searched and edited by
 * position. Section names match exactly, case included; keys match without case after leading
 * blanks; values keep their blanks; and the first match wins. Writes and deletes change the first
 * match only, while TakeValues and TakeSections remove what they find and return it. SetStrings
 * and file loads drop leading comments, FromBytes keeps them, and a loaded file is saved in its
 * own encoding. Reads and writes that fail throw runtime_error with a Russian message.
 */
#include "plainmeminifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "fileutil.h"

namespace {

// The text has no file behind it, so leading comments stay and UpdateFile has nothing to write.
TPlainMemIniFile FromText(const char* aText)
{
    return TPlainMemIniFile::FromBytes(QByteArray(aText));
}

} // namespace

TEST(PlainMemIniFile, ReadStringTable)
{
    const auto ini = FromText("top=0\n"
                              "[Main]\n"
                              "Key= value \n"
                              "  key2=1\n"
                              "\tTabbed=t\n"
                              "A=1\n"
                              "A=2\n"
                              "Eq=x=y\n"
                              "NoValue=\n"
                              "[ Main ]\n"
                              "Other=o\n"
                              "[main]\n"
                              "lower=l\n"
                              "   [Next]   \n"
                              "N=n\n");
    struct Case {
        const char* section;
        const char* ident;
        const char* expected;
    } cases[] = {
        {"Main", "Key", " value "},       // value untrimmed
        {"Main", "KEY2", "1"},            // leading blanks and case ignored in the key
        {"Main", "tabbed", "t"},          // tab counts as a blank
        {"Main", "A", "1"},               // first of two wins
        {"Main", "Eq", "x=y"},            // everything after the first '='
        {"Main", "NoValue", ""},          // present but empty: not the default
        {"Main", "Other", "<def>"},       // "[ Main ]" is another section
        {" Main ", "Other", "o"},         // ...found by its exact name
        {"main", "lower", "l"},           // sections are case-sensitive
        {"main", "Key", "<def>"},
        {"Main", "lower", "<def>"},
        {"Next", "N", "n"},               // header with blanks around is trimmed
        {"Missing", "Key", "<def>"},
        {"Main", "Ke", "<def>"},          // prefix of a key is not the key
        {"Main", "top", "<def>"},         // lines before the first header belong to no section
        {"", "top", "<def>"},
    };
    // The marker "<def>" tells a key that is present with an empty value from a missing one.
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.ident, "<def>"), QString::fromUtf8(c.expected))
            << c.section << "/" << c.ident;
}

TEST(PlainMemIniFile, WriteStringPlacesLines)
{
    struct Case {
        const char* name;
        const char* before;
        const char* section;
        const char* ident;
        const char* value;
        QStringList after;
    } cases[] = {
        {"new key in middle section goes before the third header", "[A]\na=1\n[B]\nb=1\n\n[C]\nc=1\n", "B", "new", "v",
         {"[A]", "a=1", "[B]", "b=1", "", "new=v", "[C]", "c=1"}},
        {"new key in last section is appended", "[A]\na=1\n[B]\nb=1\n", "B", "x", "1",
         {"[A]", "a=1", "[B]", "b=1", "x=1"}},
        {"existing key replaced in place, first of duplicates", "[A]\n  K=old\nk=second\n", "A", "k", " new ",
         {"[A]", "k= new ", "k=second"}},
        {"missing section appended with the key", "[A]\na=1\n", "B", "b", "2", {"[A]", "a=1", "[B]", "b=2"}},
        {"empty list", "", "S", "k", "v", {"[S]", "k=v"}},
        {"line breaks in a value do not split the line", "", "S", "k", "a\nb\r\n[X]", {"[S]", "k=a b  [X]"}},
    };
    // A new key goes right before the next header, after the blank line that ends the section, not
    // after the section's last key. A replaced line is rebuilt from the ident as passed, so "
    // K=old" becomes "k= new ", value untrimmed. Each line-break character in a value becomes one
    // blank.
    for (const Case& c : cases) {
        auto ini = FromText(c.before);
        ini.WriteString(c.section, c.ident, c.value);
        EXPECT_EQ(ini.StringList(), c.after) << c.name;
    }
}

TEST(PlainMemIniFile, ReadSectionAndValues)
{
    const auto ini = FromText("[Empty]\n"
                              "[Blank]\n"
                              "   \n"
                              "[Main]\n"
                              "A=x=y\n"
                              "  B = 2\n"
                              "\n"
                              "; note\n"
                              "C\n"
                              "=z\n"
                              "[Last]\n");
    QStringList names{"stale"};
    ini.ReadSection("Empty", names);
    EXPECT_EQ(names, QStringList{QString()}); // an existing empty section gives one empty name
    ini.ReadSection("Blank", names);
    EXPECT_EQ(names, QStringList{QString()});
    ini.ReadSection("Missing", names);
    EXPECT_TRUE(names.isEmpty());
    ini.ReadSection("Main", names);
    // Each non-blank line gives the text before its first '=', untrimmed: a comment or a line
    // without '=' comes whole, and "=z" gives an empty name.
    EXPECT_EQ(names, (QStringList{"A", "  B ", "; note", "C", ""}));

    QStringList values;
    ini.ReadSectionValues("Main", values);
    // Only lines with '=' give values, and "A=x=y" yields "x" here, while ReadString gives
    // everything after the first '='.
    EXPECT_EQ(values, (QStringList{"x", " 2", "z"}));
    ini.ReadSectionValues("Missing", values);
    EXPECT_TRUE(values.isEmpty());

    QStringList sections;
    ini.ReadSections(sections);
    // Sections come in file order, empty ones included.
    EXPECT_EQ(sections, (QStringList{"Empty", "Blank", "Main", "Last"}));

    EXPECT_TRUE(ini.SectionExists("Empty"));
    EXPECT_TRUE(ini.SectionExists("Last"));
    EXPECT_FALSE(ini.SectionExists("main"));
    EXPECT_FALSE(ini.SectionExists("Missing"));
    EXPECT_TRUE(ini.ValueExists("Main", "a"));
    EXPECT_FALSE(ini.ValueExists("Main", "b")); // "B =" is not a key line of B
    EXPECT_FALSE(ini.ValueExists("Main", "note"));
    // An empty ident finds nothing, even in a section that ReadSection reports with one empty
    // name.
    EXPECT_FALSE(ini.ValueExists("Empty", ""));
}

TEST(PlainMemIniFile, ReadSectionsTrimsBracketsAndBlanks)
{
    const auto ini = FromText("[[Double]]\n \t[ Inner ] \n[Open\n");
    QStringList sections;
    ini.ReadSections(sections);
    // All brackets around a name are stripped, blanks outside them trimmed and blanks inside kept;
    // an unclosed header still names a section.
    EXPECT_EQ(sections, (QStringList{"Double", " Inner ", "Open"}));
}

TEST(PlainMemIniFile, EraseSectionAndDeleteKey)
{
    auto ini = FromText("[A]\nA=1\nA=2\n[B]\nb=1\n\n[C]\nc=1\n");
    ini.DeleteKey("A", "a");
    EXPECT_EQ(ini.ReadString("A", "A", ""), "2"); // only the first went
    ini.DeleteKey("A", "missing");
    ini.DeleteKey("Missing", "A");
    ini.EraseSection("B");
    ini.EraseSection("Missing");
    // Erasing [B] removed its header, its key and the blank line up to [C]; the calls on missing
    // names left the lines alone.
    EXPECT_EQ(ini.StringList(), (QStringList{"[A]", "A=2", "[C]", "c=1"}));
    ini.EraseSection("C");
    ini.EraseSection("A");
    EXPECT_TRUE(ini.StringList().isEmpty());
}

// Taking every value or every section at once leaves what reading and deleting one by one would.
TEST(PlainMemIniFile, TakeValuesAndSections)
{
    auto ini = FromText("[P]\nP=1\n x=0\n p=2\nP\n[Q]\nP=9\n[P]\nP=3\n[Q]\nq=1\n");
    // Keys match without case, so "P=1" and " p=2" are taken; " x=0" and the bare "P" stay, and so
    // does "P=3" in the later [P].
    EXPECT_EQ(ini.TakeValues("P", "P"), (QStringList{"1", "2"})); // the first [P] only, in order
    EXPECT_EQ(ini.TakeValues("Missing", "P"), QStringList());
    EXPECT_EQ(ini.StringList(), (QStringList{"[P]", " x=0", "P", "[Q]", "P=9", "[P]", "P=3", "[Q]", "q=1"}));
    // Every [Q] copy is removed and returned as its own object holding its header and lines, in
    // file order; both [P] copies stay as they were.
    const auto sections = ini.TakeSections("Q");
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].StringList(), (QStringList{"[Q]", "P=9"}));
    EXPECT_EQ(sections[1].ReadString("Q", "q", ""), "1");
    EXPECT_EQ(ini.StringList(), (QStringList{"[P]", " x=0", "P", "[P]", "P=3"}));
    EXPECT_TRUE(ini.TakeSections("Missing").empty());
}

TEST(PlainMemIniFile, SetStringsDropsLeadingCommentsOnly)
{
    TPlainMemIniFile ini;
    ini.SetStrings({"; header comment", "", "  ;indented", " \t", "[S]", "", "; kept", "k=v"});
    // Only the comment and blank lines before the first header go, indented ones included; the
    // same kinds after it stay.
    EXPECT_EQ(ini.StringList(), (QStringList{"[S]", "", "; kept", "k=v"}));
    ini.SetStrings({"; only comments", ""});
    EXPECT_TRUE(ini.StringList().isEmpty());
}

TEST(PlainMemIniFile, FromBytesKeepsEveryLine)
{
    const auto ini = TPlainMemIniFile::FromBytes("; comment\r\n\r\n[S]\r\nk=v\r\n");
    // CR LF breaks split lines, and unlike SetStrings the leading comment and blank line are kept.
    EXPECT_EQ(ini.StringList(), (QStringList{"; comment", "", "[S]", "k=v"}));
    EXPECT_TRUE(ini.FileName().isEmpty());

    TPlainMemIniFile moved;
    moved = TPlainMemIniFile::FromBytes("[T]\nx=1\n");
    EXPECT_EQ(moved.ReadString("T", "x", ""), "1");
}

TEST(PlainMemIniFile, TypedReadsGoThroughStrings)
{
    auto ini = FromText("[S]\nI= 42 \nH=$1F\nX=0x10\nNeg=-7\nBad=4x\nB=1\nB0=0\nBBad=yes\nBig=99999999999\n");
    // Integers are trimmed and read in decimal or after '$' or "0x"; trailing letters or a value
    // beyond 32 bits give the default.
    EXPECT_EQ(ini.ReadInteger("S", "I", -1), 42);
    EXPECT_EQ(ini.ReadInteger("S", "H", -1), 31);
    EXPECT_EQ(ini.ReadInteger("S", "X", -1), 16);
    EXPECT_EQ(ini.ReadInteger("S", "Neg", -1), -7);
    EXPECT_EQ(ini.ReadInteger("S", "Bad", -1), -1);
    EXPECT_EQ(ini.ReadInteger("S", "Big", -1), -1);
    EXPECT_EQ(ini.ReadInteger("S", "Missing", -1), -1);
    // ReadBool takes "1" and "0", so "yes" gives back whichever default is passed.
    EXPECT_TRUE(ini.ReadBool("S", "B", false));
    EXPECT_FALSE(ini.ReadBool("S", "B0", true));
    EXPECT_TRUE(ini.ReadBool("S", "BBad", true));
    EXPECT_FALSE(ini.ReadBool("S", "BBad", false));
    ini.WriteBool("S", "W", true);
    ini.WriteInteger("S", "N", -12);
    EXPECT_EQ(ini.ReadString("S", "W", ""), "1");
    EXPECT_EQ(ini.ReadString("S", "N", ""), "-12");
}

TEST(PlainMemIniFile, FileLoadDropsLeadingCommentsAndRewritesInItsEncoding)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath("scheme.txt");
    // Windows-1251 text with CR LF line breaks.
    const QByteArray cp1251("; \xEA\xEE\xEC\xEC\xE5\xED\xF2\xE0\xF0\xE8\xE9\r\n\r\n[\xD1\xF5\xE5\xEC\xE0]\r\n"
                            "\xC8\xEC\xFF= \xCF\xF0\xE8\xE1\xEE\xF0\r\n");
    WriteAll(name, cp1251);
    TPlainMemIniFile ini(name);
    EXPECT_EQ(ini.Encoding(), TextEncoding::Cp1251);
    // Only the header and its one key remain after the leading comment and blank line are dropped.
    EXPECT_EQ(ini.StringList().size(), 2);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Схема"), QStringLiteral("имя"), ""), QStringLiteral(" Прибор"));
    ini.WriteString(QStringLiteral("Схема"), "k", QStringLiteral("ё"));
    ini.UpdateFile();
    // The rewrite stays Windows-1251 with CR LF, writes the new value as one byte and no longer
    // has the dropped comment.
    EXPECT_EQ(ReadAll(name), QByteArray("[\xD1\xF5\xE5\xEC\xE0]\r\n\xC8\xEC\xFF= \xCF\xF0\xE8\xE1\xEE\xF0\r\nk=\xB8\r\n"));

    // A character Windows-1251 lacks switches the file to UTF-8 instead of writing '?'.
    ini.WriteString(QStringLiteral("Схема"), "k", QStringLiteral("€ ∑"));
    ini.UpdateFile();
    // The object reports the switch after the save, and a fresh load reads the value back.
    EXPECT_EQ(ini.Encoding(), TextEncoding::Utf8);
    const TPlainMemIniFile reread(name);
    EXPECT_EQ(reread.ReadString(QStringLiteral("Схема"), "k", ""), QStringLiteral("€ ∑"));
}

TEST(PlainMemIniFile, FileWithBomKeepsBom)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("a.ini");
    WriteAll(name, "\xEF\xBB\xBF[S]\nk=\xD0\xB4\n");
    TPlainMemIniFile ini(name);
    EXPECT_EQ(ini.Encoding(), TextEncoding::Utf8Bom);
    EXPECT_EQ(ini.ReadString("S", "k", ""), QStringLiteral("д"));
    ini.WriteString("S", "n", "1");
    ini.UpdateFile();
    // The byte-order mark and LF breaks survive, with the new key after the last line of [S].
    EXPECT_EQ(ReadAll(name), QByteArray("\xEF\xBB\xBF[S]\nk=\xD0\xB4\nn=1\n"));
}

TEST(PlainMemIniFile, MissingFileIsEmptyAndUpdateCreatesIt)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("sub/dir/new.ini");
    TPlainMemIniFile ini(name);
    // A missing file is not an error: the list starts empty and the name is kept for the save,
    // which creates sub/dir and writes UTF-8.
    EXPECT_TRUE(ini.StringList().isEmpty());
    EXPECT_EQ(ini.FileName(), name);
    ini.WriteString("S", "k", QStringLiteral("значение"));
    ini.UpdateFile();
    EXPECT_EQ(ReadAll(name), QStringLiteral("[S]\nk=значение\n").toUtf8());
}

TEST(PlainMemIniFile, FileErrorsRaiseRussianMessages)
{
    QTemporaryDir dir;
    // No file name: nothing to write.
    auto memory = FromText("[S]\nk=v\n");
    EXPECT_NO_THROW(memory.UpdateFile());

    // Runs the action and requires a runtime_error whose message starts with "Не удалось"; other
    // exception types are not caught here.
    auto expectThrow = [](auto&& aAction, const char* aWhat) {
        try {
            aAction();
            ADD_FAILURE() << aWhat << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Не удалось"))) << e.what();
        }
    };
    // An existing file that cannot be read is not silently taken as empty (a rewrite would wipe it).
    const QString folder = dir.filePath("folder.ini");
    ASSERT_TRUE(QDir().mkpath(folder));
    // TMemIniFile reads a folder as an empty ini, but this class throws in the constructor
    // already, and the folder stays.
    expectThrow([&] { TPlainMemIniFile ini(folder); }, "folder as file");
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // A parent that is a file: the write fails with a message, nothing is created.
    const QString blocker = dir.filePath("blocker");
    WriteAll(blocker, "x");
    TPlainMemIniFile ini(blocker + "/sub.ini");
    ini.WriteString("S", "k", "v");
    // The parent path is a regular file, so no folder can be made there: the save throws and the
    // blocker keeps its content.
    expectThrow([&] { ini.UpdateFile(); }, "parent is a file");
    EXPECT_EQ(ReadAll(blocker), "x");
}

TEST(PlainMemIniFile, BadInputLoadsWithoutCrashing)
{
    QByteArray huge(10 * 1024 * 1024, 'x');
    struct Case {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"invalid utf-8", QByteArray("[S]\nk=\xFF\xFE\xC0\x80\n")},
        {"nul bytes", QByteArray("[S]\nk=a\0b\n\0\0[T]\n", 16)},
        {"garbage", QByteArray("]]][[[\n====\n[\n]\n;\n\r\r\r")},
        {"huge line", QByteArray("[S]\nk=") + huge + "\n"},
        {"only line breaks", QByteArray("\n\n\r\n\r")},
    };
    // Each input must load, give defaults and take a write that reads back.
    for (const Case& c : cases) {
        auto ini = TPlainMemIniFile::FromBytes(c.data);
        QStringList list;
        ini.ReadSections(list);
        ini.ReadSection("S", list);
        EXPECT_EQ(ini.ReadInteger("S", "missing", 5), 5) << c.name;
        EXPECT_EQ(ini.ReadFloat("Nope", "k", 2.5), 2.5) << c.name;
        ini.WriteString("S", "k", "v");
        EXPECT_EQ(ini.ReadString("S", "k", ""), "v") << c.name;
    }
    const auto nul = TPlainMemIniFile::FromBytes(QByteArray("[S]\nk=a\0b\n", 10));
    // The NUL byte stays inside the value instead of ending it.
    EXPECT_EQ(nul.ReadString("S", "k", ""), QString("a") + QChar(0) + "b");
    const auto big = TPlainMemIniFile::FromBytes(QByteArray("[S]\nk=") + huge);
    // Even without a final line break the 10 MB value comes back whole.
    EXPECT_EQ(big.ReadString("S", "k", "").size(), huge.size());
}
