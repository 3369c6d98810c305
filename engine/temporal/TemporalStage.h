#pragma once

#include <cstdint>

#include "engine/scheduling/FilterJobThread.h"

namespace lumora {

class FilterEngine;
class Image;

// Samples of the largest padded tile of a temporal tree (96 x 96 tiles with
// a border of 8): the stage sizes its scratch on it so that every tile
// reuses the same memory-stack blocks.
constexpr int64_t kTemporalTileSamples = 112 * 112;

// Tile size and margin of every temporal tile tree.
constexpr int64_t kTemporalTileSize = 96;
constexpr int64_t kTemporalTileBorder = 8;

// What the participants of one temporal pass share.
struct TemporalPassArguments {
    const Image* source = nullptr;       // the current frame
    Image* destination = nullptr;        // 8-bit for 8-bit sources, else float
    float* temporalWeightMap = nullptr;  // frame-sized summed weights
};

// The temporal pass as a job of the pass runner.
class TemporalFilterJob : public FilterJob {
public:
    TemporalFilterJob(FilterEngine& engine, const TemporalPassArguments& arguments, TileTree& tree)
        : FilterJob(jkTemporal), engine_(engine), arguments_(arguments), tree_(tree) {}

    bool hasGpuStage() const override { return true; }
    bool runCpuStage(GrowingMemoryStack* stack) override;
    void runGpuStage(GrowingMemoryStack* stack, GrowingMemoryStack* slotStack) override;
    void recordGpuFailure() override;

private:
    FilterEngine& engine_;
    TemporalPassArguments arguments_;
    TileTree& tree_;
};

// Runs the temporal pass over tree with the process's thread and GPU slot
// counts, participant k using stacks[k]. The engine's compensated neighbours
// and exclusion flags say which neighbours take part. True when every
// participant finished.
bool runTemporalPass(FilterEngine& engine, const TemporalPassArguments& arguments, TileTree& tree,
                     GrowingMemoryStack* stacks);

}  // namespace lumora
