// The GPU noise maps on the portable CPU runtime against the host ones.

#include "engine/gpustages/NoiseMapsGpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "PoclSlotFixture.h"
#include "engine/FilterEngine.h"
#include "engine/spatial/PyramidLayout.h"

namespace lumora {
namespace {

using Plane = std::vector<float>;

class NoiseMapsGpuTest : public test::PoclSlotFixture<> {
protected:
    void SetUp() override {
        PoclSlotFixture::SetUp();
        for (int c = 0; c < 3; ++c) {
            for (int bin = 0; bin < kBrightnessBins; ++bin) {
                NoiseLevelEntry& e = profile.levelTables.tables[c][bin];
                e.level = 0.5f + 0.25f * float(c) + 0.0625f * float(bin % 37) + 0.01f * bin;
                for (int k = 0; k < 4; ++k) e.bandFactors[k] = 1.0f + 0.5f * float(k);
            }
            for (int k = 0; k < 4; ++k) {
                profile.analysis.planeStats[c][PlaneStatistics::bandPeakWord(k)] =
                    float(c + 1) + 0.25f * float(k);
            }
        }
        engine.setNoiseProfile(&profile);
        engine.setFilterSettings(&settings);
        engine.setBaseParameters(&baseFilterParameters);
        engine.buildNoiseTables(1.0f, 1.0f, 1.0f);
    }

    // Brightness that varies across the plane (and leaves the table range),
    // off the rounding ties of the brightness index.
    static Plane scene(int64_t w, int64_t h, int c) {
        Plane p(size_t(w * h));
        for (int64_t y = 0; y < h; ++y) {
            for (int64_t x = 0; x < w; ++x) {
                p[size_t(y * w + x)] = -30.0f + 3.1f * float(x) + 2.3f * float(y) +
                                       17.0f * float(c) + 0.37f * float((x * 7 + y * 13) % 11);
            }
        }
        return p;
    }

    NoiseProfile profile;
    FilterSettings settings = defaultFilterSettings[cmRgb];
    FilterEngine engine;
    GrowingMemoryStack hostStack;
};

TEST_F(NoiseMapsGpuTest, MatchTheHostMapsForEveryModelFactorAndLevelCount) {
    struct Case {
        int32_t model;
        int64_t width, height, levels;
        bool factor;
        bool allOutputs;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : {Case{cmRgb, 64, 48, 4, false, true}, Case{1, 67, 45, 3, true, true},
                          Case{2, 93, 127, 4, true, true}, Case{1, 160, 160, 4, false, false},
                          Case{2, 33, 17, 4, false, false}}) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " " << c.width << " x "
                                        << c.height << " levels " << c.levels);
        profile.analysis.colourModel = c.model;
        const int64_t n = c.width * c.height;
        Plane rgb[3];
        Plane factor = Plane(size_t(n));
        for (int k = 0; k < 3; ++k) rgb[k] = scene(c.width, c.height, k);
        for (int64_t i = 0; i < n; ++i) factor[size_t(i)] = 0.4f + 0.001f * float(i % 900);
        Plane cpu[3];
        for (Plane& m : cpu) m.assign(size_t(2 * n), nan);
        const int outputs = c.allOutputs ? 3 : 1;
        engine.computeNoiseMaps(rgb[0].data(), rgb[1].data(), rgb[2].data(), c.width, c.height,
                                c.factor ? factor.data() : nullptr, cpu[0].data(),
                                outputs > 1 ? cpu[1].data() : nullptr,
                                outputs > 2 ? cpu[2].data() : nullptr, 0, c.levels, &hostStack);

        const GpuBufferView planes[3] = {upload(rgb[0]), upload(rgb[1]), upload(rgb[2])};
        const GpuBufferView factorView = upload(factor);
        GpuBufferView maps[3];
        for (GpuBufferView& m : maps) m = upload(Plane(size_t(2 * n), nan));
        uploadNoiseTablesGpu(engine);
        engine.computeNoiseMapsGpu(planes[0], planes[1], planes[2], c.width, c.height,
                                   c.factor ? &factorView : nullptr, &maps[0],
                                   outputs > 1 ? &maps[1] : nullptr,
                                   outputs > 2 ? &maps[2] : nullptr, 0, c.levels, slotStack_.get());
        EXPECT_EQ(slotStack_->frameDepth(), 0);

        const PyramidLayout layout = computePyramidLayout(c.width, c.height);
        const int64_t written = layout.offsets[c.levels - 1] + layout.areas[c.levels - 1];
        for (int m = 0; m < 3; ++m) {
            const Plane gpu = download(maps[m], size_t(2 * n));
            for (int64_t s = 0; s < 2 * n; ++s) {
                const float want = cpu[m][size_t(s)], got = gpu[size_t(s)];
                if (m >= outputs || s >= written) {
                    // Absent outputs and the levels beyond the count stay untouched.
                    ASSERT_TRUE(std::isnan(got)) << "map " << m << " sample " << s;
                } else if (!std::isnan(want)) {
                    ASSERT_NEAR(got, want, 3e-4f * std::fabs(want) + 1e-6f)
                        << "map " << m << " sample " << s;
                }
            }
        }
    }
}

}  // namespace
}  // namespace lumora
