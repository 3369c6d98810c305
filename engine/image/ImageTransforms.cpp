// Image operations that produce another Image or float planes: crop,
// box-average scaling and conversion to float.

#include <algorithm>

#include "engine/foundation/Malloc.h"
#include "engine/image/Image.h"
#include "engine/image/ImageConversions.h"

namespace lumora {

namespace {

// Call-site tag of the scaling bound arrays.
constexpr uint64_t kScaleBoundsTag = 0x1112;

// A temporary Malloc block, freed on every way out.
class ScratchBlock {
public:
    explicit ScratchBlock(int64_t bytes) : block_(Malloc(bytes, kScaleBoundsTag)) {}
    ~ScratchBlock() { Free(block_); }
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;
    int64_t* entries() const { return static_cast<int64_t*>(block_); }

private:
    void* block_;
};

// An operation writing into the Image it reads from goes through a
// temporary: re-creating the destination would free or overwrite the source
// planes while they are read. The destination keeps its hash and frame
// structure, as when writing into another Image.
template <typename Fill>
void fillThroughTemporary(Image& dst, Fill fill) {
    Image result;
    result.setPageLockedRequest(dst.pageLockedRequest);
    fill(result);
    const uint32_t hash = dst.contentHash;
    const FrameStructure structure = dst.frameStructure;
    Image::copyFrom(dst, result);
    dst.contentHash = hash;
    dst.frameStructure = structure;
}

// bounds[j] = trunc(j * (srcLength / dstLength)) in single precision,
// bounds[dstLength] = srcLength. Entries below the end are kept inside the
// source, which float rounding could otherwise overshoot on huge sizes.
void computeBlockBounds(int64_t srcLength, int64_t dstLength, int64_t* bounds) {
    const float ratio = static_cast<float>(srcLength) / static_cast<float>(dstLength);
    for (int64_t j = 0; j < dstLength; ++j) {
        const auto bound = static_cast<int64_t>(static_cast<float>(j) * ratio);
        bounds[j] = std::min(bound, srcLength - 1);
    }
    bounds[dstLength] = srcLength;
}

template <typename T>
struct BoxSum {
    using Type = uint64_t;
    static T mean(Type sum, int64_t count) {
        return static_cast<T>(sum / static_cast<uint64_t>(count));
    }
};

template <>
struct BoxSum<float> {
    using Type = float;
    static float mean(float sum, int64_t count) { return sum / static_cast<float>(count); }
};

// One destination row: each sample is the mean of the source block of rows
// [rowBegin, rowEnd) and columns [columnBounds[j], columnBounds[j+1]); an
// empty block takes its first column.
template <typename T>
void boxAverageRow(const T* src, int64_t srcWidth, int64_t rowBegin, int64_t rowEnd,
                   const int64_t* columnBounds, T* dst, int64_t dstWidth) {
    for (int64_t j = 0; j < dstWidth; ++j) {
        const int64_t columnBegin = columnBounds[j];
        const int64_t columnEnd = std::max(columnBounds[j + 1], columnBegin + 1);
        typename BoxSum<T>::Type sum = 0;
        for (int64_t y = rowBegin; y < rowEnd; ++y) {
            const T* row = src + y * srcWidth;
            for (int64_t x = columnBegin; x < columnEnd; ++x) sum += row[x];
        }
        dst[j] = BoxSum<T>::mean(sum, (columnEnd - columnBegin) * (rowEnd - rowBegin));
    }
}

template <typename T>
void boxAveragePlane(const void* src, int64_t srcWidth, void* dst, int64_t dstWidth,
                     int64_t dstHeight, const int64_t* columnBounds, const int64_t* rowBounds) {
    const T* srcSamples = static_cast<const T*>(src);
    T* dstSamples = static_cast<T*>(dst);
    for (int64_t i = 0; i < dstHeight; ++i) {
        const int64_t rowEnd = std::max(rowBounds[i + 1], rowBounds[i] + 1);
        boxAverageRow(srcSamples, srcWidth, rowBounds[i], rowEnd, columnBounds,
                      dstSamples + i * dstWidth, dstWidth);
    }
}

void boxAveragePlane(SampleType type, const void* src, int64_t srcWidth, void* dst,
                     int64_t dstWidth, int64_t dstHeight, const int64_t* columnBounds,
                     const int64_t* rowBounds) {
    switch (type) {
        case stUInt8:
            boxAveragePlane<uint8_t>(src, srcWidth, dst, dstWidth, dstHeight, columnBounds,
                                     rowBounds);
            return;
        case stUInt16:
            boxAveragePlane<uint16_t>(src, srcWidth, dst, dstWidth, dstHeight, columnBounds,
                                      rowBounds);
            return;
        case stFloat:
            boxAveragePlane<float>(src, srcWidth, dst, dstWidth, dstHeight, columnBounds,
                                   rowBounds);
            return;
    }
}

bool rectangleInside(int64_t x, int64_t y, int64_t w, int64_t h, int64_t width, int64_t height) {
    return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x <= width && w <= width - x && y <= height &&
           h <= height - y;
}

}  // namespace

bool Image::cropTo(int64_t x, int64_t y, int64_t cropWidth, int64_t cropHeight, Image& dst,
                   SampleType dstType) const {
    // Callers pass areas picked by users; one outside the planes would be
    // read past their end.
    if (!allocated || !isValidSampleType(dstType) ||
        !rectangleInside(x, y, cropWidth, cropHeight, width, height)) {
        return false;
    }
    if (&dst == this) {
        fillThroughTemporary(
            dst, [&](Image& result) { cropTo(x, y, cropWidth, cropHeight, result, dstType); });
        return true;
    }
    dst.create(cropWidth, cropHeight, dstType, singleBuffer != 0, hasFourthPlane(), false);
    const int64_t offset = bytesPerSample * (x + y * width);
    const int64_t srcStride = width * bytesPerSample;
    const int64_t dstStride = cropWidth * dst.bytesPerSample;
    auto cropPlane = [&](int p) {
        convertSampleRows(planeData(p) + offset, sampleType, srcStride, dst.planes[p], dstType,
                          dstStride, cropWidth, cropHeight);
    };
    for (int p = 0; p < colourBufferCount(); ++p) cropPlane(p);
    if (hasFourthPlane()) cropPlane(3);
    return true;
}

void Image::downscaleTo(Image& dst, int64_t newWidth, int64_t newHeight) const {
    // A source without samples has nothing to average.
    if (!allocated || width <= 0 || height <= 0) return;
    if (&dst == this) {
        fillThroughTemporary(dst, [&](Image& result) { downscaleTo(result, newWidth, newHeight); });
        return;
    }
    dst.release();
    dst.create(newWidth, newHeight, sampleType, singleBuffer != 0, hasFourthPlane(), false);
    if (newWidth == 0 || newHeight == 0) return;

    ScratchBlock columnBounds((newWidth + 1) * static_cast<int64_t>(sizeof(int64_t)));
    ScratchBlock rowBounds((newHeight + 1) * static_cast<int64_t>(sizeof(int64_t)));
    computeBlockBounds(width, newWidth, columnBounds.entries());
    computeBlockBounds(height, newHeight, rowBounds.entries());
    auto scalePlane = [&](int p) {
        boxAveragePlane(sampleType, planes[p], width, dst.planes[p], newWidth, newHeight,
                        columnBounds.entries(), rowBounds.entries());
    };
    for (int p = 0; p < colourBufferCount(); ++p) scalePlane(p);
    if (hasFourthPlane()) scalePlane(3);
}

void Image::toFloatPlanes(float* out0, float* out1, float* out2) const {
    if (!allocated) return;
    float* outputs[3] = {out0, out1, out2};
    for (int p = 0; p < 3; ++p) {
        convertSampleRows(planes[p], sampleType, 0, outputs[p], stFloat, 0, sampleCount(), 1);
    }
}

}  // namespace lumora
