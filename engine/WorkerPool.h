#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lumora {

class PoolThread;

// Threads kept for the life of their owner and lent to one fork-join step at
// a time: run() hands a task to the calling thread and to pool threads,
// and returns when all of them have finished it. Threads are made on the
// first step that needs them and then reused, so steady work creates none.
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

    bool runErased(int64_t participants, Entry entry, void* context, bool closeWhenOwnPartEnds);
    int64_t ensureThreads(int64_t wanted);
    void serve(int64_t index);
    bool call(int64_t participant);

    friend class PoolThread;

    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable workDone_;
    PoolThread* threads_[kMaxThreads] = {};
    int64_t threadCount_ = 0;
    int64_t created_ = 0;
    uint64_t generation_ = 0;
    int64_t activeHelpers_ = 0;  // pool threads asked to take part in the running step
    int64_t started_ = 0;        // of those, the ones that have started it
    int64_t finished_ = 0;       // and the ones that have finished it
    bool closed_ = false;        // no pool thread may start the running step any more
    Entry entry_ = nullptr;
    void* context_ = nullptr;
    bool failed_ = false;
    bool stopping_ = false;
};

}  // namespace lumora
