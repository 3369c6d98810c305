#include "engine/gpustages/MultiscaleChannelFilterGpu.h"

#include <algorithm>
#include <utility>

#include "engine/ChannelFilterParameters.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/gpustages/BandAttenuationGpu.h"
#include "engine/spatial/MultiscaleChannelFilter.h"
#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "gpu/GpuBufferOperations.h"
#include "gpu/GpuBufferView.h"
#include "gpu/GpuDeviceManager.h"

namespace lumora {

namespace {

constexpr uint64_t kMultiscaleGpuTag = 0x11180002;
constexpr int kMaxBands = 4;
constexpr int64_t kFloatBytes = int64_t(sizeof(float));

GpuBufferView offsetBy(const GpuBufferView& view, int64_t elements) {
    return {view.buffer, int32_t(view.elementOffset + elements)};
}

// Zeroes count elements of elementBytes each from the view.
void clearView(const GpuBufferView& view, int64_t count, int64_t elementBytes) {
    clearDeviceBuffer(view.buffer, int32_t(int64_t(view.elementOffset) * elementBytes),
                      uint64_t(count * elementBytes));
}

class DeviceMultiscaleFilter {
public:
    DeviceMultiscaleFilter(int64_t width, int64_t height, const ChannelFilterParameters& p,
                           const PlaneStatistics& stats, GrowingMemoryStack* stack, int requested)
        : layout_(computePyramidLayout(width, height)),
          p_(p),
          stats_(stats),
          stack_(stack),
          requested_(requested),
          bands_(decomposableBands(layout_, requested)),
          highResolution_(p.highResolution == 1),
          indexBytes_(highResolution_ ? indexPlaneBytes() : 1) {}

    void run(const GpuBufferView& input, const GpuBufferView& output, const GpuBufferView& noiseMap,
             const GpuBufferView* bandImages);

private:
    uint64_t area(int k) const { return uint64_t(layout_.areas[k]); }
    uint64_t width(int k) const { return uint64_t(layout_.widths[k]); }
    int32_t height(int k) const { return int32_t(layout_.heights[k]); }
    GpuBufferView band(int k) const { return offsetBy(bandPyramid_, layout_.offsets[k]); }
    void pushScratch(MemoryStackFrame& frame);
    void decompose(const GpuBufferView& input);
    void clearCoarsest();
    void filterLevel(int k, const GpuBufferView& noiseMap, const GpuBufferView* bandImages);
    void carryToFinerLevel(int k);
    void writeBandImage(int k, const GpuBufferView& bandImages);

    const PyramidLayout layout_;
    const ChannelFilterParameters& p_;
    const PlaneStatistics& stats_;
    GrowingMemoryStack* stack_;
    const int requested_;
    const int bands_;
    const bool highResolution_;
    const int64_t indexBytes_;

