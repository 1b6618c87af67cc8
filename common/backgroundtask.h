#pragma once
// Blocking work (a device search, an update check, a download) on a thread of its own, in the shape
// of Fitwell's device worker: the work is handed over by a queued call with copies of what it needs,
// reports through signals that reach this object's thread queued and in order, and its result comes
// back by a queued call to the caller's callback. Nothing waits on the work and no event loop is
// spun for it; only the destructor waits for the thread's end, after the cancel callback, so never
// a time-out long.
//
//     auto cancel = std::make_shared<TExchangeCancel>();
//     connect(task, &TBackgroundTask::ProgressChanged, progress, ...);
//     task->Start<TResult>([plan, cancel](const TBackgroundTask::TReport& aReport) { ...; return result; },
//                          [this](TResult aResult) { ... }, [this](const QString& aError) { ... },
//                          [cancel] { cancel->Cancel(); });

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class QThread;

class TBackgroundTask : public QObject {
    Q_OBJECT
public:
    // What the work may say while it runs (its own thread; each call is a signal of the task).
    class TReport {
    public:
        void Progress(const QString& aLabel, double aPosition) const;
        void Indicator(const QString& aLabel) const;
        void Bar(double aMaximum) const;
        void Detail(const QString& aText) const;

    private:
        friend class TBackgroundTask;
        explicit TReport(TBackgroundTask* aTask) : FTask(aTask) {}
        TBackgroundTask* FTask;
    };

    explicit TBackgroundTask(QObject* aParent = nullptr);
    // Cancels a running work and waits for its thread; its result is dropped.
    ~TBackgroundTask() override;

    // Starts aWork on the task's thread; false (and nothing done) while another runs. Once it has
    // returned, aDone gets its result, or aFailed the text of the exception it threw, on this
    // object's thread (not at all when this object is gone first); then Idle. aCancel is what
    // Cancel() and the destructor call (any thread).
    template <class TResult>
    bool Start(std::function<TResult(const TReport&)> aWork, std::function<void(TResult)> aDone,
               std::function<void(const QString&)> aFailed, std::function<void()> aCancel = {});
    bool Busy() const { return FBusy; }
    void Cancel();

signals:
    void ProgressChanged(const QString& aLabel, double aPosition);
    void IndicatorChanged(const QString& aLabel);
    void BarShown(double aMaximum);
    void DetailAdded(const QString& aText);
    // After the work's callback: nothing runs any more.
    void Idle();

private:
    // Runs aJob on the task's thread; aJob hands back what runs on this object's thread.
    void Post(std::function<std::function<void()>()> aJob);
    static QString ErrorText(const std::exception_ptr& aError);

    QThread* FThread = nullptr;
    QObject* FWorker = nullptr;
    std::function<void()> FCancel;
    bool FBusy = false;
};

template <class TResult>
bool TBackgroundTask::Start(std::function<TResult(const TReport&)> aWork, std::function<void(TResult)> aDone,
                            std::function<void(const QString&)> aFailed, std::function<void()> aCancel)
{
    if (FBusy)
        return false;
    FBusy = true;
    FCancel = std::move(aCancel);
    Post([report = TReport(this), work = std::move(aWork), done = std::move(aDone),
          failed = std::move(aFailed)]() -> std::function<void()> {
        try {
            auto result = std::make_shared<TResult>(work(report));
            return [done, result] {
                if (done)
                    done(std::move(*result));
            };
        } catch (...) {
            const QString text = ErrorText(std::current_exception());
            return [failed, text] {
                if (failed)
                    failed(text);
            };
        }
    });
    return true;
}
