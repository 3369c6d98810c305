#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "host/EffectHost.h"
#include "host/HostFramePool.h"
#include "host/LoadingFrameSource.h"

namespace lumora {

struct PlaybackResult {
    int32_t rendered = 0;  // frames handed to the sink, filtered or not
    int32_t failed = 0;    // an error, or success without writing the output
    ACFRESULT firstError = ACF_OK;
    int32_t firstFailedFrame = -1;
    // Written, but passed through unfiltered where they should have been
    // filtered (the effect answered ACF_S_FALSE).
    int32_t passedThrough = 0;
    int32_t firstPassedThroughFrame = -1;
    double renderSeconds = 0.0;  // inside the effect's render calls
    double framesPerSecond() const { return renderSeconds > 0.0 ? rendered / renderSeconds : 0.0; }
};

// Receives each output frame in order; false stops the playback. The sink
// may keep the frame as long as it likes (to write it on another thread):
// playback renders the next frames into other frames.
using FrameSink =
    std::function<bool(int32_t number, const std::shared_ptr<const HostFrameBuffer>& frame)>;

// Renders every frame of the clip in order, as a host does during playback:
// asks the effect which input frames the next output frame needs, makes
// sure they are loaded, renders into an output frame laid out like the input
// (reused from a small pool once the sink lets go of it) and hands it to the
// sink. A frame the source cannot deliver, a render that
// fails or one that writes nothing counts as failed and gives the sink
// nothing. The effect's clip must have been begun
// on source.
PlaybackResult playClip(EffectHost& host, LoadingFrameSource& source, const FrameSink& sink);
// The same with output frames from the caller's pool (where it may have
// reserved them).
PlaybackResult playClip(EffectHost& host, LoadingFrameSource& source, const FrameSink& sink,
                        HostFramePool& outputs);

}  // namespace lumora
