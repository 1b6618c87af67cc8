/*
 * Holds an ini file in memory as preamble lines plus one block per header line, in file order, so
 * a rewrite keeps comments, order, spacing and the spelling of untouched lines. A case-folded
 * section name may appear in several blocks; reads search those blocks in order and take a key's
 * first occurrence. Each block keeps per-line folded keys and a first-occurrence index, which
 * edits update in place instead of reparsing. Erased blocks stay in the vector as dead entries, so
 * stored indices remain valid and a rewritten section returns to its old place. UpdateFile writes
 * the lines back with the encoding and line break found at load.
 */
#include "meminifile.h"

#include "files.h"
#include "initext_p.h"

#include <QFileInfo>
#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <vector>

using qrm_ini::TrimBlanks;

namespace {

// Case folding makes every lookup case-insensitive, Cyrillic included.
QString Fold(const QString& aName) { return aName.toCaseFolded(); }

// A line is a header when its trimmed form is wrapped in brackets. The name is trimmed inside, so
// "[ Main ]" names "Main" and "[]" gives an empty name.
bool ParseHeader(const QString& aLine, QString* aName)
{
    const QString t = TrimBlanks(aLine);
    if (t.size() < 2 || t.front() != u'[' || t.back() != u']')
        return false;
    if (aName)
        *aName = TrimBlanks(t.mid(1, t.size() - 2));
    return true;
}

// A key line: not a comment, has an "=", and a non-empty name before it.
bool ParseKey(const QString& aLine, QString* aName, QString* aValue = nullptr)
{
    const qsizetype eq = aLine.indexOf(u'=');
    // eq <= 0 covers both no '=' and '=' as the first character.
    if (eq <= 0)
        return false;
    qsizetype b = 0;
    while (b < eq && qrm_ini::IsBlank(aLine[b]))
        ++b;
    // Only blanks before '=', or a ';' as the first non-blank, means no key: "  =x" and "  ;a=1"
    // are both refused.
    if (b == eq || aLine[b] == u';')
        return false;
    if (aName)
        *aName = TrimBlanks(aLine.mid(b, eq - b));
    if (aValue)
        *aValue = TrimBlanks(aLine.mid(eq + 1));
    return true;
}

// Folded key of a line, or a null string when the line is no key line.
QString LineKey(const QString& aLine)
{
    QString name;
    return ParseKey(aLine, &name) ? Fold(name) : QString();
}

// lines and lineKeys stay the same length and aligned by index. keys and lastKey are derived from
// lineKeys and are current only after Reindex or a matching insert.
struct Block {
    QString header;                 // the header line as written
    QString name;                   // section name as written, trimmed
    QStringList lines;              // everything up to the next header
    QStringList lineKeys;           // LineKey of each line, so edits never parse the section again
    QHash<QString, qsizetype> keys; // folded key -> first line of it
    qsizetype lastKey = -1;         // new keys go after the last key line
    // Dead blocks are skipped when writing and listing but keep their slot in the vector.
    bool live = true;
    bool blankTail = false;         // an erased block ended with an empty line

    void Append(const QString& aLine)
    {
        lines.append(aLine);
        lineKeys.append(LineKey(aLine));
    }

    // Leaves header, name, live and blankTail as they are.
    void Clear()
    {
        lines.clear();
        lineKeys.clear();
        keys.clear();
        lastKey = -1;
    }

    void Reindex()
    {
        keys.clear();
        lastKey = -1;
        for (qsizetype i = 0; i < lineKeys.size(); ++i) {
            if (lineKeys[i].isNull())
                continue;
            if (!keys.contains(lineKeys[i])) // the first occurrence counts
                keys.insert(lineKeys[i], i);
            lastKey = i;
        }
    }
};

} // namespace

struct TMemIniFile::Impl {
    QStringList preamble; // lines before the first header
    std::vector<Block> blocks;
    // Values index into blocks, which is only appended to or revived in place, so the indices hold
    // until the next Load or Clear.
    QHash<QString, QList<qsizetype>> sections; // folded name -> live blocks in file order
    // Only the first block of an erased name is recorded.
    QHash<QString, qsizetype> tombstones;      // erased sections keep their place for a rewrite
    TextEncoding encoding = TextEncoding::Utf8;
    QString lineBreak = qrm_ini::DefaultLineBreak();
    bool loadFailed = false;
    QString loadError;

