#include "host/Playback.h"

#include <gtest/gtest.h>

#include <vector>

#include "PluginTestSupport.h"

namespace lumora {
namespace {

// A built profile and a window of three frames.
void useProfileWithRadiusOne(EffectHost& host) {
    const std::vector<uint8_t>& block = profiledPrivateData();
    host.parameters().setValue("PrivateData", block.data(), block.size());
    host.parameters().set<int32_t>("Temporal Radius", 1);
}

// A frame the host cannot deliver makes the effect answer success without
// writing its output: playback counts every such frame as failed and hands
// the sink only frames that were written.
TEST(PlaybackTest, CountsRendersThatWroteNoOutputAsFailed) {
    StartedHost started;
    EffectHost& host = started.host;
    useProfileWithRadiusOne(host);
    LoadingFrameSource source(
        [](int32_t n) {
            return n == 2 ? nullptr : patternFrame(48, 48, kAVXComponentType_UCHAR, n);
        },
        false, 5);
    ASSERT_EQ(host.beginClip(&source), ACF_OK);
    std::vector<int32_t> written;
    const PlaybackResult result =
        playClip(host, source, [&](int32_t n, const std::shared_ptr<const HostFrameBuffer>&) {
            written.push_back(n);
            return true;
        });
    EXPECT_EQ(written, (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(result.rendered, 2);
    EXPECT_EQ(result.failed, 3);
    EXPECT_EQ(result.firstFailedFrame, 1);
    EXPECT_EQ(result.passedThrough, 0);
    host.endClip();
}

// A sink may keep the frames it gets (a writer on another thread does):
// later renders never draw into them.
TEST(PlaybackTest, FramesKeptBySinkStayAsRendered) {
    const auto play = [](const FrameSink& sink) {
        StartedHost started;
        EffectHost& host = started.host;
        useProfileWithRadiusOne(host);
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
