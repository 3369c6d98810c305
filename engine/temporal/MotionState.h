#pragma once

#include <cstdint>

#include "engine/foundation/PXCriticalSection.h"
#include "engine/foundation/SampleType.h"
#include "engine/temporal/MotionPrimitives.h"
#include "engine/temporal/MotionPyramid.h"
#include "engine/temporal/OverlappedBlockCompensation.h"

namespace lumora {

class Image;

// Most neighbours of a window (temporal radius 5) and image slots (the
// neighbours plus the current frame).
constexpr int64_t kMaxMotionNeighbours = 10;
constexpr int64_t kMaxMotionSlots = kMaxMotionNeighbours + 1;

// The motion pyramids of the images of one window, and the weight-sum
// reciprocals of their frame size. Pyramid slots are reused across frames by
// content hash, so that a window sliding by one frame builds only the pyramid
// of the frame that entered it.
class MotionState {
public:
    MotionState() = default;
    ~MotionState();
    MotionState(const MotionState&) = delete;
    MotionState& operator=(const MotionState&) = delete;

    // Whether the state was built for frames of that kind and window size.
    bool fits(int64_t width, int64_t height, SampleType type, int64_t neighbourCount,
              bool pageLocked) const;
    // Releases everything, then allocates neighbourCount + 1 empty pyramid
    // slots (page-locked on request) and the weight-sum reciprocals. Throws
    // std::bad_alloc when memory stays exhausted, leaving the state empty.
    void rebuild(int64_t width, int64_t height, SampleType type, int64_t neighbourCount,
                 bool pageLocked);
    // Frees every plane; the state is empty until the next rebuild.
    void release();

    // Marks the slots the window's images (neighbours, then current) can
    // reuse; all others become free for the pyramids this frame builds.
    void recountSlots(const Image* const* images, int64_t count);

    // The levels of image's pyramid: the slot holding its content hash, or a
    // free slot filled now. Safe to call from several threads for different
    // images of the window. Images of unknown content (hash 1) never share a
    // slot. Throws std::logic_error when no slot is free (more distinct
    // images than the window holds).
    const PlaneDescriptor* getPyramid(const Image& image);

    // getPyramid in two halves, for a pyramid built by several threads: the
    // slot holding image's content (built), or a free slot claimed for it,
    // which the caller fills (fillMotionPyramid or its pieces) and then
    // publishes. Calls the build probe when a slot is claimed. A slot
    // claimed but never published is free again at the next recountSlots.
    struct PyramidSlot {
        const PlaneDescriptor* levels;
        int64_t slot;
        bool built;
    };
    PyramidSlot findOrClaimPyramid(const Image& image);
    // Lets later lookups find the claimed slot by image's content hash.
    void publishPyramid(const PyramidSlot& claimed, const Image& image);

    bool empty() const { return geometry_.levelCount == 0; }
    const MotionLevelGeometry& geometry() const { return geometry_; }
    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    SampleType sampleType() const { return sampleType_; }
    const WeightSumReciprocal& weightSumReciprocal() const { return weightSumReciprocal_; }

private:
    int64_t findSlot(uint32_t hash) const;
    int64_t claimFreeSlot();
    void allocateSlots();

    PlaneDescriptor pyramids_[kMaxMotionSlots][kMaxMotionLevels];
    // Content hash of the image a slot holds; Image::kUnknownHash = nothing
    // reusable. Read without the lock, so written with release semantics
    // once the pyramid is complete.
    uint32_t slotHash_[kMaxMotionSlots] = {};
    int64_t slotUse_[kMaxMotionSlots] = {};  // images of the window using it; 0 = free
    PXCriticalSection lock_;                 // guards slot claims
    bool pageLocked_ = false;
    int64_t width_ = 0;
    int64_t height_ = 0;
    int64_t slotCount_ = 0;
    int64_t neighbourCount_ = 0;
    SampleType sampleType_ = stUInt8;
    MotionLevelGeometry geometry_;  // levelCount 0 while empty
    WeightSumReciprocal weightSumReciprocal_;
};

}  // namespace lumora