    // Encoding, line break and load state are left as they are.
    void Clear()
    {
        preamble.clear();
        blocks.clear();
        sections.clear();
        tombstones.clear();
    }

    void Load(const QStringList& aLines)
    {
        Clear();
        QString name;
        Block* current = nullptr;
        for (const QString& line : aLines) {
            if (ParseHeader(line, &name)) {
                Block b;
                b.header = line;
                b.name = name;
                blocks.push_back(std::move(b));
                // A repeated header gets its own block, added to the same list in file order.
                sections[Fold(name)].append(qsizetype(blocks.size()) - 1);
                // Taken again after each push_back, since growing the vector may move the earlier
                // blocks.
                current = &blocks.back();
            } else if (current) {
                current->Append(line);
            } else {
                preamble.append(line);
            }
        }
        // Indexing waits until every line of the file is in its block.
        for (Block& b : blocks)
            b.Reindex();
    }

    QStringList Lines() const
    {
        QStringList result = preamble;
        for (const Block& b : blocks) {
            if (!b.live)
                continue;
            result.append(b.header);
            result.append(b.lines);
        }
        return result;
    }

    const QList<qsizetype>* Section(const QString& aSection) const
    {
        // Trimmed and folded, so " main" and "MAIN" both find [Main].
        const auto it = sections.constFind(Fold(TrimBlanks(aSection)));
        return it == sections.cend() ? nullptr : &it.value();
    }

    // Block and line of the first occurrence of a key, or false.
    bool FindKey(const QString& aSection, const QString& aIdent, qsizetype& aBlock, qsizetype& aLine) const
    {
        // The first block of the section holding the key wins, and within it the key's first line.
        const QList<qsizetype>* list = Section(aSection);
        if (!list)
            return false;
        const QString key = Fold(TrimBlanks(aIdent));
        for (const qsizetype bi : *list) {
            const auto it = blocks[bi].keys.constFind(key);
            if (it != blocks[bi].keys.cend()) {
                aBlock = bi;
                aLine = it.value();
                return true;
            }
        }
        return false;
    }

    // An empty line between sections, as the conventional writer lays them out.
    void SeparateNewSection()
    {
        // Only the last live block matters. When no block is live, the blank goes at the end of a
        // non-empty preamble; an empty file gets none.
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
            if (it->live) {
                if (it->lines.isEmpty() || !TrimBlanks(it->lines.back()).isEmpty())
                    it->Append(QString());
                return;
            }
        if (!preamble.isEmpty() && !TrimBlanks(preamble.back()).isEmpty())
            preamble.append(QString());
    }
};

TMemIniFile::TMemIniFile() : d(new Impl) {}

TMemIniFile::TMemIniFile(const QString& aFileName) : TCustomIniFile(aFileName), d(new Impl)
{
    // An empty name or a missing file gives an empty object.
    if (aFileName.isEmpty() || !QFileInfo::exists(aFileName))
        return;
    QByteArray data;
    QString reason;
    if (!ReadWholeFile(aFileName, data, MaxSettingsFileSize, &reason)) {
        // Once marked, UpdateFile refuses to overwrite the unreadable file with this empty view.
        d->loadFailed = true;
        d->loadError = QStringLiteral("Не удалось прочитать файл \"%1\": %2").arg(QDir::toNativeSeparators(aFileName), reason);
        return;
    }
    const DecodedText decoded = DecodeText(data);
    // The encoding and line break found here are reused by UpdateFile.
    d->encoding = decoded.encoding;
    d->lineBreak = DetectLineBreak(decoded.text);
    d->Load(SplitLines(decoded.text));
}

bool TMemIniFile::LoadFailed() const { return d->loadFailed; }

QString TMemIniFile::LoadError() const { return d->loadError; }

TMemIniFile::~TMemIniFile()
{
    delete d;
}

QString TMemIniFile::ReadString(const QString& aSection, const QString& aIdent, const QString& aDefault) const
{
    qsizetype bi, li;
    if (!d->FindKey(aSection, aIdent, bi, li))
        return aDefault;
    QString value;
    // The value is parsed from the line on each call. A key with nothing after '=' gives an empty
    // string, not aDefault.
    ParseKey(d->blocks[bi].lines[li], nullptr, &value);
    return value;
}

