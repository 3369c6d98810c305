#include "plugin/HostFrameIO.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "engine/image/Image.h"
#include "host/DefinitionRecord.h"
#include "host/FrameSource.h"
#include "host/HostEffectContext.h"
#include "host/HostFrame.h"
#include "host/HostParameterSet.h"
#include "platform/acf/AcfComponentKit.h"

namespace lumora {
namespace {

// Red tells the line (1 + line), green the x position, blue the frame.
std::shared_ptr<HostFrameBuffer> taggedFrame(int32_t width, int32_t height, int32_t type,
                                             int32_t tag, bool redLast = false) {
    auto frame = std::make_shared<HostFrameBuffer>();
    if (redLast) std::swap(frame->positions[0], frame->positions[3]);
    frame->allocate(width, height, type);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            frame->setSample(x, y, 0, 1 + y);
            frame->setSample(x, y, 1, x);
            frame->setSample(x, y, 2, tag);
            frame->setSample(x, y, 3, 99);
        }
    }
    return frame;
}

uint8_t sample8(const Image& image, int plane, int64_t x, int64_t y) {
    return static_cast<const uint8_t*>(image.planes[plane])[y * image.width + x];
}

class HostFrameIOTest : public ::testing::Test {
protected:
    void SetUp() override {
        *context.put() = new HostEffectContext(&parameters, &clip, checks);
        *frameContext.put() = new HostFrameContext;
        *renderContext.put() = new HostRenderContext;
    }

    void read(int32_t current, int32_t offset, Image& image, bool interlaced,
              int32_t outputFieldType = 1) {
        frameContext->current = current;
        readHostFrame(context.get(), frameContext.get(), renderContext.get(), outputFieldType,
                      offset, image, interlaced);
    }

    ACFRESULT write(const Image& image, const std::shared_ptr<HostFrameBuffer>& target) {
        AcfPtr<IAVXFrame> frame;
        *frame.put() = new HostFrame(target, checks);
        return writeHostFrame(image, frame.get());
    }

    int32_t readFails(int32_t current, int32_t offset) {
        Image image;
        try {
            read(current, offset, image, false);
        } catch (int32_t code) {
            return code;
        }
        return ACF_OK;
    }

    DefinitionRecord noParameters;
    HostParameterSet parameters{noParameters};
    MemoryFrameSource clip;
    std::shared_ptr<HostFrameChecks> checks = std::make_shared<HostFrameChecks>();
    AcfPtr<HostEffectContext> context;
    AcfPtr<HostFrameContext> frameContext;
    AcfPtr<HostRenderContext> renderContext;
};

TEST_F(HostFrameIOTest, ReadsLineLayoutsAndWritesThemBack) {
    struct Case {
        int32_t fieldType, fieldLayout, fieldOrder;
        bool interlaced;
        int32_t height;
        FrameStructure structure;
        std::vector<int32_t> lines;
    };
    const Case cases[] = {
        {1, 0, 1, false, 4, fsFrame, {0, 1, 2, 3}},
        {1, 0, 2, false, 4, fsFrame, {1, 0, 3, 2}},
        {1, 0, 1, true, 4, fsFieldsStacked, {0, 2, 1, 3}},
        {1, 0, 2, true, 4, fsFieldsStacked, {1, 3, 0, 2}},
        {2, 3, 2, true, 4, fsFieldsStacked, {1, 3, 0, 2}},
        {2, 0, 2, true, 4, fsFieldsStacked, {0, 2, 1, 3}},
        {3, 3, 2, false, 4, fsFrame, {1, 0, 3, 2}},
        {5, 3, 2, true, 3, fsField2, {0, 1, 2}},
        {4, 0, 1, false, 3, fsField1, {0, 1, 2}},
        {1, 0, 2, false, 5, fsFrame, {1, 0, 3, 2, 4}},
        {1, 0, 1, true, 5, fsFieldsStacked, {0, 2, 1, 3, 4}},
        {1, 0, 2, true, 7, fsFieldsStacked, {1, 3, 5, 0, 2, 4, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "field type " << c.fieldType << " height " << c.height
                                        << " interlaced " << c.interlaced);
        auto frame = taggedFrame(3, c.height, kAVXComponentType_UCHAR, 7);
        frame->fieldType = c.fieldType;
        frame->fieldLayout = c.fieldLayout;
        frame->fieldOrder = c.fieldOrder;
        clip = MemoryFrameSource({frame});
        Image image;
        read(0, 0, image, c.interlaced, 0);
        EXPECT_EQ(image.frameStructure, c.structure);
        for (int32_t row = 0; row < c.height; ++row) {
            EXPECT_EQ(sample8(image, 0, 2, row), 1 + c.lines[size_t(row)]) << "row " << row;
        }
        auto target = std::make_shared<HostFrameBuffer>(*frame);
        std::fill(target->bytes.begin(), target->bytes.end(), 0);
        for (int32_t y = 0; y < c.height; ++y) target->setSample(0, y, 3, 42);
        ASSERT_EQ(write(image, target), ACF_OK);
        for (int32_t y = 0; y < c.height; ++y) {
            EXPECT_EQ(target->sample(1, y, 0), frame->sample(1, y, 0)) << "line " << y;
            EXPECT_EQ(target->sample(0, y, 3), 42) << "fourth component written";
        }
    }
    EXPECT_EQ(checks->badLineRequests.load(), 0);
}

TEST_F(HostFrameIOTest, ConvertsFixedPointSamples) {
    auto frame = taggedFrame(2, 2, kAVXComponentType_SHORT_2_14, 0, true);
    frame->setSample(0, 0, 0, 16384);
    frame->setSample(1, 0, 1, 8192);
    frame->setSample(0, 1, 2, -300);
    clip = MemoryFrameSource({frame});
    Image image;
    read(0, 0, image, false);
    ASSERT_EQ(image.sampleType, stFloat);
    const auto plane = [&](int p) { return static_cast<const float*>(image.planes[p]); };
    EXPECT_EQ(plane(0)[0], 255.0f);
    EXPECT_EQ(plane(1)[1], 127.5f);
    EXPECT_LT(plane(2)[2], 0.0f);
    auto target = std::make_shared<HostFrameBuffer>(*frame);
    std::fill(target->bytes.begin(), target->bytes.end(), 0);
    ASSERT_EQ(write(image, target), ACF_OK);
    for (int c = 0; c < 3; ++c) {
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 2; ++x)
                EXPECT_EQ(target->sample(x, y, c), frame->sample(x, y, c));
        }
    }
    EXPECT_EQ(target->sample(0, 0, 3), 0) << "fourth component written";
}

