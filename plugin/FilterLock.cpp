#include "plugin/FilterLock.h"

#include "engine/PXCriticalSection.h"

namespace lumora {

namespace {

// Built at library load; its destructor checks at unload that nobody holds it.
PXCriticalSectionChecked filterLock;

// The lock is recursive; this tells a re-entry of the filtering thread apart
// from a first acquisition.
thread_local bool threadFilters = false;

}  // namespace

FilterLockGuard::FilterLockGuard(int64_t timeoutMs) {
    if (!filterLock.tryLockFor(timeoutMs)) {
        state_ = FilterLockState::timedOut;
    } else if (threadFilters) {
        state_ = FilterLockState::nested;
    } else {
        state_ = FilterLockState::held;
        threadFilters = true;
    }
}

FilterLockGuard::~FilterLockGuard() {
    if (state_ == FilterLockState::timedOut) return;
    if (state_ == FilterLockState::held) threadFilters = false;
    filterLock.unlock();
}

}  // namespace lumora
