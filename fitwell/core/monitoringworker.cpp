#include "monitoringworker.h"

#include "operation.h"
#include "singles.h"

#include <QThread>
#include <QTimer>

#include <exception>
#include <limits>

TMonitoringWorker::TMonitoringWorker(const TQScheme& aScheme, const TExchangeInterface& aExchangeInterface,
                                     PExchangeCancel aCancel, std::shared_ptr<std::atomic<bool>> aStopped)
    : FScheme(aScheme), FExchangeInterface(aExchangeInterface), FCancel(std::move(aCancel)),
      FStopped(std::move(aStopped))
{
    qRegisterMetaType<std::vector<float>>();
    // A child: it moves to the worker's thread with the worker.
    FPause = new QTimer(this);
    FPause->setSingleShot(true);
    FPause->setInterval(TMonitoring::WaitMs);
    connect(FPause, &QTimer::timeout, this, &TMonitoringWorker::Cycle);
}

float TMonitoringWorker::ReadSingle(TExchangeOperation& aOperation, const QByteArray& aMemory, int32_t aAddr)
{
    unsigned char data[4] = {};
    const char mem = aMemory.isEmpty() ? 'E' : aMemory.at(0);
    // Every item is tried, whatever its address; a failed read stays NaN.
    if (!aOperation.Read(mem, uint32_t(aAddr), data, 4, FScheme.FCOMChunk))
        return std::numeric_limits<float>::quiet_NaN();
    return SingleAt(data);
}

void TMonitoringWorker::Cycle()
{
    if (Stopped())
        return;
    try {
        TExchangeCancelScope scope(FCancel);
        // One cycle is one operation: the link is opened and locked once for all its readings, and
        // free for others between cycles.
        std::vector<float> values;
        {
            TExchangeOperation operation(FExchangeInterface);
            emit CycleBegun();
            const size_t n = FScheme.FMonitoringParameters.size();
            values.assign(1 + n, std::numeric_limits<float>::quiet_NaN());
            values[0] = ReadSingle(operation, FScheme.FXMemory, FScheme.FXAddr);
            for (size_t i = 0; i < n && !Stopped(); ++i) {
                const TMonitoringParameter& p = FScheme.FMonitoringParameters[i];
                values[i + 1] = ReadSingle(operation, p.FMemory, p.FAddr);
            }
        }
        // A read cut short by the stop is not a reading.
        if (Stopped())
            return;
        emit CycleRead(values);
    } catch (const std::exception& e) {
        emit Failed(QString::fromUtf8(e.what()));
        return;
    }
    FPause->start();
}

void TMonitoringWorker::CancelPause()
{
    FPause->stop();
}

TMonitoring::TMonitoring(const TQScheme& aScheme, const TExchangeInterface& aExchangeInterface, QObject* aParent)
    : QObject(aParent)
{
    FThread = new QThread(this);
    FThread->setObjectName(QStringLiteral("FitwellMonitoring"));
    FWorker = new TMonitoringWorker(aScheme, aExchangeInterface, FCancel, FStopped);
    FWorker->moveToThread(FThread);
    // Queued onto this object's thread in the order sent; dropped once stopped, or with this object.
    connect(FWorker, &TMonitoringWorker::CycleBegun, this, [this] {
        if (!FStopped->load())
            emit CycleBegun();
    });
    connect(FWorker, &TMonitoringWorker::CycleRead, this, [this](const std::vector<float>& aValues) {
        if (!FStopped->load())
            emit CycleRead(aValues);
    });
    connect(FWorker, &TMonitoringWorker::Failed, this, &TMonitoring::WorkerFailed);
    // The pause's timer is stopped on its own thread as that ends (a timer cannot be stopped from another).
    connect(FThread, &QThread::finished, FWorker, &TMonitoringWorker::CancelPause, Qt::DirectConnection);
}

TMonitoring::~TMonitoring()
{
    Stop();
    delete FWorker; // its thread has ended (or never ran): nothing else touches it
}

void TMonitoring::Start()
{
    if (FThread->isRunning() || FStopped->load())
        return;
    FThread->start();
    QMetaObject::invokeMethod(FWorker, &TMonitoringWorker::Cycle, Qt::QueuedConnection);
}

bool TMonitoring::Running() const
{
    return FThread->isRunning() && !FStopped->load();
}

void TMonitoring::Stop()
{
    FStopped->store(true);
    FCancel->Cancel();
    FThread->quit();
    FThread->wait();
}

void TMonitoring::WorkerFailed(const QString& aError)
{
    if (FStopped->load())
        return;
    Stop();
    emit Ended(aError);
}
