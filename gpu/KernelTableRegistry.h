#pragma once

#include <cstdint>
#include <mutex>

#include "engine/foundation/Atomics.h"
#include "engine/foundation/PXCriticalSection.h"

namespace lumora {

// The per-thread kernel tables of one kernel set, in step with the contexts
// they were built for: an entry is owned by the thread whose context is
// current (parkedKey 0) or parked under the key of its parked context
// (ownerThread 0). Entries stay in the order they were added. Only the lock's
// holder searches or changes the entries; a table found is used without it,
// since only its owning thread uses it and only that thread frees it.
template <class Table>
class KernelTableRegistry {
public:
    // The GPU device manager has at most 32 slots, each with one context.
    static constexpr int kCapacity = 32;

    struct Entry {
        uint64_t parkedKey = 0;
        uint64_t ownerThread = 0;
        Table* table = nullptr;
    };

    // Appends the calling thread's new table; false (nothing changed) when full.
    bool add(Table* table) {
        std::lock_guard<PXCriticalSection> guard(setLock_);
        if (count_ >= kCapacity) return false;
        entries_[count_++] = {0, currentThreadId(), table};
        return true;
    }

    // The table of the first entry the calling thread owns, or null.
    Table* ownTable() {
        const uint64_t self = currentThreadId();
        std::lock_guard<PXCriticalSection> guard(setLock_);
        for (int i = 0; i < count_; ++i) {
            if (entries_[i].ownerThread == self) return entries_[i].table;
        }
        return nullptr;
    }

    // Takes the calling thread's table out of the registry (later entries move
    // down in order) and hands it to the caller to free; null when it has none.
    Table* removeOwnTable() {
        Table* table = ownTable();
        if (table == nullptr) return nullptr;
        std::lock_guard<PXCriticalSection> guard(setLock_);
        for (int i = 0; i < count_; ++i) {
            if (entries_[i].table != table) continue;
            for (int j = i + 1; j < count_; ++j) entries_[j - 1] = entries_[j];
            entries_[--count_] = Entry{};
            break;
        }
        return table;
    }

    // The table parked under key now belongs to the calling thread.
    void attach(uint64_t key) {
        std::lock_guard<PXCriticalSection> guard(setLock_);
        for (int i = 0; i < count_; ++i) {
            if (entries_[i].parkedKey == key) {
                entries_[i].parkedKey = 0;
                entries_[i].ownerThread = currentThreadId();
                return;
            }
        }
    }

    // The calling thread's table is parked under key.
    void detach(uint64_t key) {
        const uint64_t self = currentThreadId();
        std::lock_guard<PXCriticalSection> guard(setLock_);
        for (int i = 0; i < count_; ++i) {
            if (entries_[i].ownerThread == self) {
                entries_[i].parkedKey = key;
                entries_[i].ownerThread = 0;
                return;
            }
        }
    }

    // Bookkeeping seen from outside (tests).
    int count() {
        std::lock_guard<PXCriticalSection> guard(setLock_);
        return count_;
    }
    Entry entry(int i) {
        std::lock_guard<PXCriticalSection> guard(setLock_);
        return i >= 0 && i < count_ ? entries_[i] : Entry{};
    }

private:
    PXCriticalSection setLock_;
    Entry entries_[kCapacity];
    int32_t count_ = 0;
};

}  // namespace lumora
