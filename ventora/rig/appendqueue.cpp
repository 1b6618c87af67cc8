/*
 * Runs posted jobs one at a time on a single writer thread, in the order they were posted. The
 * mutex guards the job deque and the busy and quit flags. FWake wakes the writer for new work or
 * for quitting, and FIdle wakes callers of Drain once the deque is empty and no job is running.
 */
#include "appendqueue.h"

#include <chrono>

// A capacity of 0 is raised to 1, so Post can always accept at least one job. The thread starts in
// the body, after every member is initialised.
TAppendQueue::TAppendQueue(size_t aCapacity) : FCapacity(aCapacity > 0 ? aCapacity : 1)
{
    FThread = std::thread([this] { Run(); });
}

TAppendQueue::~TAppendQueue()
{
    {
        std::lock_guard guard(FLock);
        // Setting FQuit under the lock keeps the writer from missing the wake-up between its check
        // and its wait.
        FQuit = true;
    }
    FWake.notify_all();
    // Run returns only once the deque is empty, so every job still queued runs before the
    // destructor returns.
    FThread.join();
}

bool TAppendQueue::Post(std::function<void()> aJob)
{
    {
        std::lock_guard guard(FLock);
        // Full means refused at once; the caller keeps its job and nothing blocks.
        if (FJobs.size() >= FCapacity)
            return false;
        FJobs.push_back(std::move(aJob));
    }
    FWake.notify_one();
    return true;
}

bool TAppendQueue::Drain(int aTimeoutMs)
{
    std::unique_lock guard(FLock);
    // FBusy is needed because a job being run has already left the deque. Returns true at once if
    // the writer is idle already; a timeout of 0 just tests that.
    return FIdle.wait_for(guard, std::chrono::milliseconds(aTimeoutMs), [this] { return FJobs.empty() && !FBusy; });
}

void TAppendQueue::Run()
{
    std::unique_lock guard(FLock);
    for (;;) {
        FWake.wait(guard, [this] { return FQuit || !FJobs.empty(); });
        if (FJobs.empty())
            return; // quit, and nothing left to write
        std::function<void()> job = std::move(FJobs.front());
        FJobs.pop_front();
        FBusy = true;
        // The lock is released while the job runs, so Post and Drain are never held up by a slow
        // append.
        guard.unlock();
        try {
            job();
        } catch (...) {
            // A failed append is the job's to report; the writer goes on.
        }
        guard.lock();
        FBusy = false;
        // Drain is woken only when the deque has emptied, not after each job.
        if (FJobs.empty())
            FIdle.notify_all();
    }
}
