#include "engine/spatial/MultiscaleChannelFilter.h"

#include <algorithm>
#include <cstring>

#include "engine/ChannelFilterParameters.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/kernels/PyramidRows.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/kernels/SeparableBoxMean.h"
#include "engine/spatial/BandAttenuation.h"
#include "engine/spatial/DirectionalLineFilter.h"

namespace lumora {

namespace {

constexpr uint64_t kMultiscaleScratchTag = 0x11180001;
constexpr int kMaxBands = 4;

// Inverse of copyPlaneRect: a packed window back into its plane.
void pastePlaneRect(const void* window, const LevelWindow& w, void* plane, int64_t planeRowLength,
                    int64_t elementSize) {
    const auto* from = static_cast<const uint8_t*>(window);
    auto* to = static_cast<uint8_t*>(plane);
    const int64_t rowBytes = w.columns * elementSize;
    for (int64_t r = 0; r < w.rows; ++r) {
        const int64_t start = (w.firstRow + r) * planeRowLength + w.firstColumn;
        rowCopy(to + start * elementSize, from + r * rowBytes, rowBytes);
    }
}

// Each byte of a coarse level becomes a 2 x 2 block of the finer level; an
// odd last column or row of the finer level repeats the one before it.
void enlargeIndexes2x(const uint8_t* source, uint8_t* destination, int64_t width, int64_t height,
                      uint8_t oddWidth, uint8_t oddHeight) {
    const int64_t dstWidth = 2 * width + oddWidth;
    for (int64_t r = 0; r < height; ++r) {
        uint8_t* out = destination + 2 * r * dstWidth;
        for (int64_t c = 0; c < width; ++c) out[2 * c] = out[2 * c + 1] = source[r * width + c];
        if (oddWidth) out[2 * width] = out[2 * width - 1];
        std::memcpy(out + dstWidth, out, size_t(dstWidth));
    }
    if (oddHeight && height > 0) {
        uint8_t* last = destination + 2 * height * dstWidth;
        std::memcpy(last, last - dstWidth, size_t(dstWidth));
    }
}

class MultiscaleFilter {
public:
    MultiscaleFilter(int64_t width, int64_t height, const TileCoreRect& core,
                     const ChannelFilterParameters& p, const PlaneStatistics& stats,
                     GrowingMemoryStack& stack, int requestedBands)
        : layout_(computePyramidLayout(width, height)),
          core_(core),
          p_(p),
          stats_(stats),
          stack_(stack),
          requested_(requestedBands),
          bands_(decomposableBands(layout_, requestedBands)),
          highResolution_(p.highResolution == 1) {}

    void run(const float* input, float* output, const float* noiseMap, float* bandImages);

private:
    int64_t area(int k) const { return layout_.areas[k]; }
    void pushScratch(MemoryStackFrame& frame);
    void decompose(const float* input);
    void splitLevel(int j, const float* current, float* next);
    void clearCoarsest();
    void filterLevel(int k, const float* noiseMap, float* bandImages);
    void plusCorrection(int k, const float* plane, int64_t row, const LevelWindow& w,
                        float* d) const;
    void carryToFinerLevel(int k, const LevelWindow& w);
    void writeBandImage(int k, const LevelWindow& w, float* bandImages);
    void addToInput(const float* input, float* output);

    const PyramidLayout layout_;
    const TileCoreRect core_;
    const ChannelFilterParameters& p_;
    const PlaneStatistics& stats_;
    GrowingMemoryStack& stack_;
    const int requested_;
    const int bands_;
    const bool highResolution_;

