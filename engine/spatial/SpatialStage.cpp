#include "engine/spatial/SpatialStage.h"

#include <algorithm>

#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/image/ColourModelConverter.h"
#include "engine/image/Image.h"
#include "engine/image/ImageConversions.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/scheduling/TileTree.h"
#include "engine/spatial/MultiscaleChannelFilter.h"

namespace lumora {

namespace {

constexpr uint64_t kSpatialCallTag = 0x53504331;  // "SPC1"
constexpr uint64_t kSpatialTileTag = 0x53505431;  // "SPT1"
constexpr int64_t kFloatBytes = int64_t(sizeof(float));
constexpr int kBandImagePlanes = 3;  // bands 0..2; band 3 is never stored

// Scratch of one call, reused by every tile.
struct CallScratch {
    float* input[3];
    float* output[3];
    float* factor;
    float* bandBlocks[3];
};

// Scratch of one tile: the model planes and their noise-map pyramids.
struct TileScratch {
    float* model[3];
    float* noiseMaps[3];
};

int64_t largestPaddedArea(const TileTree& tree) {
    const TileTree::Level& leaves = tree.leafLevel();
    int64_t largest = kSpatialTileSamples;
    for (int64_t i = 0; i < leaves.count; ++i) {
        largest = std::max(largest, leaves.first[i].paddedArea());
    }
    return largest;
}

// Byte offset of sample (x, y) in a plane of the image.
int64_t sampleOffset(const Image& image, int64_t x, int64_t y) {
    return (y * image.width + x) * image.bytesPerSample;
}

void loadPaddedTile(const Image& source, const TileNode& tile, float* const (&planes)[3]) {
    for (int p = 0; p < 3; ++p) {
        const uint8_t* origin = static_cast<const uint8_t*>(source.planes[p]) +
                                sampleOffset(source, tile.paddedX, tile.paddedY);
        convertSampleRows(origin, source.sampleType, source.width * source.bytesPerSample,
                          planes[p], stFloat, tile.paddedWidth * kFloatBytes, tile.paddedWidth,
                          tile.paddedHeight);
    }
}

void loadTemporalFactor(const float* weightMap, int64_t frameWidth, const TileNode& tile,
                        float* factor) {
    const float* origin = weightMap + tile.paddedY * frameWidth + tile.paddedX;
    computeTemporalNoiseFactor(origin, frameWidth, factor, tile.paddedWidth, tile.paddedHeight);
}

// Writes the core of a tile plane (row length = padded width) into an Image
// plane, dithered for the integer types or plainly converted.
void storeCore(const float* tilePlane, const TileNode& tile, Image& image, int p, bool dithered) {
    const float* core = tilePlane + tile.coreOffsetY * tile.paddedWidth + tile.coreOffsetX;
    uint8_t* target =
        static_cast<uint8_t*>(image.planes[p]) + sampleOffset(image, tile.coreX, tile.coreY);
    const int64_t srcStride = tile.paddedWidth * kFloatBytes;
    const int64_t dstStride = image.width * image.bytesPerSample;
    if (dithered) {
        storeFloatRows(core, srcStride, target, image.sampleType, dstStride, tile.coreWidth,
                       tile.coreHeight);
    } else {
        convertSampleRows(core, stFloat, srcStride, target, image.sampleType, dstStride,
                          tile.coreWidth, tile.coreHeight);
    }
}

// What every tile of one call shares.
struct TileContext {
    const FilterEngine& engine;
    const CallScratch& call;
    int64_t mapLevels;  // 4 with the very low frequency band, else 3
    // A grey source holds one buffer for its three planes: only model
    // channel 0 carries the picture, and its bands stand for every channel.
    bool grey;
    float* greyBands;
};

void filterGreyChannels(const TileContext& c, const TileScratch& t, const TileNode& tile,
                        const TileCoreRect& core, GrowingMemoryStack* stack) {
    const int64_t samples = tile.paddedArea();
    filterChannelMultiscale(t.model[0], c.call.output[0], t.noiseMaps[0], tile.paddedWidth,
                            tile.paddedHeight, core, c.engine.channelParameters[0],
                            c.engine.currentProfile->analysis.planeStats[3], c.greyBands, *stack);
    for (int m = 1; m < 3; ++m) rowCopy(c.call.output[m], t.model[m], samples * kFloatBytes);
    for (float* block : c.call.bandBlocks) {
        if (block != nullptr && block != c.greyBands) {
            rowCopy(block, c.greyBands, 4 * samples * kFloatBytes);
        }
    }
}

// Loaded RGB input planes to filtered RGB output planes of one padded tile.
void filterTile(const TileContext& c, const TileNode& tile, int64_t planeBytes,
                GrowingMemoryStack* stack) {
    const CallScratch& call = c.call;
    const int64_t samples = tile.paddedArea();
    const int32_t model = c.engine.currentProfile->analysis.colourModel;
    // Fixed sizes, so that every tile reuses the same cached block.
    TileScratch t{};
    MemoryStackFrame tileFrame(stack);
    tileFrame.push(kSpatialTileTag, {{t.model[0], planeBytes},
                                     {t.model[1], planeBytes},
                                     {t.model[2], planeBytes},
                                     {t.noiseMaps[0], 2 * planeBytes},
                                     {t.noiseMaps[1], 2 * planeBytes},
                                     {t.noiseMaps[2], 2 * planeBytes}});
    c.engine.computeNoiseMaps(call.input[0], call.input[1], call.input[2], tile.paddedWidth,
                              tile.paddedHeight, call.factor, t.noiseMaps[0],
                              c.grey ? nullptr : t.noiseMaps[1], c.grey ? nullptr : t.noiseMaps[2],
                              0, c.mapLevels, stack);
    colourModelConverters.forward[model](call.input[0], call.input[1], call.input[2], t.model[0],
                                         t.model[1], t.model[2], samples);
    const TileCoreRect core{tile.coreOffsetY, tile.coreOffsetX, tile.coreWidth, tile.coreHeight};
    if (c.grey) {
        filterGreyChannels(c, t, tile, core, stack);
    } else {
        for (int m = 0; m < 3; ++m) {
            filterChannelMultiscale(t.model[m], call.output[m], t.noiseMaps[m], tile.paddedWidth,
                                    tile.paddedHeight, core, c.engine.channelParameters[m],
                                    c.engine.currentProfile->analysis.planeStats[3 + m],
                                    call.bandBlocks[m], *stack);
        }
    }
    colourModelConverters.inverse[model](call.output[0], call.output[1], call.output[2],
                                         call.output[0], call.output[1], call.output[2], samples);
}

void storeTile(const TileContext& c, const TileNode& tile, Image& destination,
               Image* const (&bandImages)[3]) {
    const bool dithered = destination.sampleType != stFloat;
    // Planes of a single-buffer destination share that buffer: storing all
    // three would let the last one win over the first.
    const int storedPlanes = destination.singleBuffer ? 1 : 3;
    for (int p = 0; p < storedPlanes; ++p) {
        storeCore(c.call.output[c.grey ? 0 : p], tile, destination, p, dithered);
    }
    for (int m = 0; m < 3; ++m) {
        if (bandImages[m] == nullptr) continue;
        for (int p = 0; p < kBandImagePlanes; ++p) {
            storeCore(c.call.bandBlocks[m] + p * tile.paddedArea(), tile, *bandImages[m], p, false);
        }
    }
}

}  // namespace

void computeTemporalNoiseFactor(const float* weights, int64_t weightStride, float* factor,
                                int64_t width, int64_t rows) {
    for (int64_t r = 0; r < rows; ++r) {
        rowAffine(weights + r * weightStride, factor + r * width, 1.5056179f, -0.50561786f, width);
    }
    rowReciprocalSqrtAbs(factor, factor, width * rows);
}

void FilterEngine::runSpatialStage(const Image* source, Image* destination,
                                   const float* temporalWeightMap, Image* bandImage1,
                                   Image* bandImage2, Image* bandImage3, TileTree* tree,
                                   GrowingMemoryStack* stack) {
    Image* const bandImages[3] = {bandImage1, bandImage2, bandImage3};
    const int64_t planeBytes = largestPaddedArea(*tree) * kFloatBytes;
    const int64_t bandBlockBytes = 4 * planeBytes;
    CallScratch call{};
    MemoryStackFrame callFrame(stack);
    callFrame.push(kSpatialCallTag,
                   {{call.input[0], planeBytes},
                    {call.input[1], planeBytes},
                    {call.input[2], planeBytes},
                    {call.output[0], planeBytes},
                    {call.output[1], planeBytes},
                    {call.output[2], planeBytes},
                    {call.factor, temporalWeightMap != nullptr ? planeBytes : 0},
                    {call.bandBlocks[0], bandImage1 != nullptr ? bandBlockBytes : 0},
                    {call.bandBlocks[1], bandImage2 != nullptr ? bandBlockBytes : 0},
                    {call.bandBlocks[2], bandImage3 != nullptr ? bandBlockBytes : 0}});
    float* greyBands = nullptr;
    for (float* block : call.bandBlocks) {
        if (greyBands == nullptr) greyBands = block;
    }
    const TileContext context{*this, call, filterSettings->veryLowFrequency == 1 ? 4 : 3,
                              source->singleBuffer != 0, greyBands};
    const float frameArea = float(source->width * source->height);

    for (;;) {
        throwIfAborted();
        const TileNode* tile = tree->takeTile(0);
        if (tile == nullptr) break;
        loadPaddedTile(*source, *tile, call.input);
        if (temporalWeightMap != nullptr) {
            loadTemporalFactor(temporalWeightMap, source->width, *tile, call.factor);
        }
        filterTile(context, *tile, planeBytes, stack);
        storeTile(context, *tile, *destination, bandImages);
        addProgress(float(tile->coreWidth * tile->coreHeight) / frameArea);
    }
}

bool SpatialFilterJob::runCpuStage(GrowingMemoryStack* stack) {
    const SpatialPassArguments& a = arguments_;
    engine_.runSpatialStage(a.source, a.destination, a.temporalWeightMap, a.bandImages[0],
                            a.bandImages[1], a.bandImages[2], &tree_, stack);
    return true;
}

void SpatialFilterJob::runGpuStage(GrowingMemoryStack* stack, GrowingMemoryStack* slotStack) {
    const SpatialPassArguments& a = arguments_;
    engine_.runSpatialStageGpu(a.source, a.destination, a.temporalWeightMap, a.bandImages[0],
                               a.bandImages[1], a.bandImages[2], &tree_, stack, slotStack);
}

void SpatialFilterJob::recordGpuFailure() {
    engine_.gpuFailed.store(1);
}

bool runSpatialPass(FilterEngine& engine, const SpatialPassArguments& arguments, TileTree& tree,
                    GrowingMemoryStack* stacks) {
    SpatialFilterJob job(engine, arguments, tree);
    return runFilterPass(job, &tree, passThreadCount(), passGpuSlotCount(), stacks,
                         engine.passWorkers());
}

}  // namespace lumora
