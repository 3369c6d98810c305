#include "host/Playback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "PluginTestSupport.h"
#include "host/PrivateDataBlock.h"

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

// Each way a render can end is one row: the effect's answer, and how
// playback counts it (frameEndOf, the one reading of an answer). A frame
// not written whole is not written at all: its output frame stays as it was.
TEST(PlaybackTest, EachWayARenderEndsIsOneAnswerAndOneCount) {
    enum class Cause {
        none,
        emptyBlock,
        tooNarrow,
        missingNeighbour,
        atTheEnd,
        pastTheEnd,
        pastTheEndUnprofiled,
        beforeTheStart,
        farBeforeTheStart,
        beforeTheStartUnprofiled,
        outputOfAnotherSize,
        aborted
    };
    struct Case {
        const char* name;
        Cause cause;
        ACFRESULT answer;
        FrameEnd end;
    };
    const Case cases[] = {
        {"filtered", Cause::none, ACF_OK, FrameEnd::filtered},
        {"no profile: passed through", Cause::emptyBlock, ACF_S_FALSE, FrameEnd::passedThrough},
        {"too narrow: passed through", Cause::tooNarrow, ACF_S_FALSE, FrameEnd::passedThrough},
        {"a neighbour that cannot be read", Cause::missingNeighbour, ACF_E_INVALIDARG,
         FrameEnd::failed},
        {"no output: the frame at the clip's end", Cause::atTheEnd, ACF_E_FAIL, FrameEnd::failed},
        {"no output: a frame past the clip's end", Cause::pastTheEnd, ACF_E_FAIL, FrameEnd::failed},
        {"no output: the clip's end without a profile", Cause::pastTheEndUnprofiled, ACF_E_FAIL,
         FrameEnd::failed},
        {"no output: the frame before the clip's first", Cause::beforeTheStart, ACF_E_FAIL,
         FrameEnd::failed},
        {"no output: a frame far before the clip", Cause::farBeforeTheStart, ACF_E_FAIL,
         FrameEnd::failed},
        {"no output: before the clip without a profile", Cause::beforeTheStartUnprofiled,
         ACF_E_FAIL, FrameEnd::failed},
        {"writing into the host's frame fails", Cause::outputOfAnotherSize, ACF_E_INVALIDARG,
         FrameEnd::failed},
        {"the host asked to stop", Cause::aborted, ACF_E_FAIL, FrameEnd::failed},
    };
    constexpr int32_t kFrames = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartedHost started;
        EffectHost& host = started.host;
        useProfileWithRadius(host, 1);
        if (c.cause == Cause::emptyBlock || c.cause == Cause::pastTheEndUnprofiled ||
            c.cause == Cause::beforeTheStartUnprofiled) {
            const std::vector<uint8_t> empty(kPrivateDataBytes, 0);
            host.parameters().setValue("PrivateData", empty.data(), empty.size());
        }
        const int32_t width = c.cause == Cause::tooNarrow ? 39 : 48;
        const bool missing = c.cause == Cause::missingNeighbour;
        LoadingFrameSource source(
            [width, missing](int32_t n) {
                return missing && n == 2 ? nullptr
                                         : patternFrame(width, 48, kAVXComponentType_UCHAR, n);
            },
            false, kFrames);
        ASSERT_EQ(host.beginClip(&source), ACF_OK);
        if (c.cause == Cause::aborted) host.context()->abortQuery = [] { return true; };
        const int32_t n = c.cause == Cause::atTheEnd                   ? kFrames
                          : c.cause == Cause::pastTheEnd               ? kFrames + 2
                          : c.cause == Cause::pastTheEndUnprofiled     ? kFrames
                          : c.cause == Cause::beforeTheStart           ? -1
                          : c.cause == Cause::farBeforeTheStart        ? -3
                          : c.cause == Cause::beforeTheStartUnprofiled ? -1
                                                                       : 1;
        const int32_t outputWidth = c.cause == Cause::outputOfAnotherSize ? 64 : width;
        auto output = patternFrame(outputWidth, 48, kAVXComponentType_UCHAR, 99);
        const HostFrameBytes before = output->bytes;
        const ACFRESULT answer = host.renderFrame(n, output);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(frameEndOf(answer, host.lastRenderWroteOutput()), c.end);
        if (c.end == FrameEnd::failed) EXPECT_EQ(output->bytes, before) << "written";
        host.endClip();
    }
}

// The one reading of an answer, over every kind of answer and whether the
// output was written: only a frame written whole counts as written.
TEST(PlaybackTest, AFrameCountsAsWrittenOnlyWhenItsOutputWasWritten) {
    for (const ACFRESULT answer : {ACF_OK, ACF_S_FALSE, ACF_E_FAIL, ACF_E_INVALIDARG}) {
        for (const bool wrote : {false, true}) {
            SCOPED_TRACE(std::to_string(answer) + (wrote ? " written" : " not written"));
            const FrameEnd expected = !wrote || acfFailed(answer) ? FrameEnd::failed
                                      : answer == ACF_S_FALSE     ? FrameEnd::passedThrough
                                                                  : FrameEnd::filtered;
            EXPECT_EQ(frameEndOf(answer, wrote), expected);
        }
    }
}

