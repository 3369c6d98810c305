#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/EffectHost.h"
#include "host/HostFramePool.h"
#include "host/LoadingFrameSource.h"

namespace lumora {

// How one frame of the clip ended, as a render's summary counts it.
enum class FrameEnd : uint8_t {
    filtered,       // written whole, filtered
    passedThrough,  // written whole, exactly as it came
    failed,         // nothing whole written: read, render or write failed
    notReached,     // the render stopped before it
};

// The one reading of a render's answer: ACF_OK with the output written is a
// filtered frame, ACF_S_FALSE with it written one passed through, anything
// else (a failure, or success without writing the output) a failed one.
FrameEnd frameEndOf(ACFRESULT answer, bool wroteOutput);

struct PlaybackResult {
    // How each frame of the clip ended; the counts below follow it.
    std::vector<FrameEnd> ends;
    int32_t rendered = 0;  // written whole, filtered or passed through
    int32_t failed = 0;
    // Written, but passed through unfiltered where they should have been
    // filtered (the effect answered ACF_S_FALSE).
    int32_t passedThrough = 0;
    int32_t notReached = 0;
    // The answer of the first failed frame when its render failed; ACF_OK
    // when it rendered without writing, could not be read or written.
    ACFRESULT firstError = ACF_OK;
    int32_t firstFailedFrame = -1;
    int32_t firstPassedThroughFrame = -1;
    double renderSeconds = 0.0;  // inside the effect's render calls

    int32_t clipFrames() const { return int32_t(ends.size()); }
    int32_t filtered() const { return rendered - passedThrough; }
    bool everyFrameFiltered() const { return !ends.empty() && filtered() == clipFrames(); }
    double framesPerSecond() const { return renderSeconds > 0.0 ? rendered / renderSeconds : 0.0; }

    // Frame n ended so; a later word on it replaces the earlier one.
    void settle(int32_t n, FrameEnd end);
    // Frame n could not be read, and no frame after it was: those were not
    // reached, whatever playback made of them. None for n < 0.
    void readFailedAt(int32_t n);
    // Frame n could not be written whole, and no frame after it was: those
    // handed on were not reached; those that failed on the way stay failed.
    // None for n < 0.
    void writeFailedAt(int32_t n);
    // Frames up to `count` that have no end yet were not reached.
    void closeClip(int32_t count);
    // Frame n's render failed with that answer.
    void renderFailed(int32_t n, ACFRESULT answer);

private:
    void count(FrameEnd end, int32_t step);
    void recount();

    std::vector<ACFRESULT> renderErrors_;  // per frame; ACF_OK where none
};

// Receives each output frame in order; false refuses it and stops the
// playback. The sink may keep the frame as long as it likes (to write it on
// another thread): playback renders the next frames into other frames.
using FrameSink =
    std::function<bool(int32_t number, const std::shared_ptr<const HostFrameBuffer>& frame)>;

// Renders every frame of the clip in order, as a host does during playback:
// asks the effect which input frames the next output frame needs, makes
// sure they are loaded, renders into an output frame laid out like the input
// (reused from a small pool once the sink lets go of it) and hands it to the
// sink. A frame the source cannot deliver, a render that fails or one that
// writes nothing counts as failed and gives the sink nothing; frames after
// one the sink refuses are not reached. The effect's clip must have been
// begun on source.
PlaybackResult playClip(EffectHost& host, LoadingFrameSource& source, const FrameSink& sink);
// The same with output frames from the caller's pool (where it may have
// reserved them).
PlaybackResult playClip(EffectHost& host, LoadingFrameSource& source, const FrameSink& sink,
                        HostFramePool& outputs);

}  // namespace lumora
