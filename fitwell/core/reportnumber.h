#pragma once
// Report numbers: a pattern ("{год}-{номер:05}" → "2026-00017") and a counter file that hands
// each number out once, whichever Fitwell process asks; a report that then fails leaves a gap,
// never a number given twice.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

// The pattern with {год} (four digits), {номер} and {номер:0N} (zero-padded to N) replaced;
// other text is kept. A pattern without {номер} gets "-{номер}" added, so numbers differ.
QString FormatReportNumber(const QString& aPattern, int aYear, qint64 aNumber);

// Takes the next number under an exclusive lock ("<counter>.lock", held while the counter is read
// and its new value written atomically). When the pattern holds {год} the count starts again at 1
// in a new year. The formatted number, or an empty text and aError (Russian) why none was given.
QString TakeReportNumber(const QString& aCounterFile, const QString& aPattern, const QDate& aDay,
                         QString* aError = nullptr);

// Reports issued with a number, one line each ("number<TAB>yyyy-MM-ddTHH:mm:ss<TAB>tech number<TAB>
// file"), beside the counter: what the history lists.
QString IssuedReportsFile(const QString& aCounterFile);
struct TIssuedReport {
    QString Number;
    QDateTime When;
    QString TechNumber;
    QString File;
};
// Appends one line; false when it could not be written (the report itself stands).
bool RecordIssuedReport(const QString& aLogFile, const QString& aNumber, const QString& aTechNumber,
                        const QString& aFile, const QDateTime& aWhen);
// The reports of one instrument (all when aTechNumber is empty), oldest first.
QList<TIssuedReport> IssuedReports(const QString& aLogFile, const QString& aTechNumber);
