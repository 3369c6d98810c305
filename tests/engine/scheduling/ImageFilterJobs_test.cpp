#include "engine/scheduling/ImageFilterJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "support/FilterFixture.h"

namespace lumora {
namespace {

using testing_support::FilterFixture;
using testing_support::loadPlanes;
using testing_support::planeDeviation;
using testing_support::psnr;
using testing_support::RgbPlanes;
using testing_support::storePlanes;

const float kSigma[3] = {10.0f, 8.0f, 12.0f};

bool samePixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.sampleType != b.sampleType) return false;
    const size_t bytes = size_t(a.width * a.height * a.bytesPerSample);
    for (int p = 0; p < 3; ++p) {
        if (std::memcmp(a.planes[p], b.planes[p], bytes) != 0) return false;
    }
    return true;
}

bool allFinite(const Image& image) {
    for (const auto& plane : loadPlanes(image).planes) {
        for (float v : plane) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

// Noise of known level per channel, and a profile that describes it.
TEST(ImageFilterJobsTest, NoisyImageComesCloserToTheCleanOne) {
    struct Case {
        int32_t model;
        SampleType type;
        double minimumGain;  // dB
    };
    const Case cases[] = {{cmLumaRec601, stUInt8, 8.0},
                          {cmLumaRec601, stFloat, 8.0},
                          {cmLumaMean, stUInt16, 6.0},
                          {cmRgb, stUInt8, 5.0}};
    for (const Case& c : cases) {
        FilterFixture f(c.model, kSigma);
        f.makeImages(256, 192, c.type);
        Image filtered;
        ASSERT_TRUE(f.engine.filterImage(f.noisyImage, filtered, c.type));
        const double before = psnr(f.noisy, f.clean);
        const double after = psnr(loadPlanes(filtered), f.clean);
        EXPECT_GT(after, before + c.minimumGain)
            << "model " << c.model << " type " << c.type << ": " << before << " -> " << after;
        EXPECT_NEAR(f.engine.progress(), 1.0f, 1e-4f);
    }
}

TEST(ImageFilterJobsTest, FlatNoisyImageBecomesNearlyFlat) {
    FilterFixture f(cmLumaRec601, kSigma);
    for (float& amount : f.settings.channelReductionAmounts) amount = 1.0f;
    RgbPlanes flat{192, 128, {}};
    for (auto& plane : flat.planes) plane.assign(192 * 128, 128.0f);
    Image source, filtered;
    const RgbPlanes noisy = testing_support::addGaussianNoise(flat, kSigma, 5);
    storePlanes(noisy, stFloat, source);
    ASSERT_TRUE(f.engine.filterImage(source, filtered, stFloat));
    const RgbPlanes out = loadPlanes(filtered);
    for (int p = 0; p < 3; ++p) {
        EXPECT_LT(planeDeviation(out, p), 0.15 * planeDeviation(noisy, p)) << "plane " << p;
    }
}

TEST(ImageFilterJobsTest, ImageWithoutNoiseKeepsItsEdges) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.makeImages(256, 192, stFloat);
    Image clean, filtered;
    storePlanes(f.clean, stFloat, clean);
    ASSERT_TRUE(f.engine.filterImage(clean, filtered, stFloat));
    const RgbPlanes out = loadPlanes(filtered);
    EXPECT_GT(psnr(out, f.clean), 40.0);
    // The checker edge at x = 32 keeps its step of 100 on row 10.
    for (int p = 0; p < 3; ++p) {
        const float step = out.planes[p][10 * 256 + 33] - out.planes[p][10 * 256 + 30];
        EXPECT_NEAR(step, 100.0f, 5.0f) << "plane " << p;
    }
}

// Edge tiles of 1 to 7 pixels give the narrowest pyramid windows.
TEST(ImageFilterJobsTest, EveryFrameSizeFromFortyUpFiltersToFiniteValues) {
    std::vector<std::pair<int64_t, int64_t>> sizes;
    for (int64_t n : {40, 41, 47, 97, 98, 100, 103, 104, 193, 199, 389}) {
        sizes.push_back({n, 40});
        sizes.push_back({40, n});
    }
    sizes.push_back({97, 97});
    sizes.push_back({199, 103});
    for (uint8_t veryLowFrequency : {0, 1}) {
        FilterFixture f(cmLumaRec601, kSigma);
        f.settings.veryLowFrequency = veryLowFrequency;
        for (const auto& [w, h] : sizes) {
            f.makeImages(w, h, stFloat);
            Image filtered;
            ASSERT_TRUE(f.engine.filterImage(f.noisyImage, filtered, stFloat));
            EXPECT_TRUE(allFinite(filtered))
                << w << " x " << h << " very low frequency " << int(veryLowFrequency);
            EXPECT_GT(psnr(loadPlanes(filtered), f.clean), psnr(f.noisy, f.clean))
                << w << " x " << h << " very low frequency " << int(veryLowFrequency);
        }
    }
}

TEST(ImageFilterJobsTest, SmallImagesAreCopiedOrRefused) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.makeImages(30, 500, stUInt16);
    Image copy;
    ASSERT_TRUE(f.engine.filterImage(f.noisyImage, copy, stUInt8));
    Image expected;
    f.noisyImage.cropTo(0, 0, 30, 500, expected, stUInt8);
    EXPECT_TRUE(samePixels(copy, expected));

    Image untouched, band;
    EXPECT_FALSE(
        f.engine.filterImageWithExtras(f.noisyImage, untouched, stUInt8, &band, nullptr, nullptr));
    EXPECT_EQ(untouched.allocated, 0);
    EXPECT_EQ(band.allocated, 0);
}

