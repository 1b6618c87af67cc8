/*
 * Names, writes and finds the records kept around a write to the instrument. CalibRecordPath
 * derives a free name beside the primary calibration file from the number, the kind word and a
 * timestamp, and SaveCalibRecord saves a copy there. AppendToWriteLog and WriteLogEntries write
 * and split the text log. CalibHistory parses both record names and log entries back into one list
 * sorted by time.
 */
#include "calibrecords.h"

#include "files.h"
#include "fitwellerrors.h"
#include "textcodec.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace {
// The same format builds record names and parses them back in CalibHistory, so the two stay in
// step.
const QString kStampFormat = QStringLiteral("yyyy-MM-dd_HH-mm-ss");

QString KindWord(TCalibRecordKind aKind)
{
    // These words must match the (asfound|asleft) group in CalibHistory's pattern.
    return aKind == TCalibRecordKind::AsFound ? QStringLiteral("asfound") : QStringLiteral("asleft");
}

// "[17.12.2026 05:30:12]": the log's header line in the locale's short date.
QDateTime LogEntryTime(const QString& aHeader)
{
    const QString inner = aHeader.mid(1, aHeader.size() - 2);
    const qsizetype blank = inner.lastIndexOf(QLatin1Char(' '));
    if (blank < 0)
        return {};
    // The date is read with the current locale's short format. A year before 1970 gains a century:
    // a two-digit 26 parsed as 1926 becomes 2026, while 75 stays 1975.
    QDate date = QLocale().toDate(inner.left(blank), QLocale::ShortFormat);
    if (date.isValid() && date.year() < 1970)
        date = date.addYears(100); // two-digit years
    const QTime time = QTime::fromString(inner.mid(blank + 1), QStringLiteral("HH:mm:ss"));
    return date.isValid() && time.isValid() ? QDateTime(date, time) : QDateTime();
}
} // namespace

QString CalibRecordPath(const TQScheme& aScheme, const QString& aTechNumber, TCalibRecordKind aKind,
                        const QDateTime& aLocal)
{
    const QString primary = aScheme.GetPrimaryCalibFilePath(aTechNumber); // refuses a number that is no file name
    const QFileInfo info(primary);
    // For example, a primary path of dir/123.clb with AsFound gives dir/123_asfound_<stamp>.clb. A
    // primary file with no suffix gets no dot.
    const QString base = QStringLiteral("%1/%2_%3_%4")
                             .arg(info.path(), aTechNumber, KindWord(aKind), aLocal.toString(kStampFormat));
    const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString path = base + ext;
    // Anything at a name, a link that leads nowhere too, makes the next name be taken.
    auto taken = [](const QString& aPath) { return QFileInfo::exists(aPath) || QFileInfo(aPath).isSymLink(); };
    // Numbering starts at 2: when the plain name is taken, base_2.ext is tried, then base_3.ext,
    // until a free one turns up.
    for (int n = 2; taken(path); ++n)
        path = QStringLiteral("%1_%2%3").arg(base).arg(n).arg(ext);
    return path;
}

QString SaveCalibRecord(const TQScheme& aScheme, const TCalib& aCalib, const QString& aTechNumber,
                        TCalibRecordKind aKind)
{
    const QString path = CalibRecordPath(aScheme, aTechNumber, aKind, QDateTime::currentDateTime());
    // A copy is saved so that saving does not mark the caller's calibration as saved.
    TCalib copy = aCalib;
    copy.Save(path, &aScheme, nullptr, TFileOrigin::Program); // a new name: no backup, nothing merged
    return path;
}

