// The GPU spatial stage on the portable CPU runtime against the CPU stage.

#include "engine/gpustages/SpatialStageGpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../GpuTestSupport.h"
#include "PoclSlotFixture.h"
#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/image/DitherTable.h"
#include "engine/scheduling/FilterJobThread.h"
#include "engine/scheduling/TileTree.h"
#include "engine/spatial/SpatialStage.h"
#include "support/FilterFixture.h"

namespace lumora {
namespace {

using testing_support::FilterFixture;
using testing_support::loadPlanes;
using testing_support::RgbPlanes;
using testing_support::storePlanes;

const float kSigma[3] = {10.0f, 8.0f, 12.0f};
constexpr int64_t kWidth = 300;
constexpr int64_t kHeight = 200;

// The OpenCL interface recording its copies, waits and frees, failing the
// copy numbered failAtCopy (counting from 1; 0: none) with a GPUError.
class RecordingApi : public GPUOCLApi {
public:
    int64_t failAtCopy = 0;
    int64_t copies = 0;
    int64_t planeUploads = 0;         // of source planes, whole or as rectangles
    uint64_t largestPlaneUpload = 0;  // bytes
    int64_t ditherUploads = 0;
    bool ditherIsTheTable = false;  // the last upload: the engine's table, from the buffer's start
    std::vector<std::string> calls;

    void memcpyHtoD(const void* source, uint64_t destination, uint32_t bytes,
                    uint64_t offset) override {
        copy("HtoD");
        if (bytes == kDitherTableSize * sizeof(float)) {
            ++ditherUploads;
            ditherIsTheTable = offset == 0 && std::memcmp(source, ditherTable.data(), bytes) == 0;
        } else if (bytes != sizeof(FilterEngine::noiseTables[0])) {
            plane(bytes);
        }
        GPUOCLApi::memcpyHtoD(source, destination, bytes, offset);
    }
    void memcpyHtoDRect(const void* s, uint64_t sx, uint64_t sr, uint64_t sp, uint64_t d,
                        uint64_t dx, uint64_t dr, uint64_t dp, uint64_t w, uint64_t h) override {
        copy("HtoDRect");
        plane(w * h);
        GPUOCLApi::memcpyHtoDRect(s, sx, sr, sp, d, dx, dr, dp, w, h);
    }
    void memcpyDtoH(uint64_t source, void* destination, uint32_t bytes, uint64_t offset) override {
        copy("DtoH");
        GPUOCLApi::memcpyDtoH(source, destination, bytes, offset);
    }
    void memcpyDtoHRect(uint64_t s, uint64_t sx, uint64_t sr, uint64_t sp, void* d, uint64_t dx,
                        uint64_t dr, uint64_t dp, uint64_t w, uint64_t h) override {
        copy("DtoHRect");
        GPUOCLApi::memcpyDtoHRect(s, sx, sr, sp, d, dx, dr, dp, w, h);
    }
    void synchronize() override {
        calls.push_back("synchronize");
        GPUOCLApi::synchronize();
    }
    void freeGPU(uint64_t address) override {
        calls.push_back("freeGPU");
        GPUOCLApi::freeGPU(address);
    }

private:
    void plane(uint64_t bytes) {
        ++planeUploads;
        largestPlaneUpload = std::max(largestPlaneUpload, bytes);
    }
    void copy(const char* name) {
        calls.push_back(name);
        if (++copies == failAtCopy) {
            calls.push_back("failed");
            throw GPUError(0, true, gekNativeError, -5);
        }
    }
};

struct StageCase {
    const char* name;
    SampleType type;
    int32_t model;
    bool grey;
    bool weightMap;
    int bandImages;  // how many of the three band images are requested
    bool veryLowFrequency;
    // Bounds on the 0..255 scale: largest and mean difference, and the share
    // of samples differing by more than 1, of the destination; largest and
    // mean difference of the band images.
    float largest, mean, aboveOne;
    float bandLargest, bandMean;
    // Direction index planes of four bytes per sample, as on devices
    // without byte stores.
    bool wordIndexes = false;
};

struct StageResult {
    Image destination;
    Image bands[3];
};

class SpatialStageGpuTest : public test::PoclSlotFixture<RecordingApi> {
protected:
    // A weight map as a temporal pass leaves it: 1 to about 3 frames.
    static std::vector<float> weightMap() {
        std::vector<float> map(size_t(kWidth * kHeight));
        for (int64_t i = 0; i < kWidth * kHeight; ++i) {
            map[size_t(i)] = 1.0f + 2.0f * float((i * 37) % 101) / 100.0f;
        }
        return map;
    }

