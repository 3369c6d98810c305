/*
 * Renders clips held in memory through the effect by way of a test host, then judges the return
 * code, the pixels written and the source frames requested. begin() comes first: it replaces the
 * clip, sets the parameters and starts new instance data. render() then draws into a shared output
 * and drains the request log, so its answer holds the reads since the last drain. That output
 * outlives a render and a begin(), so a test that changes the frame layout resets it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "PluginTestSupport.h"
#include "host/HostFrameConversion.h"
#include "host/TestClip.h"

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;

class RenderTest : public ::testing::Test {
protected:
    // A new instance data on `frames` with the given parameters.
    void begin(std::vector<std::shared_ptr<HostFrameBuffer>> frames, bool profiled, int32_t radius,
               bool interlaced = false) {
        // The host was given the address of clip, so the old instance data has to go before the
        // frames behind it are replaced. The first begin() of a test comes here too, with no clip
        // begun.
        host.endClip();
        clip = MemoryFrameSource(std::move(frames));
        std::vector<uint8_t> block(10096);
        if (profiled) {
            block = profiledPrivateData();
        } else {
            // The block without a profile comes from a host just started, because this one may
            // still hold the profile an earlier begin() set, as when a test runs profiled and then
            // unprofiled.
            StartedHost fresh;
            fresh.host.parameters().getValue("PrivateData", block.data(), block.size());
        }
        host.parameters().setValue("PrivateData", block.data(), block.size());
        // Set as given, without clamping, so that tests can pass 9 or -2 and see what the effect
        // makes of them. The parameters are in place before beginClip().
        host.parameters().set<int32_t>("Temporal Radius", radius);
        host.parameters().set<int32_t>("Video Scan Type", interlaced ? 1 : 0);
        // A failed ASSERT leaves only begin(), not the test that called it.
        ASSERT_EQ(host.beginClip(&clip), ACF_OK);
    }

    // An output frame laid out like the clip's, or like one field of it.
    std::shared_ptr<HostFrameBuffer> outputFor(int32_t fieldType = kAVXFieldType_Frame) {
        auto output = std::make_shared<HostFrameBuffer>(*clip.frame(0));
        if (fieldType >= kAVXFieldType_Field1) output = extractField(*output, fieldType);
        // Fills all four components with 5. An output nobody wrote then differs from the source,
        // and a fourth component that still reads 5 shows that the render left it alone.
        for (int32_t y = 0; y < output->height; ++y) {
            for (int32_t x = 0; x < output->width; ++x) {
                for (int c = 0; c < 4; ++c) output->setSample(x, y, c, 5);
            }
        }
        return output;
    }

    // Renders frame n; answers the frame numbers the effect read.
    std::vector<int32_t> render(int32_t n, int32_t fieldType = kAVXFieldType_Frame,
                                ACFRESULT expected = ACF_OK) {
        // Only the field type decides whether the buffer is kept; a new size or component type
        // goes unnoticed here. A kept buffer still holds the previous render's pixels.
        if (!output || output->fieldType != fieldType) output = outputFor(fieldType);
        EXPECT_EQ(host.renderFrame(n, output), expected) << "frame " << n;
        return host.context()->input().takeRequests();
    }

    static std::vector<std::shared_ptr<HostFrameBuffer>> patternClip(int32_t count, int32_t width,
                                                                     int32_t height) {
        std::vector<std::shared_ptr<HostFrameBuffer>> frames;
        for (int32_t n = 0; n < count; ++n) {
            frames.push_back(patternFrame(width, height, kAVXComponentType_UCHAR, n));
        }
        return frames;
    }

    // Declared ahead of host, which refers into it: members are initialised in the order of their
    // declaration.
    StartedHost started;
    EffectHost& host = started.host;
    MemoryFrameSource clip;
    std::shared_ptr<HostFrameBuffer> output;
};

// Without a profile the effect answers ACF_S_FALSE and the colours arrive unchanged. The cases
// cross sample format, scan type, field order, odd heights and component order, since each of them
// changes how lines or samples are addressed.
TEST_F(RenderTest, PassesFramesThroughBitExactWithoutAProfile) {
    struct Case {
        const char* name;
        int32_t componentType;
        bool interlaced;
        int32_t fieldOrder;
        int32_t height;
        bool redLast;
        int32_t outputFieldType;
    };
    const Case cases[] = {
        {"8-bit progressive", kAVXComponentType_UCHAR, false, 1, 48, false, 1},
        {"2.14 progressive", kAVXComponentType_SHORT_2_14, false, 1, 48, false, 1},
        {"8-bit interlaced, lines swapped", kAVXComponentType_UCHAR, true, 2, 48, false, 1},
        {"2.14 interlaced, odd height", kAVXComponentType_SHORT_2_14, true, 1, 47, false, 1},
        {"8-bit swapped, odd height", kAVXComponentType_UCHAR, false, 2, 47, true, 1},
        {"2.14 interlaced swapped, odd", kAVXComponentType_SHORT_2_14, true, 2, 45, true, 1},
        {"8-bit second field", kAVXComponentType_UCHAR, true, 1, 48, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = patternFrame(50, c.height, c.componentType, 3);
        frame->fieldOrder = c.fieldOrder;
        if (c.redLast) {
            // Swapping two positions changes where a component is stored, not what it is. The
            // samples are then written again from this copy, because writing in place would
            // overwrite bytes still to be read; the frame keeps its colours in another byte order.
            const HostFrameBuffer original = *frame;
            std::swap(frame->positions[0], frame->positions[3]);
            for (int32_t y = 0; y < frame->height; ++y) {
                for (int32_t x = 0; x < frame->width; ++x) {
                    for (int k = 0; k < 4; ++k) frame->setSample(x, y, k, original.sample(x, y, k));
                }
            }
        }
        begin({frame}, false, 2, c.interlaced);
        // The cases differ in height and sample format, which render() does not compare, so the
        // old buffer must not be reused.
        output.reset();
        // One read although the radius is 2: an unfiltered frame needs no neighbours.
        EXPECT_EQ(render(0, c.outputFieldType, ACF_S_FALSE).size(), 1u);
        const auto expected =
            c.outputFieldType == 1 ? frame : extractField(*frame, c.outputFieldType);
        EXPECT_TRUE(sameColours(*output, *expected));
        EXPECT_EQ(output->sample(7, 3, 3), 5) << "fourth component written";
    }
    // Looked at once, after the loop, for the line requests of all cases together.
    EXPECT_EQ(host.checks()->badLineRequests.load(), 0);
}

TEST_F(RenderTest, ReadsOneNewFramePerPlaybackStep) {
    using Reads = std::vector<int32_t>;
    // The steps of a case build on each other: what one step reads depends on the frames the steps
    // before it left in the ring.
    struct Step {
        int32_t frame;
        Reads reads;
    };
    struct Case {
        const char* name;
        int32_t radius;
        std::vector<Step> steps;
    };
    // With radius 2, frame 10 needs 8 to 12 and frame 11 then lacks only 13. After frame 12 the
    // ring holds 10 to 14, so going back to 11 reads 9, while 20 shares nothing and reads five. At
    // the clip start the window of frame 0 is -2 to 2, read as 0, 0, 0, 1, 2. Stepping to 1 drops
    // -2, so the return to 0 reads frame 0 once more, for that place. The clip end mirrors this
    // with 30 and 31 read as 29.
    const Case cases[] = {
        {"forwards, backwards, jump",
         2,
         {{10, {8, 9, 10, 11, 12}}, {11, {13}}, {12, {14}}, {11, {9}}, {20, {18, 19, 20, 21, 22}}}},
        {"radius 0", 0, {{10, {10}}, {11, {11}}, {13, {13}}}},
        {"radius above 5 held as 5",
         9,
         {{10, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}, {11, {16}}}},
        {"clip start", 2, {{0, {0, 0, 0, 1, 2}}, {1, {3}}, {0, {0}}}},
        {"clip end", 2, {{29, {27, 28, 29, 29, 29}}, {28, {26}}, {29, {29}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New instance data for each case, so its first step finds an empty ring and reads the
        // whole window.
        begin(patternClip(30, 48, 48), true, c.radius);
        for (const Step& step : c.steps) EXPECT_EQ(render(step.frame), step.reads);
    }
}

// The two fields of a frame are rendered in turn, as in interlaced playback. With a ring for each
// field, both read 9, 10, 11 at frame 10 and just 12 at frame 11; a shared ring could hand one
// field the lines of the other.
TEST_F(RenderTest, KeepsOneRingPerField) {
    begin(patternClip(20, 48, 96), true, 1, true);
    const int32_t first = kAVXFieldType_Field1;
    const int32_t second = kAVXFieldType_Field2;
    EXPECT_EQ(render(10, first), (std::vector<int32_t>{9, 10, 11}));
    EXPECT_EQ(render(10, second), (std::vector<int32_t>{9, 10, 11}));
    EXPECT_EQ(render(11, first), (std::vector<int32_t>{12}));
    EXPECT_EQ(render(11, second), (std::vector<int32_t>{12}));
}

TEST_F(RenderTest, NeverAsksAClipWithoutFramesForFrameMinusOne) {
    for (bool profiled : {true, false}) {
        begin(patternClip(3, 48, 48), profiled, 1);
        // The clip still holds three frames, which outputFor() copies its layout from; only the
        // count reported to the effect becomes 0. Clamping a frame number to the last frame would
        // then give 0 - 1 = -1.
        host.context()->frameCountOverride = 0;
        // A second buffer with the same fill, to show afterwards that the rendered one was not
        // touched.
        const auto before = outputFor();
        output = outputFor();
        // Nothing to render: no output, and a failure the host counts.
        EXPECT_EQ(host.renderFrame(0, output), ACF_E_FAIL);
        EXPECT_TRUE(host.context()->input().takeRequests().empty());
        EXPECT_TRUE(sameColours(*output, *before)) << "output written";
    }
}

// The last line of an odd interlaced frame belongs to neither stacked half:
// it passes unfiltered while both fields are filtered, and every line the
// effect touches lies inside the host's frame.
TEST_F(RenderTest, FiltersOddInterlacedFramesInsideTheHostFrame) {
    for (int32_t fieldOrder : {1, 2}) {
        auto frames = patternClip(3, 64, 97);
        for (auto& frame : frames) frame->fieldOrder = fieldOrder;
        begin(frames, true, 1, true);
        output.reset();
        render(1);
        const int32_t last = frames[1]->height - 1;
        // Counts lines, not samples: the break leaves a line at its first difference. Height 97
        // makes last 96, so each field has 48 of the lines looked at. More than 48 changed lines
        // therefore cannot come from one field alone.
        int changedLines = 0;
        for (int32_t y = 0; y < last; ++y) {
            for (int32_t x = 0; x < 64; ++x) {
                if (output->sample(x, y, 0) != frames[1]->sample(x, y, 0)) {
                    ++changedLines;
                    break;
                }
            }
        }
        EXPECT_GT(changedLines, last / 2) << "field order " << fieldOrder;
        for (int32_t x = 0; x < 64; ++x) {
            ASSERT_EQ(output->sample(x, last, 1), frames[1]->sample(x, last, 1)) << x;
        }
    }
    EXPECT_EQ(host.checks()->badLineRequests.load(), 0);
}

TEST_F(RenderTest, RefusesMissingRenderArguments) {
    begin(patternClip(1, 48, 48), false, 1);
    AcfPtr<HostFrameContext> frameContext;
    *frameContext.put() = new HostFrameContext;
    AcfPtr<HostRenderContext> renderContext;
    *renderContext.put() = new HostRenderContext;
    AcfPtr<HostOutput> hostOutput;
    *hostOutput.put() = new HostOutput(outputFor(), nullptr);
    IAVXEffect* effect = host.effect();
    IAVXEffectContext* context = host.context();
    void* data = host.instanceData();
    // Each of the five calls leaves out one argument: context, instance data, frame context,
    // render context, output. The two others that are null throughout are null in the nested
    // render further down as well, which succeeds.
    EXPECT_EQ(effect->render(nullptr, nullptr, data, frameContext.get(), nullptr,
                             renderContext.get(), hostOutput.get()),
              ACF_E_POINTER);
    EXPECT_EQ(effect->render(context, nullptr, nullptr, frameContext.get(), nullptr,
                             renderContext.get(), hostOutput.get()),
              ACF_E_POINTER);
    EXPECT_EQ(effect->render(context, nullptr, data, nullptr, nullptr, renderContext.get(),
                             hostOutput.get()),
              ACF_E_POINTER);
    EXPECT_EQ(effect->render(context, nullptr, data, frameContext.get(), nullptr, nullptr,
                             hostOutput.get()),
              ACF_E_POINTER);
    EXPECT_EQ(effect->render(context, nullptr, data, frameContext.get(), nullptr,
                             renderContext.get(), nullptr),
              ACF_E_POINTER);
    // The arguments are refused before any source frame is requested.
    EXPECT_TRUE(host.context()->input().takeRequests().empty());
    const int32_t range[2] = {0, 0};
    int32_t needed[2];
    EXPECT_EQ(host.timeNeighborhood()->getNeededRange(nullptr, range, nullptr, nullptr, needed),
              ACF_E_POINTER);
    EXPECT_EQ(host.timeNeighborhood()->getNeededRange(context, range, nullptr, nullptr, nullptr),
              ACF_E_POINTER);
}

TEST_F(RenderTest, AnswersTheNeededRangeWithTheClampedRadius) {
    struct Case {
        int32_t radius, first, last, from, to;
    };
    // Radius 2 widens 3..7 to 1..9. Radius 5 at frame 0 stops at 0 below but still answers 5
    // above, although the clip has one frame: the upper end is not cut to the clip. Radius 9
    // counts as 5, giving 5..15 around frame 10, and -2 counts as 0, leaving 4..6.
    const Case cases[] = {{2, 3, 7, 1, 9}, {5, 0, 0, 0, 5}, {9, 10, 10, 5, 15}, {-2, 4, 6, 4, 6}};
    for (const Case& c : cases) {
        host.parameters().set<int32_t>("Temporal Radius", c.radius);
        begin(patternClip(1, 48, 48), false, c.radius);
        int32_t range[2] = {-1, -1};
        EXPECT_EQ(host.neededRange(c.first, c.last, range), ACF_OK);
        EXPECT_EQ(range[0], c.from) << "radius " << c.radius;
        EXPECT_EQ(range[1], c.to) << "radius " << c.radius;
    }
}

std::vector<std::shared_ptr<HostFrameBuffer>> noisyClip(int32_t count, int32_t width,
                                                        int32_t height,
                                                        std::vector<RgbFrame>* clean = nullptr) {
    std::vector<std::shared_ptr<HostFrameBuffer>> frames;
    for (int32_t n = 0; n < count; ++n) {
        RgbFrame frame;
        renderCleanFrame(width, height, n, 255, frame);
        // Copied before the next line adds noise to the same frame in place.
        if (clean != nullptr) clean->push_back(frame);
        addSignalDependentNoise(frame, 3, n);
        frames.push_back(
            std::make_shared<HostFrameBuffer>(hostFrameFromRgb(frame, kAVXComponentType_UCHAR)));
    }
    return frames;
}

TEST_F(RenderTest, AbortMidFrameReturnsPromptlyAndLeavesTheOutput) {
    const auto frames = noisyClip(3, 480, 288);
    begin(frames, true, 1);
    auto start = Clock::now();
    render(1);
    const double fullSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const HostFrameBuffer whole = *output;
    // Both the timing and the later comparison need a frame that was really filtered; one passed
    // through would be too quick to measure an abort against.
    ASSERT_FALSE(sameColours(whole, *frames[1])) << "the frame was filtered";

    begin(frames, true, 1);
    // Atomic because the query may be called from several threads. Just one call sees the count
    // reach 5, so abortedAt is written once.
    std::atomic<int> queries{0};
    std::atomic<bool> abort{false};
    Clock::time_point abortedAt;
    // Radius 1 makes a window of three frames and so three queries while reading. The fifth
    // therefore falls after the reading, in the middle of the work on the frame.
    host.context()->abortQuery = [&] {
        // The first three queries come while the window is read.
        if (++queries == 5 && !abort.exchange(true)) abortedAt = Clock::now();
        return abort.load();
    };
    output = outputFor();
    const auto untouched = *output;
    EXPECT_EQ(host.renderFrame(1, output), ACF_E_FAIL) << "an aborted frame is not rendered";
    const double abortSeconds = std::chrono::duration<double>(Clock::now() - abortedAt).count();
    ASSERT_TRUE(abort.load());
    EXPECT_TRUE(sameColours(*output, untouched)) << "an aborted render wrote output";
    // Drops the reads of the aborted render, so that the next list shows only what the repeated
    // one asks for.
    host.context()->input().takeRequests();

    host.context()->abortQuery = nullptr;
    start = Clock::now();
    EXPECT_EQ(render(1), (std::vector<int32_t>{0, 1, 2})) << "the window is read again";
    // The slower of two whole frames, so that a busy machine hits both sides alike.
    const double againSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double slowerFull = std::max(fullSeconds, againSeconds);
    // Stopping must take less than half a whole frame, which a render that ran on to its end after
    // the abort would miss.
    EXPECT_LT(abortSeconds, 0.5 * slowerFull)
        << "full frames " << fullSeconds << " and " << againSeconds << " s";
    EXPECT_TRUE(sameColours(*output, whole));
}

// Enters the effect's render again from within its own abort query, on the same thread and with
// other instance data. The inner frame must come out as a plain copy while the outer one is still
// filtered.
TEST_F(RenderTest, NestedRenderWritesTheSourceFrame) {
    const auto frames = noisyClip(3, 96, 96);
    begin(frames, true, 1);
    MemoryFrameSource otherClip(noisyClip(3, 96, 80));
    AcfPtr<HostEffectContext> otherContext;
    *otherContext.put() = new HostEffectContext(&host.parameters(), &otherClip, host.checks());
    void* otherData = nullptr;
    ASSERT_EQ(host.effect()->createInstanceData(otherContext.get(), nullptr, &otherData), ACF_OK);
    auto nestedOutput = std::make_shared<HostFrameBuffer>(*otherClip.frame(1));
    for (int32_t x = 0; x < nestedOutput->width; ++x) nestedOutput->setSample(x, 0, 3, 5);
    std::fill(nestedOutput->bytes.begin(), nestedOutput->bytes.end(), 5);

    const auto mainThread = std::this_thread::get_id();
    int queries = 0;
    // Starts as a failure, so the test also fails when the query below never gets as far as the
    // nested call.
    ACFRESULT nested = ACF_E_FAIL;
    host.context()->abortQuery = [&] {
        // Calls from other threads return before they touch the count, which is why a plain int is
        // enough. The main thread's fourth query comes after the three of the window, and the
        // exact match lets the nested render run only once.
        if (std::this_thread::get_id() != mainThread || ++queries != 4) return false;
        AcfPtr<HostFrameContext> frameContext;
        *frameContext.put() = new HostFrameContext;
        frameContext->current = 1;
        AcfPtr<HostRenderContext> renderContext;
        *renderContext.put() = new HostRenderContext;
        AcfPtr<HostOutput> hostOutput;
        *hostOutput.put() = new HostOutput(nestedOutput, nullptr);
        nested = host.effect()->render(otherContext.get(), nullptr, otherData, frameContext.get(),
                                       nullptr, renderContext.get(), hostOutput.get());
        return false;
    };
    render(1);
    EXPECT_EQ(nested, ACF_S_FALSE) << "the nested frame is passed through unfiltered";
    EXPECT_TRUE(sameColours(*nestedOutput, *otherClip.frame(1)));
    EXPECT_EQ(nestedOutput->sample(3, 3, 3), 5) << "fourth component written";
    EXPECT_FALSE(sameColours(*output, *frames[1])) << "the outer render filtered";
    // This instance data was created directly on the effect and not through beginClip(), so the
    // test has to delete it itself.
    EXPECT_EQ(host.effect()->deleteInstanceData(otherContext.get(), nullptr, otherData), ACF_OK);
}

double clipPsnr(const std::vector<RgbFrame>& clean,
                const std::vector<std::shared_ptr<HostFrameBuffer>>& frames) {
    PsnrAccumulator psnr;
    // Gathers the error of all frames into one figure instead of averaging a figure per frame. The
    // clean clip sets the count, so frames must be at least as long.
    for (size_t n = 0; n < clean.size(); ++n) psnr.add(clean[n], rgbFromHostFrame(*frames[n], 255));
    return psnr.psnr();
}

TEST_F(RenderTest, TemporalFilteringBeatsSpatialFiltering) {
    std::vector<RgbFrame> clean;
    const auto noisy = noisyClip(7, 192, 128, &clean);
    double psnr[2] = {0, 0};
    for (int32_t radius : {0, 2}) {
        begin(noisy, true, radius);
        std::vector<std::shared_ptr<HostFrameBuffer>> filtered;
        for (int32_t n = 0; n < 7; ++n) {
            render(n);
            // A copy, because render() draws the next frame into the same buffer.
            filtered.push_back(std::make_shared<HostFrameBuffer>(*output));
        }
        // Radius 0 goes to index 0 and radius 2 to index 1.
        psnr[radius / 2] = clipPsnr(clean, filtered);
    }
    const double noisyPsnr = clipPsnr(clean, noisy);
    EXPECT_GT(psnr[0], noisyPsnr + 3.0) << "spatial " << psnr[0] << " noisy " << noisyPsnr;
    EXPECT_GT(psnr[1], psnr[0] + 1.0) << "temporal " << psnr[1] << " spatial " << psnr[0];
}

}  // namespace
}  // namespace lumora