TEST_F(HostFrameIOTest, ClampsFrameNumbersIntoTheClip) {
    struct Case {
        int32_t current, offset, count, expected;
    };
    const Case cases[] = {{1, -3, 10, 0}, {9, 2, 10, 9},  {5, 0, 10, 5},   {0, 0, 1, 0},
                          {3, 2, 10, 5},  {0, -1, 10, 0}, {12, -1, 10, 9}, {2147483647, 5, 10, 9}};
    for (const Case& c : cases) {
        EXPECT_EQ(clampedFrameNumber(c.current, c.offset, c.count), c.expected)
            << c.current << " " << c.offset << " " << c.count;
    }
    for (int32_t n = 0; n < 10; ++n) clip.add(taggedFrame(2, 2, kAVXComponentType_UCHAR, n));
    Image image;
    read(1, -3, image, false);
    EXPECT_EQ(sample8(image, 2, 0, 0), 0);
    read(9, 2, image, false);
    EXPECT_EQ(sample8(image, 2, 0, 0), 9);
    EXPECT_EQ(context->input().takeRequests(), (std::vector<int32_t>{0, 9}));
}

TEST_F(HostFrameIOTest, AsksNothingOfAClipWithoutFrames) {
    context->frameCountOverride = 0;
    EXPECT_EQ(readFails(0, 0), ACF_E_FAIL);
    EXPECT_EQ(readFails(3, -2), ACF_E_FAIL);
    EXPECT_TRUE(context->input().takeRequests().empty());
}

TEST_F(HostFrameIOTest, RefusesFramesItCannotConvert) {
    const std::function<void(HostFrameBuffer&)> damages[] = {
        [](HostFrameBuffer& f) { f.colorSpace = 1; },
        [](HostFrameBuffer& f) { f.componentType = 2; },
        [](HostFrameBuffer& f) { f.componentCount = 3; },
        [](HostFrameBuffer& f) { f.positions[1] = 4; },
        [](HostFrameBuffer& f) { f.positions[2] = -1; },
        [](HostFrameBuffer& f) { f.width = -2; },
    };
    for (const auto& damage : damages) {
        auto frame = taggedFrame(2, 2, kAVXComponentType_UCHAR, 0);
        Image image;
        clip = MemoryFrameSource({frame});
        read(0, 0, image, false);
        damage(*frame);
        EXPECT_EQ(readFails(0, 0), ACF_E_INVALIDARG);
        EXPECT_EQ(write(image, frame), ACF_E_INVALIDARG);
    }
}

TEST_F(HostFrameIOTest, RefusesImagesThatDoNotFitTheOutput) {
    auto frame = taggedFrame(4, 3, kAVXComponentType_UCHAR, 0);
    clip = MemoryFrameSource({frame});
    Image image;
    read(0, 0, image, false);
    EXPECT_EQ(write(image, taggedFrame(4, 4, kAVXComponentType_UCHAR, 0)), ACF_E_INVALIDARG);
    EXPECT_EQ(write(image, taggedFrame(3, 3, kAVXComponentType_UCHAR, 0)), ACF_E_INVALIDARG);
    EXPECT_EQ(write(image, taggedFrame(4, 3, kAVXComponentType_SHORT_2_14, 0)), ACF_E_INVALIDARG);
    EXPECT_EQ(write(Image(), frame), ACF_E_INVALIDARG);
    EXPECT_EQ(write(image, frame), ACF_OK);
}

}  // namespace
}  // namespace lumora