TEST(ImageFilterJobsTest, ConvertsIntoTheRequestedType) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.makeImages(130, 90, stUInt16);
    Image filtered;
    f.engine.requestAbort();  // an earlier operation's abort: cleared on entry
    ASSERT_TRUE(f.engine.filterImage(f.noisyImage, filtered, stUInt8));
    EXPECT_EQ(filtered.sampleType, stUInt8);
    EXPECT_EQ(filtered.width, 130);
    EXPECT_EQ(filtered.height, 90);
    EXPECT_GT(psnr(loadPlanes(filtered), f.clean), psnr(f.noisy, f.clean) + 5.0);
}

TEST(ImageFilterJobsTest, ExtrasFillOnlyTheRequestedBandImages) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.makeImages(130, 90, stUInt8);
    Image plain, filtered, band2;
    ASSERT_TRUE(f.engine.filterImage(f.noisyImage, plain, stUInt8));
    ASSERT_TRUE(
        f.engine.filterImageWithExtras(f.noisyImage, filtered, stUInt8, nullptr, &band2, nullptr));
    EXPECT_TRUE(samePixels(filtered, plain)) << "band images do not change the picture";
    ASSERT_EQ(band2.width, 130);
    ASSERT_EQ(band2.sampleType, stUInt8);
    const RgbPlanes b = loadPlanes(band2);
    for (int p = 0; p < 3; ++p) {
        EXPECT_GT(planeDeviation(b, p), 0.1) << "band " << p << " of channel 1 was written";
    }
}

TEST(ImageFilterJobsTest, ExtrasCopyTheFourthPlane) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.makeImages(100, 60, stUInt8);
    Image source;
    source.create(100, 60, stUInt8, false, true, false);
    for (int p = 0; p < 3; ++p) std::memcpy(source.planes[p], f.noisyImage.planes[p], 6000);
    for (int i = 0; i < 6000; ++i) static_cast<uint8_t*>(source.planes[3])[i] = uint8_t(i * 7);
    Image filtered;
    ASSERT_TRUE(
        f.engine.filterImageWithExtras(source, filtered, stUInt16, nullptr, nullptr, nullptr));
    ASSERT_NE(filtered.planes[3], nullptr);
    for (int i = 0; i < 6000; ++i) {
        ASSERT_EQ(static_cast<uint16_t*>(filtered.planes[3])[i], uint16_t(uint8_t(i * 7)) << 8);
    }
}

