#include "engine/gpustages/TemporalStageGpu.h"

#include <algorithm>

#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/gpustages/NoiseMapsGpu.h"
#include "engine/gpustages/TemporalComparisonGpu.h"
#include "engine/image/Image.h"
#include "engine/scheduling/TileTree.h"
#include "engine/temporal/TemporalStage.h"
#include "gpu/DeviceKernelLimits.h"
#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "gpu/GpuBufferOperations.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/GpuFaultInjection.h"
#include "gpu/PerformanceSettings.h"

namespace lumora {

namespace {

constexpr uint64_t kDeviceFrameTag = 0x54504744;   // "TPGD"
constexpr uint64_t kStagingFrameTag = 0x54504748;  // "TPGH"
constexpr int64_t kFloatBytes = int64_t(sizeof(float));
constexpr int64_t kNoiseMapLevels = 4;
constexpr int kMaxTransferStreams = 2;

[[noreturn]] void refuse(GPUErrorKind kind) {
    throw GPUError(GPUError::kNoDevice, false, kind);
}

// Bytes of a device plane of n elements of the size, whole groups of four so
// that the four-sample conversions never reach past it.
int64_t deviceBytes(int64_t n, int64_t elementBytes) {
    return ((n + 3) / 4) * 4 * elementBytes;
}

// The device buffers of one call; every plane holds `capacity` floats.
struct DevicePlanes {
    GpuBufferView current[3];                         // RGB of the group, float 0..255
    GpuBufferView model[3];                           // the same in the model channels
    GpuBufferView neighbour[kMaxTransferStreams][3];  // RGB of a neighbour, one set per stream
    GpuBufferView neighbourModel[3];
    GpuBufferView difference[3];
    GpuBufferView weight;
    GpuBufferView chromaWeight;
    GpuBufferView accumulators[3];  // the weighted sums, then the result
    GpuBufferView weightSum;
    GpuBufferView noiseMap;                     // channel-0 pyramid, 2 x capacity
    GpuBufferView staging;                      // raw samples on their way in and out
    GpuBufferView raw[kMaxTransferStreams][3];  // raw uploads of the transfer streams
};

// The transfer streams of a call with their pending events. Destroys what is
// left when it ends, ignoring errors: it also runs while an exception passes.
class TransferStreams {
public:
    TransferStreams(GPUApi& api, int count) : api_(api) {
        for (; count_ < count; ++count_) streams_[count_] = api_.createStream();
    }
    ~TransferStreams() {
        for (int s = 0; s < kMaxTransferStreams; ++s) {
            ignoringErrors([&] { destroyEvent(uploaded_[s]); });
            ignoringErrors([&] { destroyEvent(released_[s]); });
        }
        ignoringErrors([&] { api_.setCurrentStream(0); });
        for (int s = 0; s < count_; ++s) ignoringErrors([&] { api_.destroyStream(streams_[s]); });
    }
    TransferStreams(const TransferStreams&) = delete;
    TransferStreams& operator=(const TransferStreams&) = delete;

    int count() const { return count_; }

    // Queues upload on stream s once the compute stream has released the
    // set s; the compute stream waits for it in awaitUpload.
    template <typename Upload>
    void upload(int s, Upload upload) {
        api_.setCurrentStream(streams_[s]);
        if (released_[s] != 0) api_.waitAndDestroyEvent(released_[s]);
        upload();
        uploaded_[s] = api_.createEvent(true);
        api_.setCurrentStream(0);
    }
    void awaitUpload(int s) {
        if (uploaded_[s] != 0) api_.waitAndDestroyEvent(uploaded_[s]);
    }
    // The compute stream is done with set s.
    void release(int s) {
        destroyEvent(released_[s]);
        released_[s] = api_.createEvent(true);
    }

private:
    template <typename F>
    static void ignoringErrors(F f) {
        try {
            f();
        } catch (const GPUError&) {
        }
    }
    void destroyEvent(uint64_t& event) {
        const uint64_t e = event;
        event = 0;
        if (e != 0) api_.destroyEvent(e);
    }