void TMemIniFile::WriteString(const QString& aSection, const QString& aIdent, const QString& aValue)
{
    // Line breaks become spaces before trimming, so no text can start a new line in the file.
    const QString section = TrimBlanks(qrm_ini::OneLine(aSection));
    const QString ident = TrimBlanks(qrm_ini::OneLine(aIdent));
    const QString value = TrimBlanks(qrm_ini::OneLine(aValue));
    // A name that would not read back as a key is not written.
    if (ident.isEmpty() || ident.startsWith(u';') || ident.startsWith(u'[') || ident.contains(u'='))
        return;

    qsizetype bi, li;
    if (d->FindKey(section, ident, bi, li)) {
        // Keep the line's own spelling and spacing; only the value changes.
        QString& line = d->blocks[bi].lines[li];
        // v points just past the first '=' and its following blanks, so "Key = old" becomes "Key =
        // new".
        qsizetype v = line.indexOf(u'=') + 1;
        while (v < line.size() && qrm_ini::IsBlank(line[v]))
            ++v;
        line = line.left(v) + value;
        return;
    }

    const QString keyLine = ident + QLatin1Char('=') + value;
    const QString folded = Fold(section);
    if (const QList<qsizetype>* list = d->Section(section)) {
        // New keys go only into the first block of a repeated section.
        Block& b = d->blocks[list->front()];
        qsizetype pos = b.lastKey + 1;
        if (b.lastKey < 0) {
            // No keys yet: after the section's own text, before blank lines that separate it.
            pos = b.lines.size();
            while (pos > 0 && TrimBlanks(b.lines[pos - 1]).isEmpty())
                --pos;
        }
        // Inserted after every key line, so no key's index moves.
        const QString key = Fold(ident);
        b.lines.insert(pos, keyLine);
        b.lineKeys.insert(pos, key);
        b.keys.insert(key, pos);
        b.lastKey = pos;
        return;
    }

    const auto tomb = d->tombstones.constFind(folded);
    if (tomb != d->tombstones.cend()) {
        // An erased section written again returns to its place.
        const qsizetype index = tomb.value();
        d->tombstones.erase(tomb);
        Block& b = d->blocks[index];
        b.live = true;
        // The header takes the new spelling. The old lines were cleared at erase; blankTail
        // restores the empty line that separated the block from the next.
        b.header = QStringLiteral("[%1]").arg(section);
        b.name = section;
        b.Clear();
        b.Append(keyLine);
        if (b.blankTail)
            b.Append(QString());
        b.Reindex();
        // Keep the live-block list in file order.
        QList<qsizetype>& list = d->sections[folded];
        list.append(index);
        // Sorting is needed because the revived block may lie before blocks of the same name
        // appended after the erase.
        std::sort(list.begin(), list.end());
        return;
    }

    // Otherwise the section is appended at the end, after a separating empty line.
    d->SeparateNewSection();
    Block b;
    b.header = QStringLiteral("[%1]").arg(section);
    b.name = section;
    b.Append(keyLine);
    b.Reindex();
    d->blocks.push_back(std::move(b));
    d->sections[folded].append(qsizetype(d->blocks.size()) - 1);
}

void TMemIniFile::ReadSection(const QString& aSection, QStringList& aStrings) const
{
    // Names are listed once across all blocks, in their first-seen spelling. That is why lines are
    // parsed here: the index holds only folded names.
    aStrings.clear();
    const QList<qsizetype>* list = d->Section(aSection);
    if (!list)
        return;
    QSet<QString> seen;
    QString name;
    for (const qsizetype bi : *list)
        for (const QString& line : d->blocks[bi].lines)
            if (ParseKey(line, &name)) {
                const QString key = Fold(name);
                if (!seen.contains(key)) {
                    seen.insert(key);
                    aStrings.append(name);
                }
            }
}

void TMemIniFile::ReadSections(QStringList& aStrings) const
{
    aStrings.clear();
    QSet<QString> seen;
    // Dead blocks are skipped, and a name repeated in several blocks is listed once.
    for (const Block& b : d->blocks) {
        if (!b.live)
            continue;
        const QString key = Fold(b.name);
        if (!seen.contains(key)) {
            seen.insert(key);
            aStrings.append(b.name);
        }
    }
}

