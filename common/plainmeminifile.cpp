/*
 * Implements TPlainMemIniFile, which keeps the whole text as one QStringList and answers every
 * query by scanning it. FindSection finds the first header line, SectionEnd the next header, and
 * FindKey the first matching key line between them; reads and edits work on those indices. Nothing
 * is cached, so each edit changes only FStringList and later calls see it at once. LoadText takes
 * the line break from the loaded text, the constructors set the encoding, and UpdateFile reuses
 * both when it writes the joined lines back. TakeValues and TakeSections move lines out in one
 * pass instead of a repeated find and delete.
 */
#include "plainmeminifile.h"

#include "files.h"
#include "initext_p.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

using qrm_ini::TrimBlanks;
using qrm_ini::TrimLeftBlanks;

namespace {

// True when the first non-blank character is '['; an empty or all-blank line is not a header.
bool IsHeader(const QString& aLine)
{
    // Fast path for the usual unindented line before trimming.
    for (const QChar c : aLine) {
        if (!qrm_ini::IsBlank(c))
            return c == u'[';
    }
    return false;
}

// True when aLine, after its leading blanks, starts with aIdent in any case and '=' follows
// directly; a blank between name and '=' means no match. Example: "  Port=5" with "port" gives
// b=2, n=4; 8-2 is at least 5 and aLine[6] is '=', so "Port" is compared and matches.
bool IsKeyLine(const QString& aLine, const QString& aIdent)
{
    qsizetype b = 0;
    while (b < aLine.size() && qrm_ini::IsBlank(aLine[b]))
        ++b;
    const qsizetype n = aIdent.size();
    // The size check comes first so that aLine[b + n] always lies inside the line.
    if (aLine.size() - b < n + 1 || aLine[b + n] != u'=')
        return false;
    return QStringView(aLine).mid(b, n).compare(aIdent, Qt::CaseInsensitive) == 0;
}

// Leading empty lines and ";" comment lines are not part of the ini text.
void DropLeadingComments(QStringList& aLines)
{
    qsizetype n = 0;
    while (n < aLines.size()) {
        // A line of blanks counts as empty, so blank lines mixed in before or between the leading
        // ";" lines are dropped too.
        const QString t = TrimBlanks(aLines[n]);
        if (!t.isEmpty() && !t.startsWith(u';'))
            break;
        ++n;
    }
    if (n > 0)
        aLines.remove(0, n);
}

} // namespace

TPlainMemIniFile::TPlainMemIniFile() : FLineBreak(qrm_ini::DefaultLineBreak()) {}

TPlainMemIniFile::TPlainMemIniFile(const QString& aFileName)
    : TCustomIniFile(aFileName), FLineBreak(qrm_ini::DefaultLineBreak())
{
    if (aFileName.isEmpty() || !QFileInfo::exists(aFileName))
        return;
    QByteArray data;
    QString reason;
    // The read is capped at MaxSettingsFileSize, and the reason ReadWholeFile gives is placed
    // after the file name, which is shown with native separators.
    if (!ReadWholeFile(aFileName, data, MaxSettingsFileSize, &reason))
        throw std::runtime_error(QStringLiteral("Не удалось прочитать файл \"%1\": %2")
                                     .arg(QDir::toNativeSeparators(aFileName), reason)
                                     .toStdString());
    // The encoding is kept so that UpdateFile writes the same one back.
    const DecodedText decoded = DecodeText(data);
    FEncoding = decoded.encoding;
    LoadText(decoded.text);
    // Dropping runs after LoadText, so the line break is still detected from the full text,
    // comments included.
    DropLeadingComments(FStringList);
}

// Unlike the file constructor, this keeps leading comment lines. The object has no file name, so
// UpdateFile on it does nothing.
TPlainMemIniFile TPlainMemIniFile::FromBytes(const QByteArray& aData)
{
    TPlainMemIniFile result;
    const DecodedText decoded = DecodeText(aData);
    result.FEncoding = decoded.encoding;
    result.LoadText(decoded.text);
    return result;
}

TPlainMemIniFile::TPlainMemIniFile(TPlainMemIniFile&& aOther) noexcept
    : TCustomIniFile(aOther.FFileName),
      FStringList(std::move(aOther.FStringList)),
      FEncoding(aOther.FEncoding),
      FLineBreak(std::move(aOther.FLineBreak))
{
}

TPlainMemIniFile& TPlainMemIniFile::operator=(TPlainMemIniFile&& aOther) noexcept
{
    FFileName = std::move(aOther.FFileName);
    FStringList = std::move(aOther.FStringList);
    FEncoding = aOther.FEncoding;
    FLineBreak = std::move(aOther.FLineBreak);
    return *this;
}

