#include "host/Playback.h"

#include <gtest/gtest.h>

#include <vector>

#include "PluginTestSupport.h"

namespace lumora {
namespace {

// A frame the host cannot deliver makes the effect answer success without
// writing its output: playback counts every such frame as failed and hands
// the sink only frames that were written.
TEST(PlaybackTest, CountsRendersThatWroteNoOutputAsFailed) {
    StartedHost started;
    EffectHost& host = started.host;
    const std::vector<uint8_t>& block = profiledPrivateData();
    host.parameters().setValue("PrivateData", block.data(), block.size());
    host.parameters().set<int32_t>("Temporal Radius", 1);
    LoadingFrameSource source(
        [](int32_t n) {
            return n == 2 ? nullptr : patternFrame(48, 48, kAVXComponentType_UCHAR, n);
        },
        false, 5);
    ASSERT_EQ(host.beginClip(&source), ACF_OK);
    std::vector<int32_t> written;
    const PlaybackResult result = playClip(host, source, [&](int32_t n, const HostFrameBuffer&) {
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

}  // namespace
}  // namespace lumora
