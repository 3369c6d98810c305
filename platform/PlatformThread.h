#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lumora {

// An operating-system thread that is created suspended: it waits on a start
// gate until resume() and only then calls its entry. It inherits the scheduling
// priority (the per-thread nice value) of the thread that constructs it.
// Destroying it joins the thread; a thread never resumed ends without calling
// its entry.
class PlatformThread {
public:
    using Entry = void (*)(void* context);

    PlatformThread(Entry entry, void* context);
    ~PlatformThread();
    PlatformThread(const PlatformThread&) = delete;
    PlatformThread& operator=(const PlatformThread&) = delete;

    // False when the thread could not be created; resume and join then do nothing.
    bool valid() const { return created_; }

    // Lets the thread run its entry; later calls do nothing.
    void resume();

    // Waits for the entry to return, without time-out. Returns at once when
    // the thread was never resumed (it would otherwise wait for ever).
    void join();

private:
    enum class Gate { closed, open, cancelled };

    static void* threadMain(void* self);
    bool waitForGate();
    void setGate(Gate gate);

    Entry entry_;
    void* context_;
    pthread_t handle_{};
    bool created_ = false;
    bool joined_ = false;
    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    Gate gate_ = Gate::closed;
};

// The kernel's id of the calling thread (never 0; reused after a thread ends).
uint32_t currentOsThreadId();

}  // namespace lumora
