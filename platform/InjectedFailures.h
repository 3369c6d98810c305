#pragma once

#include <atomic>
#include <cstdint>

namespace lumora {

// A test switch that makes a back end refuse requests: the next n requests
// (n > 0), every request (kAlways) or none (0).
class InjectedFailures {
public:
    static constexpr int64_t kAlways = -1;

    void set(int64_t count) { remaining_.store(count, std::memory_order_relaxed); }

    // True when the current request is to fail; consumes one planned failure.
    bool take() {
        int64_t remaining = remaining_.load(std::memory_order_relaxed);
        while (remaining != 0) {
            if (remaining < 0) {
                return true;
            }
            if (remaining_.compare_exchange_weak(remaining, remaining - 1,
                                                 std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }

private:
    std::atomic<int64_t> remaining_{0};
};

}  // namespace lumora
