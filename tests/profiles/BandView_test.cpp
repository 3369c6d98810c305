#include "profiles/BandView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/FilterRecords.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/ColourModelConverter.h"
#include "engine/image/Image.h"
#include "engine/image/ImageConversions.h"
#include "engine/scheduling/TileTree.h"

namespace lumora {
namespace {

// Says stop from the given poll on.
class StopAfterPolls : public TerminateNotifier {
public:
    explicit StopAfterPolls(int allowed) : allowed_(allowed) {}
    bool isTerminated() override { return ++polls_ > allowed_; }

private:
    int allowed_;
    std::atomic<int> polls_{0};
};

class BandViewTest : public ::testing::Test {
protected:
    BandViewTest() : savedThreads_(cpuThreadCount) { engine.setNoiseProfile(&profile); }
    ~BandViewTest() override { cpuThreadCount = savedThreads_; }

    void useColourModel(int32_t model) { profile.analysis.colourModel = model; }

    // Stores float samples (0..255 scale) into an Image of the type.
    static void storeSamples(const std::vector<float>& samples, int64_t width, int64_t height,
                             SampleType type, Image& image, bool singleBuffer = false) {
        image.create(width, height, type, singleBuffer, false, false);
        const int planes = singleBuffer ? 1 : 3;
        for (int p = 0; p < planes; ++p) {
            const float* source = samples.data() + (singleBuffer ? 0 : p * width * height);
            convertSampleRows(source, stFloat, width * int64_t(sizeof(float)), image.planes[p],
                              type, width * image.bytesPerSample, width, height);
        }
    }

    static void randomImage(int64_t width, int64_t height, Image& image, uint32_t seed) {
        std::mt19937 generator(seed);
        std::uniform_int_distribution<int> value(0, 255);
        std::vector<float> samples(size_t(3 * width * height));
        for (float& s : samples) s = float(value(generator));
        storeSamples(samples, width, height, stUInt8, image);
    }

    static std::vector<uint8_t> planeBytes(const Image& image, int p) {
        const auto* data = static_cast<const uint8_t*>(image.planes[p]);
        return std::vector<uint8_t>(data, data + image.width * image.height);
    }

    NoiseProfile profile;
    FilterEngine engine;

private:
    int64_t savedThreads_;
};

struct ConstantCase {
    SampleType type;
    float value;  // 0..255 scale
    int32_t colourModel;
    int channel;
};

TEST_F(BandViewTest, ConstantImageShowsMidGreyInEveryBand) {
    const ConstantCase cases[] = {
        {stUInt8, 100.0f, cmLumaRec601, 0},    {stUInt8, 37.0f, cmLumaMean, 2},
        {stUInt8, 255.0f, cmRgb, 1},           {stUInt16, 199.3f, cmLumaRec601, 1},
        {stFloat, 123.4567f, cmLumaRec601, 0}, {stFloat, 3.21f, cmLumaMean, 1},
    };
    cpuThreadCount = 3;
    for (const ConstantCase& c : cases) {
        useColourModel(c.colourModel);
        const int64_t width = 211, height = 150;  // several tiles, a narrow right column
        Image image;
        storeSamples(std::vector<float>(size_t(3 * width * height), c.value), width, height, c.type,
                     image);
        Image out;
        ASSERT_TRUE(renderBandView(engine, image, c.channel, out));
        ASSERT_EQ(out.sampleType, stUInt8);
        ASSERT_EQ(out.width, width);
        ASSERT_EQ(out.height, height);
        for (int p = 0; p < 3; ++p) {
            const std::vector<uint8_t> band = planeBytes(out, p);
            EXPECT_EQ(std::vector<uint8_t>(band.size(), 128), band)
                << "type " << c.type << " value " << c.value << " band " << p;
        }
    }
}

TEST_F(BandViewTest, RefusesWithoutTouchingTheOutput) {
    Image narrow;
    randomImage(39, 1000, narrow, 1);
    Image grey;
    storeSamples(std::vector<float>(size_t(64 * 64), 80.0f), 64, 64, stUInt8, grey, true);
    Image normal;
    randomImage(64, 64, normal, 2);

    struct Refusal {
        const Image* image;
        int channel;
    };
    const Refusal refusals[] = {{&narrow, 0}, {&grey, 1}, {&grey, 2}, {&normal, 3}, {&normal, -1}};
    for (const Refusal& r : refusals) {
        Image out;
        out.create(5, 4, stUInt16, false, false, false);
        std::memset(out.planes[0], 0x5a, 5 * 4 * 2);
        EXPECT_FALSE(renderBandView(engine, *r.image, r.channel, out)) << r.channel;
        EXPECT_EQ(out.width, 5);
        EXPECT_EQ(out.sampleType, stUInt16);
        EXPECT_EQ(static_cast<uint8_t*>(out.planes[0])[7], 0x5a);
    }

    engine.setNoiseProfile(nullptr);
    Image out;
    EXPECT_FALSE(renderBandView(engine, normal, 0, out));
}

TEST_F(BandViewTest, SingleBufferPictureRendersItsOnlyChannel) {
    useColourModel(cmLumaRec601);
    Image grey;
    std::vector<float> ramp(size_t(80 * 60));
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float((i * 37) % 251);
    storeSamples(ramp, 80, 60, stUInt8, grey, true);
    Image out;
    ASSERT_TRUE(renderBandView(engine, grey, 0, out));
    EXPECT_EQ(out.singleBuffer, 0);
    EXPECT_NE(out.planes[0], out.planes[1]);
}

// A picture that fits one tile is one call of computeBandImages on the
// chosen model plane, rounded to 8 bits.
TEST_F(BandViewTest, SingleTileMatchesTheBandsOfTheChosenModelPlane) {
    const int64_t width = 90, height = 70;
    for (const int32_t model : {cmRgb, cmLumaRec601, cmLumaMean}) {
        useColourModel(model);
        Image image;
        randomImage(width, height, image, 7);
        const int64_t n = width * height;
        std::vector<float> planes(size_t(3 * n));
        image.toFloatPlanes(&planes[0], &planes[size_t(n)], &planes[size_t(2 * n)]);
        colourModelConverters.forward[model](&planes[0], &planes[size_t(n)], &planes[size_t(2 * n)],
                                             &planes[0], &planes[size_t(n)], &planes[size_t(2 * n)],
                                             n);
        for (int channel = 0; channel < 3; ++channel) {
            std::vector<float> bands(size_t(3 * n));
            GrowingMemoryStack stack;
            computeBandImages(&planes[size_t(channel * n)], &bands[0], &bands[size_t(n)],
                              &bands[size_t(2 * n)], width, height, stack);
            Image out;
            ASSERT_TRUE(renderBandView(engine, image, channel, out));
            for (int p = 0; p < 3; ++p) {
                std::vector<uint8_t> expected(static_cast<size_t>(n), 0);
                convertSampleRows(&bands[size_t(p * n)], stFloat, width * 4, expected.data(),
                                  stUInt8, width, width, height);
                EXPECT_EQ(expected, planeBytes(out, p))
                    << "model " << model << " channel " << channel << " band " << p;
            }
        }
    }
}

// A checkerboard is pure finest detail: its 2 x 2 means are flat, so all of
// it lands in band 0 and nothing in the coarser bands.
TEST(ComputeBandImages, CheckerboardLivesInTheHighBand) {
    const int64_t width = 48, height = 41;
    std::vector<float> plane(size_t(width * height));
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) plane[size_t(y * width + x)] = (x + y) % 2 ? 90 : 110;
    std::vector<float> band0(plane.size()), band1(plane.size()), band2(plane.size());
    GrowingMemoryStack stack;
    computeBandImages(plane.data(), band0.data(), band1.data(), band2.data(), width, height, stack);
    for (size_t i = 0; i < plane.size(); ++i) {
        ASSERT_NEAR(band0[i], 4.0f * (plane[i] - 100.0f) + 127.5f, 1e-3f) << i;
        ASSERT_NEAR(band1[i], 127.5f, 1e-3f) << i;
        ASSERT_NEAR(band2[i], 127.5f, 1e-3f) << i;
    }

