#include "host/Playback.h"

#include <algorithm>
#include <chrono>
#include <iterator>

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
            if (result.failed++ == 0) result.firstFailedFrame = n;
            continue;
        }
        std::shared_ptr<HostFrameBuffer> output = outputFrameLike(outputs, *input);
        const auto start = std::chrono::steady_clock::now();
        const ACFRESULT rendered = host.renderFrame(n, output);
        result.renderSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        source.evictBefore(range[0]);
        if (acfFailed(rendered) || !host.lastRenderWroteOutput()) {
            if (result.failed++ == 0) {
                result.firstError = rendered;
                result.firstFailedFrame = n;
            }
            continue;
        }
        if (rendered == ACF_S_FALSE && result.passedThrough++ == 0) {
            result.firstPassedThroughFrame = n;
        }
        ++result.rendered;
        if (!sink(n, std::move(output))) break;
    }
    return result;
}

}  // namespace lumora
