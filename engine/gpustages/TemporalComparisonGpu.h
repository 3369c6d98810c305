#pragma once

#include <cstdint>

#include "gpu/GpuBufferView.h"

namespace lumora {

class GrowingMemoryStack;
struct PlaneStatistics;

// The temporal comparison weights of TemporalComparison.h on device planes of
// the calling thread's GPU slot: the same steps, in the same order, with the
// GPU buffer operations. Planes are dense float planes (row stride = width);
// device scratch comes from the slot's memory stack. The work is queued on the
// slot's stream; a failing launch or allocation throws GPUError.

void computeLumaTemporalWeightGpu(const GpuBufferView& difference, const GpuBufferView& noiseMap,
                                  const GpuBufferView& weight, int64_t width, int64_t height,
                                  float thresholdFactor, const PlaneStatistics& stats,
                                  GrowingMemoryStack* deviceStack);

void computeLevelTemporalWeightGpu(const GpuBufferView& band, const GpuBufferView& weight,
                                   const GpuBufferView& noiseLevel, int64_t width, int64_t height,
                                   int level, const PlaneStatistics& stats, float gain,
                                   GrowingMemoryStack* deviceStack);

void computeChromaTemporalWeightGpu(const GpuBufferView& difference, const GpuBufferView& weight,
                                    int64_t width, int64_t height, float thresholdFactor,
                                    const PlaneStatistics& stats, GrowingMemoryStack* deviceStack);

}  // namespace lumora
