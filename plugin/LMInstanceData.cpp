#include "plugin/LMInstanceData.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/ChannelFilterParameters.h"
#include "engine/FilterEngine.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/Malloc.h"
#include "engine/image/Image.h"
#include "platform/acf/AcfComponentKit.h"
#include "plugin/EffectParameters.h"
#include "plugin/FilterLock.h"
#include "plugin/HostFrameIO.h"
#include "profiles/SettingsValidation.h"

namespace lumora {

namespace {

// A block of the engine's tracked allocator, freed on every path.
class TrackedBlock {
public:
    explicit TrackedBlock(int64_t size) : block_(static_cast<uint8_t*>(Malloc(size, 0))) {}
    ~TrackedBlock() { Free(block_); }
    TrackedBlock(const TrackedBlock&) = delete;
    TrackedBlock& operator=(const TrackedBlock&) = delete;
    uint8_t* get() const { return block_; }

private:
    uint8_t* block_;
};

bool isSecondField(int32_t fieldType) {
    return fieldType == kAVXFieldType_Field2 || fieldType == kAVXFieldType_Field2Alt;
}

int32_t queryCurrentFrame(IAVXFrameContext* frameContext) {
    int32_t current = 0;
    acfCheck(frameContext->getCurrentFrame(&current));
    return current;
}

int32_t queryFrameCount(IAVXEffectContext* effectContext) {
    int32_t count = 0;
    acfCheck(effectContext->getFrameCount(&count));
    return count;
}

}  // namespace

LMInstanceData::LMInstanceData(IAVXEffectContext* effectContext)
    : effectContext_(effectContext),
      engine_(std::make_unique<FilterEngine>()),
      profile_(std::make_unique<NoiseProfile>()) {
    engine_->terminateNotifier = this;
    TrackedBlock privateData(kPrivateDataSize);
    readPrivateData(effectContext, privateData.get());
    temporal_ = makeTemporalSettings(readEffectParameters(effectContext));
    decodePrivateData(privateData.get());
    engine_->setNoiseProfile(profile_.get());
    engine_->setBaseParameters(&baseFilterParameters);
    engine_->setFilterSettings(&settings_);
    engine_->setTemporalSettings(&temporal_);
    for (int k = 0; k < kRingSize; ++k) {
        frameRing_[0][k] = std::make_unique<Image>();
        frameRing_[1][k] = std::make_unique<Image>();
    }
    output_ = std::make_unique<Image>();
}

LMInstanceData::~LMInstanceData() = default;

// A block whose settings or profile are damaged must not reach the engine:
// its frames pass through unfiltered, and the log says why, once.
void LMInstanceData::decodePrivateData(const uint8_t* block) {
    std::memcpy(&settings_, block + kPrivateDataSettingsOffset, sizeof settings_);
    privateDataFault_ =
        loadStoredProfile(block + kPrivateDataProfileOffset, kPrivateDataProfileSize, *profile_);
    if (privateDataFault_.empty()) privateDataFault_ = filterSettingsFault(settings_);
    if (privateDataFault_.empty()) return;
    *profile_ = NoiseProfile();
    settings_ = defaultFilterSettings[profile_->analysis.colourModel];
    const std::string line =
        "Error: PrivateData: " + privateDataFault_ + ". Frames are not filtered.";
    logError(line.c_str());
}

bool LMInstanceData::isTerminated() {
    int32_t abort = 0;
    if (acfFailed(effectContext_->isAbortRequested(&abort))) return false;
    return abort != 0;
}

bool LMInstanceData::hasProfile() const {
    return profile_->analysis.built != 0;
}

void LMInstanceData::readFrame(const RenderCall& call, int32_t offset, Image& image) {
    readHostFrame(call.effectContext, call.frameContext, call.renderContext, call.outputFieldType,
                  offset, image, temporal_.interlaced != 0);
}

bool LMInstanceData::refillRing(const RenderCall& call) {
    const int32_t r = radius();
    const int n = 2 * r + 1;
    std::unique_ptr<Image>* ring = frameRing_[call.ring];
    const int64_t last = lastFrameIndex_[call.ring];
    const int64_t current = call.current;
    if (last != kInvalidRing && current == last + 1) {
        std::rotate(ring, ring + 1, ring + n);
        readFrame(call, r, *ring[n - 1]);
    } else if (last != kInvalidRing && last == current + 1) {
        std::rotate(ring, ring + n - 1, ring + n);
        readFrame(call, -r, *ring[0]);
    } else {
        for (int32_t k = -r; k <= r; ++k) {
            if (isTerminated()) return false;
            readFrame(call, k, *ring[k + r]);
        }
    }
    return true;
}

void LMInstanceData::releaseRing(int ring) {
    for (auto& image : frameRing_[ring]) image->release();
}

// Frames at or past the clip's end are read as copies of the last frame;
// cleared entries (unknown content) keep the engine from using them.
void LMInstanceData::blankEntriesPastEnd(const RenderCall& call) {
    const int64_t count = queryFrameCount(call.effectContext);
    const int32_t r = radius();
    for (int j = 2 * r; j >= 0 && int64_t(call.current) + (j - r) >= count; --j) {
        frameRing_[call.ring][j]->clear();
    }
}

FrameOutcome LMInstanceData::filterCurrentFrame(int ring) {
    const Image* window[kRingSize];
    for (int k = 0; k < kRingSize; ++k) window[k] = frameRing_[ring][k].get();
    FilterLockGuard lock;
    if (lock.state() == FilterLockState::nested) {
        // A render inside a render on this thread must not re-enter the
        // engine; it hands back the frame as it came.
        Image::copyFrom(*output_, *window[radius()]);
        return FrameOutcome::notRun;
    }
    engine_->filterFrame(window, *output_);
    return engine_->frameOutcome();
}

ACFRESULT LMInstanceData::render(IAVXEffectContext* effectContext, IAVXFrameContext* frameContext,
                                 IAVXRenderContext* renderContext, IAVXFrame* outputFrame,
                                 int32_t outputFieldType) {
    // The abort query follows the context of the running render.
    effectContext_ = effectContext;
    RenderCall call{effectContext, frameContext, renderContext, outputFieldType, 0, 0};
    // A frame outside the clip has no current frame: nothing to filter, and
    // nothing to copy through either.
    const int32_t current = queryCurrentFrame(frameContext);
    if (current < 0 || current >= queryFrameCount(effectContext)) {
        return deliver(FrameOutcome::noOutput, outputFrame, nullptr, 0);
    }
    if (!hasProfile()) {
        readFrame(call, 0, *output_);
        return deliver(FrameOutcome::profileUnusable, outputFrame, nullptr, 0);
    }
    call.ring = isSecondField(outputFieldType) ? 1 : 0;
    call.current = current;
    int32_t& last = lastFrameIndex_[call.ring];
    bool complete = false;
    const ACFRESULT read = acfGuard([&] {
        complete = refillRing(call);
        return ACF_OK;
    });
    // From here until the output is written the ring does not match `last`.
    last = kInvalidRing;
    if (acfFailed(read)) {
        // Nothing is written: the reader's failure is the frame's answer.
        releaseRing(call.ring);
        return read;
    }
    if (!complete) return deliver(FrameOutcome::aborted, outputFrame, nullptr, 0);
    blankEntriesPastEnd(call);
    FrameOutcome outcome = filterCurrentFrame(call.ring);
    if (isTerminated()) outcome = FrameOutcome::aborted;
    return deliver(outcome, outputFrame, &last, call.current);
}

// The one place where what became of a frame turns into the host's answer.
// A frame filtered whole answers ACF_OK; one passed through whole is written
// as it came and answers ACF_S_FALSE, so that the host can count it; one
// with nothing to hand on (aborted, or not even copied) is not written and
// answers a failure. A written frame makes the ring valid for the next step.
ACFRESULT LMInstanceData::deliver(FrameOutcome outcome, IAVXFrame* outputFrame, int32_t* last,
                                  int32_t current) {
    const FrameOutcomeKind kind = kindOf(outcome);
    if (kind == FrameOutcomeKind::failed) return ACF_E_FAIL;
    const ACFRESULT written = writeHostFrame(*output_, outputFrame);
    if (acfFailed(written)) return written;
    if (last != nullptr) *last = current;
    return kind == FrameOutcomeKind::filtered ? ACF_OK : ACF_S_FALSE;
}

}  // namespace lumora
