#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/PXCriticalSection.h"

namespace lumora {

// The contexts of one GPU interface, owned by a thread or parked (owner 0),
// in creation order. Record is a struct with a uint64_t ownerThread field.
// The lock is held only while the list or an owner is searched or changed;
// the other fields of a record belong to the thread that owns it.
template <class Record>
class ThreadContextList {
public:
    // The record the thread owns, or null.
    Record* owned(uint64_t thread) {
        std::lock_guard<PXCriticalSection> guard(lock_);
        for (auto& record : records_) {
            if (record->ownerThread == thread) return record.get();
        }
        return nullptr;
    }

    // Takes the record (owned by its ownerThread) into the list; false, the
    // record left with the caller, when the list holds capacity records.
    bool add(std::unique_ptr<Record>& record, size_t capacity) {
        std::lock_guard<PXCriticalSection> guard(lock_);
        if (records_.size() >= capacity) return false;
        records_.push_back(std::move(record));
        return true;
    }

    // Removes and frees the record; later records move up.
    void remove(Record* record) {
        std::lock_guard<PXCriticalSection> guard(lock_);
        records_.erase(std::remove_if(records_.begin(), records_.end(),
                                      [record](const auto& r) { return r.get() == record; }),
                       records_.end());
    }

    // Parks the record: no owner from now on.
    void park(Record& record) {
        std::lock_guard<PXCriticalSection> guard(lock_);
        record.ownerThread = 0;
    }

    // Gives the first parked record whose key (keyOf) equals key to the
    // thread; null when none has it.
    template <class KeyOf>
    Record* claimParked(uint64_t key, uint64_t thread, KeyOf keyOf) {
        std::lock_guard<PXCriticalSection> guard(lock_);
        for (auto& record : records_) {
            if (record->ownerThread == 0 && keyOf(*record) == key) {
                record->ownerThread = thread;
                return record.get();
            }
        }
        return nullptr;
    }

    // The keys of the parked records, the newest first.
    template <class KeyOf>
    std::vector<uint64_t> parkedKeysNewestFirst(KeyOf keyOf) {
        std::lock_guard<PXCriticalSection> guard(lock_);
        std::vector<uint64_t> keys;
        for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
            if ((*it)->ownerThread == 0) keys.push_back(keyOf(**it));
        }
        return keys;
    }

    int count() {
        std::lock_guard<PXCriticalSection> guard(lock_);
        return int(records_.size());
    }

private:
    PXCriticalSection lock_;
    std::vector<std::unique_ptr<Record>> records_;
};

}  // namespace lumora