// A crafted profile with zero peaks would divide by zero: it counts as no
// profile, and the picture passes through.
TEST(ImageFilterJobsTest, ProfileWithZeroPeaksPassesImagesThrough) {
    FilterFixture f(cmLumaRec601, kSigma);
    for (auto& statistics : f.profile.analysis.planeStats) {
        for (int band = 0; band < 4; ++band) statistics[PlaneStatistics::bandPeakWord(band)] = 0.0f;
    }
    f.makeImages(120, 80, stFloat);
    Image filtered, band1;
    ASSERT_TRUE(f.engine.filterImage(f.noisyImage, filtered, stFloat));
    EXPECT_TRUE(samePixels(filtered, f.noisyImage));
    ASSERT_TRUE(
        f.engine.filterImageWithExtras(f.noisyImage, filtered, stFloat, &band1, nullptr, nullptr));
    EXPECT_TRUE(samePixels(filtered, f.noisyImage));
    for (const auto& plane : loadPlanes(band1).planes) {
        for (float v : plane) ASSERT_EQ(v, 127.5f);
    }
}

class TerminateAtPoll : public TerminateNotifier {
public:
    explicit TerminateAtPoll(int poll) : poll_(poll) {}
    bool isTerminated() override { return ++polls_ >= poll_; }

private:
    int poll_;
    int polls_ = 0;
};

TEST(ImageFilterJobsTest, AbortMidPassKeepsFinishedTilesAndTheCopyElsewhere) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.makeImages(300, 200, stUInt8);
    cpuThreadCount = 1;
    Image complete;
    ASSERT_TRUE(f.engine.filterImage(f.noisyImage, complete, stUInt8));

    TerminateAtPoll notifier(3);  // two tiles, then stop
    f.engine.terminateNotifier = &notifier;
    Image partial;
    EXPECT_FALSE(f.engine.filterImage(f.noisyImage, partial, stUInt8));
    EXPECT_GT(f.engine.progress(), 0.0f);
    EXPECT_LT(f.engine.progress(), 0.5f);
    // Top left: the first tile, filtered; bottom right: never taken, the copy.
    const auto at = [](const Image& image, int64_t x, int64_t y) {
        return static_cast<const uint8_t*>(image.planes[0])[y * image.width + x];
    };
    int64_t filteredSame = 0, copySame = 0;
    for (int64_t y = 0; y < 40; ++y) {
        for (int64_t x = 0; x < 40; ++x) {
            filteredSame += at(partial, x, y) == at(complete, x, y) ? 1 : 0;
            copySame += at(partial, 299 - x, 199 - y) == at(f.noisyImage, 299 - x, 199 - y) ? 1 : 0;
        }
    }
    EXPECT_EQ(filteredSame, 1600);
    EXPECT_EQ(copySame, 1600);
}

TEST(ImageFilterJobsTest, AbortFromAnotherThreadEndsThePassPromptly) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.makeImages(960, 540, stUInt8);
    cpuThreadCount = 4;
    std::atomic<bool> done{false};
    bool result = true;
    std::chrono::steady_clock::time_point finished;
    std::thread worker([&] {
        Image filtered;
        result = f.engine.filterImage(f.noisyImage, filtered, stUInt8);
        finished = std::chrono::steady_clock::now();
        done = true;
    });
    while (f.engine.progress() == 0.0f && !done) std::this_thread::yield();
    const auto requested = std::chrono::steady_clock::now();
    f.engine.requestAbort();
    worker.join();
    // Each thread finishes at most the tile it is working on.
    EXPECT_FALSE(result);
    EXPECT_LT(f.engine.progress(), 1.0f);
    // The result and the progress show that the pass stopped early; the time
    // bound catches a participant that ignores the abort, with room for
    // sanitizer builds on loaded machines.
    EXPECT_LT(std::chrono::duration<double>(finished - requested).count(), 2.0);
}

}  // namespace
}  // namespace lumora