    // Absent outputs are skipped; the present one is the same.
    std::vector<float> onlyMid(plane.size(), -1.0f);
    computeBandImages(plane.data(), nullptr, onlyMid.data(), nullptr, width, height, stack);
    EXPECT_EQ(onlyMid, band1);
    EXPECT_EQ(stack.frameDepth(), 0);
}

TEST_F(BandViewTest, EveryThreadCountGivesTheSameViewAndFullProgress) {
    useColourModel(cmLumaRec601);
    Image image;
    randomImage(300, 217, image, 11);
    std::vector<uint8_t> reference[3];
    for (int64_t threads = 1; threads <= 8; ++threads) {
        cpuThreadCount = threads;
        Image out;
        ASSERT_TRUE(renderBandView(engine, image, 1, out));
        EXPECT_NEAR(engine.progress(), 1.0f, 1e-5f) << threads;
        for (int p = 0; p < 3; ++p) {
            if (threads == 1) {
                reference[p] = planeBytes(out, p);
            } else {
                EXPECT_EQ(reference[p], planeBytes(out, p)) << threads << " threads, band " << p;
            }
        }
    }
}

TEST_F(BandViewTest, AbortKeepsTheTilesDoneAndReturnsFalse) {
    useColourModel(cmLumaRec601);
    cpuThreadCount = 1;
    Image image;
    randomImage(300, 217, image, 12);
    Image complete;
    ASSERT_TRUE(renderBandView(engine, image, 0, complete));

    StopAfterPolls notifier(1);  // one tile, then stop
    engine.terminateNotifier = &notifier;
    Image out;
    EXPECT_FALSE(renderBandView(engine, image, 0, out));
    engine.terminateNotifier = nullptr;
    EXPECT_EQ(engine.abortFlag.load(), 1);
    EXPECT_GT(engine.progress(), 0.0f);
    EXPECT_LT(engine.progress(), 0.5f);

    // The one tile done is the first leaf of the same tree.
    DynamicTileTree tree;
    tree.configure(300, 217, 96, 96, kBandViewTileBorder, 0, 0, 300, 217, false);
    const TileNode& first = tree.leafLevel().first[0];
    for (int p = 0; p < 3; ++p) {
        const auto* done = static_cast<const uint8_t*>(out.planes[p]);
        const auto* full = static_cast<const uint8_t*>(complete.planes[p]);
        for (int64_t y = first.coreY; y < first.coreY + first.coreHeight; ++y) {
            ASSERT_EQ(0, std::memcmp(done + y * 300 + first.coreX, full + y * 300 + first.coreX,
                                     size_t(first.coreWidth)))
                << "band " << p << " row " << y;
        }
    }

    // The next view clears the abort.
    EXPECT_TRUE(renderBandView(engine, image, 0, out));
}

}  // namespace
}  // namespace lumora
