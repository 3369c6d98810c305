#pragma once

#include <cstdint>

#include "engine/foundation/SampleType.h"

namespace lumora {

// The engine's planar frame buffer: three colour planes and an optional
// fourth plane of one size and sample type, rows stored without gaps
// (sample (x, y) is element y * width + x). Fields are public because the
// image reader that derives from Image fills them directly.
class Image {
public:
    // Content hash value meaning "unknown"; hashes are recomputed explicitly
    // after pixels are written.
    static constexpr uint32_t kUnknownHash = 1;

    Image() = default;
    virtual ~Image();

    // Planes are owned raw blocks; copies go through copyFrom.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // The next allocation by create is to be page-locked (GPU transfer images).
    void setPageLockedRequest(uint8_t flag) { pageLockedRequest = flag; }

    // Allocates planes of that geometry, or keeps the owned ones when the
    // request lies within 90..100 % of them in both directions with the same
    // type and layout. Pixels are not initialised; contentHash and
    // frameStructure stay. On a negative or unrepresentable size, or when
    // memory is exhausted, the Image is left empty and the call returns false
    // (mayFail) or throws std::bad_alloc.
    bool create(int64_t newWidth, int64_t newHeight, SampleType type, bool singleBufferLayout,
                bool withFourthPlane, bool mayFail);

    // Frees the owned planes and empties the Image; sample type, layout,
    // frame structure, content hash and value range stay.
    void release();

    // Refers to external planes without owning them (p3 may be null). Returns
    // false, leaving the Image empty, when the geometry is not representable.
    bool wrapPlanes(void* p0, void* p1, void* p2, void* p3, int64_t newWidth, int64_t newHeight,
                    SampleType type, bool singleBufferLayout);

    // Deep copy of pixels, header-only flag, content hash and frame structure.
    static void copyFrom(Image& dst, const Image& src);

    // Copies a rectangle of every plane into dst converted to dstType; the
    // destination's hash and frame structure stay. Returns false and leaves
    // dst untouched when this Image has no pixels or the rectangle does not
    // lie inside it.
    bool cropTo(int64_t x, int64_t y, int64_t cropWidth, int64_t cropHeight, Image& dst,
                SampleType dstType) const;

    // Box-average scaling of every plane into dst (repeats samples when
    // scaling up).
    void downscaleTo(Image& dst, int64_t newWidth, int64_t newHeight) const;

    // Planes 0-2 as float arrays of width x height samples (0..255).
    void toFloatPlanes(float* out0, float* out1, float* out2) const;

    // Mean of each colour plane in 0..255.
    void computePlaneMeans(float* m0, float* m1, float* m2) const;

    // Recomputes rangeMin/rangeMax unless they belong to the current, known
    // content hash. Values are in the units of the sample type.
    void updateValueRange();

    // Overall minimum and maximum of planes 0-2, through the cache.
    void getValueRange(float* min, float* max);

    // Per colour plane 1 when more than half of its samples fall into one
    // histogram bin.
    void detectClipping(uint8_t* c0, uint8_t* c1, uint8_t* c2) const;

    // Colour samples at (x, y) in 0..255 and the fourth-plane sample (255
    // without a fourth plane). The caller keeps (x, y) inside the Image.
    void samplePixel(int64_t x, int64_t y, float* v0, float* v1, float* v2, float* v3) const;

    // Keeps size and type, drops the owned pixels, sets headerOnly.
    void discardPixels();

    // Sets every sample to 0 and the content hash to unknown.
    void clear();

    // Recomputes contentHash from planes 0-2 (sampled on large planes).
    void computeContentHash();

    float rangeMin[3] = {0.0f, 0.0f, 0.0f};
    float rangeMax[3] = {0.0f, 0.0f, 0.0f};
    uint32_t rangeHash = 1;  // 0 while the range holds nothing valid
    uint8_t borrowed = 0;
    uint8_t pageLocked = 0;
    uint8_t pageLockedRequest = 0;
    void* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int64_t width = 0;
    int64_t height = 0;
    uint8_t allocated = 0;
    uint8_t headerOnly = 0;
    int64_t bytesPerSample = 1;
    SampleType sampleType = stUInt8;
    uint8_t singleBuffer = 0;
    uint32_t contentHash = kUnknownHash;
    FrameStructure frameStructure = fsFrame;

private:
    bool hasFourthPlane() const { return planes[3] != nullptr; }
    // Planes 0..count-1 are distinct buffers (plane 0 only when single-buffer).
    int colourBufferCount() const { return singleBuffer ? 1 : 3; }
    int64_t sampleCount() const { return width * height; }
    int64_t planeBytes() const { return width * height * bytesPerSample; }
    uint8_t* planeData(int plane) const { return static_cast<uint8_t*>(planes[plane]); }

    bool canReuseBuffers(int64_t newWidth, int64_t newHeight, SampleType type,
                         bool singleBufferLayout, bool withFourthPlane) const;
    bool allocatePlanes(int64_t bytes, bool withFourthPlane, bool mayFail);
    bool failCreate(bool mayFail);
    void freeOwnedPlanes();
    void clearPlanePointers();
};

// Bytes of one plane of that geometry; false when a size is negative, the
// type unknown or the product not representable.
bool computePlaneBytes(int64_t width, int64_t height, SampleType type, int64_t* bytes);

}  // namespace lumora
