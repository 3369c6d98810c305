#pragma once

#include <cstdint>

#include "engine/scheduling/FilterJobThread.h"

namespace lumora {

// Process-wide counts of the tile groups GPU participants took from tile
// trees and gave back after a failure, by the kind of job whose GPU stage
// took them (kind 0: a caller outside any participant). For tests and
// diagnostics; counting costs one relaxed increment per group.
int64_t gpuGroupsTaken(FilterJobKind kind);
int64_t gpuGroupsReturned(FilterJobKind kind);
void resetGpuWorkCounts();

// Called by the tile tree for every group a GPU caller takes or returns.
void countGpuGroupTaken();
void countGpuGroupReturned();

// The kind of job whose GPU stage the calling thread runs; 0 outside one.
int32_t currentGpuStageKind();

// Marks the calling thread as running the GPU stage of a job of the kind for
// the scope's lifetime.
class GpuStageScope {
public:
    explicit GpuStageScope(FilterJobKind kind);
    ~GpuStageScope();
    GpuStageScope(const GpuStageScope&) = delete;
    GpuStageScope& operator=(const GpuStageScope&) = delete;

private:
    int32_t previous_;
};

}  // namespace lumora
