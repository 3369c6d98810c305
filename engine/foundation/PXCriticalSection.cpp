#include "engine/foundation/PXCriticalSection.h"

#include <sched.h>

#include "engine/foundation/Atomics.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/Timers.h"

namespace lumora {

namespace {

int64_t loadCounter(const int64_t* counter) {
    return __atomic_load_n(counter, __ATOMIC_SEQ_CST);
}

// Other threads read the owner to see whether they own the lock; relaxed
// atomic access keeps those reads defined without ordering cost.
int64_t loadOwner(const int64_t* owner) {
    return __atomic_load_n(owner, __ATOMIC_RELAXED);
}
void storeOwner(int64_t* owner, int64_t value) {
    __atomic_store_n(owner, value, __ATOMIC_RELAXED);
}

// One attempt: the thread that raises the counter from 0 holds the lock; any
// other undoes its increment.
bool tryAcquire(int64_t* counter) {
    if (atomicAdd(counter, 1) == 0) return true;
    atomicAdd(counter, -1);
    return false;
}

void waitWhileHeld(const int64_t* counter) {
    while (loadCounter(counter) != 0) sched_yield();
}

}  // namespace

PXCriticalSection::~PXCriticalSection() {
    if (loadCounter(&counter_) != 0) {
        showErrorBox("Error!", "Critical section error!", "PXCriticalSection::~PXCriticalSection",
                     70);
    }
}

void PXCriticalSection::lock() {
    while (!tryAcquire(&counter_)) waitWhileHeld(&counter_);
}

void PXCriticalSection::unlock() {
    atomicAdd(&counter_, -1);
}

PXCriticalSectionChecked::~PXCriticalSectionChecked() {
    if (loadCounter(&counter_) != 0 || owner_ != 0 || depth_ != 0) {
        showErrorBox("Error!", "Checked critical section error!",
                     "PXCriticalSectionChecked::~PXCriticalSectionChecked", 141);
    }
}

void PXCriticalSectionChecked::lock() {
    const int64_t self = currentThreadId();
    if (loadOwner(&owner_) == self) {
        ++depth_;
        return;
    }
    while (!tryAcquire(&counter_)) waitWhileHeld(&counter_);
    storeOwner(&owner_, self);
}

bool PXCriticalSectionChecked::tryLockFor(int64_t milliseconds) {
    const int64_t self = currentThreadId();
    if (loadOwner(&owner_) == self) {
        ++depth_;
        return true;
    }
    int64_t start = 0;
    readTimer(start);
    while (!tryAcquire(&counter_)) {
        while (loadCounter(&counter_) != 0) {
            if (milliseconds == 0) return false;
            sched_yield();
            if (elapsedMilliseconds(start) > milliseconds) return false;
        }
    }
    storeOwner(&owner_, self);
    return true;
}

void PXCriticalSectionChecked::unlock() {
    if (depth_ > 0) {
        --depth_;
        return;
    }
    storeOwner(&owner_, 0);
    atomicAdd(&counter_, -1);
}

}  // namespace lumora
