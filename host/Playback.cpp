#include "host/Playback.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>

#include "host/HostFrameConversion.h"
#include "host/HostFramePool.h"

namespace lumora {

namespace {

// An output frame laid out like the input. The effect leaves the fourth
// component alone: a reused output frame holds what the first render of its
// kind left there, the zeros it was made with.
std::shared_ptr<HostFrameBuffer> outputFrameLike(HostFramePool& pool,
                                                 const HostFrameBuffer& input) {
    auto output = pool.acquire(input.width, input.height, input.componentType);
    output->colorSpace = input.colorSpace;
    output->componentCount = input.componentCount;
    output->fieldType = input.fieldType;
    output->fieldLayout = input.fieldLayout;
    output->fieldOrder = input.fieldOrder;
    std::copy(std::begin(input.positions), std::end(input.positions), output->positions);
    return output;
}

}  // namespace

FrameEnd frameEndOf(ACFRESULT answer, bool wroteOutput) {
    if (acfFailed(answer) || !wroteOutput) return FrameEnd::failed;
    return answer == ACF_S_FALSE ? FrameEnd::passedThrough : FrameEnd::filtered;
}

void PlaybackResult::settle(int32_t n, FrameEnd end) {
    if (n < 0) return;
    if (size_t(n) >= ends.size()) {
        notReached += n + 1 - clipFrames();
        ends.resize(size_t(n) + 1, FrameEnd::notReached);
        renderErrors_.resize(ends.size(), ACF_OK);
    }
    const FrameEnd before = ends[size_t(n)];
    ends[size_t(n)] = end;
    renderErrors_[size_t(n)] = ACF_OK;
    // A frame that leaves its kind may have been the first of it.
    const bool wasFirst = (before == FrameEnd::failed && n == firstFailedFrame) ||
                          (before == FrameEnd::passedThrough && n == firstPassedThroughFrame);
    if (wasFirst) {
        recount();
        return;
    }
    count(before, -1);
    count(end, +1);
    if (end == FrameEnd::failed && (firstFailedFrame < 0 || n < firstFailedFrame)) {
        firstFailedFrame = n;
        firstError = ACF_OK;
    }
    if (end == FrameEnd::passedThrough &&
        (firstPassedThroughFrame < 0 || n < firstPassedThroughFrame)) {
        firstPassedThroughFrame = n;
    }
}

void PlaybackResult::readFailedAt(int32_t n) {
    if (n < 0) return;
    settle(n, FrameEnd::failed);
    std::fill(ends.begin() + n + 1, ends.end(), FrameEnd::notReached);
    recount();
}

void PlaybackResult::writeFailedAt(int32_t n) {
    if (n < 0) return;
    settle(n, FrameEnd::failed);
    for (auto end = ends.begin() + n + 1; end != ends.end(); ++end) {
        if (*end != FrameEnd::failed) *end = FrameEnd::notReached;
    }
    recount();
}

void PlaybackResult::closeClip(int32_t count) {
    if (count > clipFrames()) settle(count - 1, FrameEnd::notReached);
}

void PlaybackResult::renderFailed(int32_t n, ACFRESULT answer) {
    settle(n, FrameEnd::failed);
    renderErrors_[size_t(n)] = answer;
    if (n == firstFailedFrame) firstError = answer;
}

void PlaybackResult::count(FrameEnd end, int32_t step) {
    switch (end) {
        case FrameEnd::filtered:
            rendered += step;
            break;
        case FrameEnd::passedThrough:
            rendered += step;
            passedThrough += step;
            break;
        case FrameEnd::failed:
            failed += step;
            break;
        case FrameEnd::notReached:
            notReached += step;
            break;
    }
}

void PlaybackResult::recount() {
    rendered = failed = passedThrough = notReached = 0;
    firstFailedFrame = firstPassedThroughFrame = -1;
    for (size_t n = 0; n < ends.size(); ++n) {
        count(ends[n], +1);
        if (ends[n] == FrameEnd::failed && firstFailedFrame < 0) firstFailedFrame = int32_t(n);
        if (ends[n] == FrameEnd::passedThrough && firstPassedThroughFrame < 0) {
            firstPassedThroughFrame = int32_t(n);
        }
    }
    firstError = firstFailedFrame >= 0 ? renderErrors_[size_t(firstFailedFrame)] : ACF_OK;
}

PlaybackResult playClip(EffectHost& host, LoadingFrameSource& source, const FrameSink& sink) {
    HostFramePool outputs;
    return playClip(host, source, sink, outputs);
}

PlaybackResult playClip(EffectHost& host, LoadingFrameSource& source, const FrameSink& sink,
                        HostFramePool& outputs) {
    PlaybackResult result;
    for (int32_t n = 0; n < source.frameCount(); ++n) {
        int32_t range[2] = {n, n};
        if (acfFailed(host.neededRange(n, n, range))) range[0] = range[1] = n;
        source.prefetch(range[1]);
        auto input = source.frame(n);
        if (!input && n >= source.frameCount()) break;  // a stream ended
        if (!input) {
            // A frame missing inside the clip fails alone; the clip goes on.
            result.settle(n, FrameEnd::failed);
            continue;
        }
        std::shared_ptr<HostFrameBuffer> output = outputFrameLike(outputs, *input);
        const auto start = std::chrono::steady_clock::now();
        const ACFRESULT answer = host.renderFrame(n, output);
        result.renderSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        source.evictBefore(range[0]);
        const FrameEnd end = frameEndOf(answer, host.lastRenderWroteOutput());
        if (end == FrameEnd::failed) {
            result.renderFailed(n, answer);
            continue;
        }
        if (!sink(n, std::move(output))) {
            result.settle(n, FrameEnd::notReached);
            break;
        }
        result.settle(n, end);
    }
    // A stream's length past where the render stopped is not known.
    if (source.frameCount() < std::numeric_limits<int32_t>::max()) {
        result.closeClip(source.frameCount());
    }
    return result;
}

}  // namespace lumora
