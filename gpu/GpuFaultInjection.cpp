#include "gpu/GpuFaultInjection.h"

#include <atomic>
#include <new>

namespace lumora {

namespace {

struct FaultCounter {
    std::atomic<int64_t> calls{0};
    // The call number that fails; 0 while disarmed.
    std::atomic<int64_t> failingCall{0};
};

FaultCounter counters[kGpuFaultKindCount];
std::atomic<uint64_t> budgetLimit{0};
std::atomic<GpuFaultProbe> probe{nullptr};

FaultCounter& counterOf(GpuFaultKind kind) {
    return counters[int(kind)];
}

}  // namespace

void GpuFaultInjection::arm(GpuFaultKind kind, int64_t k) {
    FaultCounter& counter = counterOf(kind);
    counter.failingCall.store(k > 0 ? counter.calls.load() + k : 0);
}

void GpuFaultInjection::reset() {
    for (FaultCounter& counter : counters) {
        counter.failingCall.store(0);
        counter.calls.store(0);
    }
    budgetLimit.store(0);
    probe.store(nullptr);
}

void GpuFaultInjection::setProbe(GpuFaultProbe installed) {
    probe.store(installed);
}

void GpuFaultInjection::limitMemoryBudget(uint64_t bytes) {
    budgetLimit.store(bytes);
}

uint64_t GpuFaultInjection::memoryBudgetLimit() {
    return budgetLimit.load(std::memory_order_relaxed);
}

int64_t GpuFaultInjection::count(GpuFaultKind kind) {
    return counterOf(kind).calls.load();
}

bool GpuFaultInjection::armed(GpuFaultKind kind) {
    return counterOf(kind).failingCall.load() != 0;
}

bool gpuFaultFires(GpuFaultKind kind) {
    FaultCounter& counter = counterOf(kind);
    const int64_t call = counter.calls.fetch_add(1, std::memory_order_relaxed) + 1;
    int64_t failing = counter.failingCall.load(std::memory_order_relaxed);
    // Exactly one caller wins the exchange, even when calls race past the mark.
    const bool fails =
        failing != 0 && call >= failing && counter.failingCall.compare_exchange_strong(failing, 0);
    if (GpuFaultProbe installed = probe.load(std::memory_order_relaxed)) installed(kind, fails);
    return fails;
}

void hostAllocationFaultPoint() {
    if (gpuFaultFires(GpuFaultKind::hostAllocation)) throw std::bad_alloc();
}

void gpuFaultPoint(GpuFaultKind kind, const char* operation, GPUError error) {
    if (gpuFaultFires(kind)) raiseGPUError(error, operation, "injected");
}

}  // namespace lumora
