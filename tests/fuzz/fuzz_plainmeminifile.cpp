// Scheme, calibration and configuration texts come from files anyone can edit: any bytes must load
// into both ini classes, and reads, writes and deletes must stay consistent with each other.
#include "meminifile.h"
#include "plainmeminifile.h"
#include "textcodec.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

// Traps rather than returning, so the fuzzer reports the failed invariant as a crash at this
// point.
void Check(bool aCondition)
{
    if (!aCondition)
        __builtin_trap();
}

// Caps the list at its first aCount entries; a shorter list comes back whole, because qMin keeps
// mid within its size.
QStringList Head(const QStringList& aList, qsizetype aCount)
{
    return aList.mid(0, qMin(aList.size(), aCount));
}

// True when the first character is a space or a control character (code point 32 or below); an
// empty text gives false.
bool HasLeadingBlank(const QString& aText)
{
    return !aText.isEmpty() && aText.front().unicode() <= 32;
}

void FuzzPlain(const QByteArray& aData, const QString& aValue)
{
    TPlainMemIniFile ini = TPlainMemIniFile::FromBytes(aData);
    QStringList sections, names, values;
    ini.ReadSections(sections);
    // At most six sections are visited to bound the work per input; "S" and the empty name are
    // added so a missing section and a nameless one are also exercised.
    sections = Head(sections, 6);
    sections << "S" << "";
    for (const QString& section : sections) {
        ini.ReadSection(section, names);
        ini.ReadSectionValues(section, values);
        names = Head(names, 6);
        // The "k" guarantees that names.front() exists even when the section lists no keys.
        names << "k";
        (void)ReadStringAny(ini, QStringList{section, "S"}, names, "d");
        (void)ReadGUID(ini, section, names.front(), QUuid());
        for (const QString& name : names) {
            (void)ini.ReadString(section, name, "d");
            (void)ini.ReadInteger(section, name, 0);
            (void)ini.ReadBool(section, name, false);
            (void)ini.ReadFloat(section, name, 0);
            (void)ini.ValueExists(section, name);
        }
        // An existing section always lists at least one (maybe empty) name.
        QStringList listed;
        ini.ReadSection(section, listed);
        // Holds in both directions: a missing section lists nothing, and an existing one lists at
        // least one name.
        Check(ini.SectionExists(section) == !listed.isEmpty());
        const QString& name = names.front();
        // A write reads back when the name can be a key line of its own.
        const bool plainName = !name.contains(u'=') && !name.contains(u'\n') && !name.contains(u'\r') &&
                               !HasLeadingBlank(name) && !name.trimmed().startsWith(u'[') &&
                               !section.contains(u'\n') && !section.contains(u'\r');
        // Carriage returns and line feeds are stripped so the written value stays on its key's
        // line and can read back unchanged.
        const QString value = QString(aValue).remove(u'\r').remove(u'\n');
        ini.WriteString(section, name, value);
        if (plainName)
            Check(ini.ReadString(section, name, "\x01") == value);
        ini.DeleteKey(section, name);
        ini.EraseSection(section);
    }
    TPlainMemIniFile copy;
    // Rebuilding from the edited lines checks that whatever text the edits left loads again.
    copy.SetStrings(ini.StringList());
    (void)EncodeText(JoinLines(copy.StringList(), "\n"), ini.Encoding());
}

void FuzzMem(const QByteArray& aData, const QString& aValue)
{
    TMemIniFile ini;
    ini.SetStrings(SplitLines(DecodeText(aData).text));
    QStringList sections, names, values;
    ini.ReadSections(sections);
    sections = Head(sections, 6);
    sections << "S";
    for (const QString& section : sections) {
        Check(ini.SectionExists(section) || section == "S");
        ini.ReadSection(section, names);
        ini.ReadSectionValues(section, values);
        // Each listed name has one entry in the values, so both lists must have the same length.
        Check(names.size() == values.size());
        names = Head(names, 6);
        for (const QString& name : names) {
            Check(ini.ValueExists(section, name));
            (void)ini.ReadInteger(section, name, 0);
            (void)ini.ReadFloat(section, name, 0);
        }
        names << "k";
        const QString& name = names.front();
        ini.WriteString(section, name, aValue);
        const auto ascii = [](const QString& aText) {
            for (const QChar c : aText)
                if (c.unicode() >= 128)
                    return false;
            return true;
        };
        // For ASCII names the lookup ignores case: upper-cased section and lower-cased name must
        // find the same value. The two different defaults make a hit on one side and a miss on the
        // other unequal.
        if (!name.contains(u'=') && !name.startsWith(u'[') && !name.startsWith(u';') && ascii(name) && ascii(section))
            Check(ini.ReadString(section, name, "\x01") == ini.ReadString(section.toUpper(), name.toLower(), "\x02"));
    }
    // The text written out reads back the same.
    TMemIniFile copy;
    // Joining and re-splitting the lines must give the same sections and section values.
    copy.SetStrings(SplitLines(JoinLines(ini.GetStrings(), "\n")));
    ini.ReadSections(sections);
    QStringList copySections;
    copy.ReadSections(copySections);
    Check(sections == copySections);
    for (const QString& section : Head(sections, 6)) {
        ini.ReadSectionValues(section, values);
        QStringList copyValues;
        copy.ReadSectionValues(section, copyValues);
        Check(values == copyValues);
    }
    for (const QString& section : Head(sections, 3)) {
        ini.ReadSection(section, names);
        if (!names.isEmpty()) {
            ini.DeleteKey(section, names.front());
            Check(!ini.ValueExists(section, names.front()));
        }
        ini.EraseSection(section);
        Check(!ini.SectionExists(section));
        ini.WriteBool(section, "b", true);
        // Reading "B" after writing "b" checks both the case-insensitive key and the bool round
        // trip in a freshly erased section.
        Check(ini.ReadBool(section, "B", false));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    const QByteArray data(reinterpret_cast<const char*>(aData), qsizetype(aSize));
    // The last few bytes double as a value to write.
    const QString value = FromCp1251(data.right(8));
    FuzzPlain(data, value);
    FuzzMem(data, value);
    return 0;
}