    void prepare(FilterFixture& f, const StageCase& c) {
        f.settings.veryLowFrequency = c.veryLowFrequency ? 1 : 0;
        f.engine.buildNoiseTables(1.0f, 1.0f, 1.0f);
        f.engine.deriveParameters(c.weightMap ? 0.5f : 0.0f);
        tree.configure(kWidth, kHeight, 96, 96, c.veryLowFrequency ? 32 : 16, 0, 0, kWidth, kHeight,
                       false);
    }

    void create(const StageCase& c, const Image& source, StageResult& r) {
        r.destination.create(kWidth, kHeight, c.type, source.singleBuffer != 0, false, false);
        for (int m = 0; m < c.bandImages; ++m) {
            r.bands[m].create(kWidth, kHeight, c.type, false, false, false);
        }
    }
    Image* band(StageResult& r, const StageCase& c, int m) {
        return m < c.bandImages ? &r.bands[m] : nullptr;
    }

    void runCpu(FilterFixture& f, const StageCase& c, const Image& source, const float* map,
                StageResult& r) {
        prepare(f, c);
        create(c, source, r);
        tree.beginPass(0, 1);
        f.engine.runSpatialStage(&source, &r.destination, map, band(r, c, 0), band(r, c, 1),
                                 band(r, c, 2), &tree, &hostStack);
    }

    // The GPU stage first, then the CPU stage for what it left, as a
    // participant with a slot works.
    void runGpu(FilterFixture& f, const StageCase& c, const Image& source, const float* map,
                StageResult& r) {
        prepare(f, c);
        create(c, source, r);
        tree.beginPass(1, 1);
        f.engine.runSpatialStageGpu(&source, &r.destination, map, band(r, c, 0), band(r, c, 1),
                                    band(r, c, 2), &tree, &hostStack, slotStack_.get());
        gpuProgress = f.engine.progress();
        f.engine.runSpatialStage(&source, &r.destination, map, band(r, c, 0), band(r, c, 1),
                                 band(r, c, 2), &tree, &hostStack);
    }

    DynamicTileTree tree;
    GrowingMemoryStack hostStack;
    float gpuProgress = 0.0f;
};

struct Difference {
    float largest = 0.0f;
    double mean = 0.0;
    double aboveOne = 0.0;  // share of samples that differ by more than 1
};

Difference compare(const Image& a, const Image& b) {
    const RgbPlanes pa = loadPlanes(a), pb = loadPlanes(b);
    Difference d;
    double sum = 0.0;
    size_t count = 0;
    for (int p = 0; p < 3; ++p) {
        for (size_t i = 0; i < pa.planes[p].size(); ++i) {
            const float e = std::fabs(pa.planes[p][i] - pb.planes[p][i]);
            d.largest = std::max(d.largest, e);
            if (e > 1.0f) d.aboveOne += 1.0;
            sum += e;
            ++count;
        }
    }
    d.mean = sum / double(count);
    d.aboveOne /= double(count);
    return d;
}

TEST(SpatialGroupCapacityTest, SharesTheBudgetAndKeepsTheFloorOfOneTile) {
    struct Case {
        int64_t area;
        uint64_t budget;
        uint64_t contexts;
        int64_t capacity;
    };
    for (const Case& c :
         {Case{1920 * 1080, 0, 1, 25600}, Case{1920 * 1080, 25599ull * 400, 1, 25600},
          Case{1920 * 1080, 25600ull * 400, 1, 25600},
          Case{1920 * 1080, 100000ull * 400, 1, 100000},
          Case{1920 * 1080, 100000ull * 400, 2, 50000},
          Case{1920 * 1080, 100000ull * 400, 0, 100000}, Case{300 * 200, 1ull << 40, 1, 60000},
          Case{100 * 80, 1ull << 40, 1, 25600}}) {
        EXPECT_EQ(spatialGroupCapacity(c.area, c.budget, c.contexts), c.capacity)
            << c.area << " " << c.budget << " " << c.contexts;
    }
}

TEST_F(SpatialStageGpuTest, WholeImagesFollowTheCpuStage) {
    // Bounds: what was measured (printed below) with a margin. The GPU
    // filters whole levels where the CPU filters windows around each core,
    // and dithers by group position.
    const StageCase cases[] = {
        {"8-bit luma/colour-difference", stUInt8, 1, false, false, 0, false, 8, 0.2f, 0.002f, 0, 0},
        {"16-bit average model with weights", stUInt16, 2, false, true, 0, false, 9, 0.05f, 0.005f,
         0, 0},
        {"float RGB with band images", stFloat, cmRgb, false, false, 3, false, 16, 0.03f, 0.007f,
         64, 0.05f},
        {"8-bit grey with a band image", stUInt8, 1, true, false, 1, false, 15, 0.21f, 0.005f, 40,
         0.03f},
        {"16-bit grey with weights and bands", stUInt16, 2, true, true, 2, false, 8, 0.02f, 0.003f,
         28, 0.025f},
        {"float four bands with weights", stFloat, 1, false, true, 0, true, 11, 0.05f, 0.004f, 0,
         0},
        {"16-bit four-byte direction indexes", stUInt16, 1, false, false, 1, false, 9, 0.05f,
         0.005f, 40, 0.05f, true},
    };
    const std::vector<float> map = weightMap();
    const uint8_t byteStores = slot_->limits().byteStoreVariants;
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.name);
        slot_->limits().byteStoreVariants = c.wordIndexes ? 0 : byteStores;
        FilterFixture f(c.model, kSigma, c.grey);
        Image source;
        storePlanes(addGaussianNoise(FilterFixture::scene(kWidth, kHeight), kSigma, 7), c.type,
                    source, c.grey);
        const float* weights = c.weightMap ? map.data() : nullptr;
        StageResult cpu, gpu;
        runCpu(f, c, source, weights, cpu);
        f.engine.resetProgress();
        runGpu(f, c, source, weights, gpu);
        EXPECT_NEAR(gpuProgress, 1.0f, 1e-4f) << "the GPU took every tile";
        EXPECT_EQ(hostStack.frameDepth(), 0);
        EXPECT_EQ(slotStack_->frameDepth(), 0);
        const Difference d = compare(gpu.destination, cpu.destination);
        std::printf("[ measured ] %s: largest %.4f mean %.5f above one %.5f\n", c.name, d.largest,
                    d.mean, d.aboveOne);
        EXPECT_LE(d.largest, c.largest);
        EXPECT_LE(d.mean, c.mean);
        EXPECT_LE(d.aboveOne, c.aboveOne);
        for (int m = 0; m < c.bandImages; ++m) {
            const Difference b = compare(gpu.bands[m], cpu.bands[m]);
            std::printf("[ measured ] %s: band image %d largest %.4f mean %.5f\n", c.name, m + 1,
                        b.largest, b.mean);
            EXPECT_LE(b.largest, c.bandLargest);
            EXPECT_LE(b.mean, c.bandMean);
        }
    }
}

