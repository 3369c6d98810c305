#pragma once

#include <cstdint>

namespace lumora {

// The owner's temporal filter settings. Plain 16 bytes that enter the engine's
// settings signature whole, so the unused bytes stay zero.
struct TemporalSettings {
    int32_t temporalRadius = 0;    // R, 0..5: the window holds 2R + 1 frames; 0 = no temporal pass
    float thresholdFactor = 0.0f;  // gain of the temporal comparison
    uint8_t interlaced = 0;        // informational: the frames' structure decides
    uint8_t reserved[3] = {};
    int32_t adaptiveMode = 0;  // non-zero: re-estimate the noise level while filtering
};

static_assert(sizeof(TemporalSettings) == 16, "hashed byte for byte");

// Asked by the engine whether its owner wants processing to stop.
class TerminateNotifier {
public:
    virtual bool isTerminated() = 0;
    virtual ~TerminateNotifier() = default;
};

// Thrown by value inside the engine. Only peAborted is ever thrown; catch
// sites treat any other value as a failure of the GPU path.
enum ProcessingError : int32_t {
    peAborted = 2,
};

}  // namespace lumora
