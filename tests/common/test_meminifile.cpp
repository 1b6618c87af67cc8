/*
 * Exercises TMemIniFile, which finds sections and keys without regard to case or surrounding
 * blanks. A repeated section counts as part of the first and the first copy of a key wins. Writes
 * edit lines in place, so comments, order and spelling survive; line breaks in written text become
 * blanks, and keys that would not read back are dropped. Loading a file detects its encoding and
 * line breaks, and UpdateFile writes them back. A path that cannot be read gives an empty ini that
 * is never saved over it.
 */
#include "meminifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "fileutil.h"

namespace {

// DecodeText picks the encoding and gives the text, SplitLines breaks it into lines, and
// SetStrings replaces the whole contents.
void Load(TMemIniFile& aIni, const QByteArray& aData)
{
    aIni.SetStrings(SplitLines(DecodeText(aData).text));
}

} // namespace

TEST(MemIniFile, CaseInsensitiveTrimmedFirstWins)
{
    TMemIniFile ini;
    Load(ini, "top=1\n"
              "; comment=not a key\n"
              "[ Main ]\n"
              "  Key  =  value with blanks  \n"
              "KEY=second\n"
              "=nameless\n"
              "just text\n"
              "[main]\n"
              "Later=l\n"
              "key=third\n"
              "[Other]\n"
              "\tTab\t=\tt\n");
    // A key before any header, a comment, a line without '=' and a line with an empty name give no
    // key; of "Key", "KEY" and the later "key=third" only the first counts.
    struct Case {
        const char* section;
        const char* ident;
        const char* expected;
    } cases[] = {
        {"main", "key", "value with blanks"}, {"MAIN", " KEY ", "value with blanks"},
        {"Main", "later", "l"},                // a repeated section adds to the first
        {"other", "TAB", "t"},                 {"Main", "top", "<def>"},
        {"Main", "; comment", "<def>"},        {"Main", "just text", "<def>"},
        {"Missing", "key", "<def>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.ident, "<def>"), QString::fromUtf8(c.expected))
            << c.section << "/" << c.ident;

    QStringList list;
    ini.ReadSections(list);
    // Each section and key is listed once, trimmed, in the spelling of its first appearance, so "[
    // Main ]" and "[main]" give one "Main".
    EXPECT_EQ(list, (QStringList{"Main", "Other"}));
    ini.ReadSection("MAIN", list);
    EXPECT_EQ(list, (QStringList{"Key", "Later"}));
    ini.ReadSectionValues("main", list);
    EXPECT_EQ(list, (QStringList{"Key=value with blanks", "Later=l"}));
    ini.ReadSection("Missing", list);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(ini.SectionExists("MAIN"));
    EXPECT_FALSE(ini.SectionExists("top"));
    EXPECT_TRUE(ini.ValueExists("other", "tab"));
    // ValueExists looks for a key name; "t" is only a value.
    EXPECT_FALSE(ini.ValueExists("other", "t"));

    // Deleting a duplicated key removes every copy, so no older value surfaces.
    ini.DeleteKey("main", "key");
    EXPECT_FALSE(ini.ValueExists("Main", "Key"));
    EXPECT_EQ(ini.ReadString("Main", "Later", ""), "l");
}

TEST(MemIniFile, EmptySectionExists)
{
    TMemIniFile ini;
    Load(ini, "[Empty]\n\n[Full]\na=1\n");
    // A header alone makes the section exist, and ReadSection clears the list before filling it,
    // so "stale" goes.
    EXPECT_TRUE(ini.SectionExists("empty"));
    QStringList names{"stale"};
    ini.ReadSection("Empty", names);
    EXPECT_TRUE(names.isEmpty());
}

TEST(MemIniFile, EditsKeepCommentsOrderAndSpelling)
{
    TMemIniFile ini;
    Load(ini, "; settings\n"
              "[Main]\n"
              "; the width\n"
              "Width = 10\n"
              "unknown line\n"
              "Height=20\n"
              "\n"
              "; chart settings\n"
              "[Chart]\n"
              "Color=red\n");
    ini.WriteInteger("MAIN", "width", 11);   // in place, original spelling and spacing
    ini.WriteString("Main", "Depth", " 5 ");  // after the last key of the section
    ini.WriteString("New", "k", "v");         // new section at the end, after an empty line
    ini.DeleteKey("Chart", "Missing");
    // The written " 5 " is stored trimmed. The blank line and comment before [Chart] stay with
    // [Chart] instead of following Depth, and deleting a key that is not there leaves every line
    // as it was.
    EXPECT_EQ(ini.GetStrings(), (QStringList{"; settings", "[Main]", "; the width", "Width = 11", "unknown line",
                                             "Height=20", "Depth=5", "", "; chart settings", "[Chart]", "Color=red",
                                             "", "[New]", "k=v"}));
}

TEST(MemIniFile, EraseThenWriteKeepsTheSectionsPlace)
{
    TMemIniFile ini;
    Load(ini, "[A]\na=1\n\n[B]\nold=1\n; gone with the section\n\n[C]\nc=1\n");
    ini.EraseSection("b");
    EXPECT_FALSE(ini.SectionExists("B"));
    EXPECT_EQ(ini.ReadString("B", "old", "def"), "def");
    QStringList sections;
    ini.ReadSections(sections);
    EXPECT_EQ(sections, (QStringList{"A", "C"}));
    // Erasing [B] takes its header, its key, its comment and the blank line after it, up to the
    // next header; the blank line before [B] stays.
    EXPECT_EQ(ini.GetStrings(), (QStringList{"[A]", "a=1", "", "[C]", "c=1"}));

    ini.WriteString("B", "new", "2");
    ini.WriteString("B", "more", "3");
    // [B] comes back where it stood rather than at the end, and a new blank line again separates
    // it from [C].
    EXPECT_EQ(ini.GetStrings(), (QStringList{"[A]", "a=1", "", "[B]", "new=2", "more=3", "", "[C]", "c=1"}));
    ini.EraseSection("Missing");
    ini.EraseSection("C");
    ini.EraseSection("A");
    // [B] keeps the blank line that followed it, and erasing a missing section changed nothing.
    EXPECT_EQ(ini.GetStrings(), (QStringList{"[B]", "new=2", "more=3", ""}));
}

TEST(MemIniFile, DuplicatedSectionsEraseTogether)
{
    TMemIniFile ini;
    Load(ini, "[S]\na=1\n[T]\nt=1\n[s]\nb=2\n");
    ini.WriteString("S", "b", "3"); // the existing key in the second copy is edited
    EXPECT_EQ(ini.GetStrings(), (QStringList{"[S]", "a=1", "[T]", "t=1", "[s]", "b=3"}));
    ini.EraseSection("S");
    // Erasing "S" removes both copies, whatever their case.
    EXPECT_EQ(ini.GetStrings(), (QStringList{"[T]", "t=1"}));
    ini.WriteString("S", "x", "1");
    // The section returns at the place of its first copy, before [T].
    EXPECT_EQ(ini.GetStrings(), (QStringList{"[S]", "x=1", "[T]", "t=1"}));
}

TEST(MemIniFile, WritesThatWouldNotReadBackAreSafe)
{
    TMemIniFile ini;
    ini.WriteString("S\n[Evil]", "k", "line1\r\nInjected=1");
    ini.WriteString("S", "", "v");
    ini.WriteString("S", "a=b", "v");
    ini.WriteString("S", ";c", "v");
    ini.WriteString("S", "[x", "y]"); // would read back as a header
    QStringList sections;
    ini.ReadSections(sections);
    // Line breaks become blanks, one per character, so "\r\n" gives two. Writes whose key is
    // empty, holds '=', or starts with ';' or '[' are dropped whole, so only the header and one
    // key line remain.
    EXPECT_EQ(sections, QStringList{"S [Evil]"});
    EXPECT_EQ(ini.ReadString("S [Evil]", "k", ""), "line1  Injected=1");
    EXPECT_EQ(ini.GetStrings().size(), 2);
}

TEST(MemIniFile, ManyKeysStayConsistent)
{
    // Exercises the per-section index through inserts, edits and deletes.
    TMemIniFile ini;
    // Every third key is then deleted through lowercase names and every third from 1 rewritten as
    // negative: K4 in S4 ends as -4, K3 is gone and reads the default 12345, and K5 stays 5.
    for (int i = 0; i < 3000; ++i)
        ini.WriteInteger(QStringLiteral("S%1").arg(i % 7), QStringLiteral("K%1").arg(i), i);
    for (int i = 0; i < 3000; i += 3)
        ini.DeleteKey(QStringLiteral("s%1").arg(i % 7), QStringLiteral("k%1").arg(i));
    for (int i = 1; i < 3000; i += 3)
        ini.WriteInteger(QStringLiteral("S%1").arg(i % 7), QStringLiteral("K%1").arg(i), -i);
    TMemIniFile copy;
    // The copy is rebuilt from the text alone, so a mismatch between the lines and what lookups
    // return shows up as a difference between the two objects.
    copy.SetStrings(ini.GetStrings());
    for (const TMemIniFile* x : {&ini, &copy})
        for (int i = 0; i < 3000; ++i) {
            const int expected = i % 3 == 0 ? 12345 : i % 3 == 1 ? -i : i;
            ASSERT_EQ(x->ReadInteger(QStringLiteral("S%1").arg(i % 7), QStringLiteral("K%1").arg(i), 12345), expected) << i;
        }
}

TEST(MemIniFile, FileRoundTripKeepsEncodingAndLineBreaks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        QByteArray before;
        TextEncoding encoding;
        QByteArray after;
    } cases[] = {
        {"windows-1251, CR LF", "[\xCE\xEA\xED\xEE]\r\n\xC8\xEC\xFF = \xCF\xF0\xE8\xE1\xEE\xF0\r\n",
         TextEncoding::Cp1251, "[\xCE\xEA\xED\xEE]\r\n\xC8\xEC\xFF = \xCF\xF0\xE8\xE1\xEE\xF0\r\nnew=\xE4\xE0\r\n"},
        {"utf-8 with BOM", "\xEF\xBB\xBF[\xD0\x9E\xD0\xBA\xD0\xBD\xD0\xBE]\n", TextEncoding::Utf8Bom,
         "\xEF\xBB\xBF[\xD0\x9E\xD0\xBA\xD0\xBD\xD0\xBE]\nnew=\xD0\xB4\xD0\xB0\n"},
        {"utf-8 without BOM, no final line break", "[\xD0\x9E\xD0\xBA\xD0\xBD\xD0\xBE]", TextEncoding::Utf8,
         "[\xD0\x9E\xD0\xBA\xD0\xBD\xD0\xBE]\nnew=\xD0\xB4\xD0\xB0\n"},
    };
    for (const Case& c : cases) {
        const QString name = dir.filePath(QString::fromUtf8(c.name) + ".ini");
        WriteAll(name, c.before);
        TMemIniFile ini(name);
        // Bytes that are not valid UTF-8 are taken as Windows-1251, and a byte-order mark selects
        // Utf8Bom.
        EXPECT_EQ(ini.Encoding(), c.encoding) << c.name;
        // The name is lowercase, yet the expected bytes put the key under the existing header with
        // no new one, so matching ignores case in Cyrillic too. The new line uses the file's own
        // line break, and a file without a final break gains one.
        ini.WriteString(QStringLiteral("окно"), "new", QStringLiteral("да"));
        ini.UpdateFile();
        EXPECT_EQ(ReadAll(name), c.after) << c.name;
        const TMemIniFile reread(name);
        EXPECT_EQ(reread.ReadString(QStringLiteral("ОКНО"), "NEW", ""), QStringLiteral("да")) << c.name;
        // Only the Windows-1251 sample holds this key; the others give "-".
        EXPECT_EQ(reread.ReadString(QStringLiteral("Окно"), QStringLiteral("имя"), "-"),
                  c.encoding == TextEncoding::Cp1251 ? QStringLiteral("Прибор") : QStringLiteral("-"));
    }
}

TEST(MemIniFile, NewFileIsUtf8AndFoldersAreCreated)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("Ventora/configuration.ini");
    TMemIniFile ini(name);
    ini.WriteBool("MainForm", "Maximized", true);
    ini.WriteString("MainForm", "Title", QStringLiteral("Стенд"));
    ini.UpdateFile();
    // A new file is UTF-8 without a byte-order mark and with LF breaks, its folder is created, and
    // true is written as 1.
    EXPECT_EQ(ReadAll(name), QStringLiteral("[MainForm]\nMaximized=1\nTitle=Стенд\n").toUtf8());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0); // no temporary left over

    TMemIniFile memoryOnly;
    memoryOnly.WriteString("S", "k", "v");
    // Without a file name UpdateFile writes nothing and does not throw.
    EXPECT_NO_THROW(memoryOnly.UpdateFile());
}

