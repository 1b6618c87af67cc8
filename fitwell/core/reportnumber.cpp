/*
 * Formats report numbers from a pattern and hands them out from a counter file that several
 * processes share. TakeReportNumber makes the folder and takes an exclusive flock on a separate
 * ".lock" file, held by TFileLock until it returns. Under that lock it reads Year= and Last= from
 * the counter, starts again at 1 when the pattern holds {год} and the stored year differs, and
 * writes the new value atomically. Only after that write does it format the number with
 * FormatReportNumber. Issued numbers go to a tab-separated log beside the counter through
 * RecordIssuedReport, and IssuedReports reads them back, filtered by tech number.
 */
#include "reportnumber.h"

#include "files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// No closing brace, so the contains() test below matches both {номер} and {номер:0N}.
const QString kNumber = QStringLiteral("{номер");

// Holds flock on an open descriptor; both go with it.
class TFileLock {
public:
    explicit TFileLock(int aFd) : FFd(aFd) {}
    // A negative descriptor owns nothing. Otherwise the lock is released and the descriptor closed
    // on every path out of the scope.
    ~TFileLock()
    {
        if (FFd >= 0) {
            flock(FFd, LOCK_UN);
            close(FFd);
        }
    }
    // A copy would unlock and close the same descriptor twice.
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    int FFd;
};
} // namespace

QString FormatReportNumber(const QString& aPattern, int aYear, qint64 aNumber)
{
    QString pattern = aPattern;
    if (!pattern.contains(kNumber))
        pattern += QStringLiteral("-{номер}");
    // The year is padded to at least four digits: 987 becomes "0987". A longer year is kept whole.
    pattern.replace(QStringLiteral("{год}"), QString::number(aYear).rightJustified(4, QLatin1Char('0')));
    // Width is one or two digits after an optional ":" and "0", so "{номер:05}" and "{номер:5}"
    // both give width 5. Text that does not fit this form is left as it is.
    static const QRegularExpression number(QStringLiteral("\\{номер(?::0?(\\d{1,2}))?\\}"));
    QString out;
    qsizetype at = 0;
    // Copies the text between matches and puts the same number in place of every match.
    for (auto it = number.globalMatch(pattern); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += pattern.mid(at, m.capturedStart() - at);
        // With no width there is no padding. A wider number is not cut: 123456 at width 5 stays
        // "123456". So "{год}-{номер:05}" with 2026 and 17 gives "2026-00017".
        const int width = m.captured(1).isEmpty() ? 0 : m.captured(1).toInt();
        out += QString::number(aNumber).rightJustified(width, QLatin1Char('0'));
        at = m.capturedEnd();
    }
    // Text after the last match, or the whole pattern when nothing matched.
    out += pattern.mid(at);
    return out;
}