    float* bandPyramid = nullptr;
    float* levelA = nullptr;  // decimated levels, alternating
    float* levelB = nullptr;
    float* workA = nullptr;
    float* workB = nullptr;        // holds the correction window of the current level
    float* accumulator = nullptr;  // the corrections so far, at the current level
    float* bandWindow = nullptr;
    float* noiseWindow = nullptr;
    float* confidence = nullptr;
    float* confidenceWindow = nullptr;
    uint8_t* direction = nullptr;
    uint8_t* directionWindow = nullptr;
};

void MultiscaleFilter::pushScratch(MemoryStackFrame& frame) {
    const int64_t plane = area(0) * int64_t(sizeof(float));
    const int64_t coarse = area(1) * int64_t(sizeof(float));
    const int64_t linked = highResolution_ ? plane : 0;
    frame.push(kMultiscaleScratchTag,
               {{bandPyramid, layout_.packedSize(bands_) * int64_t(sizeof(float))},
                {levelA, coarse},
                {levelB, coarse},
                {workA, plane},
                {workB, plane},
                {accumulator, plane},
                {bandWindow, plane},
                {noiseWindow, plane},
                {confidence, linked},
                {confidenceWindow, linked},
                {direction, highResolution_ ? area(0) : 0},
                {directionWindow, highResolution_ ? area(0) : 0}});
}

// Band j = level j - its low-pass brought back up; the 3 x 3 box mean
// before the decimation keeps aliasing out of the coarser levels.
void MultiscaleFilter::decompose(const float* input) {
    const float* current = input;
    float* next = levelA;
    for (int j = 0; j < bands_; ++j) {
        const int64_t w = layout_.widths[j];
        const int64_t h = layout_.heights[j];
        separableBoxMean(current, workB, workA, w, h, 1);
        splitLevel(j, current, next);
        current = next;
        next = next == levelA ? levelB : levelA;
    }
}

// From the low-passed level j in workB: level j + 1 into next, and band j.
// Row by row where the widths allow, each decimated row expanded as soon as
// it is made and each expanded row subtracted as soon as it is made.
void MultiscaleFilter::splitLevel(int j, const float* current, float* next) {
    const int64_t w = layout_.widths[j];
    const int64_t h = layout_.heights[j];
    const int64_t coarseWidth = layout_.widths[j + 1];
    float* band = bandPyramid + layout_.offsets[j];
    if (!RowExpansion::handles(coarseWidth)) {
        decimateRows2x2(workB, next, w, h);
        expandLevel2x(next, workA, coarseWidth, layout_.heights[j + 1], layout_.oddWidth[j],
                      layout_.oddHeight[j]);
        subtractRows(current, workA, band, area(j));
        return;
    }
    RowExpansion::run(
        coarseWidth, layout_.heights[j + 1], layout_.oddWidth[j], layout_.oddHeight[j],
        [&](int64_t r, float*) {
            float* row = next + r * coarseWidth;
            rowAverage2x2(workB + 2 * r * w, row, w);
            return row;
        },
        [&](int64_t) { return workA; },
        [&](int64_t y, const float* expanded) {
            subtractRows(current + y * w, expanded, band + y * w, w);
        });
}

void MultiscaleFilter::clearCoarsest() {
    const int64_t n = area(bands_ - 1);
    std::fill(accumulator, accumulator + n, 0.0f);
    if (!highResolution_) return;
    std::fill(confidence, confidence + n, 0.0f);
    std::fill(direction, direction + n, uint8_t(0));
}

// The correction of band k inside its window, packed in workB, carried
// into the accumulator.
void MultiscaleFilter::filterLevel(int k, const float* noiseMap, float* bandImages) {
    const LevelWindow w = levelWindow(layout_, core_, k);
    const int64_t rowLength = layout_.widths[k];
    copyPlaneRect(bandPyramid + layout_.offsets[k], rowLength, w, bandWindow, sizeof(float));
    copyPlaneRect(noiseMap + layout_.offsets[k], rowLength, w, noiseWindow, sizeof(float));
    if (highResolution_) {
        copyPlaneRect(confidence, rowLength, w, confidenceWindow, sizeof(float));
        copyPlaneRect(direction, rowLength, w, directionWindow, 1);
    }
    attenuateBandWindow(bandWindow, workB, noiseWindow, w.columns, w.rows, k, p_, stats_,
                        confidenceWindow, directionWindow, stack_);
    if (highResolution_) {
        pastePlaneRect(confidenceWindow, w, confidence, rowLength, sizeof(float));
        pastePlaneRect(directionWindow, w, direction, rowLength, 1);
    }
    carryToFinerLevel(k, w);
    if (bandImages != nullptr) writeBandImage(k, w, bandImages);
}

// Row `row` of a level-k plane plus the correction window in workB (zero
// outside the window), sample by sample as adding the whole plane would.
void MultiscaleFilter::plusCorrection(int k, const float* plane, int64_t row, const LevelWindow& w,
                                      float* d) const {
    const int64_t width = layout_.widths[k];
    const float* a = plane + row * width;
    if (row >= w.firstRow && row < w.firstRow + w.rows) {
        addWindowRow(a, workB + (row - w.firstRow) * w.columns, w.firstColumn, w.columns, d, width);
    } else {
        addWindowRow(a, nullptr, 0, 0, d, width);
    }
}

// The accumulator plus this level's correction, brought up to level k - 1;
// level 0's sum is formed in the final addition.
void MultiscaleFilter::carryToFinerLevel(int k, const LevelWindow& w) {
    if (k == 0) return;
    const int64_t width = layout_.widths[k];
    const int64_t h = layout_.heights[k];
    const uint8_t oddWidth = layout_.oddWidth[k - 1];
    const uint8_t oddHeight = layout_.oddHeight[k - 1];
    if (RowExpansion::handles(width)) {
        const int64_t finerWidth = layout_.widths[k - 1];
        RowExpansion::run(
            width, h, oddWidth, oddHeight,
            [&](int64_t r, float* scratch) {
                plusCorrection(k, accumulator, r, w, scratch);
                return static_cast<const float*>(scratch);
            },
            [&](int64_t y) { return workA + y * finerWidth; }, [](int64_t, const float*) {});
        std::swap(accumulator, workA);
    } else {
        for (int64_t r = 0; r < h; ++r) plusCorrection(k, accumulator, r, w, workA + r * width);
        expandLevel2x(workA, accumulator, width, h, oddWidth, oddHeight);
    }
    if (!highResolution_) return;
    expandLevel2x(confidence, confidenceWindow, width, h, oddWidth, oddHeight);
    std::swap(confidence, confidenceWindow);
    enlargeIndexes2x(direction, directionWindow, width, h, oddWidth, oddHeight);
    std::swap(direction, directionWindow);
}

// The filtered band (band + correction) brought up to full resolution.
void MultiscaleFilter::writeBandImage(int k, const LevelWindow& w, float* bandImages) {
    float* current = workA;
    float* spare = workB;  // the correction window is not needed past the first sum
    const float* band = bandPyramid + layout_.offsets[k];
    for (int64_t r = 0; r < layout_.heights[k]; ++r) {
        plusCorrection(k, band, r, w, current + r * layout_.widths[k]);
    }
    for (int j = k; j > 0; --j) {
        expandLevel2x(current, spare, layout_.widths[j], layout_.heights[j],
                      layout_.oddWidth[j - 1], layout_.oddHeight[j - 1]);
        std::swap(current, spare);
    }
    rowAffine(current, bandImages + k * area(0), 4.0f, 127.5f, area(0));
}

// output = input + (accumulator + level 0's correction), row by row.
void MultiscaleFilter::addToInput(const float* input, float* output) {
    const LevelWindow w = levelWindow(layout_, core_, 0);
    const int64_t width = layout_.widths[0];
    for (int64_t r = 0; r < layout_.heights[0]; ++r) {
        plusCorrection(0, accumulator, r, w, workA);
        rowAdd(input + r * width, workA, output + r * width, width);
    }
}

void MultiscaleFilter::run(const float* input, float* output, const float* noiseMap,
                           float* bandImages) {
    MemoryStackFrame frame(&stack_);
    pushScratch(frame);
    if (bands_ == 0) {
        std::fill(accumulator, accumulator + area(0), 0.0f);
        rowAdd(input, accumulator, output, area(0));
    } else {
        decompose(input);
        clearCoarsest();
        for (int k = bands_ - 1; k >= 0; --k) filterLevel(k, noiseMap, bandImages);
        addToInput(input, output);
    }
    // Bands the plane is too small for are zero bands.
    for (int k = bands_; k < requested_ && bandImages != nullptr; ++k) {
        std::fill(bandImages + k * area(0), bandImages + (k + 1) * area(0), 127.5f);
    }
}

}  // namespace

void filterChannelMultiscale(const float* input, float* output, const float* noiseMap,
                             int64_t width, int64_t height, const TileCoreRect& core,
                             const ChannelFilterParameters& parameters,
                             const PlaneStatistics& statistics, float* bandImages,
                             GrowingMemoryStack& stack) {
    if (width <= 0 || height <= 0) return;
    const int requested = int(std::clamp<int64_t>(parameters.bandCount, 0, kMaxBands));
    if (!channelFilterHasWork(parameters, requested, bandImages != nullptr)) {
        rowCopy(output, input, width * height * int64_t(sizeof(float)));
        return;
    }
    MultiscaleFilter filter(width, height, core, parameters, statistics, stack, requested);
    filter.run(input, output, noiseMap, bandImages);
}

bool channelFilterHasWork(const ChannelFilterParameters& p, int bands, bool wantsBandImages) {
    if (wantsBandImages || p.temporalWeight > 0.0f) return true;
    for (int k = 0; k < bands; ++k) {
        if (p.reductionAmounts[k] != 0.0f || p.sharpeningAmounts[k] != 0.0f) return true;
    }
    return false;
}

int decomposableBands(const PyramidLayout& layout, int requested) {
    int bands = requested;
    while (bands > 0 && (layout.widths[bands] == 0 || layout.heights[bands] == 0)) --bands;
    return bands;
}

}  // namespace lumora
