#include "engine/temporal/MotionState.h"

#include <atomic>
#include <stdexcept>

#include "engine/foundation/Malloc.h"
#include "engine/image/Image.h"
#include "engine/temporal/MotionCompensatorTesting.h"

namespace lumora {

namespace {

std::atomic<PyramidBuildProbe> pyramidBuildProbe{nullptr};

uint32_t loadHash(const uint32_t* slot) {
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

void storeHash(uint32_t* slot, uint32_t hash) {
    __atomic_store_n(slot, hash, __ATOMIC_RELEASE);
}

}  // namespace

void setPyramidBuildProbeForTesting(PyramidBuildProbe probe) {
    pyramidBuildProbe.store(probe);
}

MotionState::~MotionState() {
    release();
}

bool MotionState::fits(int64_t width, int64_t height, SampleType type, int64_t neighbourCount,
                       bool pageLocked) const {
    return !empty() && width == width_ && height == height_ && type == sampleType_ &&
           neighbourCount == neighbourCount_ && pageLocked == pageLocked_;
}

void MotionState::release() {
    for (auto& slot : pyramids_) {
        for (PlaneDescriptor& level : slot) {
            if (level.buffer != nullptr) Free(level.buffer);
            level.clear();
        }
    }
    for (int64_t s = 0; s < kMaxMotionSlots; ++s) {
        slotHash_[s] = Image::kUnknownHash;
        slotUse_[s] = 0;
    }
    weightSumReciprocal_.release();
    geometry_ = MotionLevelGeometry();
    width_ = height_ = slotCount_ = neighbourCount_ = 0;
    pageLocked_ = false;
    sampleType_ = stUInt8;
}

void MotionState::rebuild(int64_t width, int64_t height, SampleType type, int64_t neighbourCount,
                          bool pageLocked) {
    release();
    try {
        width_ = width;
        height_ = height;
        sampleType_ = type;
        neighbourCount_ = neighbourCount;
        slotCount_ = neighbourCount + 1;
        pageLocked_ = pageLocked;
        geometry_ = computeMotionLevels(width, height);
        allocateSlots();
        weightSumReciprocal_.build(width, height, type);
    } catch (...) {
        release();
        throw;
    }
}

void MotionState::allocateSlots() {
    for (int64_t s = 0; s < slotCount_; ++s) {
        for (int64_t m = 0; m < geometry_.levelCount; ++m) {
            PlaneDescriptor& level = pyramids_[s][m];
            level.init(geometry_.width[m], geometry_.height[m], kMotionMargin, 1);
            level.attach(pageLocked_ ? MallocPageLocked(level.allocationSize, 0)
                                     : Malloc(level.allocationSize, 0));
        }
    }
}

void MotionState::recountSlots(const Image* const* images, int64_t count) {
    for (int64_t s = 0; s < kMaxMotionSlots; ++s) slotUse_[s] = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t s = findSlot(images[i]->contentHash);
        if (s >= 0) ++slotUse_[s];
    }
}

int64_t MotionState::findSlot(uint32_t hash) const {
    if (hash == Image::kUnknownHash) return -1;  // unknown content is never shared
    for (int64_t s = 0; s < slotCount_; ++s) {
        if (loadHash(&slotHash_[s]) == hash) return s;
    }
    return -1;
}

int64_t MotionState::claimFreeSlot() {
    lock_.lock();
    int64_t claimed = -1;
    for (int64_t s = 0; s < slotCount_ && claimed < 0; ++s) {
        if (slotUse_[s] != 0) continue;
        slotUse_[s] = 1;
        // Nobody may match the old contents while the slot is refilled.
        storeHash(&slotHash_[s], Image::kUnknownHash);
        claimed = s;
    }
    lock_.unlock();
    return claimed;
}

MotionState::PyramidSlot MotionState::findOrClaimPyramid(const Image& image) {
    const int64_t cached = findSlot(image.contentHash);
    if (cached >= 0) return {pyramids_[cached], cached, true};

    const int64_t s = claimFreeSlot();
    if (s < 0) throw std::logic_error("No free motion pyramid slot");
    if (PyramidBuildProbe probe = pyramidBuildProbe.load()) probe(image);
    return {pyramids_[s], s, false};
}

void MotionState::publishPyramid(const PyramidSlot& claimed, const Image& image) {
    storeHash(&slotHash_[claimed.slot], image.contentHash);
}

const PlaneDescriptor* MotionState::getPyramid(const Image& image) {
    const PyramidSlot slot = findOrClaimPyramid(image);
    if (slot.built) return slot.levels;
    fillMotionPyramid(image, slot.levels, geometry_.levelCount);
    publishPyramid(slot, image);
    return slot.levels;
}

}  // namespace lumora
