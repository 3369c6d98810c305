#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/FilterRecords.h"
#include "engine/FilterSettings.h"
#include "engine/FrameOutcome.h"
#include "platform/acf/AvxEffect.h"

namespace lumora {

class FilterEngine;
class Image;
class NoiseProfile;

// The effect's per-use state: the profile and settings decoded from
// "PrivateData", the temporal settings from the other parameters, one
// engine, and per field a ring of the input frames around the current one,
// so that playback reads one new frame per output frame.
class LMInstanceData final : public TerminateNotifier {
public:
    static constexpr int kRingSize = 2 * 5 + 1;
    static constexpr int32_t kInvalidRing = -2;

    // Reads the parameters from the effect context; throws a host's result
    // code or std::bad_alloc, creating nothing.
    explicit LMInstanceData(IAVXEffectContext* effectContext);
    ~LMInstanceData() override;
    LMInstanceData(const LMInstanceData&) = delete;
    LMInstanceData& operator=(const LMInstanceData&) = delete;

    // Asks the host whether it wants the running render stopped.
    bool isTerminated() override;

    // One output frame into outputFrame, whose field type is given. ACF_OK
    // only for a frame written filtered whole; ACF_S_FALSE for one written as
    // it came ("PrivateData" holds no usable profile, the frame is too small,
    // the frames around it differ from it, a stage failed, or the render is
    // nested in another); a failure code when nothing was written (a frame
    // that could not be read, an abort).
    ACFRESULT render(IAVXEffectContext* effectContext, IAVXFrameContext* frameContext,
                     IAVXRenderContext* renderContext, IAVXFrame* outputFrame,
                     int32_t outputFieldType);

    const TemporalSettings& temporalSettings() const { return temporal_; }
    const FilterSettings& filterSettings() const { return settings_; }
    bool hasProfile() const;
    // Why "PrivateData" cannot be filtered with; empty when it can (also
    // when it holds no profile, which passes frames through by design).
    const std::string& privateDataFault() const { return privateDataFault_; }
    int32_t lastFrameIndex(int ring) const { return lastFrameIndex_[ring]; }
    const Image& ringEntry(int ring, int entry) const { return *frameRing_[ring][entry]; }
    // For tests that reach into the engine between renders.
    FilterEngine& engine() { return *engine_; }

private:
    struct RenderCall {
        IAVXEffectContext* effectContext;
        IAVXFrameContext* frameContext;
        IAVXRenderContext* renderContext;
        int32_t outputFieldType;
        int ring;
        int32_t current;
    };

    int32_t radius() const { return temporal_.temporalRadius; }
    void decodePrivateData(const uint8_t* block);
    void readFrame(const RenderCall& call, int32_t offset, Image& image);
    // False when the host asked to stop while the whole window was read.
    bool refillRing(const RenderCall& call);
    void releaseRing(int ring);
    void blankEntriesPastEnd(const RenderCall& call);
    FrameOutcome filterCurrentFrame(int ring);
    ACFRESULT deliver(FrameOutcome outcome, IAVXFrame* outputFrame, int32_t* last, int32_t current);

    IAVXEffectContext* effectContext_;  // not referenced: the host keeps it alive
    int32_t lastFrameIndex_[2] = {kInvalidRing, kInvalidRing};
    std::unique_ptr<FilterEngine> engine_;
    std::unique_ptr<NoiseProfile> profile_;
    FilterSettings settings_;
    TemporalSettings temporal_;
    std::string privateDataFault_;
    std::unique_ptr<Image> frameRing_[2][kRingSize];
    std::unique_ptr<Image> output_;
};

}  // namespace lumora
