#pragma once

#include <cstdint>

namespace lumora {

class GrowingMemoryStack;
struct ChannelFilterParameters;
struct GpuBufferView;
struct PlaneStatistics;

// The GPU twin of attenuateBandWindow: the same rule, step for step, on
// float device planes of columns x rows samples (a whole pyramid level) of
// the calling thread's GPU slot. The direction plane holds one byte per
// sample on devices with byte stores (indexPlaneBytes), else four. Device
// scratch comes from slotStack (one frame). Queues its work without waiting;
// throws GPUError when a launch fails.
void attenuateBandWindowGpu(const GpuBufferView& band, const GpuBufferView& correction,
                            const GpuBufferView& noise, int64_t columns, int64_t rows,
                            int64_t level, const ChannelFilterParameters& parameters,
                            const PlaneStatistics& statistics, const GpuBufferView* confidence,
                            const GpuBufferView* direction, GrowingMemoryStack* slotStack);

// Bytes per sample of the direction index planes on the calling thread's
// GPU slot: 1 with byte stores, else 4.
int64_t indexPlaneBytes();

}  // namespace lumora
