#include "engine/temporal/TemporalStage.h"

#include <algorithm>
#include <cstring>

#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/image/ColourModelConverter.h"
#include "engine/image/Image.h"
#include "engine/image/ImageConversions.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/scheduling/TileTree.h"
#include "engine/temporal/ModelDifference.h"
#include "engine/temporal/TemporalAccumulation.h"
#include "engine/temporal/TemporalComparison.h"

namespace lumora {

namespace {

constexpr uint64_t kTemporalCallTag = 0x54505331;  // "TPS1"
constexpr int64_t kFloatBytes = int64_t(sizeof(float));
constexpr int64_t kNoiseMapLevels = 4;
constexpr float kUnitWeight = 1.0f;
constexpr uint8_t kUnitByteWeight = 8;

// Scratch of one call, reused by every tile and neighbour.
struct StageScratch {
    float* model[3];  // the current tile in the model channels
    // In turn: the current RGB tile, the neighbour tile, its model channels,
    // the differences; afterwards a row of converted neighbour samples.
    float* work[3];
    float* noiseMap;      // channel-0 noise pyramid of the current tile
    float* weight;        // W
    float* chromaWeight;  // one colour-difference factor of W
    // Over the core: int16 and byte planes for 8-bit sources, else float.
    void* accumulators[3];
    void* weightSum;
    uint8_t* quantised;  // W in eighths, 8-bit sources only
};

int64_t largestPaddedArea(const TileTree& tree) {
    const TileTree::Level& leaves = tree.leafLevel();
    int64_t largest = kTemporalTileSamples;
    for (int64_t i = 0; i < leaves.count; ++i) {
        largest = std::max(largest, leaves.first[i].paddedArea());
    }
    return largest;
}

const uint8_t* sampleAt(const Image& image, int p, int64_t x, int64_t y) {
    return static_cast<const uint8_t*>(image.planes[p]) +
           (y * image.width + x) * image.bytesPerSample;
}

uint8_t* sampleAt(Image& image, int p, int64_t x, int64_t y) {
    return static_cast<uint8_t*>(image.planes[p]) + (y * image.width + x) * image.bytesPerSample;
}

// Planes 0..2 of the padded rectangle as float 0..255, row length = padded width.
void loadPaddedPlanes(const Image& image, const TileNode& tile, float* const (&planes)[3]) {
    for (int p = 0; p < 3; ++p) {
        convertSampleRows(sampleAt(image, p, tile.paddedX, tile.paddedY), image.sampleType,
                          image.width * image.bytesPerSample, planes[p], stFloat,
                          tile.paddedWidth * kFloatBytes, tile.paddedWidth, tile.paddedHeight);
    }
}

// What every tile of one call shares.
struct TileContext {
    const FilterEngine& engine;
    const StageScratch& s;
    const Image& source;
    int64_t neighbourCount;
    // A single-buffer source holds one picture in its three planes: it is
    // accumulated and stored once.
    int planeCount;
    bool bytes;
};

const float* coreOf(const float* padded, const TileNode& tile) {
    return padded + tile.coreOffsetY * tile.paddedWidth + tile.coreOffsetX;
}

void startAccumulation(const TileContext& c, const TileNode& tile) {
    const int64_t coreArea = tile.coreWidth * tile.coreHeight;
    for (int p = 0; p < c.planeCount; ++p) {
        const uint8_t* origin = sampleAt(c.source, p, tile.coreX, tile.coreY);
        if (c.bytes) {
            startByteAccumulation(origin, c.source.width,
                                  static_cast<int16_t*>(c.s.accumulators[p]), tile.coreWidth,
                                  tile.coreHeight);
        } else {
            startFloatAccumulation(origin, c.source.sampleType, c.source.width,
                                   static_cast<float*>(c.s.accumulators[p]), tile.coreWidth,
                                   tile.coreHeight);
        }
    }
    if (c.bytes) {
        std::memset(c.s.weightSum, kUnitByteWeight, size_t(coreArea));
    } else {
        std::fill_n(static_cast<float*>(c.s.weightSum), coreArea, kUnitWeight);
    }
}

// W of one neighbour over the padded tile: how far its difference to the
// current tile, per model channel, is explained by noise.
void weighNeighbour(const TileContext& c, const Image& neighbour, const TileNode& tile,
                    GrowingMemoryStack* stack) {
    const StageScratch& s = c.s;
    const int64_t n = tile.paddedArea();
    const int64_t w = tile.paddedWidth, h = tile.paddedHeight;
    const NoiseProfile& profile = *c.engine.currentProfile;
    const float threshold = c.engine.temporalSettings->thresholdFactor;
    const PlaneStatistics* stats = &profile.analysis.planeStats[3];

    const void* const padded[3] = {sampleAt(neighbour, 0, tile.paddedX, tile.paddedY),
                                   sampleAt(neighbour, 1, tile.paddedX, tile.paddedY),
                                   sampleAt(neighbour, 2, tile.paddedX, tile.paddedY)};
    const float* const model[3] = {s.model[0], s.model[1], s.model[2]};
    subtractModelSamples(padded, neighbour.sampleType, neighbour.width * neighbour.bytesPerSample,
                         profile.analysis.colourModel, model, s.work, w, h);
    computeLumaTemporalWeight(s.work[0], s.noiseMap, s.weight, w, h, threshold, stats[0], stack);
    for (int m = 1; m < 3; ++m) {
        computeChromaTemporalWeight(s.work[m], s.chromaWeight, w, h, threshold, stats[m], stack);
        rowMultiply(s.weight, s.chromaWeight, s.weight, n);
    }
}

// Adds the neighbour's stored samples over the core with the weights W.
void accumulateNeighbour(const TileContext& c, const Image& neighbour, const TileNode& tile) {
    const StageScratch& s = c.s;
    const float* weight = coreOf(s.weight, tile);
    const int64_t stride = tile.paddedWidth;
    const int64_t w = tile.coreWidth, h = tile.coreHeight;
    if (c.bytes) {
        const uint8_t* const samples[3] = {sampleAt(neighbour, 0, tile.coreX, tile.coreY),
                                           sampleAt(neighbour, 1, tile.coreX, tile.coreY),
                                           sampleAt(neighbour, 2, tile.coreX, tile.coreY)};
        int16_t* const accumulators[3] = {static_cast<int16_t*>(s.accumulators[0]),
                                          static_cast<int16_t*>(s.accumulators[1]),
                                          static_cast<int16_t*>(s.accumulators[2])};
        accumulateWeightedBytes(samples, c.planeCount, neighbour.width, weight, stride,
                                accumulators, static_cast<uint8_t*>(s.weightSum), s.quantised, w,
                                h);
        return;
    }
    for (int p = 0; p < c.planeCount; ++p) {
        // The differences are consumed: work[0] is free for converted rows.
        accumulateFloatSamples(sampleAt(neighbour, p, tile.coreX, tile.coreY), neighbour.sampleType,
                               neighbour.width, weight, stride,
                               static_cast<float*>(s.accumulators[p]), s.work[0], w, h);
    }
    addWeights(weight, stride, static_cast<float*>(s.weightSum), w, h);
}

void storeCore(const TileContext& c, const TileNode& tile, Image& destination, float* weightMap) {
    const StageScratch& s = c.s;
    const int64_t w = tile.coreWidth, h = tile.coreHeight;
    float* map = weightMap + tile.coreY * destination.width + tile.coreX;
    for (int p = 0; p < c.planeCount; ++p) {
        // The map is the same for every plane: written with the first.
        float* planeMap = p == 0 ? map : nullptr;
        uint8_t* target = sampleAt(destination, p, tile.coreX, tile.coreY);
        if (c.bytes) {
            storeByteMeans(static_cast<const int16_t*>(s.accumulators[p]),
                           static_cast<const uint8_t*>(s.weightSum), target, destination.width,
                           planeMap, destination.width, w, h);
        } else {
            storeFloatMeans(static_cast<const float*>(s.accumulators[p]),
                            static_cast<const float*>(s.weightSum),
                            reinterpret_cast<float*>(target), destination.width, planeMap,
                            destination.width, w, h);
        }
    }
}

void filterTile(const TileContext& c, const TileNode& tile, Image& destination, float* weightMap,
                GrowingMemoryStack* stack) {
    const StageScratch& s = c.s;
    const FilterEngine& engine = c.engine;
    loadPaddedPlanes(c.source, tile, s.work);
    engine.computeNoiseMaps(s.work[0], s.work[1], s.work[2], tile.paddedWidth, tile.paddedHeight,
                            nullptr, s.noiseMap, nullptr, nullptr, 0, kNoiseMapLevels, stack);
    colourModelConverters.forward[engine.currentProfile->analysis.colourModel](
        s.work[0], s.work[1], s.work[2], s.model[0], s.model[1], s.model[2], tile.paddedArea());
    startAccumulation(c, tile);
    for (int64_t j = 0; j < c.neighbourCount; ++j) {
        if (engine.excludedNeighbours[j] != 0) continue;
        const Image& neighbour = *engine.compensatedNeighbours[j];
        weighNeighbour(c, neighbour, tile, stack);
        accumulateNeighbour(c, neighbour, tile);
    }
    storeCore(c, tile, destination, weightMap);
}

}  // namespace

void FilterEngine::runTemporalStage(const Image* source, Image* destination,
                                    float* temporalWeightMap, TileTree* tree,
                                    GrowingMemoryStack* stack) {
    const bool bytes = source->sampleType == stUInt8;
    const int64_t samples = largestPaddedArea(*tree);
    const int64_t planeBytes = samples * kFloatBytes;
    const int64_t accumulatorBytes = samples * (bytes ? int64_t(sizeof(int16_t)) : kFloatBytes);
    const int64_t weightSumBytes = samples * (bytes ? 1 : kFloatBytes);
    StageScratch s{};
    MemoryStackFrame callFrame(stack);
    callFrame.push(kTemporalCallTag, {{s.model[0], planeBytes},
                                      {s.model[1], planeBytes},
                                      {s.model[2], planeBytes},
                                      {s.work[0], planeBytes},
                                      {s.work[1], planeBytes},
                                      {s.work[2], planeBytes},
                                      {s.noiseMap, 2 * planeBytes},
                                      {s.weight, planeBytes},
                                      {s.chromaWeight, planeBytes},
                                      {s.accumulators[0], accumulatorBytes},
                                      {s.accumulators[1], accumulatorBytes},
                                      {s.accumulators[2], accumulatorBytes},
                                      {s.weightSum, weightSumBytes},
                                      {s.quantised, bytes ? samples : 0}});
    const int64_t radius =
        std::clamp<int64_t>(temporalSettings->temporalRadius, 0, kMaxNeighbours / 2);
    const TileContext context{*this, s, *source, 2 * radius, source->singleBuffer ? 1 : 3, bytes};
    for (;;) {
        throwIfAborted();
        const TileNode* tile = tree->takeTile(0);
        if (tile == nullptr) return;
        filterTile(context, *tile, *destination, temporalWeightMap, stack);
    }
}

bool TemporalFilterJob::runCpuStage(GrowingMemoryStack* stack) {
    engine_.runTemporalStage(arguments_.source, arguments_.destination,
                             arguments_.temporalWeightMap, &tree_, stack);
    return true;
}

void TemporalFilterJob::runGpuStage(GrowingMemoryStack* stack, GrowingMemoryStack* slotStack) {
    engine_.runTemporalStageGpu(arguments_.source, arguments_.destination,
                                arguments_.temporalWeightMap, &tree_, stack, slotStack);
}

void TemporalFilterJob::recordGpuFailure() {
    engine_.gpuFailed.store(1);
}

bool runTemporalPass(FilterEngine& engine, const TemporalPassArguments& arguments, TileTree& tree,
                     GrowingMemoryStack* stacks) {
    TemporalFilterJob job(engine, arguments, tree);
    return runFilterPass(job, &tree, passThreadCount(), passGpuSlotCount(), stacks,
                         engine.passWorkers());
}

}  // namespace lumora
