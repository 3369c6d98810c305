#pragma once

#include <cstdint>

#include "engine/spatial/PyramidLayout.h"

namespace lumora {

class GrowingMemoryStack;
struct ChannelFilterParameters;
struct GpuBufferView;
struct PlaneStatistics;

// The GPU twin of filterChannelMultiscale on float device planes of the
// calling thread's GPU slot. Every band level is processed whole (the core
// only decides nothing here; it is taken for the twin's sake), so the output
// is defined everywhere. bandImages: null, or a device block of 4 x width x
// height floats. Device scratch comes from slotStack (one frame). Queues its
// work without waiting; throws GPUError when a launch or copy fails.
void filterChannelMultiscaleGpu(const GpuBufferView& input, const GpuBufferView& output,
                                const GpuBufferView& noiseMap, int64_t width, int64_t height,
                                const TileCoreRect& core, const ChannelFilterParameters& parameters,
                                const PlaneStatistics& statistics, const GpuBufferView* bandImages,
                                GrowingMemoryStack* slotStack);

// Copies n floats between device views; whole buffers by a device copy,
// sub-views (which a buffer copy cannot address) by kernel.
void copyDevicePlane(const GpuBufferView& source, const GpuBufferView& destination, uint64_t n);

}  // namespace lumora
