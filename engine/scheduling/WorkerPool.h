#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lumora {

class PoolThread;

// Threads kept for the life of their owner and lent to one fork-join step at
// a time: run() hands a task to the calling thread and to pool threads,
// and returns when all of them have finished it. Threads are made on the
// first step that needs them and then reused, so steady work creates none.
// Between steps they watch for the next one a few milliseconds before they
// sleep, so that steps in quick succession start at once on every thread.
// One thread calls run() at a time.
class WorkerPool {
public:
    static constexpr int64_t kMaxThreads = 31;

    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs task(participant) for participant 0 (the calling thread) and
    // 1 .. participants - 1 (pool threads) at once; participants is clamped
    // to 1 .. kMaxThreads + 1. A thread the system cannot make is left out,
    // so tasks should take their work from shared counters. Tasks must not
    // throw; the pool catches what one does and counts it as a failure.
    // Returns false when some task threw.
    template <class Task>
    bool run(int64_t participants, Task& task) {
        return runErased(participants, &invoke<Task>, &task, false);
    }

    // run() for a task whose participants take all its work from shared
    // counters until none is left: it returns once the calling thread's own
    // part has returned and the pool threads that started the task have
    // finished; pool threads that had not started by then skip it. A pool
    // thread woken late (the system busy with other work) then never holds
    // up the step.
    template <class Task>
    bool runShared(int64_t participants, Task& task) {
        return runErased(participants, &invoke<Task>, &task, true);
    }

    // Operating-system threads this pool has made so far.
    int64_t threadsCreated() const;

private:
    using Entry = void (*)(void* context, int64_t participant);

    template <class Task>
    static void invoke(void* context, int64_t participant) {
        (*static_cast<Task*>(context))(participant);
    }

    // The step word: its generation, whether it is closed and how many pool
    // threads have started it, changed together so that a thread can only
    // start the step it saw published, and only while it is open.
    static constexpr uint64_t kStartedMask = 0xffff;
    static constexpr uint64_t kClosedBit = uint64_t(1) << 16;
    static constexpr int kGenerationShift = 17;
    static uint64_t generationOf(uint64_t step) { return step >> kGenerationShift; }

    bool runErased(int64_t participants, Entry entry, void* context, bool closeWhenOwnPartEnds);
    int64_t ensureThreads(int64_t wanted);
    void publishStep(int64_t helpers, Entry entry, void* context);
    void waitForHelpers(int64_t count);
    void serve(int64_t index);
    uint64_t waitForStepAfter(uint64_t seenGeneration);
    bool tryStart(uint64_t generation);
    void finishStarted(bool ok);
    bool call(int64_t participant);

    friend class PoolThread;

    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable workDone_;
    PoolThread* threads_[kMaxThreads] = {};
    int64_t threadCount_ = 0;
    int64_t created_ = 0;        // under mutex_
    int64_t sleepers_ = 0;       // pool threads waiting on workAvailable_, under mutex_
    bool callerAsleep_ = false;  // the running step's caller waits on workDone_, under mutex_
    // Set before the step word publishes a step and read after it is seen.
    std::atomic<int64_t> activeHelpers_{0};  // pool threads asked to take part
    Entry entry_ = nullptr;
    void* context_ = nullptr;
    std::atomic<uint64_t> step_{kClosedBit};
    std::atomic<int64_t> finished_{0};  // pool threads that have finished the running step
    std::atomic<bool> failed_{false};
    std::atomic<bool> stopping_{false};
};

}  // namespace lumora
