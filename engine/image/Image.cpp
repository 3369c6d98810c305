#include "engine/image/Image.h"

#include <cstring>
#include <new>

#include "engine/foundation/Malloc.h"

namespace lumora {

namespace {

// Call-site tag of plane allocations, printed when memory runs out.
constexpr uint64_t kImagePlaneTag = 0x1111;

// Above any x86-64 address space; keeps sizes derived from a plane (allocator
// headers, per-column tables) far from overflow.
constexpr int64_t kMaxPlaneBytes = int64_t{1} << 48;

void freeBlock(void* block) {
    if (block) Free(block);
}

// Request within 90..100 % of the held size: 10 r >= 9 h is r >= h - floor(h / 10),
// which cannot overflow. Negative requests compare as huge unsigned values.
bool withinReuseBand(int64_t request, int64_t held) {
    const auto r = static_cast<uint64_t>(request);
    const auto h = static_cast<uint64_t>(held);
    return r <= h && r >= h - h / 10;
}

}  // namespace

bool computePlaneBytes(int64_t width, int64_t height, SampleType type, int64_t* bytes) {
    if (!isValidSampleType(type) || width < 0 || height < 0) return false;
    int64_t samples = 0;
    if (__builtin_mul_overflow(width, height, &samples)) return false;
    return !__builtin_mul_overflow(samples, bytesPerSampleTable[type], bytes) &&
           *bytes <= kMaxPlaneBytes;
}

Image::~Image() {
    release();
}

bool Image::create(int64_t newWidth, int64_t newHeight, SampleType type, bool singleBufferLayout,
                   bool withFourthPlane, bool mayFail) {
    if (canReuseBuffers(newWidth, newHeight, type, singleBufferLayout, withFourthPlane)) {
        width = newWidth;
        height = newHeight;
        return true;
    }
    if (allocated) release();
    int64_t bytes = 0;
    if (!computePlaneBytes(newWidth, newHeight, type, &bytes)) return failCreate(mayFail);
    sampleType = type;
    width = newWidth;
    height = newHeight;
    singleBuffer = singleBufferLayout ? 1 : 0;
    bytesPerSample = bytesPerSampleTable[type];
    pageLocked = pageLockedRequest;
    return allocatePlanes(bytes, withFourthPlane, mayFail);
}

// Only owned buffers are reused: a borrowed plane belongs to someone else and
// must never be written as if it were this Image's own.
bool Image::canReuseBuffers(int64_t newWidth, int64_t newHeight, SampleType type,
                            bool singleBufferLayout, bool withFourthPlane) const {
    return allocated && !borrowed && withinReuseBand(newWidth, width) &&
           withinReuseBand(newHeight, height) && type == sampleType &&
           singleBufferLayout == (singleBuffer != 0) && withFourthPlane == hasFourthPlane() &&
           pageLocked == pageLockedRequest;
}

bool Image::allocatePlanes(int64_t bytes, bool withFourthPlane, bool mayFail) {
    const uint64_t tag = mayFail ? kMallocMayFail : kImagePlaneTag;
    void* blocks[4] = {nullptr, nullptr, nullptr, nullptr};
    bool complete = true;
    try {
        for (int p = 0; p < colourBufferCount() && complete; ++p) {
            blocks[p] = pageLocked ? MallocPageLocked(bytes, tag) : Malloc(bytes, tag);
            complete = blocks[p] != nullptr;
        }
        // The fourth plane is never transferred to a GPU, so it stays ordinary memory.
        if (withFourthPlane && complete) {
            blocks[3] = Malloc(bytes, tag);
            complete = blocks[3] != nullptr;
        }
    } catch (const std::bad_alloc&) {
        for (void* block : blocks) freeBlock(block);
        release();
        if (!mayFail) throw;
        return false;
    }
    if (!complete) {
        for (void* block : blocks) freeBlock(block);
        release();
        return false;
    }
    planes[0] = blocks[0];
    planes[1] = singleBuffer ? blocks[0] : blocks[1];
    planes[2] = singleBuffer ? blocks[0] : blocks[2];
    planes[3] = blocks[3];
    allocated = 1;
    borrowed = 0;
    return true;
}

bool Image::failCreate(bool mayFail) {
    release();
    if (!mayFail) throw std::bad_alloc();
    return false;
}

void Image::freeOwnedPlanes() {
    if (!singleBuffer) {
        freeBlock(planes[2]);
        freeBlock(planes[1]);
    }
    freeBlock(planes[0]);
    freeBlock(planes[3]);
}

void Image::clearPlanePointers() {
    for (void*& plane : planes) plane = nullptr;
}

void Image::release() {
    if (allocated && !borrowed) freeOwnedPlanes();
    clearPlanePointers();
    width = 0;
    height = 0;
    allocated = 0;
    headerOnly = 0;
    borrowed = 0;
}

bool Image::wrapPlanes(void* p0, void* p1, void* p2, void* p3, int64_t newWidth, int64_t newHeight,
                       SampleType type, bool singleBufferLayout) {
    release();
    int64_t bytes = 0;
    if (!computePlaneBytes(newWidth, newHeight, type, &bytes)) return false;
    planes[0] = p0;
    planes[1] = p1;
    planes[2] = p2;
    planes[3] = p3;
    width = newWidth;
    height = newHeight;
    sampleType = type;
    singleBuffer = singleBufferLayout ? 1 : 0;
    bytesPerSample = bytesPerSampleTable[type];
    headerOnly = 0;
    borrowed = 1;
    allocated = 1;
    return true;
}

void Image::copyFrom(Image& dst, const Image& src) {
    if (&dst == &src) return;
    if (src.allocated) {
        dst.create(src.width, src.height, src.sampleType, src.singleBuffer != 0,
                   src.hasFourthPlane(), false);
        const auto bytes = static_cast<size_t>(src.planeBytes());
        for (int p = 0; p < src.colourBufferCount(); ++p) {
            std::memcpy(dst.planes[p], src.planes[p], bytes);
        }
        if (src.hasFourthPlane()) std::memcpy(dst.planes[3], src.planes[3], bytes);
    } else {
        dst.release();
    }
    // Set last: releasing or re-creating dst clears the flag on the way.
    dst.headerOnly = src.headerOnly;
    dst.contentHash = src.contentHash;
    dst.frameStructure = src.frameStructure;
}

void Image::discardPixels() {
    headerOnly = 1;
    if (!allocated || borrowed) return;
    freeOwnedPlanes();
    clearPlanePointers();
    allocated = 0;
}

void Image::clear() {
    if (!allocated) return;
    const auto bytes = static_cast<size_t>(planeBytes());
    for (int p = 0; p < colourBufferCount(); ++p) std::memset(planes[p], 0, bytes);
    if (hasFourthPlane()) std::memset(planes[3], 0, bytes);
    contentHash = kUnknownHash;
}

}  // namespace lumora
