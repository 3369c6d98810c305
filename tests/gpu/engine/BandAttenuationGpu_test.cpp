// Pieces of the GPU band rule on the portable CPU runtime against the host.

#include "engine/gpustages/BandAttenuationGpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "PoclSlotFixture.h"
#include "engine/ChannelFilterParameters.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/gpustages/MultiscaleChannelFilterGpu.h"
#include "engine/spatial/BandAttenuation.h"
#include "gpu/GpuBufferView.h"

namespace lumora {
namespace {

using Plane = std::vector<float>;

class BandAttenuationGpuTest : public test::PoclSlotFixture<> {};

TEST_F(BandAttenuationGpuTest, ClampedRampFollowsItsScalarForm) {
    Plane x(97);
    for (size_t i = 0; i < x.size(); ++i) x[i] = -3.0f + 0.173f * float(i);
    const GpuBufferView source = upload(x), destination = upload(Plane(x.size(), -9.0f));
    for (const float q : {0.5f, 1.6f, 7.25f}) {
        GpuBufferView::clampedRamp(source, destination, q, -0.25f, x.size());
        const Plane got = download(destination, x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            const float want = std::clamp(2.5f - 2.0f * x[i] / q, 0.0f, 1.0f);
            ASSERT_NEAR(got[i], want, 1e-5f) << q << " " << x[i];
        }
    }
}

// Direction set 0 with amount 1 and no sharpening removes Ramp(A, s t) x B,
// as on the host (within the host square root's approximation, which the
// ramp amplifies); with amount 0 the correction is zero.
TEST_F(BandAttenuationGpuTest, WholeLevelRuleMatchesTheHostRuleWithoutDirections) {
    const int64_t columns = 37, rows = 23, n = columns * rows;
    Plane band(static_cast<size_t>(n)), noise(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        band[size_t(i)] = float((i * 7919) % 41) - 20.0f + (i % columns > 18 ? 30.0f : 0.0f);
        noise[size_t(i)] = 3.0f + 0.01f * float(i % 50);
    }
    PlaneStatistics stats{};
    for (int k = 0; k < 4; ++k) stats[PlaneStatistics::bandPeakWord(k)] = 2.0f;
    GrowingMemoryStack hostStack;
    for (const float amount : {1.0f, 0.0f}) {
        ChannelFilterParameters p{};
        p.directionSet = 0;
        for (int k = 0; k < 4; ++k) {
            p.noiseThresholds[k] = 1.6f;
            p.reductionAmounts[k] = amount;
        }
        Plane want(static_cast<size_t>(n));
        attenuateBandWindow(band.data(), want.data(), noise.data(), columns, rows, 1, p, stats,
                            nullptr, nullptr, hostStack);
        const GpuBufferView b = upload(band), s = upload(noise), c = upload(Plane(size_t(n)));
        attenuateBandWindowGpu(b, c, s, columns, rows, 1, p, stats, nullptr, nullptr,
                               slotStack_.get());
        EXPECT_EQ(slotStack_->frameDepth(), 0);
        const Plane got = download(c, size_t(n));
        for (int64_t i = 0; i < n; ++i) {
            ASSERT_NEAR(got[size_t(i)], want[size_t(i)], 0.02f) << amount << " sample " << i;
        }
    }
}

TEST_F(BandAttenuationGpuTest, AChannelWithoutWorkIsCopiedBitForBit) {
    const int64_t width = 41, height = 29;
    Plane input(size_t(width * height));
    for (size_t i = 0; i < input.size(); ++i) input[i] = 0.37f * float(i % 97) - 3.0f;
    ChannelFilterParameters p{};
    p.bandCount = 3;
    PlaneStatistics stats{};
    const GpuBufferView in = upload(input), out = upload(Plane(input.size(), -1.0f));
    const GpuBufferView map = upload(Plane(2 * input.size(), 1.0f));
    filterChannelMultiscaleGpu(in, out, map, width, height, TileCoreRect{8, 8, 20, 10}, p, stats,
                               nullptr, slotStack_.get());
    EXPECT_EQ(download(out, input.size()), input);
}

}  // namespace
}  // namespace lumora
