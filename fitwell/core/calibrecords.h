#pragma once
// The instrument's calibrations kept around a write: "as found" (read before the write) and
// "as left" (the verified read-back after it), saved beside the instrument's calibration file and
// never overwritten; the write log's entries; the history of both per technological number.

#include "calib.h"
#include "qscheme.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

enum class TCalibRecordKind { AsFound, AsLeft };

// "<tech number>_asfound_<yyyy-MM-dd_HH-mm-ss>.<calibration extension>" in the calibrations folder
// (local time); a name already taken gets "_2", "_3"... Throws EFitwellError when the number cannot
// name a file.
QString CalibRecordPath(const TQScheme& aScheme, const QString& aTechNumber, TCalibRecordKind aKind,
                        const QDateTime& aLocal);
// Saves the calibration under a new record name (atomically). Throws EFitwellError with the
// reason (a full disk) when the file could not be written whole.
QString SaveCalibRecord(const TQScheme& aScheme, const TCalib& aCalib, const QString& aTechNumber,
                        TCalibRecordKind aKind);

// Adds lines at the end of the technological number's write log (its encoding kept, atomically).
// Returns the reason when the log could not be written; empty on success.
QString AppendToWriteLog(const TQScheme& aScheme, const QString& aTechNumber, const QStringList& aLines);

// The entries of a write log, oldest first: each from its "[date time]" line to the next.
QList<QStringList> WriteLogEntries(const QString& aLogFile);

struct THistoryItem {
    enum TKind { hkAsFound, hkAsLeft, hkWriteLog } Kind;
    QDateTime Time;        // local
    QString File;          // the record, or the write log
    QStringList LogEntry;  // hkWriteLog: the entry's lines
    bool Ok = true;        // hkWriteLog: "Overall: OK"
};
// The records and write-log entries of a technological number, newest first.
std::vector<THistoryItem> CalibHistory(const TQScheme& aScheme, const QString& aTechNumber);
