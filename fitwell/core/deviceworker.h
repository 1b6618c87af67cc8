#pragma once
// Fitwell's device work on its own thread: a QObject that lives on a worker thread with its own
// session (a copy of the scheme, the calibration, the connection record and the technological
// number taken with each job). Jobs come in by queued calls; progress and results go out as
// signals carrying copies, so nothing on the window's side is written from this thread and the
// worker never waits on the window.

#include "calibverify.h"
#include "fitwellsession.h"

#include <QMetaType>
#include <QObject>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>

// One device operation and everything it needs, copied.
struct TDeviceJob {
    enum TKind { ReadCalib, WriteCalib, ReadTechNumber, ReadValue, ReadIdentification };
    TKind Kind = ReadCalib;
    TQScheme Scheme;
    TCalib Calib; // the calibration to write, or the cleared one a read fills
    TExchangeInterface Link;
    QString TechNumber;
    bool IgnoreRequirements = false;
    // WriteCalib: the steps around the write (the as-found file before it, the read-back after it).
    bool AsFound = false;
    bool Verify = false;
    // A write-back (TWriteSteps): why, whether the old time stamp goes back, what it undoes.
    QString WriteBackOf;
    QString WriteBackDetail;
    bool RestoreStamp = false;
    std::optional<TCalib> Undone;
    bool CheckTechNumber = false; // TWriteSteps::CheckTechNumber
    // ReadValue: one single at this place, read in pieces of Chunk bytes.
    QByteArray Memory;
    int32_t Address = -1;
    uint16_t Chunk = 64;
};

// What came of a job, copied back to the window.
struct TDeviceReply {
    TDeviceJob::TKind Kind = TDeviceJob::ReadCalib;
    bool Success = false;      // the operation's own answer
    TCalib Calib;              // ReadCalib: the calibration as read (as far as the read came)
    QString TechNumber;        // the session's technological number afterwards
    float Value = std::numeric_limits<float>::quiet_NaN(); // ReadValue
    QString Identification;    // ReadIdentification: the instrument's identification text
    TExchangeResult Exchange;  // the last exchange: why it failed
    TWriteSteps Write;         // WriteCalib: what each step came to
    bool Thrown = false;       // an error ended the operation
    QString Error;             // its message (empty for an abort already reported)
};

Q_DECLARE_METATYPE(TDeviceJob)
Q_DECLARE_METATYPE(TDeviceReply)

class TDeviceWorker : public QObject, private IFitwellUi {
    Q_OBJECT
public:
    // aStopRequested: a terminating signal; a write or read stops between frames once it is set.
    explicit TDeviceWorker(std::shared_ptr<const std::atomic<bool>> aStopRequested);

    // Runs one job on the worker's thread under aCancel; ends with Finished. Call it queued.
    void Run(const TDeviceJob& aJob, const PExchangeCancel& aCancel);

signals:
    void OperationBegun(const QString& aText);
    void StatusChanged(const QString& aText);
    void OperationEnded(bool aSuccess, const QString& aText, const QString& aReason);
    void NoticeGiven(const QString& aText);
    void TechNumberRead(const QString& aTechNumber);
    void Finished(const TDeviceReply& aReply);

private:
    // IFitwellUi of the worker's session: each call becomes a signal, nothing waits.
    void BeginOperation(const QString& aText) override { emit OperationBegun(aText); }
    void SetOperationStatus(const QString& aText) override { emit StatusChanged(aText); }
    void EndOperation(bool aSuccess, const QString& aText, const QString& aReason) override
    {
        emit OperationEnded(aSuccess, aText, aReason);
    }
    void ReportException(const std::exception&) override {}
    void TechNumberChanged() override { emit TechNumberRead(FSession.TechNumber()); }
    void Notice(const QString& aText) override { emit NoticeGiven(aText); }

    void Execute(const TDeviceJob& aJob, TDeviceReply& aReply);

    TFitwellSession FSession;
    std::shared_ptr<const std::atomic<bool>> FStopRequested;
};