TEST(MemIniFile, UnreadableFileIsEmptyButNeverOverwritten)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("config.ini");
    ASSERT_TRUE(QDir().mkpath(folder));
    // A folder at the path reads as an empty ini instead of failing, but saving then throws, so
    // the folder is not replaced.
    TMemIniFile ini(folder);
    EXPECT_EQ(ini.ReadString("S", "k", "def"), "def");
    ini.WriteString("S", "k", "v");
    EXPECT_THROW(ini.UpdateFile(), std::runtime_error);
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(MemIniFile, BadInputGivesDefaults)
{
    const QByteArray huge(10 * 1024 * 1024, 'y');
    const QByteArray inputs[] = {
        QByteArray("[S]\nk=\xC3\x28\xA0\xA1\n"),        // invalid UTF-8 -> Windows-1251
        QByteArray("[S]\0\nk\0=\0v\n\0", 12),           // NUL bytes
        QByteArray("[\n]\n[[]]\n=\n==\n;[S]\n[S\nk=v\n"), // garbage, unterminated header
        QByteArray("[S]\nk=") + huge,                    // a 10 MB line
    };
    // None of these inputs has a number at S/k, so ReadFloat falls back, and a new key still reads
    // back after the write.
    for (const QByteArray& data : inputs) {
        TMemIniFile ini;
        Load(ini, data);
        EXPECT_EQ(ini.ReadInteger("S", "missing", 3), 3);
        EXPECT_EQ(ini.ReadFloat("S", "k", 2.5), 2.5);
        EXPECT_FALSE(ini.ReadBool("Nope", "k", false));
        ini.WriteString("S", "new", "1");
        EXPECT_EQ(ini.ReadInteger("S", "new", 0), 1);
    }
    TMemIniFile big;
    Load(big, QByteArray("[S]\nk=") + huge);
    // The 10 MB value comes back whole.
    EXPECT_EQ(big.ReadString("S", "k", "").size(), huge.size());
}
