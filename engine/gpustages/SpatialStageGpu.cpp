#include "engine/gpustages/SpatialStageGpu.h"

#include <algorithm>

#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/gpustages/MultiscaleChannelFilterGpu.h"
#include "engine/gpustages/NoiseMapsGpu.h"
#include "engine/image/DitherTable.h"
#include "engine/image/Image.h"
#include "engine/image/ImageConversions.h"
#include "engine/scheduling/TileTree.h"
#include "engine/spatial/SpatialStage.h"
#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "gpu/GpuBufferOperations.h"
#include "gpu/GpuBufferView.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/GpuFaultInjection.h"
#include "gpu/PerformanceSettings.h"

namespace lumora {

namespace {

constexpr uint64_t kSpatialGpuCallTag = 0x53504731;   // "SPG1"
constexpr uint64_t kSpatialGpuGroupTag = 0x53504732;  // "SPG2"
constexpr uint64_t kSpatialGpuHostTag = 0x53504733;   // "SPG3"
constexpr int64_t kFloatBytes = int64_t(sizeof(float));
constexpr int64_t kDeviceBytesPerSample = 400;
constexpr int kBandPlanes = 4;
constexpr int kStoredBandPlanes = 3;  // band 3 is never stored

GPUApi& currentApi() {
    GPUApi* api = gpuDeviceManager != nullptr ? gpuDeviceManager->getCurrentApi() : nullptr;
    if (api == nullptr) throw GPUError(GPUError::kNoDevice, false, gekNotInitialized);
    return *api;
}

// Waits for the slot's queued work, ignoring a failure of the wait itself:
// used on the way out of a failed group, whose error is already on its way.
void synchroniseQuietly() {
    try {
        if (gpuDeviceManager == nullptr) return;
        GPUApi* api = gpuDeviceManager->getCurrentApi();
        if (api != nullptr) api->synchronize();
    } catch (...) {
    }
}

GpuBufferView offsetBy(const GpuBufferView& view, int64_t elements) {
    return {view.buffer, int32_t(view.elementOffset + elements)};
}

int64_t sampleOffset(const Image& image, int64_t x, int64_t y) {
    return (y * image.width + x) * image.bytesPerSample;
}

// What one call holds on the device and the host for all its groups.
struct DeviceCallScratch {
    GpuBufferView input[3];
    GpuBufferView output[3];
    GpuBufferView staging;  // sample conversions of uploads and downloads
    GpuBufferView factor;
    GpuBufferView dither;
    void* hostStaging = nullptr;  // page-locked
    uint8_t* hostBands[3] = {nullptr, nullptr, nullptr};
};

// What one group holds on the device.
struct DeviceGroupScratch {
    GpuBufferView model[3];
    GpuBufferView noiseMaps[3];
    GpuBufferView bands[3];
};

class SpatialGpuCall {
public:
    SpatialGpuCall(FilterEngine& engine, const Image& source, Image& destination,
                   const float* weightMap, Image* const (&bandImages)[3],
                   GrowingMemoryStack* slotStack, const DeviceCallScratch& scratch)
        : engine_(engine),
          source_(source),
          destination_(destination),
          weightMap_(weightMap),
          bandImages_(bandImages),
          slotStack_(slotStack),
          s_(scratch),
          grey_(source.singleBuffer != 0),
          dithered_(destination.sampleType != stFloat),
          mapLevels_(engine.filterSettings->veryLowFrequency == 1 ? 4 : 3) {}

    void processGroup(const TileNode& group);

private:
    void upload(const TileNode& group);
    void filter(const TileNode& group);
    void filterChannels(const TileNode& group, const DeviceGroupScratch& g);
    void downloadBandImages(const TileNode& group, const DeviceGroupScratch& g);
    void downloadOutputs(const TileNode& group);
    void storeBandImages(const TileNode& group);