    GpuBufferView bandPyramid_, levelA_, levelB_, workA_, workB_, accumulator_;
    GpuBufferView confidence_, confidenceSpare_, direction_, directionSpare_;
};

void DeviceMultiscaleFilter::pushScratch(MemoryStackFrame& frame) {
    const int64_t plane = int64_t(area(0)) * kFloatBytes;
    const int64_t coarse = int64_t(area(1)) * kFloatBytes;
    const int64_t linked = highResolution_ ? plane : 0;
    const int64_t indexes = highResolution_ ? int64_t(area(0)) * indexBytes_ : 0;
    frame.pushDevice(kMultiscaleGpuTag, {{&bandPyramid_, layout_.packedSize(bands_) * kFloatBytes},
                                         {&levelA_, coarse},
                                         {&levelB_, coarse},
                                         {&workA_, plane},
                                         {&workB_, plane},
                                         {&accumulator_, plane},
                                         {&confidence_, linked},
                                         {&confidenceSpare_, linked},
                                         {&direction_, indexes},
                                         {&directionSpare_, indexes}});
}

void DeviceMultiscaleFilter::decompose(const GpuBufferView& input) {
    GpuBufferView current = input;
    GpuBufferView next = levelA_;
    for (int j = 0; j < bands_; ++j) {
        current.boxMeanRows(workA_, int64_t(width(j)), height(j), 1);
        workA_.boxMeanColumns(workB_, width(j), uint64_t(height(j)), 1);
        workB_.reduce2x2(next, int32_t(width(j)), height(j));
        next.expand2x(workA_, width(j + 1), height(j + 1), layout_.oddWidth[j] != 0,
                      layout_.oddHeight[j] != 0);
        current.subtract(workA_, band(j), area(j));
        current = next;
        next = next.buffer == levelA_.buffer ? levelB_ : levelA_;
    }
}

void DeviceMultiscaleFilter::clearCoarsest() {
    const int64_t n = int64_t(area(bands_ - 1));
    clearView(accumulator_, n, kFloatBytes);
    if (!highResolution_) return;
    clearView(confidence_, n, kFloatBytes);
    clearView(direction_, n, indexBytes_);
}

// The correction of the whole band k goes to workB.
void DeviceMultiscaleFilter::filterLevel(int k, const GpuBufferView& noiseMap,
                                         const GpuBufferView* bandImages) {
    attenuateBandWindowGpu(band(k), workB_, offsetBy(noiseMap, layout_.offsets[k]),
                           int64_t(width(k)), height(k), k, p_, stats_,
                           highResolution_ ? &confidence_ : nullptr,
                           highResolution_ ? &direction_ : nullptr, stack_);
    carryToFinerLevel(k);
    if (bandImages != nullptr) writeBandImage(k, *bandImages);
}

void DeviceMultiscaleFilter::carryToFinerLevel(int k) {
    if (k == 0) {
        accumulator_.add(workB_, accumulator_, area(0));
        return;
    }
    const bool oddWidth = layout_.oddWidth[k - 1] != 0;
    const bool oddHeight = layout_.oddHeight[k - 1] != 0;
    accumulator_.add(workB_, workA_, area(k));
    workA_.expand2x(accumulator_, width(k), height(k), oddWidth, oddHeight);
    if (!highResolution_) return;
    confidence_.expand2x(confidenceSpare_, width(k), height(k), oddWidth, oddHeight);
    std::swap(confidence_, confidenceSpare_);
    if (indexBytes_ == 1) {
        direction_.expandIndexMap2x(directionSpare_, width(k), height(k), oddWidth, oddHeight);
    } else {
        direction_.expandIndexMap2xNonGcn(directionSpare_, width(k), height(k), oddWidth,
                                          oddHeight);
    }
    std::swap(direction_, directionSpare_);
}

void DeviceMultiscaleFilter::writeBandImage(int k, const GpuBufferView& bandImages) {
    GpuBufferView current = workA_;
    GpuBufferView spare = workB_;
    band(k).add(workB_, current, area(k));
    for (int j = k; j > 0; --j) {
        current.expand2x(spare, width(j), height(j), layout_.oddWidth[j - 1] != 0,
                         layout_.oddHeight[j - 1] != 0);
        std::swap(current, spare);
    }
    current.scaleAndOffset(offsetBy(bandImages, k * int64_t(area(0))), 4.0f, 127.5f, area(0));
}

void DeviceMultiscaleFilter::run(const GpuBufferView& input, const GpuBufferView& output,
                                 const GpuBufferView& noiseMap, const GpuBufferView* bandImages) {
    MemoryStackFrame frame(stack_);
    pushScratch(frame);
    if (bands_ > 0) {
        decompose(input);
        clearCoarsest();
    } else {
        clearView(accumulator_, int64_t(area(0)), kFloatBytes);
    }
    for (int k = bands_ - 1; k >= 0; --k) filterLevel(k, noiseMap, bandImages);
    for (int k = bands_; k < requested_ && bandImages != nullptr; ++k) {
        offsetBy(*bandImages, k * int64_t(area(0))).fill(127.5f, area(0));
    }
    input.add(accumulator_, output, area(0));
}

}  // namespace

void copyDevicePlane(const GpuBufferView& source, const GpuBufferView& destination, uint64_t n) {
    if (n == 0) return;
    if (source.elementOffset == 0 && destination.elementOffset == 0) {
        GPUApi* api = gpuDeviceManager != nullptr ? gpuDeviceManager->getCurrentApi() : nullptr;
        if (api == nullptr) throw GPUError(GPUError::kNoDevice, false, gekNotInitialized);
        if (n * sizeof(float) > 0xFFFFFFFFull) {
            throw GPUError(GPUError::kNoDevice, false, gekNotSupported);
        }
        api->memcpyDtoD(source.buffer, destination.buffer, uint32_t(n * sizeof(float)));
        return;
    }
    // x 1 + 0 reproduces every finite sample exactly.
    source.scaleAndOffset(destination, 1.0f, 0.0f, n);
}

void filterChannelMultiscaleGpu(const GpuBufferView& input, const GpuBufferView& output,
                                const GpuBufferView& noiseMap, int64_t width, int64_t height,
                                const TileCoreRect&, const ChannelFilterParameters& parameters,
                                const PlaneStatistics& statistics, const GpuBufferView* bandImages,
                                GrowingMemoryStack* slotStack) {
    if (width <= 0 || height <= 0) return;
    const int requested = int(std::clamp<int64_t>(parameters.bandCount, 0, kMaxBands));
    if (!channelFilterHasWork(parameters, requested, bandImages != nullptr)) {
        copyDevicePlane(input, output, uint64_t(width * height));
        return;
    }
    DeviceMultiscaleFilter filter(width, height, parameters, statistics, slotStack, requested);
    filter.run(input, output, noiseMap, bandImages);
}

}  // namespace lumora
