/*
 * Runs blocking work on a temporary thread while the caller spins a local event loop until that
 * thread finishes. GUI changes go back to the application's thread through a blocking queued call.
 */
#include "workerrun.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <exception>

void RunOffGuiThread(const std::function<void()>& aWork)
{
    std::exception_ptr error;
    QEventLoop loop;
    QThread* worker = QThread::create([&] {
        try {
            aWork();
        } catch (...) {
            // The exception is carried across the threads and rethrown on the caller's thread
            // after the worker has been joined.
            error = std::current_exception();
        }
    });
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start();
    // finished is queued to this loop, so it cannot be missed between start() and exec().
    loop.exec();
    worker->wait();
    delete worker;
    if (error)
        std::rethrow_exception(error);
}

void RunOnGuiThread(const std::function<void()>& aChange)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        aChange();
    else
        QMetaObject::invokeMethod(app, aChange, Qt::BlockingQueuedConnection);
}
