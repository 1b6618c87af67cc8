#include "backgroundtask.h"

#include <QPointer>
#include <QThread>

void TBackgroundTask::TReport::Progress(const QString& aLabel, double aPosition) const
{
    emit FTask->ProgressChanged(aLabel, aPosition);
}

void TBackgroundTask::TReport::Indicator(const QString& aLabel) const
{
    emit FTask->IndicatorChanged(aLabel);
}

void TBackgroundTask::TReport::Bar(double aMaximum) const
{
    emit FTask->BarShown(aMaximum);
}

void TBackgroundTask::TReport::Detail(const QString& aText) const
{
    emit FTask->DetailAdded(aText);
}

TBackgroundTask::TBackgroundTask(QObject* aParent) : QObject(aParent)
{
    FThread = new QThread(this);
    FThread->setObjectName(QStringLiteral("BackgroundTask"));
    FWorker = new QObject;
    FWorker->moveToThread(FThread);
    FThread->start();
}

TBackgroundTask::~TBackgroundTask()
{
    // The work never waits on this thread, so cancelling makes the wait short.
    Cancel();
    FThread->quit();
    FThread->wait();
    delete FWorker; // its thread has ended: nothing else touches it
    // Calls the work queued to this object and that had not run yet die with it.
}

void TBackgroundTask::Cancel()
{
    if (FBusy && FCancel)
        FCancel();
}

void TBackgroundTask::Post(std::function<std::function<void()>()> aJob)
{
    QMetaObject::invokeMethod(
        FWorker,
        [this, job = std::move(aJob)] {
            const std::function<void()> end = job();
            // Queued after every signal the work sent: they arrive first.
            QMetaObject::invokeMethod(
                this,
                [this, end] {
                    FBusy = false;
                    FCancel = nullptr;
                    const QPointer<TBackgroundTask> alive(this);
                    end(); // may open a dialog, and this task may go meanwhile
                    if (alive)
                        emit Idle();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

QString TBackgroundTask::ErrorText(const std::exception_ptr& aError)
{
    try {
        std::rethrow_exception(aError);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Неизвестная ошибка");
    }
}
