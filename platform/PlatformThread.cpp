/*
 * Runs an entry on a new thread behind a gate that starts closed and changes once, to open or
 * cancelled. resume opens it; the destructor cancels it if it is still closed, then joins.
 * waitForGate turns the outcome into running the entry or skipping it.
 */
#include "platform/PlatformThread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace lumora {

PlatformThread::PlatformThread(Entry entry, void* context) : entry_(entry), context_(context) {
    // Default attributes inherit the creator's scheduling and nice value.
    created_ = pthread_create(&handle_, nullptr, &PlatformThread::threadMain, this) == 0;
}

PlatformThread::~PlatformThread() {
    if (!created_ || joined_) return;
    setGate(Gate::cancelled);  // no effect once the gate is open
    pthread_join(handle_, nullptr);
}

void PlatformThread::resume() {
    if (created_) setGate(Gate::open);
}

void PlatformThread::join() {
    if (!created_ || joined_) return;
    {
        // The lock ends before pthread_join: the new thread needs this mutex to pass the gate, so
        // holding it could deadlock.
        std::lock_guard<std::mutex> guard(gateMutex_);
        if (gate_ != Gate::open) return;
    }
    pthread_join(handle_, nullptr);
    joined_ = true;
}

void* PlatformThread::threadMain(void* self) {
    auto* thread = static_cast<PlatformThread*>(self);
    if (thread->waitForGate()) thread->entry_(thread->context_);
    return nullptr;
}

bool PlatformThread::waitForGate() {
    std::unique_lock<std::mutex> guard(gateMutex_);
    // The condition also covers a resume that came before this wait began.
    gateChanged_.wait(guard, [this] { return gate_ != Gate::closed; });
    return gate_ == Gate::open;
}

void PlatformThread::setGate(Gate gate) {
    {
        std::lock_guard<std::mutex> guard(gateMutex_);
        if (gate_ != Gate::closed) return;
        gate_ = gate;
    }
    gateChanged_.notify_one();
}

uint32_t currentOsThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

}  // namespace lumora
