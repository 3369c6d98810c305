#include "host/Playback.h"

#include <gtest/gtest.h>

#include <vector>

#include "PluginTestSupport.h"

namespace lumora {
namespace {

// A built profile and a window of 2 radius + 1 frames.
void useProfileWithRadius(EffectHost& host, int32_t radius) {
    const std::vector<uint8_t>& block = profiledPrivateData();
    host.parameters().setValue("PrivateData", block.data(), block.size());
    host.parameters().set<int32_t>("Temporal Radius", radius);
}

// Plays the clip, noting the numbers of the frames the sink was handed.
PlaybackResult playNotingWritten(EffectHost& host, LoadingFrameSource& source,
                                 std::vector<int32_t>& written) {
    return playClip(host, source, [&](int32_t n, const std::shared_ptr<const HostFrameBuffer>&) {
        written.push_back(n);
        return true;
    });
}

// A frame the host cannot deliver makes the effect answer success without
// writing its output: playback counts every such frame as failed and hands
// the sink only frames that were written.
TEST(PlaybackTest, CountsRendersThatWroteNoOutputAsFailed) {
    StartedHost started;
    EffectHost& host = started.host;
    useProfileWithRadius(host, 1);
    LoadingFrameSource source(
        [](int32_t n) {
            return n == 2 ? nullptr : patternFrame(48, 48, kAVXComponentType_UCHAR, n);
        },
        false, 5);
    ASSERT_EQ(host.beginClip(&source), ACF_OK);
    std::vector<int32_t> written;
    const PlaybackResult result = playNotingWritten(host, source, written);
    EXPECT_EQ(written, (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(result.rendered, 2);
    EXPECT_EQ(result.failed, 3);
    EXPECT_EQ(result.firstFailedFrame, 1);
    EXPECT_EQ(result.passedThrough, 0);
    host.endClip();
}

// What playback counts for each outcome of a frame and their mixes, the
// numbers the stand-in host reports. Frames are 48 lines high; a width of 0
// stands for a frame the host cannot deliver (it fails, and so do the frames
// whose window holds it), 39 for one too narrow to filter and 80 for one of
// another size (both pass through unfiltered, with any frame whose window
// holds them).
TEST(PlaybackTest, CountsEachOutcomeAndTheFirstFrameOfEach) {
    struct Case {
        const char* name;
        int32_t radius;
        std::vector<int32_t> widths;
        int32_t failed, firstFailed;
        int32_t passedThrough, firstPassedThrough;
        std::vector<int32_t> written;
    };
    const Case cases[] = {
        {"every frame filtered", 1, {48, 48, 48}, 0, -1, 0, -1, {0, 1, 2}},
        {"failed, then passed through", 0, {48, 0, 39, 48}, 1, 1, 1, 2, {0, 2, 3}},
        {"passed through, then failed", 0, {39, 48, 0, 0, 48}, 2, 2, 1, 0, {0, 1, 4}},
        {"a gap and a size change in the windows",
         1,
         {48, 48, 48, 0, 48, 48, 80},
         3,
         2,
         2,
         5,
         {0, 1, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartedHost started;
        EffectHost& host = started.host;
        useProfileWithRadius(host, c.radius);
        const std::vector<int32_t> widths = c.widths;
        LoadingFrameSource source(
            [widths](int32_t n) {
                return widths[n] == 0 ? nullptr
                                      : patternFrame(widths[n], 48, kAVXComponentType_UCHAR, n);
            },
            false, int32_t(widths.size()));
        ASSERT_EQ(host.beginClip(&source), ACF_OK);
        std::vector<int32_t> written;
        const PlaybackResult result = playNotingWritten(host, source, written);
        host.endClip();
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(result.rendered, int32_t(c.written.size()));
        EXPECT_EQ(result.failed, c.failed);
        EXPECT_EQ(result.firstFailedFrame, c.firstFailed);
        EXPECT_EQ(result.passedThrough, c.passedThrough);
        EXPECT_EQ(result.firstPassedThroughFrame, c.firstPassedThrough);
    }
}

// A sink may keep the frames it gets (a writer on another thread does):
// later renders never draw into them.
TEST(PlaybackTest, FramesKeptBySinkStayAsRendered) {
    const auto play = [](const FrameSink& sink) {
        StartedHost started;
        EffectHost& host = started.host;
        useProfileWithRadius(host, 1);
        LoadingFrameSource source(
            [](int32_t n) { return patternFrame(48, 48, kAVXComponentType_UCHAR, n); }, false, 4);
        ASSERT_EQ(host.beginClip(&source), ACF_OK);
        EXPECT_EQ(playClip(host, source, sink).rendered, 4);
        host.endClip();
    };
    std::vector<HostFrameBytes> copied;
    play([&](int32_t, const std::shared_ptr<const HostFrameBuffer>& frame) {
        copied.push_back(frame->bytes);
        return true;
    });
    std::vector<std::shared_ptr<const HostFrameBuffer>> kept;
    play([&](int32_t, const std::shared_ptr<const HostFrameBuffer>& frame) {
        kept.push_back(frame);
        return true;
    });
    ASSERT_EQ(kept.size(), copied.size());
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i]->bytes, copied[i]) << "frame " << i;
    EXPECT_NE(copied[1], copied[2]);
}

}  // namespace
}  // namespace lumora