// Where each leaf core of a float result comes from: bit for bit the image
// a, the image b, or neither.
struct LeafOrigins {
    int fromA = 0;
    int fromB = 0;
    int neither = 0;
};

bool sameCore(const TileNode& leaf, const Image& x, const Image& y) {
    for (int p = 0; p < 3; ++p) {
        for (int64_t row = 0; row < leaf.coreHeight; ++row) {
            const int64_t at = ((leaf.coreY + row) * x.width + leaf.coreX) * x.bytesPerSample;
            if (std::memcmp(static_cast<const uint8_t*>(x.planes[p]) + at,
                            static_cast<const uint8_t*>(y.planes[p]) + at,
                            size_t(leaf.coreWidth * x.bytesPerSample)) != 0) {
                return false;
            }
        }
    }
    return true;
}

LeafOrigins classifyLeaves(const TileTree& tree, const Image& result, const Image& a,
                           const Image& b) {
    LeafOrigins origins;
    const TileTree::Level& leaves = tree.leafLevel();
    for (int64_t i = 0; i < leaves.count; ++i) {
        if (sameCore(leaves.first[i], result, a)) {
            ++origins.fromA;
        } else if (sameCore(leaves.first[i], result, b)) {
            ++origins.fromB;
        } else {
            ++origins.neither;
        }
    }
    return origins;
}

