#include "engine/scheduling/WorkerPool.h"

#include <chrono>
#include <new>

#include "engine/foundation/SpinWait.h"
#include "engine/scheduling/PXThread.h"

namespace lumora {

namespace {

// Waking sleeping threads costs the waker a system call per thread and each
// thread a trip through the scheduler: together often more than 100
// microseconds per step on a virtual machine. The steps of a frame follow
// each other within a few milliseconds (a thread may end its share of one
// early, and some work runs on the caller alone between them), so pool
// threads watch for the next step this long before they sleep, and the
// caller for the end of its step.
constexpr std::chrono::microseconds kPauseFor(50);
constexpr std::chrono::microseconds kWatchFor(3000);

}  // namespace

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
        stopping_.store(true);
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
    const int64_t used = helpers < participants - 1 ? helpers : participants - 1;
    publishStep(used > 0 ? used : 0, entry, context);
    const bool ownSuccess = call(0);
    if (closeWhenOwnPartEnds) {
        // Closing fixes how many pool threads started: no other may start now.
        const uint64_t step = step_.fetch_or(kClosedBit);
        waitForHelpers(int64_t(step & kStartedMask));
    } else {
        waitForHelpers(activeHelpers_.load(std::memory_order_relaxed));
        step_.fetch_or(kClosedBit);  // the step is over for threads that look at it late
    }
    return ownSuccess && !failed_.load();
}

// The step's fields are written before the step word that publishes them;
// the new word is stored under the lock, so that a thread about to sleep
// either sees it or is counted among the sleepers to wake.
void WorkerPool::publishStep(int64_t helpers, Entry entry, void* context) {
    entry_ = entry;
    context_ = context;
    failed_.store(false, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    activeHelpers_.store(helpers, std::memory_order_relaxed);
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t generation = generationOf(step_.load(std::memory_order_relaxed)) + 1;
        step_.store(generation << kGenerationShift, std::memory_order_release);
        wake = sleepers_ > 0;
    }
    if (helpers > 0 && wake) workAvailable_.notify_all();
}

void WorkerPool::waitForHelpers(int64_t count) {
    const auto done = [&] { return finished_.load() == count; };
    if (watchFor(kPauseFor, kWatchFor, done)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    callerAsleep_ = true;
    workDone_.wait(lock, done);
    callerAsleep_ = false;
}

void WorkerPool::serve(int64_t index) {
    uint64_t seen = 0;
    for (;;) {
        const uint64_t step = waitForStepAfter(seen);
        if (stopping_.load()) return;
        seen = generationOf(step);
        if (index >= activeHelpers_.load(std::memory_order_relaxed) || !tryStart(seen)) continue;
        finishStarted(call(index + 1));
    }
}

// The step word once it shows a generation after seenGeneration (or the pool
// stops).
uint64_t WorkerPool::waitForStepAfter(uint64_t seenGeneration) {
    uint64_t step = 0;
    const auto published = [&] {
        step = step_.load(std::memory_order_acquire);
        return generationOf(step) != seenGeneration || stopping_.load(std::memory_order_relaxed);
    };
    if (watchFor(kPauseFor, kWatchFor, published)) return step;
    std::unique_lock<std::mutex> lock(mutex_);
    ++sleepers_;
    workAvailable_.wait(lock, published);
    --sleepers_;
    return step;
}

// Counts this thread among the starters of the step of that generation, if
// it is still the running step and open.
bool WorkerPool::tryStart(uint64_t generation) {
    uint64_t step = step_.load(std::memory_order_acquire);
    while (generationOf(step) == generation && (step & kClosedBit) == 0) {
        if (step_.compare_exchange_weak(step, step + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

void WorkerPool::finishStarted(bool ok) {
    if (!ok) failed_.store(true);
    bool wake;
    {
        // Under the lock, so that a caller about to sleep sees the count.
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.fetch_add(1);
        wake = callerAsleep_;
    }
    if (wake) workDone_.notify_one();
}

}  // namespace lumora
