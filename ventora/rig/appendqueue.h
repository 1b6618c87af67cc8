#pragma once
// A writer thread with a bounded queue for the appends the window makes as it goes (the journal,
// the chart's recording): a slow disk, a hung network folder or a file that blocks stalls this
// thread, never the window's. When the queue is full a new job is refused at once and the caller
// says so; nothing waits for room.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TAppendQueue {
public:
    static constexpr size_t DefaultCapacity = 512;

    explicit TAppendQueue(size_t aCapacity = DefaultCapacity);
    // Runs what is queued, then ends the thread.
    ~TAppendQueue();
    TAppendQueue(const TAppendQueue&) = delete;
    TAppendQueue& operator=(const TAppendQueue&) = delete;

    // Queues aJob for the writer thread; false (the job dropped) when Capacity() jobs wait already.
    bool Post(std::function<void()> aJob);
    // Waits up to aTimeoutMs until every job queued so far has run; false when time ran out.
    bool Drain(int aTimeoutMs);
    size_t Capacity() const { return FCapacity; }

private:
    void Run();

    const size_t FCapacity;
    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FIdle;
    std::deque<std::function<void()>> FJobs;
    bool FBusy = false;
    bool FQuit = false;
    std::thread FThread;
};