TPlainMemIniFile::~TPlainMemIniFile() = default;

// The break is detected before splitting because SplitLines drops the break characters.
void TPlainMemIniFile::LoadText(const QString& aText)
{
    FLineBreak = DetectLineBreak(aText);
    FStringList = SplitLines(aText);
}

// A header matches only when its trimmed text is exactly "[name]". The comparison is
// case-sensitive and blanks inside the brackets count, so "[ Main ]" is not found as "Main". Only
// the first such header is returned; -1 means none.
qsizetype TPlainMemIniFile::FindSection(const QString& aSection) const
{
    const QString header = QLatin1Char('[') + aSection + QLatin1Char(']');
    for (qsizetype i = 0; i < FStringList.size(); ++i) {
        const QString& line = FStringList[i];
        if (IsHeader(line) && TrimBlanks(line) == header)
            return i;
    }
    return -1;
}

// Returns the index of the next header, or the list size for the last section. The lines between
// are the section body, blank and comment lines included.
qsizetype TPlainMemIniFile::SectionEnd(qsizetype aHeader) const
{
    qsizetype i = aHeader + 1;
    while (i < FStringList.size() && !IsHeader(FStringList[i]))
        ++i;
    return i;
}

// Returns only the first key line, so with duplicates the earlier line wins for reads, writes and
// deletes.
qsizetype TPlainMemIniFile::FindKey(qsizetype aHeader, qsizetype aEnd, const QString& aIdent) const
{
    for (qsizetype i = aHeader + 1; i < aEnd; ++i)
        if (IsKeyLine(FStringList[i], aIdent))
            return i;
    return -1;
}

QString TPlainMemIniFile::ReadString(const QString& aSection, const QString& aIdent, const QString& aDefault) const
{
    const qsizetype header = FindSection(aSection);
    if (header < 0)
        return aDefault;
    const qsizetype key = FindKey(header, SectionEnd(header), aIdent);
    if (key < 0)
        return aDefault;
    const QString& line = FStringList[key];
    // The value is everything after the first '=', blanks kept: "Key= a=b " yields " a=b ".
    return line.mid(line.indexOf(u'=') + 1);
}

// A missing section is appended at the end together with its key. A new key in an existing section
// goes right before the next header, after any blank or comment lines that close the section: with
// "[A]","x=1","","[B]", writing A/y puts "y=..." between "" and "[B]".
void TPlainMemIniFile::WriteString(const QString& aSection, const QString& aIdent, const QString& aValue)
{
    // Section, name and value all pass through qrm_ini::OneLine, and the section is looked up in
    // that form.
    const QString section = qrm_ini::OneLine(aSection);
    const QString ident = qrm_ini::OneLine(aIdent);
    const QString keyLine = ident + QLatin1Char('=') + qrm_ini::OneLine(aValue);
    const qsizetype header = FindSection(section);
    if (header < 0) {
        FStringList.append(QStringLiteral("[%1]").arg(section));
        FStringList.append(keyLine);
        return;
    }
    const qsizetype end = SectionEnd(header);
    const qsizetype key = FindKey(header, end, ident);
    if (key >= 0)
        FStringList[key] = keyLine;
    else
        FStringList.insert(end, keyLine);
}

// A name is the text before the first '=', untrimmed, and a line without '=' is listed whole.
// Blank lines are skipped.
void TPlainMemIniFile::ReadSection(const QString& aSection, QStringList& aStrings) const
{
    aStrings.clear();
    const qsizetype header = FindSection(aSection);
    if (header < 0)
        return;
    const qsizetype end = SectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const QString& line = FStringList[i];
        if (TrimBlanks(line).isEmpty())
            continue;
        const qsizetype eq = line.indexOf(u'=');
        aStrings.append(eq < 0 ? line : line.left(eq));
    }
    // An existing section is never reported empty (it is how its existence shows).
    if (aStrings.isEmpty())
        aStrings.append(QString());
}

// Every header line is listed in file order, duplicates included. All brackets at either end are
// stripped, so "[[Main]]" gives "Main".
void TPlainMemIniFile::ReadSections(QStringList& aStrings) const
{
    aStrings.clear();
    for (const QString& line : FStringList) {
        if (!IsHeader(line))
            continue;
        const QString t = TrimBlanks(line);
        qsizetype b = 0, e = t.size();
        while (b < e && (t[b] == u'[' || t[b] == u']'))
            ++b;
        while (e > b && (t[e - 1] == u'[' || t[e - 1] == u']'))
            --e;
        aStrings.append(t.mid(b, e - b));
    }
}

