// End-to-end figures of the frame driver on synthetic clips of known motion
// and noise: PSNR against the clean clip by temporal radius, against spatial
// filtering alone, and near the edges of a moving object where a badly
// compensated neighbour would leave a ghost.

#include "support/SyntheticClip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "support/FilterFixture.h"

namespace lumora {
namespace {

using testing_support::ClipMotion;
using testing_support::FilterFixture;
using testing_support::loadPlanes;
using testing_support::meanErrorIn;
using testing_support::psnr;
using testing_support::psnrIn;
using testing_support::RgbPlanes;
using testing_support::SyntheticClip;

const float kSigma[3] = {10.0f, 10.0f, 10.0f};
constexpr int64_t kWidth = 160;
constexpr int64_t kFieldHeight = 96;
constexpr int kMaxRadius = 5;
constexpr int kFrames = 2 * kMaxRadius + 1;
constexpr int kCurrent = kMaxRadius;
// Background pan and object motion per frame, whole pixels (even, so that
// the second field's half-frame offset is whole too).
constexpr ClipMotion kMotion{2, 2, 6, -2};

struct ClipCase {
    SampleType type;
    bool interlaced;
};

const char* describe(const ClipCase& c) {
    static const char* const kTypes[3] = {"8-bit", "16-bit", "float"};
    static char text[64];
    std::snprintf(text, sizeof text, "%s %s", kTypes[c.type],
                  c.interlaced ? "interlaced" : "progressive");
    return text;
}

// Filters the clip's frame `current` with the radius and the thread count
// (0: the process's).
RgbPlanes filterCurrent(const SyntheticClip& clip, int current, int radius, int64_t threads = 0) {
    FilterFixture f(cmLumaRec601, kSigma);
    if (threads > 0) cpuThreadCount = threads;
    TemporalSettings temporal;
    temporal.temporalRadius = radius;
    temporal.thresholdFactor = 1.0f;
    f.engine.setTemporalSettings(&temporal);
    const std::vector<const Image*> window = clip.window(current, radius);
    Image output;
    EXPECT_TRUE(f.engine.filterFrame(window.data(), output));
    return loadPlanes(output);
}

class SyntheticClipTest : public ::testing::TestWithParam<ClipCase> {
protected:
    SyntheticClipTest()
        : clip(kWidth, kFieldHeight, GetParam().interlaced, GetParam().type, kFrames, kSigma,
               kMotion) {}

    SyntheticClip clip;
};

TEST_P(SyntheticClipTest, TemporalFilteringGainsWithRadiusWithoutGhosts) {
    const RgbPlanes& clean = clip.clean[kCurrent];
    const RgbPlanes spatial = filterCurrent(clip, kCurrent, 0);
    const std::vector<uint8_t> edges = clip.edgeZone(kCurrent, kMaxRadius);
    const std::vector<uint8_t> trail = clip.trailZone(kCurrent, kMaxRadius);
    const double spatialAll = psnr(spatial, clean);
    const double spatialEdges = psnrIn(spatial, clean, edges);
    std::printf("%s: noisy %.2f dB, spatial only %.2f dB (edges %.2f dB)\n", describe(GetParam()),
                psnr(loadPlanes(*clip.frames[kCurrent]), clean), spatialAll, spatialEdges);
    double previous = spatialAll;
    for (int radius = 1; radius <= kMaxRadius; ++radius) {
        const RgbPlanes out = filterCurrent(clip, kCurrent, radius);
        const double all = psnr(out, clean);
        const double nearEdges = psnrIn(out, clean, edges);
        const double trailBias = meanErrorIn(out, clean, trail);
        std::printf("  radius %d: %.2f dB, edges %.2f dB, trail bias %+.2f\n", radius, all,
                    nearEdges, trailBias);
        EXPECT_GT(all, previous + 0.1) << "radius " << radius;
        // Neighbours averaged in across the object's edges (a ghost) would
        // make the edges worse than filtering the frame alone.
        EXPECT_GT(nearEdges, spatialEdges + 1.0) << "radius " << radius;
        EXPECT_LT(std::fabs(trailBias), 0.3) << "radius " << radius;
        previous = all;
    }
    EXPECT_GT(previous, spatialAll + 3.5) << "radius 5 against spatial filtering alone";
}

INSTANTIATE_TEST_SUITE_P(Clips, SyntheticClipTest,
                         ::testing::Values(ClipCase{stUInt8, false}, ClipCase{stUInt16, false},
                                           ClipCase{stFloat, false}, ClipCase{stUInt8, true},
                                           ClipCase{stUInt16, true}, ClipCase{stFloat, true}));

// Larger frames, so that every pass has tiles to share out.
class SyntheticClipThreadsTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(SyntheticClipThreadsTest, OutputIsTheSameForEveryThreadCount) {
    constexpr int kRadius = 2;
    const SyntheticClip clip(288, 200, GetParam().interlaced, GetParam().type, 2 * kRadius + 1,
                             kSigma, kMotion);
    const int current = kRadius;
    const RgbPlanes single = filterCurrent(clip, current, kRadius, 1);
    for (int64_t threads : {2, 3, 8}) {
        const RgbPlanes out = filterCurrent(clip, current, kRadius, threads);
        for (int p = 0; p < 3; ++p) {
            ASSERT_EQ(std::memcmp(out.planes[p].data(), single.planes[p].data(),
                                  out.planes[p].size() * sizeof(float)),
                      0)
                << threads << " threads, plane " << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, SyntheticClipThreadsTest,
                         ::testing::Values(ClipCase{stUInt8, false}, ClipCase{stFloat, false},
                                           ClipCase{stUInt8, true}, ClipCase{stUInt16, true}));

}  // namespace
}  // namespace lumora