int64_t occurrences(const std::string& text, const std::string& what) {
    int64_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(SpatialStageGpuTest, AGpuErrorInsideAGroupReturnsItAndTheCpuCompletesTheImage) {
    const StageCase c{"float", stFloat, 1, false, false, 0, false, 0, 0, 0, 0, 0};
    FilterFixture f(c.model, kSigma);
    Image source;
    storePlanes(addGaussianNoise(FilterFixture::scene(kWidth, kHeight), kSigma, 11), c.type,
                source);
    StageResult cpu, gpu, mixed;
    runCpu(f, c, source, nullptr, cpu);
    api_->copies = 0;
    runGpu(f, c, source, nullptr, gpu);
    const int64_t copiesOfAFaultFreeRun = api_->copies;

    // Fail a copy past the first groups: through the participant rule, as
    // every thread of a pass runs the stage.
    prepare(f, c);
    create(c, source, mixed);
    tree.beginPass(1, 1);
    api_->copies = 0;
    api_->calls.clear();
    api_->failAtCopy = copiesOfAFaultFreeRun / 2 + 2;
    slot_->offerSlot(slotStack_.get());
    SpatialPassArguments arguments;
    arguments.source = &source;
    arguments.destination = &mixed.destination;
    SpatialFilterJob job(f.engine, arguments, tree);
    CapturedErrorLog log;
    EXPECT_TRUE(runParticipant(job, &hostStack));
    EXPECT_EQ(f.engine.gpuFailed.load(), 1);
    EXPECT_EQ(occurrences(log.text(), "Continuing processing using CPU only..."), 1);
    EXPECT_FALSE(slot_->slotHeld());
    EXPECT_EQ(hostStack.frameDepth(), 0);
    EXPECT_EQ(slotStack_->frameDepth(), 0);

    // Groups finished before the fault keep the GPU's result; the returned
    // group and the rest were filtered by the CPU stage.
    const LeafOrigins origins =
        classifyLeaves(tree, mixed.destination, gpu.destination, cpu.destination);
    EXPECT_GE(origins.fromA, 1);
    EXPECT_GE(origins.fromB, 1);
    EXPECT_EQ(origins.neither, 0);

    // The device was waited for before the failed stage gave anything back.
    const auto& calls = api_->calls;
    const auto failed = std::find(calls.begin(), calls.end(), "failed");
    ASSERT_NE(failed, calls.end());
    const auto wait = std::find(failed, calls.end(), "synchronize");
    const auto free = std::find(failed, calls.end(), "freeGPU");
    EXPECT_LT(wait - calls.begin(), free - calls.begin());
    EXPECT_NE(free, calls.end()) << "the slot's cached blocks were released";
}

TEST_F(SpatialStageGpuTest, OnlyIntegerDestinationsUploadTheDitherTable) {
    for (const SampleType type : {stFloat, stUInt8, stUInt16}) {
        const StageCase c{"", type, 1, false, false, 0, false, 0, 0, 0, 0, 0};
        FilterFixture f(c.model, kSigma);
        Image source;
        storePlanes(FilterFixture::scene(kWidth, kHeight), type, source);
        StageResult r;
        api_->ditherUploads = 0;
        api_->ditherIsTheTable = false;
        runGpu(f, c, source, nullptr, r);
        EXPECT_EQ(api_->ditherUploads, type == stFloat ? 0 : 1) << int(type);
        EXPECT_EQ(api_->ditherIsTheTable, type != stFloat) << int(type);
    }
}

TEST_F(SpatialStageGpuTest, ABudgetBelowOneTileStillGivesTileGroups) {
    const StageCase c{"", stUInt16, 1, false, false, 0, false, 0, 0, 0, 0, 0};
    FilterFixture f(c.model, kSigma);
    Image source;
    storePlanes(FilterFixture::scene(kWidth, kHeight), c.type, source);
    // Below 25,600 x 400 bytes the groups still hold up to 25,600 padded
    // samples (2 bytes each here); a large budget takes far larger groups.
    int64_t groupsAtTheFloor = 0;
    for (const uint64_t budget : {uint64_t(1000000), uint64_t(25599) * 400, uint64_t(1) << 40}) {
        slot_->setMemoryBudget(budget);
        StageResult r;
        f.engine.resetProgress();
        api_->planeUploads = 0;
        api_->largestPlaneUpload = 0;
        runGpu(f, c, source, nullptr, r);
        EXPECT_NEAR(gpuProgress, 1.0f, 1e-4f) << budget;
        const int64_t groups = api_->planeUploads / 3;  // three planes per group
        if (budget < 25600 * 400) {
            EXPECT_GT(groups, 1) << budget;
            EXPECT_LE(api_->largestPlaneUpload, 25600u * 2) << budget;
            EXPECT_GT(api_->largestPlaneUpload, 25600u * 2 / 2) << budget;
            groupsAtTheFloor = groups;
        } else {
            EXPECT_LT(groups, groupsAtTheFloor);
            EXPECT_GT(api_->largestPlaneUpload, 25600u * 2);
        }
    }
}

TEST_F(SpatialStageGpuTest, AnAbortEndsTheStageBeforeAGroupIsTaken) {
    const StageCase c{"", stUInt8, 1, false, false, 0, false, 0, 0, 0, 0, 0};
    FilterFixture f(c.model, kSigma);
    Image source;
    storePlanes(FilterFixture::scene(kWidth, kHeight), c.type, source);
    StageResult r;
    prepare(f, c);
    create(c, source, r);
    std::memset(r.destination.planes[0], 0x5A, size_t(kWidth * kHeight));
    tree.beginPass(1, 1);
    f.engine.requestAbort();
    EXPECT_THROW(f.engine.runSpatialStageGpu(&source, &r.destination, nullptr, nullptr, nullptr,
                                             nullptr, &tree, &hostStack, slotStack_.get()),
                 ProcessingError);
    EXPECT_EQ(hostStack.frameDepth(), 0);
    EXPECT_EQ(slotStack_->frameDepth(), 0);
    EXPECT_EQ(api_->planeUploads, 0);
    const TileTree::Level& leaves = tree.leafLevel();
    for (int64_t i = 0; i < leaves.count; ++i) EXPECT_EQ(leaves.first[i].state, tsPending);
}

}  // namespace
}  // namespace lumora
