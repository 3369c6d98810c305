#pragma once

#include <cstdint>

namespace lumora {

// The process-wide lock that serialises the engine work of all effect
// instances: one frame at a time gets the whole machine.
constexpr int64_t kFilterLockTimeoutMs = 5000;

enum class FilterLockState {
    held,      // this render owns the lock and filters
    nested,    // the thread already filters (a render inside a render): no filtering
    timedOut,  // another render held it for too long: filter without it
};

// Takes the lock for one render's filtering, waiting at most timeoutMs;
// releases it on every path, and only when it took it.
class FilterLockGuard {
public:
    explicit FilterLockGuard(int64_t timeoutMs = kFilterLockTimeoutMs);
    ~FilterLockGuard();
    FilterLockGuard(const FilterLockGuard&) = delete;
    FilterLockGuard& operator=(const FilterLockGuard&) = delete;

    FilterLockState state() const { return state_; }

private:
    FilterLockState state_;
};

}  // namespace lumora
