#include "engine/scheduling/GpuWorkCounters.h"

#include <atomic>

namespace lumora {

namespace {

constexpr int kKinds = jkBandView + 1;

std::atomic<int64_t> taken[kKinds];
std::atomic<int64_t> returned[kKinds];
thread_local int32_t currentKind = 0;

int indexOf(int32_t kind) {
    return kind > 0 && kind < kKinds ? kind : 0;
}

}  // namespace

int64_t gpuGroupsTaken(FilterJobKind kind) {
    return taken[indexOf(kind)].load();
}

int64_t gpuGroupsReturned(FilterJobKind kind) {
    return returned[indexOf(kind)].load();
}

void resetGpuWorkCounts() {
    for (int k = 0; k < kKinds; ++k) {
        taken[k].store(0);
        returned[k].store(0);
    }
}

void countGpuGroupTaken() {
    taken[indexOf(currentKind)].fetch_add(1, std::memory_order_relaxed);
}

void countGpuGroupReturned() {
    returned[indexOf(currentKind)].fetch_add(1, std::memory_order_relaxed);
}

int32_t currentGpuStageKind() {
    return currentKind;
}

GpuStageScope::GpuStageScope(FilterJobKind kind) : previous_(currentKind) {
    currentKind = kind;
}

GpuStageScope::~GpuStageScope() {
    currentKind = previous_;
}

}  // namespace lumora
