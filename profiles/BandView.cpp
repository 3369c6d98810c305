#include "profiles/BandView.h"

#include <algorithm>
#include <memory>

#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/ColourModelConverter.h"
#include "engine/image/Image.h"
#include "engine/image/ImageConversions.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/scheduling/FilterJobThread.h"
#include "engine/scheduling/TileTree.h"
#include "engine/spatial/DirectionalLineFilter.h"
#include "engine/spatial/PyramidLayout.h"

namespace lumora {

namespace {

constexpr uint64_t kBandImagesTag = 0x42564231;  // "BVB1"
constexpr uint64_t kBandTilesTag = 0x42565431;   // "BVT1"
constexpr int64_t kBandViewTileSize = 96;
constexpr int kShownBands = 3;
constexpr int64_t kFloatBytes = int64_t(sizeof(float));
constexpr float kHalfPi = 1.57079632679f;
// Padded tiles of a 96 x 96 tree with a border of up to 32: every tile of
// a normal frame reuses the same memory-stack blocks.
constexpr int64_t kTypicalTileSamples = 160 * 160;

// ---- Band decomposition ----

// 3 x 3 box mean with mirrored borders: along rows into scratch, then along
// columns into out.
void boxMean3x3(const float* level, float* scratch, float* out, int64_t width, int64_t height) {
    DirectionalLineFilter line;
    setupDirectionalLineFilter(line, width, height, 0.0f);
    applyDirectionalLineFilter(line, level, scratch, 1);
    setupDirectionalLineFilter(line, width, height, kHalfPi);
    applyDirectionalLineFilter(line, scratch, out, 1);
}

// Brings band `level` (in current) up to level 0 and stores 4 v + 127.5.
// Both work planes are overwritten.
void storeBandAtFullSize(const PyramidLayout& layout, int level, float* current, float* spare,
                         float* out) {
    for (int j = level; j > 0; --j) {
        expandLevel2x(current, spare, layout.widths[j], layout.heights[j], layout.oddWidth[j - 1],
                      layout.oddHeight[j - 1]);
        std::swap(current, spare);
    }
    rowAffine(current, out, 4.0f, 127.5f, layout.areas[0]);
}

// ---- Tiles ----

int64_t largestPaddedArea(TileTree& tree) {
    const TileTree::Level& leaves = tree.leafLevel();
    int64_t largest = kTypicalTileSamples;
    for (int64_t i = 0; i < leaves.count; ++i) {
        largest = std::max(largest, leaves.first[i].paddedArea());
    }
    return largest;
}

int64_t sampleOffset(const Image& image, int64_t x, int64_t y) {
    return (y * image.width + x) * image.bytesPerSample;
}

// The padded rectangle of a tile as the three planes of the colour model.
void loadModelPlanes(const Image& image, const TileNode& tile, int32_t colourModel,
                     float* const (&planes)[3]) {
    for (int p = 0; p < 3; ++p) {
        const uint8_t* origin = static_cast<const uint8_t*>(image.planes[p]) +
                                sampleOffset(image, tile.paddedX, tile.paddedY);
        convertSampleRows(origin, image.sampleType, image.width * image.bytesPerSample, planes[p],
                          stFloat, tile.paddedWidth * kFloatBytes, tile.paddedWidth,
                          tile.paddedHeight);
    }
    colourModelConverters.forward[colourModel](planes[0], planes[1], planes[2], planes[0],
                                               planes[1], planes[2], tile.paddedArea());
}

// The core of a band plane of the padded tile into plane p of out, rounded
// without dither.
void storeCore(const float* band, const TileNode& tile, Image& out, int p) {
    const float* core = band + tile.coreOffsetY * tile.paddedWidth + tile.coreOffsetX;
    uint8_t* target =
        static_cast<uint8_t*>(out.planes[p]) + sampleOffset(out, tile.coreX, tile.coreY);
    convertSampleRows(core, stFloat, tile.paddedWidth * kFloatBytes, target, stUInt8,
                      out.width * out.bytesPerSample, tile.coreWidth, tile.coreHeight);
}

bool hasUsableProfile(const FilterEngine& engine) {
    if (engine.currentProfile == nullptr) return false;
    const int32_t model = engine.currentProfile->analysis.colourModel;
    return model >= cmRgb && model <= cmLumaMean;
}

bool canRender(const FilterEngine& engine, const Image& image, int channel) {
    if (image.width < kMinBandViewSide || image.height < kMinBandViewSide) return false;
    if (image.planes[0] == nullptr || channel < 0 || channel > 2) return false;
    // A grey picture carries its content in channel 0 only.
    if (image.singleBuffer != 0 && channel > 0) return false;
    return hasUsableProfile(engine);
}

// The band view as a job of the pass runner.
class BandViewJob : public FilterJob {
public:
    BandViewJob(FilterEngine& engine, const Image& image, int channel, Image& out, TileTree& tree)
        : FilterJob(jkBandView),
          engine_(engine),
          image_(image),
          channel_(channel),
          out_(out),
          tree_(tree) {}

