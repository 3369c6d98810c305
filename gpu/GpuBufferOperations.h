#pragma once

#include <cstdint>

#include "engine/foundation/SampleType.h"
#include "gpu/GpuBufferView.h"
#include "gpu/kernels/KernelCatalog.h"

namespace lumora {

// The GPU buffer operations that are not members of GpuBufferView. Like
// those, they queue work on the calling thread's GPU slot and never wait;
// a failing launch or copy throws GPUError.

// Zero-fills exactly byteCount bytes of the buffer from byteOffset: whole
// 16-byte units (or 4-byte units on devices that clear in words) by kernel,
// the word-aligned ragged ends with the 4-byte kernel and the bytes that
// share a word with bytes outside the range by a copy of zeros. No byte
// outside the range changes; a negative offset or a range beyond what a
// launch can address throws GPUError (gekNotSupported).
void clearDeviceBuffer(uint64_t handle, int32_t byteOffset, uint64_t byteCount);

// A box mean along lines at the angle (radians; 0 along rows, the
// single-precision pi/2 along columns).
void directionalBoxMean(float angle, const GpuBufferView* src, const GpuBufferView* dst,
                        uint64_t width, uint64_t height, int64_t radius);

// The integer step (dx, dy) of the stepped line kernel for an angle that is
// neither 0 nor pi/2.
struct LineStep {
    int32_t dx;
    int32_t dy;
};
LineStep lineStepForAngle(float angle);

// One host plane of any sample type (rows pitch bytes apart) to a float
// device plane, through the host scratch buffer (repacking when the pitch
// needs it) and the device staging buffer. The destination's offset is
// honoured; the 8- and 16-bit paths need it to be a multiple of 4 elements
// and refuse any other with GPUError (gekNotSupported).
void uploadPlaneAsFloat(const void* src, SampleType type, uint64_t pitch, void* hostScratch,
                        const GpuBufferView* staging, const GpuBufferView* dst, uint64_t width,
                        uint64_t height);
void uploadPlanes(const void* src0, const void* src1, const void* src2, uint64_t byteOffset,
                  SampleType type, uint64_t pitch, void* hostScratch, const GpuBufferView* staging,
                  const GpuBufferView* dst0, const GpuBufferView* dst1, const GpuBufferView* dst2,
                  uint64_t width, uint64_t height);
// One host plane to a device buffer without conversion, rows packed.
void uploadPlaneRaw(const void* src, SampleType type, uint64_t pitch, void* hostScratch,
                    uint64_t deviceBuffer, uint64_t width, uint64_t height);
void uploadPlanesRaw(const void* src0, const void* src1, const void* src2, uint64_t byteOffset,
                     SampleType type, uint64_t pitch, void* hostScratch, uint64_t deviceBuffer0,
                     uint64_t deviceBuffer1, uint64_t deviceBuffer2, uint64_t width,
                     uint64_t height);
// Three raw planes of n samples (from the start of their buffers) to float
// planes at the destination views.
void convertPlanesToFloat(uint64_t raw0, uint64_t raw1, uint64_t raw2, SampleType type,
                          const GpuBufferView* dst0, const GpuBufferView* dst1,
                          const GpuBufferView* dst2, uint64_t n);

// The grid and block of a one-dimensional launch over n work items with a
// block limit.
struct LinearLaunch {
    KernelDim3 grid;
    KernelDim3 block;
};
LinearLaunch linearLaunch(uint64_t n, uint64_t limit);

}  // namespace lumora