// Lines without '=' are skipped, and only value text is appended, not the names.
void TPlainMemIniFile::ReadSectionValues(const QString& aSection, QStringList& aStrings) const
{
    aStrings.clear();
    const qsizetype header = FindSection(aSection);
    if (header < 0)
        return;
    const qsizetype end = SectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const QString& line = FStringList[i];
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const qsizetype eq2 = line.indexOf(u'=', eq + 1);
        aStrings.append(eq2 < 0 ? line.mid(eq + 1) : line.mid(eq + 1, eq2 - eq - 1));
    }
}

// Only the first section of that name is removed, its header and body up to the next header; later
// duplicates stay.
void TPlainMemIniFile::EraseSection(const QString& aSection)
{
    const qsizetype header = FindSection(aSection);
    if (header >= 0)
        FStringList.remove(header, SectionEnd(header) - header);
}

// Removes only the first matching line, so a later duplicate then becomes what ReadString returns.
void TPlainMemIniFile::DeleteKey(const QString& aSection, const QString& aIdent)
{
    const qsizetype header = FindSection(aSection);
    if (header < 0)
        return;
    const qsizetype key = FindKey(header, SectionEnd(header), aIdent);
    if (key >= 0)
        FStringList.removeAt(key);
}

// Compacts in place: out trails i, each kept line is swapped down to out, and the tail from out to
// end goes in one call. Example: body "a=1","b=2","a=3" with ident "a" gives values "1","3"; "b=2"
// moves to header+1 and two lines are removed.
QStringList TPlainMemIniFile::TakeValues(const QString& aSection, const QString& aIdent)
{
    QStringList values;
    const qsizetype header = FindSection(aSection);
    if (header < 0)
        return values;
    const qsizetype end = SectionEnd(header);
    qsizetype out = header + 1;
    for (qsizetype i = header + 1; i < end; ++i) {
        QString& line = FStringList[i];
        if (IsKeyLine(line, aIdent))
            values.append(line.mid(line.indexOf(u'=') + 1));
        else
            FStringList[out++].swap(line);
    }
    FStringList.remove(out, end - out);
    return values;
}

// Walks the list once. Each header either opens a new extracted part, when it matches exactly, or
// ends the current one. Lines before the first header and all other sections go to kept.
std::vector<TPlainMemIniFile> TPlainMemIniFile::TakeSections(const QString& aSection)
{
    std::vector<TPlainMemIniFile> sections;
    const QString header = QLatin1Char('[') + aSection + QLatin1Char(']');
    QStringList kept;
    kept.reserve(FStringList.size());
    TPlainMemIniFile* current = nullptr;
    for (QString& line : FStringList) {
        if (IsHeader(line)) {
            current = nullptr;
            if (TrimBlanks(line) == header) {
                sections.emplace_back();
                // The pointer is taken after emplace_back and reset at every header, so no pointer
                // from before a reallocation is used.
                current = &sections.back();
                // Each part inherits the encoding and line break but has no file name.
                current->FEncoding = FEncoding;
                current->FLineBreak = FLineBreak;
            }
        }
        if (current)
            current->FStringList.append(std::move(line));
        else
            kept.append(std::move(line));
    }
    // Replacing the whole list discards the moved-from lines.
    FStringList = std::move(kept);
    return sections;
}

void TPlainMemIniFile::UpdateFile()
{
    if (FFileName.isEmpty())
        return;
    const QString text = JoinLines(FStringList, FLineBreak);
    TextEncoding encoding = FEncoding;
    if (encoding == TextEncoding::Cp1251 && !CanEncodeCp1251(text))
        encoding = TextEncoding::Utf8; // never lose characters to '?'
    WriteFileAtomicOrThrow(FFileName, EncodeText(text, encoding));
    // FEncoding changes only after the write returns, so once a text has fallen back to UTF-8,
    // later writes stay UTF-8.
    FEncoding = encoding;
}

bool TPlainMemIniFile::SectionExists(const QString& aSection) const
{
    return FindSection(aSection) >= 0;
}

bool TPlainMemIniFile::ValueExists(const QString& aSection, const QString& aIdent) const
{
    const qsizetype header = FindSection(aSection);
    return header >= 0 && FindKey(header, SectionEnd(header), aIdent) >= 0;
}

// Drops leading comments as the file constructor does; the encoding and line break stay as they
// were.
void TPlainMemIniFile::SetStrings(const QStringList& aStrings)
{
    FStringList = aStrings;
    DropLeadingComments(FStringList);
}