    bool runCpuStage(GrowingMemoryStack* stack) override {
        return renderBandViewTiles(engine_, image_, channel_, out_, tree_, *stack);
    }

private:
    FilterEngine& engine_;
    const Image& image_;
    const int channel_;
    Image& out_;
    TileTree& tree_;
};

}  // namespace

void computeBandImages(const float* plane, float* band0, float* band1, float* band2, int64_t width,
                       int64_t height, GrowingMemoryStack& stack) {
    if (width <= 0 || height <= 0) return;
    float* const outputs[kShownBands] = {band0, band1, band2};
    const PyramidLayout layout = computePyramidLayout(width, height);
    const int64_t planeBytes = layout.areas[0] * kFloatBytes;
    float* pyramid = nullptr;
    float* workA = nullptr;
    float* workB = nullptr;
    MemoryStackFrame frame(&stack);
    frame.push(kBandImagesTag, {{pyramid, layout.packedSize(kShownBands + 1) * kFloatBytes},
                                {workA, planeBytes},
                                {workB, planeBytes}});
    // Every band is blind to a constant offset; working relative to the first
    // sample makes flat parts exactly zero instead of a rounding error that
    // would tip mid grey to either side.
    rowAffine(plane, pyramid, 1.0f, -plane[0], layout.areas[0]);
    for (int i = 0; i < kShownBands; ++i) {
        const float* level = pyramid + layout.offsets[i];
        float* coarser = pyramid + layout.offsets[i + 1];
        boxMean3x3(level, workA, workB, layout.widths[i], layout.heights[i]);
        decimateRows2x2(workB, coarser, layout.widths[i], layout.heights[i]);
        expandLevel2x(coarser, workA, layout.widths[i + 1], layout.heights[i + 1],
                      layout.oddWidth[i], layout.oddHeight[i]);
        subtractRows(level, workA, workB, layout.areas[i]);
        if (outputs[i] != nullptr) storeBandAtFullSize(layout, i, workB, workA, outputs[i]);
    }
}

bool renderBandViewTiles(FilterEngine& engine, const Image& image, int channel, Image& out,
                         TileTree& tree, GrowingMemoryStack& stack) {
    const int64_t planeBytes = largestPaddedArea(tree) * kFloatBytes;
    float* planes[3] = {};
    float* bands[kShownBands] = {};
    MemoryStackFrame frame(&stack);
    frame.push(kBandTilesTag, {{planes[0], planeBytes},
                               {planes[1], planeBytes},
                               {planes[2], planeBytes},
                               {bands[0], planeBytes},
                               {bands[1], planeBytes},
                               {bands[2], planeBytes}});
    const int32_t colourModel = engine.currentProfile->analysis.colourModel;
    const float imageArea = float(image.width * image.height);
    for (;;) {
        if (engine.pollAbort()) return false;
        const TileNode* tile = tree.takeTile(0);
        if (tile == nullptr) return true;
        loadModelPlanes(image, *tile, colourModel, planes);
        computeBandImages(planes[channel], bands[0], bands[1], bands[2], tile->paddedWidth,
                          tile->paddedHeight, stack);
        for (int p = 0; p < kShownBands; ++p) storeCore(bands[p], *tile, out, p);
        engine.addProgress(float(tile->coreWidth * tile->coreHeight) / imageArea);
    }
}

bool renderBandView(FilterEngine& engine, const Image& image, int channel, Image& out) {
    if (!canRender(engine, image, channel)) return false;
    engine.abortFlag.store(0);
    const auto stacks = std::make_unique<GrowingMemoryStack[]>(FilterEngine::kMaxThreads);
    DynamicTileTree tree;
    tree.configure(image.width, image.height, kBandViewTileSize, kBandViewTileSize,
                   kBandViewTileBorder, 0, 0, image.width, image.height, false);
    out.create(image.width, image.height, stUInt8, false, false, false);
    out.contentHash = Image::kUnknownHash;
    engine.resetProgress();
    BandViewJob job(engine, image, channel, out, tree);
    return runFilterPass(job, &tree, cpuThreadCount, 0, stacks.get(), engine.jobThreads);
}

}  // namespace lumora
