/*
 * Writes chart samples as semicolon-separated text: a header from ChartSeriesTable, then one line
 * per sample holding the absolute time, whole seconds since an origin, and one field per series in
 * the locale's digits with three decimals and no grouping. ChartCsv builds a whole file in memory.
 * TChartRecorder appends to one file per day: when the day's file changes, it reads that file's
 * head and tail to recover the origin and last sample, and it inserts an empty line where samples
 * were missed.
 */
#include "chartfiles.h"

#include "files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>


QString ChartCsvHeader()
{
    QString line = QStringLiteral("Время;Относительное время");
    for (const TChartSeriesInfo& s : ChartSeriesTable())
        line += QLatin1Char(';') + s.Title;
    return line;
}

QString ChartCsvLine(const QDateTime& aTime, double aOriginSeconds, const TChartRow& aValues, const QLocale& aLocale)
{
    const double seconds = double(aTime.toMSecsSinceEpoch()) / 1000.0;
    QString line = aTime.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz")) + QLatin1Char(';') +
                   FormatElapsed(qint64(std::trunc(seconds - aOriginSeconds)));
    for (const double v : aValues) {
        line += QLatin1Char(';');
        // A NaN value still gets its separator but leaves the field empty.
        if (!std::isnan(v))
            line += aLocale.toString(v, 'f', 3);
    }
    return line;
}

QByteArray ChartCsv(const std::vector<double>& aTimes, const std::vector<TChartRow>& aRows, const QLocale& aLocale)
{
    QLocale locale = aLocale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = ChartCsvHeader() + QStringLiteral("\r\n");
    // The first sample's time is the origin, so the first line shows zero elapsed.
    const double origin = aTimes.empty() ? 0 : aTimes.front();
    // Only pairs present in both vectors are written, so the shorter vector decides the line
    // count.
    for (size_t i = 0; i < aTimes.size() && i < aRows.size(); ++i) {
        // Times are seconds since the epoch, rounded to the nearest millisecond: 1.0004 s becomes
        // 1000 ms.
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(aTimes[i] * 1000.0)));
        text += ChartCsvLine(t, origin, aRows[i], locale) + QStringLiteral("\r\n");
    }
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

TChartRecorder::TChartRecorder(QString aFolder) : FFolder(std::move(aFolder))
{
    // The trailing slash lets FileFor join folder and name directly. An empty folder leaves the
    // name relative to the current directory.
    if (!FFolder.isEmpty() && !FFolder.endsWith(QLatin1Char('/')))
        FFolder += QLatin1Char('/');
}

QString TChartRecorder::FileFor(const QDate& aDate) const
{
    return FFolder + QStringLiteral("chart-%1.csv").arg(aDate.toString(QStringLiteral("yyyyMMdd")));
}

namespace {

const QString kCsvTimeFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz");

// Seconds since the epoch of a data line's first field; -1 when it holds no time.
double LineTime(const QByteArray& aLine)
{
    const int end = aLine.indexOf(';');
    const QDateTime t =
        QDateTime::fromString(QString::fromUtf8(end < 0 ? aLine : aLine.left(end)).trimmed(), kCsvTimeFormat);
    // The header line and lines cut before their first separator give -1 too, because their first
    // field is not a time.
    return t.isValid() ? double(t.toMSecsSinceEpoch()) / 1000.0 : -1;
}

// True when every value field of a data line is empty.
bool LineEmpty(const QByteArray& aLine)
{
    const QList<QByteArray> fields = aLine.trimmed().split(';');
    // Fields 0 and 1 are the two time columns, so checking starts at field 2.
    for (int i = 2; i < fields.size(); ++i)
        if (!fields[i].trimmed().isEmpty())
            return false;
    return true;
}

} // namespace

void TChartRecorder::ReadFileState(const QString& aFileName)
{
    FFile = aFileName;
    // State is reset before any reading, so a missing, irregular or unreadable file counts as new:
    // it has no origin and no last line.
    FOrigin = FLast = -1;
    FLastEmpty = true;
    // Only the head and the tail are read: a day's file may be large, and this is the writer's thread.
    if (!NonRegularFileReason(aFileName).isEmpty())
        return;
    QFile file(aFileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray head = file.read(4096);
    const QList<QByteArray> headLines = head.split('\n');
    // Piece 0 is the header, and the last piece of the 4096 bytes may be cut off, so both are
    // skipped when looking for the origin.
    for (int i = 1; i < headLines.size() - 1 && FOrigin < 0; ++i)
        FOrigin = LineTime(headLines[i]);
    const qint64 size = file.size();
    if (size > 4096)
        file.seek(size - 4096);
    else
        file.seek(0);
    const QByteArray tail = file.read(4096);
    const QList<QByteArray> tailLines = tail.split('\n');
    for (int i = int(tailLines.size()) - 1; i >= 0; --i) {
        const double t = LineTime(tailLines[i]);
        if (t >= 0) {
            FLast = t;
            FLastEmpty = LineEmpty(tailLines[i]);
            break;
        }
    }
}

bool TChartRecorder::Append(const QDateTime& aTime, const TChartRow& aValues, QString* aError)
{
    const double seconds = double(aTime.toMSecsSinceEpoch()) / 1000.0;
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString fileName = FileFor(aTime.date());
    if (fileName != FFile)
        ReadFileState(fileName);
    // A new day's file takes its origin from its first sample.
    if (FOrigin < 0)
        FOrigin = seconds;
    const QFileInfo info(fileName);
    QByteArray bytes;
    // Only a missing or empty file gets the prefix and header.
    if (!info.exists() || info.size() == 0)
        bytes = QByteArrayLiteral("\xEF\xBB\xBF") + ChartCsvHeader().toUtf8() + "\r\n";
    const bool empty = std::all_of(aValues.begin(), aValues.end(), [](double v) { return std::isnan(v); });
    // A sample more than FGapAfter seconds after the last one is preceded by an empty row stamped
    // one second after the last. For example, a last sample at 100 s and a new one at 130 s put
    // the empty row at 101. No gap row is added when either side is already empty, so empty rows
    // do not pile up.
    if (FLast >= 0 && seconds - FLast > FGapAfter && !FLastEmpty && !empty) {
        // Polls were missed: an empty row just after the last one keeps the hole visible.
        TChartRow gap;
        gap.fill(std::nan(""));
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(std::llround((FLast + 1.0) * 1000.0)));
        bytes += ChartCsvLine(at, FOrigin, gap, locale).toUtf8() + "\r\n";
    }
    bytes += ChartCsvLine(aTime, FOrigin, aValues, locale).toUtf8() + "\r\n";
    // On the disk at each line, a torn line cut off again; a link, FIFO or folder planted under
    // the day's name is refused.
    QString error;
    if (AppendOwnFile(fileName, bytes, &error, true)) {
        // The last time and its emptiness change only after a successful write, so a failed write
        // leaves the gap check as it was.
        FLast = seconds;
        FLastEmpty = empty;
        return true;
    }
    if (aError) {
        // WriteFileErrorText with an empty reason yields the wording that AppendOwnFile's message
        // may begin with. Cutting it off leaves only the reason inside this function's own
        // sentence.
        const QString prefix = WriteFileErrorText(fileName, QString());
        *aError = QStringLiteral("Не удалось записать данные графика в файл %1: %2")
                      .arg(QDir::toNativeSeparators(fileName), error.startsWith(prefix) ? error.mid(prefix.size()) : error);
    }
    return false;
}