// A sink that refuses a frame (a writer after a failed write) stops the
// playback: that frame and every later one of the clip are not reached.
TEST(PlaybackTest, AFrameTheSinkRefusesAndAllAfterItAreNotReached) {
    StartedHost started;
    EffectHost& host = started.host;
    useProfileWithRadius(host, 1);
    LoadingFrameSource source(
        [](int32_t n) { return patternFrame(48, 48, kAVXComponentType_UCHAR, n); }, false, 5);
    ASSERT_EQ(host.beginClip(&source), ACF_OK);
    const PlaybackResult result =
        playClip(host, source,
                 [](int32_t n, const std::shared_ptr<const HostFrameBuffer>&) { return n < 2; });
    host.endClip();
    using E = FrameEnd;
    EXPECT_EQ(result.ends, (std::vector<FrameEnd>{E::filtered, E::filtered, E::notReached,
                                                  E::notReached, E::notReached}));
    EXPECT_EQ(result.rendered, 2);
    EXPECT_EQ(result.notReached, 3);
    EXPECT_EQ(result.failed, 0);
}

// Every frame of the clip is counted once whatever is said of it later: a
// frame that could not be read ends the clip there, one that could not be
// written leaves the frames handed on after it not reached and those that
// failed on the way failed. The error the tool names is the effect's answer
// for the first failed frame, and none when that frame failed outside it.
TEST(PlaybackTest, EveryFrameIsCountedOnceAndTheCountsAddUpToTheClip) {
    using E = FrameEnd;
    const E F = E::filtered, P = E::passedThrough, X = E::failed, N = E::notReached;
    struct Case {
        const char* name;
        std::vector<FrameEnd> played;  // X: the effect's render failed
        int32_t readFailed, writeFailed;
        std::vector<FrameEnd> ends;
        int32_t firstFailed, firstPassedThrough;
        int32_t firstErrorOf;  // the frame whose answer is the first error; -1: none
    };
    const Case cases[] = {
        {"every frame filtered", {F, F, F}, -1, -1, {F, F, F}, -1, -1, -1},
        {"passed through and failed", {F, P, X, P}, -1, -1, {F, P, X, P}, 2, 1, 2},
        {"two render failures", {F, X, F, X}, -1, -1, {F, X, F, X}, 1, -1, 1},
        {"a read failure at 2", {F, X, X, X, X}, 2, -1, {F, X, X, N, N}, 1, -1, 1},
        {"a stream's truncated frame after 2", {F, F}, 2, -1, {F, F, X}, 2, -1, -1},
        {"a write failure at 1", {F, P, X, P, N}, -1, 1, {F, X, X, N, N}, 1, -1, -1},
        {"a write failure after a render failure",
         {F, F, X, F, F},
         -1,
         4,
         {F, F, X, F, X},
         2,
         -1,
         2},
        {"a write failure at 0, a read failure at 3", {F, F, X, X}, 3, 0, {X, N, X, X}, 0, -1, -1},
        {"a write failure of the only frame passed through", {F, P}, -1, 1, {F, X}, 1, -1, -1},
    };
    const auto answerOf = [](int32_t n) {
        return static_cast<ACFRESULT>(0x80040100u + uint32_t(n));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackResult result;
        for (size_t n = 0; n < c.played.size(); ++n) {
            if (c.played[n] == X) {
                result.renderFailed(int32_t(n), answerOf(int32_t(n)));
            } else {
                result.settle(int32_t(n), c.played[n]);
            }
        }
        result.writeFailedAt(c.writeFailed);
        result.readFailedAt(c.readFailed);
        EXPECT_EQ(result.ends, c.ends);
        const auto count = [&](FrameEnd end) {
            return int32_t(std::count(c.ends.begin(), c.ends.end(), end));
        };
        EXPECT_EQ(result.rendered, count(F) + count(P));
        EXPECT_EQ(result.passedThrough, count(P));
        EXPECT_EQ(result.failed, count(X));
        EXPECT_EQ(result.notReached, count(N));
        EXPECT_EQ(result.rendered + result.failed + result.notReached, result.clipFrames());
        EXPECT_EQ(result.firstFailedFrame, c.firstFailed);
        EXPECT_EQ(result.firstPassedThroughFrame, c.firstPassedThrough);
        EXPECT_EQ(result.firstError, c.firstErrorOf >= 0 ? answerOf(c.firstErrorOf) : ACF_OK);
        EXPECT_EQ(result.everyFrameFiltered(), count(F) == result.clipFrames());
    }
}

}  // namespace
}  // namespace lumora
