#pragma once
// The chart's data as CSV: the export of what the chart holds, and the continuous recording that
// appends every poll to a file of the day. Fields are separated by ';', numbers in the locale's
// format, an empty cell for a value the poll did not deliver. No widgets here.

#include "chartsettings.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <array>
#include <vector>

using TChartRow = std::array<double, ChartSeriesCount>;

// Header line: "Время;Относительное время;" + the series' titles.
QString ChartCsvHeader();
// One line (no line end): local "dd.MM.yyyy HH:mm:ss.zzz", relative "hh:mm:ss" since aOrigin, values.
QString ChartCsvLine(const QDateTime& aTime, double aOriginSeconds, const TChartRow& aValues, const QLocale& aLocale);
// The whole export (header and one line per row) as UTF-8 with a byte-order mark; aTimes in
// seconds since the epoch, ascending, one per row.
QByteArray ChartCsv(const std::vector<double>& aTimes, const std::vector<TChartRow>& aRows, const QLocale& aLocale);

// Appends every poll to "chart-yyyyMMdd.csv" in its folder, one file per day, flushed to the disk
// at each line, never rewritten: a crash loses at most the poll being written. The relative time
// counts from the file's first row, also when a later run resumes the file; a row of empty cells
// marks every stretch without polls (missed polls, a restart), so no line bridges a hole.
class TChartRecorder {
public:
    explicit TChartRecorder(QString aFolder);
    QString Folder() const { return FFolder; }
    QString FileFor(const QDate& aDate) const;
    // Polls further apart than this (seconds) count as missed.
    void SetGapAfter(double aSeconds) { FGapAfter = aSeconds; }
    double GapAfter() const { return FGapAfter; }
    // False with a Russian reason when the line could not be written (the next poll tries again).
    bool Append(const QDateTime& aTime, const TChartRow& aValues, QString* aError = nullptr);

private:
    void ReadFileState(const QString& aFileName);

    QString FFolder;
    QString FFile;         // the file the state below belongs to
    double FOrigin = -1;   // the relative time's zero: the file's first row
    double FLast = -1;     // the time of the file's last row
    bool FLastEmpty = true; // the last row held no value (already a gap)
    double FGapAfter = 2.5;
};
