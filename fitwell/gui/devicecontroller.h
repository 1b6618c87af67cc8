#pragma once
// The window's client of the device worker (deviceworker.h): owns the worker's thread, hands it one
// job at a time by a queued call and passes its progress on as signals; the job's reply comes back
// to the caller's callback on the window's thread. Nothing here waits on the worker, except the
// destructor for the thread's end (the running job cancelled first, so never a time-out long).

#include "deviceworker.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

class TDeviceController : public QObject {
    Q_OBJECT
public:
    using TDone = std::function<void(const TDeviceReply&)>;

    explicit TDeviceController(QObject* aParent = nullptr);
    ~TDeviceController() override;

    // Starts the job; false (and nothing done) while another runs. aDone runs on this object's
    // thread once the job has ended, unless this object is gone by then.
    bool Run(const TDeviceJob& aJob, TDone aDone);
    bool Busy() const { return bool(FCancel); }
    // Cancels the running job's exchange at once (the progress window's "Отмена").
    void Cancel();
    // A terminating signal: a running read or write stops between frames (a write is recorded).
    void RequestStop() { FStopRequested->store(true); }

signals:
    void OperationBegun(const QString& aText);
    void StatusChanged(const QString& aText);
    void OperationEnded(bool aSuccess, const QString& aText, const QString& aReason);
    void NoticeGiven(const QString& aText);
    void TechNumberRead(const QString& aTechNumber);
    // After a job's callback: nothing runs any more.
    void Idle();

private:
    void JobFinished(const TDeviceReply& aReply);

    std::shared_ptr<std::atomic<bool>> FStopRequested = std::make_shared<std::atomic<bool>>(false);
    QThread* FThread = nullptr;
    TDeviceWorker* FWorker = nullptr;
    PExchangeCancel FCancel; // the running job's; empty when idle
    TDone FDone;
};
