#pragma once

// A window of noisy frames for the temporal stages: the current frame and
// 2R compensated neighbours with noise of their own (neighbour 1 shifted, so
// that its weights fall where edges moved), with the CPU and GPU stages run
// on it over a fresh temporal tree.

#include <algorithm>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/image/Image.h"
#include "engine/scheduling/TileTree.h"
#include "engine/temporal/TemporalStage.h"
#include "support/FilterFixture.h"

namespace lumora::test {

inline constexpr float kNoiseSigma[3] = {6.0f, 6.0f, 6.0f};
inline constexpr int64_t kWidth = 300;
inline constexpr int64_t kHeight = 200;

// What a stage wrote: the result frame and the weight map.
struct StageOutput {
    Image image;
    std::vector<float> map;
};

class TemporalWindow {
public:
    TemporalWindow(int32_t colourModel, SampleType type, int radius)
        : f(colourModel, kNoiseSigma), type_(type) {
        temporal.temporalRadius = radius;
        temporal.thresholdFactor = 1.0f;
        f.engine.setTemporalSettings(&temporal);
        f.engine.buildNoiseTables(1.0f, 1.0f, 1.0f);
        f.engine.deriveParameters(0.0f);
        f.makeImages(kWidth, kHeight, type);
        for (int j = 0; j < 2 * radius; ++j) {
            testing_support::RgbPlanes picture =
                testing_support::addGaussianNoise(f.clean, kNoiseSigma, uint32_t(500 + j));
            if (j == 1) shift(picture, 5);
            f.engine.compensatedNeighbours[j] = new Image;
            testing_support::storePlanes(picture, type, *f.engine.compensatedNeighbours[j]);
        }
    }

    void excludeAll() {
        for (int j = 0; j < 2 * temporal.temporalRadius; ++j) f.engine.excludedNeighbours[j] = 1;
    }

    void prepare(StageOutput& out, int64_t gpuSlots) {
        tree.configure(kWidth, kHeight, kTemporalTileSize, kTemporalTileSize, kTemporalTileBorder,
                       0, 0, kWidth, kHeight, false);
        tree.beginPass(gpuSlots, 1);
        out.image.create(kWidth, kHeight, type_ == stUInt8 ? stUInt8 : stFloat, false, false,
                         false);
        out.map.assign(size_t(kWidth * kHeight), -1.0f);
    }

    void runCpu(StageOutput& out) {
        prepare(out, 0);
        f.engine.runTemporalStage(&f.noisyImage, &out.image, out.map.data(), &tree, &hostStack);
    }

    void runGpu(StageOutput& out, GrowingMemoryStack& slotStack) {
        prepare(out, 1);
        f.engine.runTemporalStageGpu(&f.noisyImage, &out.image, out.map.data(), &tree, &hostStack,
                                     &slotStack);
    }

    testing_support::FilterFixture f;
    TemporalSettings temporal;
    DynamicTileTree tree;
    GrowingMemoryStack hostStack;

private:
    static void shift(testing_support::RgbPlanes& picture, int64_t by) {
        for (auto& plane : picture.planes) {
            for (int64_t y = 0; y < picture.height; ++y) {
                float* row = &plane[size_t(y * picture.width)];
                std::rotate(row, row + by, row + picture.width);
            }
        }
    }

    SampleType type_;
};

}  // namespace lumora::test