QString TakeReportNumber(const QString& aCounterFile, const QString& aPattern, const QDate& aDay, QString* aError)
{
    // Sets aError only when a pointer was given, and returns an empty text so each check can end
    // with "return fail(...)".
    auto fail = [&](const QString& aWhy) {
        if (aError)
            *aError = QStringLiteral("Номер отчёта не получен: %1").arg(aWhy);
        return QString();
    };
    const QString folder = QFileInfo(aCounterFile).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(FolderCreateReason(folder));
    // The counter itself is replaced by a rename on every write, so the lock lives on a file of
    // its own that is never replaced.
    const QString lockName = aCounterFile + QStringLiteral(".lock");
    QString reason;
    const int fd = OpenOwnFile(lockName, O_RDWR | O_CREAT, &reason, false, 0600);
    if (fd < 0)
        return fail(QStringLiteral("\"%1\": %2").arg(lockName, reason));
    // From here every return, failed or not, unlocks and closes the lock file.
    TFileLock lock(fd);
    // A signal can interrupt a blocking flock with EINTR; that case retries, and any other error
    // fails with the system's message.
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return fail(QStringLiteral("\"%1\": %2").arg(lockName, QString::fromLocal8Bit(std::strerror(errno))));

    const QString why = NonRegularFileReason(aCounterFile);
    if (!why.isEmpty())
        return fail(QStringLiteral("\"%1\": %2").arg(aCounterFile, why));
    // With no counter file, the count starts at 0 (so the first number is 1) in the given day's
    // year.
    qint64 last = 0;
    int year = aDay.year();
    QByteArray bytes;
    if (QFileInfo::exists(aCounterFile)) {
        QString readError;
        if (!ReadWholeFile(aCounterFile, bytes, 4096, &readError))
            return fail(readError);
        bool haveLast = false;
        // A later Last= line overrides an earlier one. A negative or non-numeric one marks the
        // counter as missing its Last=. A Year= that does not parse leaves the given day's year.
        for (const QByteArray& line : bytes.split('\n')) {
            const QByteArray l = line.trimmed();
            bool ok = false;
            if (l.startsWith("Last=")) {
                last = l.mid(5).toLongLong(&ok);
                haveLast = ok && last >= 0;
            }
            else if (l.startsWith("Year=")) {
                const int y = l.mid(5).toInt(&ok);
                if (ok)
                    year = y;
            }
        }
        // A counter that cannot be read must not start again at 1: numbers would repeat.
        if (!haveLast)
            return fail(QStringLiteral("файл счётчика \"%1\" повреждён (нет строки Last=)").arg(aCounterFile));
    }
    // Example: stored Year=2025, Last=41, a day in 2026. With {год} in the pattern the next number
    // is 1; without it, 42.
    if (aPattern.contains(QStringLiteral("{год}")) && year != aDay.year())
        last = 0;
    const qint64 next = last + 1;
    // Always stores the given day's year, so the next call compares against the year of this
    // number.
    const QByteArray text = "[Counter]\nYear=" + QByteArray::number(aDay.year()) + "\nLast=" + QByteArray::number(next) + "\n";
    QString writeError;
    // The counter is written before the number is formatted, so no number is returned that the
    // file does not already count.
    if (!WriteFileAtomic(aCounterFile, text, &writeError, TFileOrigin::Program))
        return fail(writeError);
    return FormatReportNumber(aPattern, aDay.year(), next);
}

QString IssuedReportsFile(const QString& aCounterFile)
{
    // The log lives in the counter's folder.
    return QFileInfo(aCounterFile).absolutePath() + QStringLiteral("/reports-issued.log");
}

namespace {
QString Field(QString aText)
{
    // A tab or a line break in a path would break the line into fields.
    return aText.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}
} // namespace

bool RecordIssuedReport(const QString& aLogFile, const QString& aNumber, const QString& aTechNumber,
                        const QString& aFile, const QDateTime& aWhen)
{
    // Fields in order: number, ISO time, tech number, file.
    const QString line = QStringList{Field(aNumber), aWhen.toString(Qt::ISODate), Field(aTechNumber), Field(aFile)}
                             .join(QLatin1Char('\t'));
    return AppendOwnFile(aLogFile, (line + QLatin1Char('\n')).toUtf8());
}

QList<TIssuedReport> IssuedReports(const QString& aLogFile, const QString& aTechNumber)
{
    QList<TIssuedReport> reports;
    QByteArray bytes;
    // A missing or unreadable log gives an empty list and no error.
    if (!QFileInfo::exists(aLogFile) || !ReadWholeFile(aLogFile, bytes, MaxSettingsFileSize))
        return reports;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        // Lines with fewer than four fields are skipped, and any fields past the fourth are
        // ignored.
        if (f.size() < 4)
            continue;
        // The tech number must match exactly. Reports keep the order of the file's lines.
        if (!aTechNumber.isEmpty() && f[2] != aTechNumber)
            continue;
        reports.append({f[0], QDateTime::fromString(f[1], Qt::ISODate), f[2], f[3]});
    }
    return reports;
}
