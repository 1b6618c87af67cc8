#pragma once
// The events journal's rules without any window: entry formatting, the status check that turns
// the rig thread's poll results into entries, and the daily files that keep the journal.

#include "zephyrdata.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

enum class TEventType { Information, Warning, Error };
using TNewEventProcedure = std::function<void(const QDateTime& aDateTime, const QString& aText, TEventType aEventType)>;

// "[dd.MM.yyyy HH:mm:ss] text", wrapped in "*...*" for a warning and "***...***" for an error.
QString FormatEvent(const QDateTime& aDateTime, const QString& aText, TEventType aEventType);

struct TJournalEntry {
    QString Text;
    TEventType EventType = TEventType::Information;
    bool operator==(const TJournalEntry&) const = default;
};

// The status memory of the journal check: what the previous poll delivered.
class TZephyrStatusCheck {
public:
    TZephyrStatusCheck() { Reset(); }
    // At each start of the rig: last read good, control record all zeros, target reached.
    void Reset();
    // Entries for one poll result (nullptr: the poll failed), in the order they are to be made.
    // aLinkFailure: why a cycle brought no data (the link's reason), shown with the loss.
    std::vector<TJournalEntry> Check(PZephyrData aPZephyrData, const QString& aLinkFailure = QString());

    bool LastReadResult() const { return FLastReadResult; }
    bool LastReadyStatus() const { return FLastReadyStatus; }
    const TControlStructure& LastControlStructure() const { return FLastControlStructure; }

private:
    bool FLastReadResult = true;
    TControlStructure FLastControlStructure;
    bool FLastReadyStatus = true;
};

// Keeps every journal line in a daily text file "events-yyyyMMdd.log" of a folder and removes
// such files older than the given number of days. Lines are appended (UTF-8, one per entry).
class TJournalFile {
public:
    explicit TJournalFile(QString aFolder, int aKeepDays = 90);
    // False with a Russian reason when the line could not be written.
    bool Append(const QDateTime& aDateTime, const QString& aLine, QString* aError = nullptr);
    // Removes the daily files dated more than KeepDays before aToday; other files are left alone.
    void RemoveOld(const QDate& aToday);
    QString FileFor(const QDate& aDate) const;
    QString Folder() const { return FFolder; }

private:
    QString FFolder;
    int FKeepDays;
    QDate FLastCleanup;
};
