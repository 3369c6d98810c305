#include "plugin/FilterLock.h"

#include <atomic>
#include <thread>

#include "engine/foundation/PXCriticalSection.h"

namespace lumora {

namespace {

// Built at library load; its destructor checks at unload that nobody holds it.
PXCriticalSectionChecked filterLock;

// The lock is recursive; the thread that filters under it tells a re-entry
// apart from a first acquisition. (An atomic rather than a thread-local
// flag: the library is loaded at run time, where thread-local storage is
// dynamic.)
std::atomic<std::thread::id> filteringThread{};

}  // namespace

FilterLockGuard::FilterLockGuard(int64_t timeoutMs) {
    if (!filterLock.tryLockFor(timeoutMs)) {
        state_ = FilterLockState::timedOut;
    } else if (filteringThread.load() == std::this_thread::get_id()) {
        state_ = FilterLockState::nested;
    } else {
        state_ = FilterLockState::held;
        filteringThread.store(std::this_thread::get_id());
    }
}

FilterLockGuard::~FilterLockGuard() {
    if (state_ == FilterLockState::timedOut) return;
    if (state_ == FilterLockState::held) filteringThread.store(std::thread::id());
    filterLock.unlock();
}

}  // namespace lumora
