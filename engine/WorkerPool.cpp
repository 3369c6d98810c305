/*
 * Runs one step at a time on the calling thread and on pool threads that sleep between steps.
 * runErased publishes the step under the mutex and raises generation_; a woken thread joins if its
 * index is below activeHelpers_ and the step is still open, then reports through started_ and
 * finished_. The caller works as participant 0 and waits on those counts.
 */
#include "engine/WorkerPool.h"

#include <new>

#include "engine/PXThread.h"

namespace lumora {

// One pool thread: waits for steps and serves the ones it takes part in.
class PoolThread : public PXThread {
public:
    PoolThread(WorkerPool& pool, int64_t index) : pool_(pool), index_(index) {}

protected:
    void run() override { pool_.serve(index_); }

private:
    WorkerPool& pool_;
    const int64_t index_;
};

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workAvailable_.notify_all();
    for (int64_t i = 0; i < threadCount_; ++i) {
        threads_[i]->join();
        delete threads_[i];
    }
}

int64_t WorkerPool::threadsCreated() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
}

// Called without the lock, by the thread that runs steps.
int64_t WorkerPool::ensureThreads(int64_t wanted) {
    while (threadCount_ < wanted) {
        PoolThread* thread = new (std::nothrow) PoolThread(*this, threadCount_);
        if (thread == nullptr) break;
        if (!thread->created()) {
            delete thread;
            break;
        }
        thread->start();
        threads_[threadCount_++] = thread;
        std::lock_guard<std::mutex> lock(mutex_);
        ++created_;
    }
    return threadCount_;
}

// An exception leaving the caller's own part would skip the wait in runErased while helpers still
// use context_.
bool WorkerPool::call(int64_t participant) {
    try {
        entry_(context_, participant);
        return true;
    } catch (...) {
        return false;
    }
}

bool WorkerPool::runErased(int64_t participants, Entry entry, void* context,
                           bool closeWhenOwnPartEnds) {
    if (participants > kMaxThreads + 1) participants = kMaxThreads + 1;
    const int64_t helpers = participants > 1 ? ensureThreads(participants - 1) : 0;
    // With 8 participants and only 4 threads to be had, used is 4; with 0 participants it is -1,
    // raised to 0 below.
    const int64_t used = helpers < participants - 1 ? helpers : participants - 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entry_ = entry;
        context_ = context;
        failed_ = false;
        activeHelpers_ = used > 0 ? used : 0;
        started_ = finished_ = 0;
        closed_ = false;
        ++generation_;
    }
    if (activeHelpers_ > 0) workAvailable_.notify_all();
    const bool ownSuccess = call(0);
    std::unique_lock<std::mutex> lock(mutex_);
    if (closeWhenOwnPartEnds) {
        closed_ = true;
        // closed_ is set under the lock, so started_ can no longer grow and equal counts are
        // final.
        workDone_.wait(lock, [this] { return finished_ == started_; });
    } else {
        workDone_.wait(lock, [this] { return finished_ == activeHelpers_; });
    }
    closed_ = true;  // a helper still asleep skips this step when it wakes
    return ownSuccess && !failed_;
}

void WorkerPool::serve(int64_t index) {
    // A thread made for a later step may see the previous generation first; closed_, still true
    // from that step, makes it skip.
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        if (index >= activeHelpers_ || closed_) continue;
        ++started_;
        // Unlocked during the task, so participants overlap.
        lock.unlock();
        const bool ok = call(index + 1);
        lock.lock();
        if (!ok) failed_ = true;
        ++finished_;
        workDone_.notify_one();
    }
}

}  // namespace lumora
