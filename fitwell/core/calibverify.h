#pragma once
// The steps around a write: the as-found calibration kept before it, the read-back compared byte
// for byte after it (the verified read-back kept as "as left"), what the instrument holds after a
// failed write, and the command line's write with them.

#include "fitwellsession.h"

#include <QStringList>

#include <optional>
#include <vector>

// One block of a write with its name ("Точка 3", "Количество точек", a parameter's caption,
// "Метка времени"), what was sent and what was read back.
struct TVerifyItem {
    enum TKind { viPoint, viCount, viFloat, viInteger, viStamp, viOther };
    TKind Kind = viOther;
    int Index = -1; // viPoint: the entry's place in the table; viFloat, viInteger: the parameter's
    QString Name;
    char Mem = 'I';
    uint32_t Addr = 0;
    QByteArray Sent;
    QByteArray Read;
};

// The blocks of a write of aPointCount points named in the order the write sends them (points by
// their place in the instrument's table, from 1).
std::vector<TVerifyItem> NameWrittenBlocks(const TQScheme& aScheme, int aPointCount,
                                           const std::vector<TWrittenBlock>& aBlocks);
// Each differing item as values, the bytes beside them:
// "Точка 3 (I:0x110): записано / прочитано X = 310.000 / 309.000; байты {…} / {…}".
QStringList VerifyMismatches(const TQScheme& aScheme, const std::vector<TVerifyItem>& aItems);
// The calibration the read-back holds: its points and parameters decoded as a read decodes them;
// parameters the write skipped keep aWritten's values.
TCalib CalibFromReadBack(const TQScheme& aScheme, const TCalib& aWritten, const std::vector<TVerifyItem>& aItems);
// What the instrument holds after a write that stopped, item by item by the bytes it acknowledged:
// new (the items written), "повреждена (записана частично)" (the block it stopped in, when part of
// it was acknowledged), and old (the rest).
QString HoldingsAfterFailedWrite(const TQScheme& aScheme, int aPointCount,
                                 const std::vector<TWrittenBlock>& aBlocks,
                                 const std::optional<TWrittenBlock>& aUnfinished = std::nullopt);

struct TVerifyOutcome {
    bool ReadOk = false;
    QStringList Mismatches;
    // Parameters the instrument holds with another value than the one asked for (it cannot hold
    // that one): "Постоянная фильтра, с: прибор хранит 25 (задано 30)".
    QStringList StoredAs;
    TCalib AsLeft;
    QString AsLeftFile;
    QString Error; // the as-left file or the log could not be written
    qint64 ReadMs = 0;
    bool Ok() const { return ReadOk && Mismatches.isEmpty(); }
    // The message: OK, or each differing item.
    QString Text() const;
};
// Reads back what aWrite sent of aWritten and compares; records the result in the write log of
// aTechNumber and keeps the read-back as the as-left file when it matches.
TVerifyOutcome VerifyWrite(TExchangeOperation& aOperation, const TTransferContext& aContext, const TCalib& aWritten,
                           const QString& aTechNumber, const TCalibWriteResult& aWrite);
// The same in an operation of its own, for the session's calibration and number.
TVerifyOutcome VerifyWrite(const TFitwellSession& aSession, const TCalibWriteResult& aWrite);

// "<caption>: прибор хранит 25 (задано 30)" for each parameter aHeld holds as another value than
// aAsked (at the parameter's decimals).
QStringList StoredAsNotes(const TQScheme& aScheme, const TCalib& aAsked, const TCalib& aHeld);

// Reads the instrument's calibration and keeps it as the as-found file of aTechNumber, with the
// check tolerance of aWritten; returns the file. EAbort when the read failed (reported, the
// exchange with it), EFitwellError when the file could not be written.
QString KeepAsFound(TExchangeOperation& aOperation, const TTransferContext& aContext, const TCalib& aWritten,
                    const QString& aTechNumber, bool aIgnoreRequirements, TCalib& aAsFound);
// The same in an operation of its own, for the session's calibration and number.
QString KeepAsFound(const TFitwellSession& aSession, TCalib& aAsFound);

// The technological number that stands for any device.
inline const QString AnyTechNumber = QStringLiteral("99999999");

// One write to the instrument with the steps around it: the as-found calibration read and kept
// before it (AsFound), the write, what the instrument holds when the write stopped, and the
// read-back compared after it (Verify). The window's device worker and the command line run it.
struct TWriteSteps {
    bool AsFound = false;
    bool Verify = false;
    // A write-back: what failed in the write before it ("записанная калибровка не прошла проверку
    // чтением"), for its log entry and the records after it, with the detail (each mismatch, or
    // what the stopped write left); empty for an ordinary write. RestoreStamp: the calibration's
    // own time stamp is written back instead of now. Undone: the calibration of the failed write.
    QString WriteBackOf;
    QString WriteBackDetail;
    bool RestoreStamp = false;
    std::optional<TCalib> Undone;
    // Read the instrument's technological number before anything else: the records are filed
    // under it. A different number in the session stops the run before any write frame, unless it
    // is "99999999" (any device) or AdoptTechNumber is set; then the session takes the
    // instrument's number.
    bool CheckTechNumber = false;
    bool AdoptTechNumber = false;
    // Filled by the run:
    QString InstrumentTechNumber; // as read (CheckTechNumber, a scheme that gives its address)
    QString TechNumberMismatch;   // the number differed: nothing was sent but the reads before
    std::optional<TCalib> FoundCalib;
    QString AsFoundFile;
    // The as-found read failed or its file could not be kept: nothing was written.
    QString AsFoundFailure;
    bool Written = false;
    // The exchange that ended the run's last device step: why it failed, when it did.
    TExchangeResult Exchange;
    int BlocksWritten = 0;   // blocks of the write the instrument took, whole or in part
    QString Holdings;        // a write that stopped: what the instrument now holds
    TVerifyOutcome Verified; // when Verify and Written
    // Written, and verified when asked (a read-back that matched but whose as-left file could not
    // be kept counts as verified: the instrument holds what was sent).
    bool Ok() const { return Written && (!Verify || Verified.Ok()); }
};
// Runs the steps on aSession's calibration, link and number, in one operation. Throws what WriteToDevice throws (a
// refused calibration or log, a refused instrument), EFitwellError when the technological number
// could not be read or a folder the records go to cannot be written (both before any write
// frame), and nothing for the as-found step.
void RunWriteSteps(TFitwellSession& aSession, TWriteSteps& aRun);

// "Технологический номер прибора 24681357 не совпадает с номером 11111111, ..." for a run that
// stopped on it.
QString TechNumberMismatchText(const QString& aInstrument, const QString& aRecords);

// The write of /writeandterminate: the checks before it (faults refuse, warnings go to the UI's
// notices), then the steps; an as-found step that failed refuses the write (EFitwellError).
// Returns 0 or aFailureCode.
int RunCommandLineWrite(TFitwellSession& aSession, TWriteSteps& aRun, int aFailureCode);