void TMemIniFile::ReadSectionValues(const QString& aSection, QStringList& aStrings) const
{
    aStrings.clear();
    const QList<qsizetype>* list = d->Section(aSection);
    if (!list)
        return;
    QSet<QString> seen;
    QString name, value;
    for (const qsizetype bi : *list)
        for (const QString& line : d->blocks[bi].lines)
            if (ParseKey(line, &name, &value)) {
                const QString key = Fold(name);
                if (!seen.contains(key)) {
                    seen.insert(key);
                    // The value is split at the first '=' only, so a value containing '=' is kept
                    // whole.
                    aStrings.append(name + QLatin1Char('=') + value);
                }
            }
}

void TMemIniFile::EraseSection(const QString& aSection)
{
    const QString folded = Fold(TrimBlanks(aSection));
    const auto it = d->sections.find(folded);
    if (it == d->sections.end())
        return;
    // Every block of the name goes dead, but only the first becomes the tombstone, where a later
    // write revives the section. blankTail is taken before the lines are cleared.
    bool first = true;
    for (const qsizetype bi : it.value()) {
        Block& b = d->blocks[bi];
        b.blankTail = !b.lines.isEmpty() && TrimBlanks(b.lines.back()).isEmpty();
        b.live = false;
        b.Clear();
        if (first)
            d->tombstones.insert(folded, bi);
        first = false;
    }
    d->sections.erase(it);
}

void TMemIniFile::DeleteKey(const QString& aSection, const QString& aIdent)
{
    const QList<qsizetype>* list = d->Section(aSection);
    if (!list)
        return;
    // Every occurrence goes, so that a later duplicate does not surface.
    const QString key = Fold(TrimBlanks(aIdent));
    for (const qsizetype bi : *list) {
        Block& b = d->blocks[bi];
        if (!b.keys.contains(key))
            continue;
        // Walking backwards keeps the indices of lines not yet visited valid; Reindex then
        // rebuilds keys and lastKey for the shifted lines.
        for (qsizetype i = b.lines.size() - 1; i >= 0; --i)
            if (b.lineKeys[i] == key) {
                b.lines.removeAt(i);
                b.lineKeys.removeAt(i);
            }
        b.Reindex();
    }
}

void TMemIniFile::UpdateFile()
{
    // A nameless object is never written.
    if (FFileName.isEmpty())
        return;
    if (d->loadFailed)
        throw std::runtime_error(QStringLiteral("%1; он не перезаписан, чтобы не потерять его содержимое")
                                     .arg(d->loadError)
                                     .toStdString());
    const QString text = JoinLines(d->Lines(), d->lineBreak);
    TextEncoding encoding = d->encoding;
    // A text that cp1251 cannot hold is saved as UTF-8 instead.
    if (encoding == TextEncoding::Cp1251 && !CanEncodeCp1251(text))
        encoding = TextEncoding::Utf8; // never lose characters to '?'
    WriteFileAtomicOrThrow(FFileName, EncodeText(text, encoding), FOrigin);
    // Reached only when the write succeeded, since a failed write throws. Later saves keep the
    // switched encoding.
    d->encoding = encoding;
}

// Tolerant parse, so "1,5" and "1.5" both read; writing still goes through the base WriteFloat.
double TMemIniFile::ReadFloat(const QString& aSection, const QString& aIdent, double aDefault) const
{
    double value = 0;
    return TolerantStrToFloat(ReadString(aSection, aIdent, QString()), value) ? value : aDefault;
}

bool TMemIniFile::SectionExists(const QString& aSection) const
{
    // Uses the map of live blocks, so an erased section counts as absent.
    return d->Section(aSection) != nullptr;
}

bool TMemIniFile::ValueExists(const QString& aSection, const QString& aIdent) const
{
    qsizetype bi, li;
    return d->FindKey(aSection, aIdent, bi, li);
}

void TMemIniFile::SetStrings(const QStringList& aLines)
{
    // Load clears tombstones, but encoding and line break stay as they were.
    d->Load(aLines);
}

QStringList TMemIniFile::GetStrings() const
{
    return d->Lines();
}

void TMemIniFile::Clear()
{
    // File name, encoding, line break and loadFailed stay, so UpdateFile still refuses after a
    // failed load.
    d->Clear();
}

TextEncoding TMemIniFile::Encoding() const
{
    return d->encoding;
}

void TMemIniFile::SetEncoding(TextEncoding aEncoding)
{
    // Used by the next UpdateFile, which may still switch cp1251 to UTF-8.
    d->encoding = aEncoding;
}
