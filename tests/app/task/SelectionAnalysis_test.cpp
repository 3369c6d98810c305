#include "app/SelectionAnalysis.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>
#include <memory>
#include <random>

#include "app/ColourModelInfo.h"
#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"
#include "imagefiles/ImageIO.h"
#include "tests/app/task/TaskTestSupport.h"

namespace lumora {
namespace {

constexpr int kBlock = 96;

// A 256 x 192 input with three 96 x 96 test areas over noise of sigma 4:
// clipped in red and blue at the top left; a colour edge that keeps the
// Rec.601 luma at the top right; plain grey noise at the bottom left.
const QRect kClippedArea(0, 0, kBlock, kBlock);
const QRect kColourEdgeArea(128, 0, kBlock, kBlock);
const QRect kNoiseArea(0, 96, kBlock, kBlock);

uint8_t noisy(float mean, std::normal_distribution<float>& noise, std::mt19937& random) {
    const float v = mean + noise(random);
    return uint8_t(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v + 0.5f);
}

void fillInput(Image& image) {
    const int64_t width = 256, height = 192;
    image.create(width, height, stUInt8, false, false, false);
    std::mt19937 random(17);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    auto* r = static_cast<uint8_t*>(image.planes[0]);
    auto* g = static_cast<uint8_t*>(image.planes[1]);
    auto* b = static_cast<uint8_t*>(image.planes[2]);
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            const int64_t i = y * width + x;
            float mean[3] = {128.0f, 128.0f, 128.0f};
            if (kColourEdgeArea.contains(int(x), int(y))) {
                // Both sides have luma 124.2.
                const bool left = x < kColourEdgeArea.center().x();
                mean[0] = left ? 200.0f : 60.0f;
                mean[1] = left ? 100.0f : 142.2f;
                mean[2] = left ? 50.0f : 200.0f;
            }
            r[i] = noisy(mean[0], noise, random);
            g[i] = noisy(mean[1], noise, random);
            b[i] = noisy(mean[2], noise, random);
            if (kClippedArea.contains(int(x), int(y))) {
                r[i] = 255;
                b[i] = 0;
            }
        }
    }
}

class SelectionAnalysisTest : public testing::TaskApplicationTest {
protected:
    void SetUp() override {
        TaskApplicationTest::SetUp();
        task = std::make_unique<PXTask>();
        task->profile->analysis.colourModel = cmLumaRec601;
        fillInput(*task->inputImage);
    }
    void TearDown() override {
        task.reset();
        TaskApplicationTest::TearDown();
    }

    std::unique_ptr<PXTask> task;
    SelectionAnalysis analysis;
};

TEST_F(SelectionAnalysisTest, ClippedPlanesAreListedByName) {
    ASSERT_EQ(analysis.analyze(kClippedArea, task.get()), 1);
    EXPECT_EQ(analysis.valid, 1);
    EXPECT_EQ(analysis.rect, kClippedArea);
    EXPECT_EQ(analysis.areaImage->width, kBlock);
    EXPECT_EQ(analysis.areaImage->height, kBlock);
    EXPECT_EQ(analysis.clippedChannelCount(), 2);
    EXPECT_EQ(analysis.clippedText, QStringLiteral("R, B"));
}

TEST_F(SelectionAnalysisTest, NonUniformChannelsAreNamedInTheProfilesColourModel) {
    const struct {
        int32_t model;
        int count;
        const char* text;
    } cases[] = {{cmLumaRec601, 2, "Cr, Cb"}, {cmRgb, 3, "R, G, B"}};
    for (const auto& c : cases) {
        task->profile->analysis.colourModel = c.model;
        ASSERT_EQ(analysis.analyze(kColourEdgeArea, task.get()), 1);
        EXPECT_EQ(analysis.nonUniformChannelCount(), c.count) << c.model;
        EXPECT_EQ(analysis.nonUniformText, QString::fromLatin1(c.text));
        EXPECT_EQ(analysis.clippedChannelCount(), 0);
    }
}

TEST_F(SelectionAnalysisTest, PassingAnalysisKeepsTheOldTextsButCountsNothing) {
    ASSERT_EQ(analysis.analyze(kClippedArea, task.get()), 1);
    ASSERT_EQ(analysis.analyze(kColourEdgeArea, task.get()), 1);
    ASSERT_EQ(analysis.analyze(kNoiseArea, task.get()), 1);
    EXPECT_EQ(analysis.nonUniformChannelCount(), 0);
    EXPECT_EQ(analysis.clippedChannelCount(), 0);
    EXPECT_EQ(analysis.nonUniformText, QStringLiteral("Cr, Cb"));
    EXPECT_EQ(analysis.clippedText, QStringLiteral("R, B"));

    ASSERT_EQ(analysis.analyze(kClippedArea, task.get()), 1);
    analysis.clear();
    EXPECT_EQ(analysis.valid, 0);
    EXPECT_EQ(analysis.areaImage->allocated, 0);
    EXPECT_EQ(analysis.clippedChannelCount(), 2) << "flags stay";
}

TEST_F(SelectionAnalysisTest, RectanglesNotInsideTheImageAreRefused) {
    ASSERT_EQ(analysis.analyze(kNoiseArea, task.get()), 1);
    const QRect refused[] = {QRect(200, 0, 96, 96), QRect(-1, 10, 50, 50), QRect(0, 150, 50, 43),
                             QRect(), QRect(QPoint(20, 20), QPoint(10, 30))};
    for (const QRect& r : refused) {
        EXPECT_EQ(analysis.analyze(r, task.get()), 0) << r.x() << "," << r.y();
        EXPECT_EQ(analysis.valid, 0);
        EXPECT_EQ(analysis.areaImage->allocated, 0);
        EXPECT_EQ(analysis.rect, r);
    }
    task->inputImage->clear();
    EXPECT_EQ(analysis.analyze(kNoiseArea, task.get()), 0) << "no input pixels";
}

TEST(ColourModelInfoTest, RowsNameAndColourTheChannels) {
    EXPECT_STREQ(colourModelInfoFor(cmRgb).channels[1].longName, "Green");
    EXPECT_STREQ(colourModelInfoFor(cmLumaMean).modelName, "YCrCb Symmetric");
    EXPECT_STREQ(colourModelInfoFor(cmLumaMean).channels[2].shortName, "Cb");
    EXPECT_EQ(colourModelInfoFor(cmLumaRec601).displayColours[1][1], 128);
    EXPECT_STREQ(colourModelInfoFor(7).modelName, "YCrCb") << "unknown model";
}

}  // namespace
}  // namespace lumora
