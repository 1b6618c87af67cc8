#include "devicecontroller.h"

#include <QThread>

TDeviceController::TDeviceController(QObject* aParent) : QObject(aParent)
{
    FThread = new QThread(this);
    FThread->setObjectName(QStringLiteral("FitwellDevice"));
    FWorker = new TDeviceWorker(FStopRequested);
    FWorker->moveToThread(FThread);
    // Signal to signal: queued onto this object's thread, in the order the worker sent them.
    connect(FWorker, &TDeviceWorker::OperationBegun, this, &TDeviceController::OperationBegun);
    connect(FWorker, &TDeviceWorker::StatusChanged, this, &TDeviceController::StatusChanged);
    connect(FWorker, &TDeviceWorker::OperationEnded, this, &TDeviceController::OperationEnded);
    connect(FWorker, &TDeviceWorker::NoticeGiven, this, &TDeviceController::NoticeGiven);
    connect(FWorker, &TDeviceWorker::TechNumberRead, this, &TDeviceController::TechNumberRead);
    connect(FWorker, &TDeviceWorker::Finished, this, &TDeviceController::JobFinished);
    FThread->start();
}

TDeviceController::~TDeviceController()
{
    // The worker never waits on this thread, so cancelling makes the wait short.
    RequestStop();
    Cancel();
    FThread->quit();
    FThread->wait();
    delete FWorker; // its thread has ended: nothing else touches it
}

bool TDeviceController::Run(const TDeviceJob& aJob, TDone aDone)
{
    if (Busy())
        return false;
    FCancel = std::make_shared<TExchangeCancel>();
    FDone = std::move(aDone);
    QMetaObject::invokeMethod(FWorker, [worker = FWorker, aJob, cancel = FCancel] { worker->Run(aJob, cancel); },
                              Qt::QueuedConnection);
    return true;
}

void TDeviceController::Cancel()
{
    if (FCancel)
        FCancel->Cancel();
}

void TDeviceController::JobFinished(const TDeviceReply& aReply)
{
    FCancel.reset();
    TDone done = std::move(FDone);
    FDone = nullptr;
    if (done)
        done(aReply);
    emit Idle();
}
