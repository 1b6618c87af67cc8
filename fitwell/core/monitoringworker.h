#pragma once
// The monitoring, in the device worker's shape: a worker object on a thread of its own reads the
// live X value and the scheme's monitoring parameters once a cycle, from its own copies of the
// scheme and the connection record, and sends each cycle's readings as a signal carrying a copy.
// TMonitoring, the window's client, owns the thread and passes the worker's signals on; nothing
// on either side waits for the other, except Stop for the thread's end (the read under way
// cancelled first, so never a time-out long).

#include "exchangeinterface.h"
#include "exchangestatus.h"
#include "qscheme.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

class QThread;
class QTimer;
class TExchangeOperation;

class TMonitoringWorker : public QObject {
    Q_OBJECT
public:
    TMonitoringWorker(const TQScheme& aScheme, const TExchangeInterface& aExchangeInterface,
                      PExchangeCancel aCancel, std::shared_ptr<std::atomic<bool>> aStopped);

    // One cycle, then the next after the pause (on the worker's thread).
    void Cycle();
    // No next cycle (on the worker's thread, as it ends).
    void CancelPause();

signals:
    void CycleBegun();
    // aValues: 1 + n entries, the X value then each monitoring parameter; NaN = not read.
    void CycleRead(const std::vector<float>& aValues);
    // An error ended the monitoring (no more cycles).
    void Failed(const QString& aError);

private:
    float ReadSingle(TExchangeOperation& aOperation, const QByteArray& aMemory, int32_t aAddr);
    bool Stopped() const { return FStopped->load(); }

    TQScheme FScheme;
    TExchangeInterface FExchangeInterface;
    PExchangeCancel FCancel;
    std::shared_ptr<std::atomic<bool>> FStopped;
    QTimer* FPause = nullptr;
};

class TMonitoring : public QObject {
    Q_OBJECT
public:
    // Takes its own copies of the scheme and the connection; created stopped.
    TMonitoring(const TQScheme& aScheme, const TExchangeInterface& aExchangeInterface, QObject* aParent = nullptr);
    // Stop().
    ~TMonitoring() override;

    void Start();
    // Cancels the read under way and waits for the thread's end; no signal comes afterwards (a
    // cycle cut short is no reading). Any number of times.
    void Stop();
    bool Running() const;

    // The pause between cycles.
    static constexpr int WaitMs = 1000;

signals:
    void CycleBegun();
    void CycleRead(const std::vector<float>& aValues);
    // Ended on its own: the error's text. The thread has ended by then.
    void Ended(const QString& aError);

private:
    void WorkerFailed(const QString& aError);

    PExchangeCancel FCancel = std::make_shared<TExchangeCancel>();
    std::shared_ptr<std::atomic<bool>> FStopped = std::make_shared<std::atomic<bool>>(false);
    QThread* FThread = nullptr;
    TMonitoringWorker* FWorker = nullptr;
};
