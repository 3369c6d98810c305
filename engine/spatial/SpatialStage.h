#pragma once

#include <cstdint>

#include "engine/scheduling/FilterJobThread.h"

namespace lumora {

class FilterEngine;
class Image;

// Samples of the largest padded tile of a spatial tree (96 x 96 tiles with a
// border of at most 32): the stage sizes its scratch planes on it, so every
// tile reuses the same memory-stack blocks.
constexpr int64_t kSpatialTileSamples = 160 * 160;

// Per padded tile row: factor = 1 / sqrt(|1.5056179 W - 0.50561786|), the
// noise left at a pixel where the temporal pass accumulated frames of summed
// weight W (1 = the current frame only, giving 1).
void computeTemporalNoiseFactor(const float* weights, int64_t weightStride, float* factor,
                                int64_t width, int64_t rows);

// What the participants of one spatial pass share.
struct SpatialPassArguments {
    const Image* source = nullptr;
    Image* destination = nullptr;
    const float* temporalWeightMap = nullptr;  // absent without a temporal pass
    Image* bandImages[3] = {nullptr, nullptr, nullptr};
};

// The spatial pass as a job of the pass runner.
class SpatialFilterJob : public FilterJob {
public:
    SpatialFilterJob(FilterEngine& engine, const SpatialPassArguments& arguments, TileTree& tree)
        : FilterJob(jkSpatial), engine_(engine), arguments_(arguments), tree_(tree) {}

    bool hasGpuStage() const override { return true; }
    bool runCpuStage(GrowingMemoryStack* stack) override;
    void runGpuStage(GrowingMemoryStack* stack, GrowingMemoryStack* slotStack) override;
    void recordGpuFailure() override;

private:
    FilterEngine& engine_;
    SpatialPassArguments arguments_;
    TileTree& tree_;
};

// Runs the spatial pass over tree with the process's thread and GPU slot
// counts, participant k using stacks[k]. True when every participant finished.
bool runSpatialPass(FilterEngine& engine, const SpatialPassArguments& arguments, TileTree& tree,
                    GrowingMemoryStack* stacks);

}  // namespace lumora
