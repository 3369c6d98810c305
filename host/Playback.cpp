#include "host/Playback.h"

#include <chrono>

#include "host/HostFrameConversion.h"

namespace lumora {

namespace {

std::shared_ptr<HostFrameBuffer> outputFrameLike(const HostFrameBuffer& input) {
    auto output = std::make_shared<HostFrameBuffer>(input);
    output->allocate(input.width, input.height, input.componentType);
    return output;
}

}  // namespace

PlaybackResult playClip(EffectHost& host, LoadingFrameSource& source, const FrameSink& sink) {
    PlaybackResult result;
    std::shared_ptr<HostFrameBuffer> output;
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
        if (!output || !output->sameLayout(*input)) output = outputFrameLike(*input);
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
        if (!sink(n, *output)) break;
    }
    return result;
}

}  // namespace lumora