    FilterEngine& engine_;
    const Image& source_;
    Image& destination_;
    const float* weightMap_;
    Image* const (&bandImages_)[3];
    GrowingMemoryStack* slotStack_;
    const DeviceCallScratch& s_;
    const bool grey_;
    const bool dithered_;
    const int64_t mapLevels_;
};

void SpatialGpuCall::upload(const TileNode& group) {
    const uint64_t pitch = uint64_t(source_.width * source_.bytesPerSample);
    const int64_t origin = sampleOffset(source_, group.paddedX, group.paddedY);
    for (int p = 0; p < 3; ++p) {
        uploadPlaneAsFloat(static_cast<const uint8_t*>(source_.planes[p]) + origin,
                           source_.sampleType, pitch, s_.hostStaging, &s_.staging, &s_.input[p],
                           uint64_t(group.paddedWidth), uint64_t(group.paddedHeight));
    }
    if (weightMap_ == nullptr) return;
    const uint64_t n = uint64_t(group.paddedArea());
    uploadPlaneRaw(weightMap_ + group.paddedY * source_.width + group.paddedX, stFloat,
                   uint64_t(source_.width) * sizeof(float), s_.hostStaging, s_.factor.buffer,
                   uint64_t(group.paddedWidth), uint64_t(group.paddedHeight));
    const GpuBufferView factor{s_.factor.buffer, 0};
    factor.scaleAndOffset(factor, 1.5056179f, -0.50561786f, n);
    factor.reciprocalSqrtAbs(factor, n);
}

void SpatialGpuCall::filterChannels(const TileNode& group, const DeviceGroupScratch& g) {
    const TileCoreRect core{group.coreOffsetY, group.coreOffsetX, group.coreWidth,
                            group.coreHeight};
    const auto& stats = engine_.currentProfile->analysis.planeStats;
    const int channels = grey_ ? 1 : 3;
    // A grey source's bands stand for every channel: the first requested block.
    const GpuBufferView* greyBands = nullptr;
    for (int m = 0; m < 3 && greyBands == nullptr; ++m) {
        if (bandImages_[m] != nullptr) greyBands = &g.bands[m];
    }
    for (int m = 0; m < channels; ++m) {
        const GpuBufferView* bands = grey_ ? greyBands : (bandImages_[m] ? &g.bands[m] : nullptr);
        filterChannelMultiscaleGpu(g.model[m], s_.output[m], g.noiseMaps[m], group.paddedWidth,
                                   group.paddedHeight, core, engine_.channelParameters[m],
                                   stats[3 + m], bands, slotStack_);
    }
    if (!grey_) return;
    const uint64_t n = uint64_t(group.paddedArea());
    for (int m = 1; m < 3; ++m) copyDevicePlane(g.model[m], s_.output[m], n);
    for (int m = 0; m < 3; ++m) {
        if (bandImages_[m] != nullptr && &g.bands[m] != greyBands) {
            copyDevicePlane(*greyBands, g.bands[m], kBandPlanes * n);
        }
    }
}

void SpatialGpuCall::downloadBandImages(const TileNode& group, const DeviceGroupScratch& g) {
    const SampleType type = destination_.sampleType;
    const int64_t n = group.paddedArea();
    const int64_t planeBytes = n * int64_t(bytesPerSampleTable[type]);
    for (int m = 0; m < 3; ++m) {
        if (bandImages_[m] == nullptr) continue;
        for (int p = 0; p < kBandPlanes; ++p) {
            GpuBufferView plane = offsetBy(g.bands[m], p * n);
            // The integer conversions read groups of four samples.
            if (type != stFloat && plane.elementOffset % 4 != 0) {
                copyDevicePlane(plane, g.model[0], uint64_t(n));
                plane = g.model[0];
            }
            plane.downloadConverted(&s_.staging, s_.dither.buffer, s_.hostBands[m] + p * planeBytes,
                                    type, uint64_t(group.paddedWidth), uint64_t(group.paddedHeight),
                                    false);
        }
    }
}

void SpatialGpuCall::filter(const TileNode& group) {
    const uint64_t n = uint64_t(group.paddedArea());
    const int64_t planeBytes = int64_t(n) * kFloatBytes;
    const int64_t bandBytes = kBandPlanes * planeBytes;
    DeviceGroupScratch g{};
    MemoryStackFrame frame(slotStack_);
    frame.pushDevice(kSpatialGpuGroupTag, {{&g.bands[0], bandImages_[0] != nullptr ? bandBytes : 0},
                                           {&g.bands[1], bandImages_[1] != nullptr ? bandBytes : 0},
                                           {&g.bands[2], bandImages_[2] != nullptr ? bandBytes : 0},
                                           {&g.model[0], planeBytes},
                                           {&g.model[1], planeBytes},
                                           {&g.model[2], planeBytes},
                                           {&g.noiseMaps[0], 2 * planeBytes},
                                           {&g.noiseMaps[1], grey_ ? 0 : 2 * planeBytes},
                                           {&g.noiseMaps[2], grey_ ? 0 : 2 * planeBytes}});
    engine_.computeNoiseMapsGpu(s_.input[0], s_.input[1], s_.input[2], group.paddedWidth,
                                group.paddedHeight, weightMap_ != nullptr ? &s_.factor : nullptr,
                                &g.noiseMaps[0], grey_ ? nullptr : &g.noiseMaps[1],
                                grey_ ? nullptr : &g.noiseMaps[2], 0, mapLevels_, slotStack_);
    const int32_t model = engine_.currentProfile->analysis.colourModel;
    const GpuBufferView* in = s_.input;
    const GpuBufferView* out = s_.output;
    if (model == 1) {
        in[0].rgbToLumaColourDifference(in[1], in[2], g.model[0], g.model[1], g.model[2], n);
    } else if (model == 2) {
        in[0].rgbToAverageColourDifference(in[1], in[2], g.model[0], g.model[1], g.model[2], n);
    } else {
        in[0].copyThreePlanes(in[1], in[2], g.model[0], g.model[1], g.model[2], n);
    }
    filterChannels(group, g);
    if (model == 1) {
        out[0].lumaColourDifferenceToRgb(out[1], out[2], out[0], out[1], out[2], n);
    } else if (model == 2) {
        out[0].averageColourDifferenceToRgb(out[1], out[2], out[0], out[1], out[2], n);
    } else {
        out[0].copyThreePlanes(out[1], out[2], out[0], out[1], out[2], n);
    }
    downloadBandImages(group, g);
}

void SpatialGpuCall::downloadOutputs(const TileNode& group) {
    const SampleType type = destination_.sampleType;
    const uint64_t pitch = uint64_t(destination_.width * destination_.bytesPerSample);
    const int64_t origin = sampleOffset(destination_, group.coreX, group.coreY);
    // Planes of a single-buffer destination share one buffer: store it once.
    const int storedPlanes = destination_.singleBuffer ? 1 : 3;
    for (int p = 0; p < storedPlanes; ++p) {
        s_.output[grey_ ? 0 : p].downloadToImage(
            uint64_t(group.coreOffsetX), uint64_t(group.coreOffsetY), uint64_t(group.paddedWidth),
            uint64_t(group.paddedHeight), s_.hostStaging, &s_.staging.buffer,
            static_cast<uint8_t*>(destination_.planes[p]) + origin, type, pitch,
            uint64_t(group.coreWidth), uint64_t(group.coreHeight), s_.dither.buffer, dithered_);
    }
}

void SpatialGpuCall::storeBandImages(const TileNode& group) {
    for (int m = 0; m < 3; ++m) {
        Image* image = bandImages_[m];
        if (image == nullptr) continue;
        const int64_t bps = image->bytesPerSample;
        const int64_t planeBytes = group.paddedArea() * bps;
        for (int p = 0; p < kStoredBandPlanes; ++p) {
            const uint8_t* from = s_.hostBands[m] + p * planeBytes +
                                  (group.coreOffsetY * group.paddedWidth + group.coreOffsetX) * bps;
            uint8_t* to = static_cast<uint8_t*>(image->planes[p]) +
                          sampleOffset(*image, group.coreX, group.coreY);
            convertSampleRows(from, image->sampleType, group.paddedWidth * bps, to,
                              image->sampleType, image->width * bps, group.coreWidth,
                              group.coreHeight);
        }
    }
}

void SpatialGpuCall::processGroup(const TileNode& group) {
    upload(group);
    filter(group);
    downloadOutputs(group);
    // The host reads the band blocks next, and the next group's uploads
    // reuse the staging blocks: every queued copy must have landed.
    currentApi().synchronize();
    storeBandImages(group);
    engine_.addProgress(float(group.coreWidth * group.coreHeight) /
                        float(source_.width * source_.height));
}

}  // namespace

int64_t spatialGroupCapacity(int64_t sourceArea, uint64_t memoryBudget,
                             uint64_t contextsPerDevice) {
    const uint64_t contexts = std::max<uint64_t>(1, contextsPerDevice);
    const uint64_t share = memoryBudget / uint64_t(kDeviceBytesPerSample) / contexts;
    const int64_t capacity =
        std::min<int64_t>(sourceArea, int64_t(std::min<uint64_t>(share, uint64_t(INT64_MAX))));
    return std::max(capacity, kSpatialTileSamples);
}

void FilterEngine::runSpatialStageGpu(const Image* source, Image* destination,
                                      const float* temporalWeightMap, Image* bandImage1,
                                      Image* bandImage2, Image* bandImage3, TileTree* tree,
                                      GrowingMemoryStack* hostStack,
                                      GrowingMemoryStack* slotStack) {
    Image* const bandImages[3] = {bandImage1, bandImage2, bandImage3};
    if (gpuDeviceManager == nullptr) {
        throw GPUError(GPUError::kNoDevice, false, gekNotInitialized);
    }
    const int64_t capacity =
        spatialGroupCapacity(source->width * source->height, gpuDeviceManager->getMemoryBudget(),
                             livePerformanceSettings.contextsPerDevice);
    const int64_t planeBytes = capacity * kFloatBytes;
    const bool dithered = destination->sampleType != stFloat;
    DeviceCallScratch s{};
    MemoryStackFrame deviceFrame(slotStack);
    deviceFrame.pushDevice(kSpatialGpuCallTag,
                           {{&s.dither, dithered ? kDitherTableSize * kFloatBytes : 0},
                            {&s.factor, temporalWeightMap != nullptr ? planeBytes : 0},
                            {&s.input[0], planeBytes},
                            {&s.input[1], planeBytes},
                            {&s.input[2], planeBytes},
                            {&s.output[0], planeBytes},
                            {&s.output[1], planeBytes},
                            {&s.output[2], planeBytes},
                            {&s.staging, planeBytes}});
    MemoryStackFrame hostFrame(hostStack);
    hostAllocationFaultPoint();
    s.hostStaging = hostFrame.pushPageLocked(planeBytes, kSpatialGpuHostTag);
    const int64_t bandBytes = kBandPlanes * capacity * destination->bytesPerSample;
    hostFrame.push(kSpatialGpuHostTag, {{s.hostBands[0], bandImage1 != nullptr ? bandBytes : 0},
                                        {s.hostBands[1], bandImage2 != nullptr ? bandBytes : 0},
                                        {s.hostBands[2], bandImage3 != nullptr ? bandBytes : 0}});

    GPUApi& api = currentApi();
    try {
        uploadNoiseTablesGpu(*this);
        if (dithered) {
            api.memcpyHtoD(ditherTable.data(), s.dither.buffer,
                           uint32_t(kDitherTableSize * kFloatBytes), 0);
        }
    } catch (...) {
        synchroniseQuietly();
        throw;
    }

    SpatialGpuCall call(*this, *source, *destination, temporalWeightMap, bandImages, slotStack, s);
    for (;;) {
        throwIfAborted();
        TileNode* group = tree->takeTile(capacity);
        if (group == nullptr) break;
        try {
            call.processGroup(*group);
        } catch (...) {
            // No download of the group may land after a CPU thread refilled it.
            synchroniseQuietly();
            tree->returnTile(group);
            throw;
        }
    }
}

}  // namespace lumora