QString AppendToWriteLog(const TQScheme& aScheme, const QString& aTechNumber, const QStringList& aLines)
{
    const QString logFile = aScheme.GetReportFile(aTechNumber);
    if (const QString kind = NonRegularFileReason(logFile); !kind.isEmpty())
        return WriteFileErrorText(logFile, kind);
    QStringList log;
    TextEncoding encoding = TextEncoding::Utf8;
    if (QFileInfo::exists(logFile)) {
        QByteArray old;
        QString error;
        // The old log is read with a cap of four times MaxSettingsFileSize. A read that fails
        // returns its error, and the log is left as it was.
        if (!ReadWholeFile(logFile, old, MaxSettingsFileSize * 4, &error))
            return error;
        DecodedText decoded = DecodeText(old);
        encoding = decoded.encoding;
        log = SplitLines(decoded.text);
        while (!log.isEmpty() && log.last().isEmpty())
            log.removeLast();
    }
    log << aLines;
    QString error;
    // The old log's detected encoding is kept, and a new log is UTF-8. Trailing blank lines were
    // dropped above, so the new lines follow directly, joined with CRLF and ending with one.
    WriteFileAtomic(logFile, EncodeText(log.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"), encoding), &error,
                    TFileOrigin::Program);
    return error;
}

QList<QStringList> WriteLogEntries(const QString& aLogFile)
{
    QList<QStringList> entries;
    QByteArray bytes;
    if (!ReadWholeFile(aLogFile, bytes, MaxSettingsFileSize * 4))
        return entries;
    static const QRegularExpression header(QStringLiteral("^\\[.+ \\d\\d:\\d\\d:\\d\\d\\]$"));
    for (const QString& line : SplitLines(DecodeText(bytes).text)) {
        // A line such as [date 12:34:56] opens an entry; lines before the first header belong to
        // no entry and are dropped.
        if (header.match(line).hasMatch())
            entries.append(QStringList());
        if (!entries.isEmpty() && !(line.isEmpty() && entries.last().isEmpty()))
            entries.last() << line;
    }
    for (QStringList& entry : entries)
        while (!entry.isEmpty() && entry.last().isEmpty())
            entry.removeLast();
    return entries;
}

std::vector<THistoryItem> CalibHistory(const TQScheme& aScheme, const QString& aTechNumber)
{
    std::vector<THistoryItem> items;
    // Checked here so that a number which cannot name a file gives an empty history.
    if (!IsPlainFileName(aTechNumber))
        return items;
    const QFileInfo primary(aScheme.GetPrimaryCalibFilePath(aTechNumber));
    static const QRegularExpression name(QStringLiteral("^(.+)_(asfound|asleft)_(\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d)(_\\d+)?$"));
    // The glob only narrows the listing. The pattern then requires the exact number before
    // _asfound or _asleft, a full stamp, and an optional _N suffix.
    const QStringList files = QDir(primary.path()).entryList({aTechNumber + QStringLiteral("_as*")}, QDir::Files);
    for (const QString& file : files) {
        const QFileInfo info(primary.path() + QLatin1Char('/') + file);
        const auto match = name.match(info.completeBaseName());
        if (!match.hasMatch() || match.captured(1) != aTechNumber)
            continue;
        THistoryItem item;
        item.Kind = match.captured(2) == QLatin1String("asfound") ? THistoryItem::hkAsFound : THistoryItem::hkAsLeft;
        item.Time = QDateTime::fromString(match.captured(3), kStampFormat);
        item.File = info.filePath();
        items.push_back(item);
    }
    const QString logFile = aScheme.GetReportFile(aTechNumber);
    for (const QStringList& entry : WriteLogEntries(logFile)) {
        THistoryItem item;
        item.Kind = THistoryItem::hkWriteLog;
        item.Time = LogEntryTime(entry.first());
        item.File = logFile;
        item.LogEntry = entry;
        static const QRegularExpression failed(QStringLiteral("^Overall.*ошибка"));
        // An entry counts as failed when any of its lines starts with Overall and contains ошибка
        // further on.
        item.Ok = entry.filter(failed).isEmpty();
        items.push_back(item);
    }
    // Newest first; a record saved in the same second as its log entry follows it (as-found
    // before the write, as-left after).
    std::stable_sort(items.begin(), items.end(), [](const THistoryItem& a, const THistoryItem& b) {
        // Items are sorted by time only, newest first; stable_sort keeps items of equal time in
        // the order they were added, records before log entries.
        return a.Time > b.Time;
    });
    return items;
}