    GPUApi& api_;
    int count_ = 0;
    uint64_t streams_[kMaxTransferStreams] = {};
    uint64_t uploaded_[kMaxTransferStreams] = {};
    uint64_t released_[kMaxTransferStreams] = {};
};

// What every group of one call shares.
struct GroupContext {
    FilterEngine& engine;
    GPUApi& api;
    const Image& source;
    Image& destination;
    float* weightMap;
    const DevicePlanes& d;
    TransferStreams& streams;
    void* const* hostStaging;  // one block per stream, at least one
    GrowingMemoryStack* deviceStack;
    int planeCount;  // 1 for a single-buffer picture
    // The neighbours that take part, in window order.
    const Image* neighbours[FilterEngine::kMaxNeighbours];
    int neighbourCount;
};

const uint8_t* planeOrigin(const Image& image, int p, int64_t x, int64_t y) {
    return static_cast<const uint8_t*>(image.planes[p]) +
           (y * image.width + x) * image.bytesPerSample;
}

uint64_t pitchOf(const Image& image) {
    return uint64_t(image.width * image.bytesPerSample);
}

// The group's padded rectangle of planes 0..2 as float planes.
void uploadAsFloat(const GroupContext& c, const Image& image, const TileNode& group,
                   const GpuBufferView (&planes)[3], void* hostStaging) {
    uploadPlanes(planeOrigin(image, 0, group.paddedX, group.paddedY),
                 planeOrigin(image, 1, group.paddedX, group.paddedY),
                 planeOrigin(image, 2, group.paddedX, group.paddedY), 0, image.sampleType,
                 pitchOf(image), hostStaging, &c.d.staging, &planes[0], &planes[1], &planes[2],
                 uint64_t(group.paddedWidth), uint64_t(group.paddedHeight));
}

void uploadRaw(const Image& image, const TileNode& group, const GpuBufferView (&raw)[3],
               void* hostStaging) {
    uploadPlanesRaw(planeOrigin(image, 0, group.paddedX, group.paddedY),
                    planeOrigin(image, 1, group.paddedX, group.paddedY),
                    planeOrigin(image, 2, group.paddedX, group.paddedY), 0, image.sampleType,
                    pitchOf(image), hostStaging, raw[0].buffer, raw[1].buffer, raw[2].buffer,
                    uint64_t(group.paddedWidth), uint64_t(group.paddedHeight));
}

bool rawUploads(const GroupContext& c) {
    return c.streams.count() == kMaxTransferStreams && c.source.sampleType != stFloat;
}

void toColourModel(int32_t colourModel, const GpuBufferView (&rgb)[3],
                   const GpuBufferView (&model)[3], uint64_t n) {
    switch (colourModel) {
        case cmLumaRec601:
            rgb[0].rgbToLumaColourDifference(rgb[1], rgb[2], model[0], model[1], model[2], n);
            return;
        case cmLumaMean:
            rgb[0].rgbToAverageColourDifference(rgb[1], rgb[2], model[0], model[1], model[2], n);
            return;
        default:
            rgb[0].copyThreePlanes(rgb[1], rgb[2], model[0], model[1], model[2], n);
            return;
    }
}

// Queues the upload of neighbour i of the group into the set of its stream.
void prefetchNeighbour(const GroupContext& c, const TileNode& group, int i) {
    const int s = i % kMaxTransferStreams;
    const Image& neighbour = *c.neighbours[i];
    c.streams.upload(s, [&] {
        if (rawUploads(c)) {
            uploadRaw(neighbour, group, c.d.raw[s], c.hostStaging[s]);
        } else {
            uploadAsFloat(c, neighbour, group, c.d.neighbour[s], c.hostStaging[s]);
        }
    });
}

// Neighbour i of the group as float RGB planes on the compute stream.
const GpuBufferView (&neighbourPlanes(const GroupContext& c, const TileNode& group, int i))[3] {
    const uint64_t n = uint64_t(group.paddedArea());
    if (c.streams.count() < kMaxTransferStreams) {
        uploadAsFloat(c, *c.neighbours[i], group, c.d.neighbour[0], c.hostStaging[0]);
        return c.d.neighbour[0];
    }
    const int s = i % kMaxTransferStreams;
    if (i + 1 < c.neighbourCount) prefetchNeighbour(c, group, i + 1);
    c.streams.awaitUpload(s);
    const GpuBufferView(&planes)[3] = c.d.neighbour[s];
    if (rawUploads(c)) {
        const GpuBufferView(&raw)[3] = c.d.raw[s];
        convertPlanesToFloat(raw[0].buffer, raw[1].buffer, raw[2].buffer, c.source.sampleType,
                             &planes[0], &planes[1], &planes[2], n);
    }
    return planes;
}

// W of one neighbour, then its RGB planes added with that weight.
void accumulateNeighbour(const GroupContext& c, const TileNode& group,
                         const GpuBufferView (&rgb)[3]) {
    const DevicePlanes& d = c.d;
    const uint64_t n = uint64_t(group.paddedArea());
    const int64_t w = group.paddedWidth, h = group.paddedHeight;
    const NoiseProfile& profile = *c.engine.currentProfile;
    const float threshold = c.engine.temporalSettings->thresholdFactor;
    const PlaneStatistics* stats = &profile.analysis.planeStats[3];

    toColourModel(profile.analysis.colourModel, rgb, d.neighbourModel, n);
    for (int m = 0; m < 3; ++m) d.model[m].subtract(d.neighbourModel[m], d.difference[m], n);
    computeLumaTemporalWeightGpu(d.difference[0], d.noiseMap, d.weight, w, h, threshold, stats[0],
                                 c.deviceStack);
    for (int m = 1; m < 3; ++m) {
        computeChromaTemporalWeightGpu(d.difference[m], d.chromaWeight, w, h, threshold, stats[m],
                                       c.deviceStack);
        d.weight.multiply(d.chromaWeight, d.weight, n);
    }
    for (int p = 0; p < c.planeCount; ++p) {
        rgb[p].multiplyAdd(d.weight, d.accumulators[p], d.accumulators[p], n);
    }
    d.weightSum.add(d.weight, d.weightSum, n);
}

// The core of the weighted means into the destination, of the weight sum
// into the map; then waits for the copies, so that nothing queued lands
// after the group is done.
void downloadCore(const GroupContext& c, const TileNode& group) {
    const DevicePlanes& d = c.d;
    const uint64_t n = uint64_t(group.paddedArea());
    const uint64_t pw = uint64_t(group.paddedWidth), ph = uint64_t(group.paddedHeight);
    const uint64_t x0 = uint64_t(group.coreOffsetX), y0 = uint64_t(group.coreOffsetY);
    const uint64_t cw = uint64_t(group.coreWidth), ch = uint64_t(group.coreHeight);
    Image& out = c.destination;
    for (int p = 0; p < c.planeCount; ++p) {
        d.accumulators[p].divideRegularized(d.weightSum, d.accumulators[p], 0.0f, n);
        void* target = static_cast<uint8_t*>(out.planes[p]) +
                       (group.coreY * out.width + group.coreX) * out.bytesPerSample;
        d.accumulators[p].downloadToImage(x0, y0, pw, ph, c.hostStaging[0], &d.staging.buffer,
                                          target, out.sampleType, pitchOf(out), cw, ch, 0, false);
    }
    float* map = c.weightMap + group.coreY * out.width + group.coreX;
    d.weightSum.downloadToImage(x0, y0, pw, ph, c.hostStaging[0], &d.staging.buffer, map, stFloat,
                                uint64_t(out.width) * sizeof(float), cw, ch, 0, false);
    c.api.synchronize();
}

void filterGroup(const GroupContext& c, const TileNode& group) {
    const DevicePlanes& d = c.d;
    const uint64_t n = uint64_t(group.paddedArea());
    if (rawUploads(c)) {
        uploadRaw(c.source, group, d.raw[0], c.hostStaging[0]);
        convertPlanesToFloat(d.raw[0][0].buffer, d.raw[0][1].buffer, d.raw[0][2].buffer,
                             c.source.sampleType, &d.current[0], &d.current[1], &d.current[2], n);
        // The first neighbour goes up into the same raw planes.
        c.streams.release(0);
    } else {
        uploadAsFloat(c, c.source, group, d.current, c.hostStaging[0]);
    }
    c.engine.computeNoiseMapsGpu(d.current[0], d.current[1], d.current[2], group.paddedWidth,
                                 group.paddedHeight, nullptr, &d.noiseMap, nullptr, nullptr, 0,
                                 kNoiseMapLevels, c.deviceStack);
    toColourModel(c.engine.currentProfile->analysis.colourModel, d.current, d.model, n);
    for (int p = 0; p < c.planeCount; ++p) {
        c.api.memcpyDtoD(d.current[p].buffer, d.accumulators[p].buffer,
                         uint32_t(n * sizeof(float)));
    }
    d.weightSum.fill(1.0f, n);
    if (c.streams.count() == kMaxTransferStreams && c.neighbourCount > 0) {
        prefetchNeighbour(c, group, 0);
    }
    for (int i = 0; i < c.neighbourCount; ++i) {
        accumulateNeighbour(c, group, neighbourPlanes(c, group, i));
        if (c.streams.count() == kMaxTransferStreams) c.streams.release(i % kMaxTransferStreams);
    }
    downloadCore(c, group);
}

// Waits for the queued work of a group that is given up, so that no download
// lands after a CPU thread has filled its tiles. A failure here changes
// nothing: the group goes back either way.
void synchronizeBestEffort(GPUApi& api) {
    try {
        api.synchronize();
    } catch (const GPUError&) {
    }
}

// Every device buffer of the call, in one device frame.
void pushDevicePlanes(MemoryStackFrame& frame, DevicePlanes& d, int64_t capacity, int streams,
                      const Image& source) {
    const int64_t plane = deviceBytes(capacity, kFloatBytes);
    const int sets = streams == kMaxTransferStreams ? kMaxTransferStreams : 1;
    const bool raw = streams == kMaxTransferStreams && source.sampleType != stFloat;
    const int64_t rawBytes = raw ? deviceBytes(capacity, source.bytesPerSample) : 0;
    frame.pushDevice(kDeviceFrameTag, {{&d.current[0], plane},
                                       {&d.current[1], plane},
                                       {&d.current[2], plane},
                                       {&d.model[0], plane},
                                       {&d.model[1], plane},
                                       {&d.model[2], plane},
                                       {&d.neighbour[0][0], plane},
                                       {&d.neighbour[0][1], plane},
                                       {&d.neighbour[0][2], plane},
                                       {&d.neighbour[1][0], sets > 1 ? plane : 0},
                                       {&d.neighbour[1][1], sets > 1 ? plane : 0},
                                       {&d.neighbour[1][2], sets > 1 ? plane : 0},
                                       {&d.neighbourModel[0], plane},
                                       {&d.neighbourModel[1], plane},
                                       {&d.neighbourModel[2], plane},
                                       {&d.difference[0], plane},
                                       {&d.difference[1], plane},
                                       {&d.difference[2], plane},
                                       {&d.weight, plane},
                                       {&d.chromaWeight, plane},
                                       {&d.accumulators[0], plane},
                                       {&d.accumulators[1], plane},
                                       {&d.accumulators[2], plane},
                                       {&d.weightSum, plane},
                                       {&d.noiseMap, 2 * plane},
                                       {&d.staging, plane},
                                       {&d.raw[0][0], rawBytes},
                                       {&d.raw[0][1], rawBytes},
                                       {&d.raw[0][2], rawBytes},
                                       {&d.raw[1][0], rawBytes},
                                       {&d.raw[1][1], rawBytes},
                                       {&d.raw[1][2], rawBytes}});
}

}  // namespace

int64_t temporalGroupCapacity(int64_t frameWidth, int64_t frameHeight, uint64_t memoryBudget,
                              uint64_t contextsPerDevice) {
    int64_t capacity = frameWidth * frameHeight;
    const uint64_t budget =
        memoryBudget / kTemporalGpuBytesPerPixel / std::max<uint64_t>(1, contextsPerDevice);
    if (budget < uint64_t(capacity)) capacity = int64_t(budget);
    return std::max(capacity, kTemporalTileSamples);
}

void FilterEngine::runTemporalStageGpu(const Image* source, Image* destination,
                                       float* temporalWeightMap, TileTree* tree,
                                       GrowingMemoryStack* hostStack,
                                       GrowingMemoryStack* slotStack) {
    if (gpuDeviceManager == nullptr) refuse(gekNotInitialized);
    GPUApi* api = gpuDeviceManager->getCurrentApi();
    const DeviceKernelLimits* limits = gpuDeviceManager->getCurrentDeviceLimits();
    if (api == nullptr || limits == nullptr) refuse(gekThreadIsNotInitialized);
    const int64_t capacity =
        temporalGroupCapacity(source->width, source->height, gpuDeviceManager->getMemoryBudget(),
                              livePerformanceSettings.contextsPerDevice);
    const int streamCount = int(std::min<uint64_t>(limits->transferStreams, kMaxTransferStreams));

    DevicePlanes d;
    MemoryStackFrame deviceFrame(slotStack);
    pushDevicePlanes(deviceFrame, d, capacity, streamCount, *source);
    MemoryStackFrame hostFrame(hostStack);
    void* hostStaging[kMaxTransferStreams] = {};
    for (int s = 0; s < std::max(streamCount, 1); ++s) {
        hostAllocationFaultPoint();
        hostStaging[s] = hostFrame.pushPageLocked(capacity * kFloatBytes, kStagingFrameTag);
    }
    TransferStreams streams(*api, streamCount);
    uploadNoiseTablesGpu(*this);

    GroupContext context{*this, *api,    *source,     *destination, temporalWeightMap,
                         d,     streams, hostStaging, slotStack,    source->singleBuffer ? 1 : 3,
                         {},    0};
    const int64_t radius =
        std::clamp<int64_t>(temporalSettings->temporalRadius, 0, kMaxNeighbours / 2);
    for (int64_t j = 0; j < 2 * radius; ++j) {
        if (excludedNeighbours[j] != 0) continue;
        context.neighbours[context.neighbourCount++] = compensatedNeighbours[j];
    }
    for (;;) {
        throwIfAborted();
        TileNode* group = tree->takeTile(capacity);
        if (group == nullptr) return;
        try {
            filterGroup(context, *group);
        } catch (...) {
            synchronizeBestEffort(*api);
            tree->returnTile(group);
            throw;
        }
    }
}

}  // namespace lumora
