#include "imagefiles/TiffReader.h"

#include <memory>
#include <new>
#include <vector>

#include "engine/foundation/Malloc.h"
#include "imagefiles/ImageIO.h"
#include "imagefiles/PixelRows.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffImage.h"
#include "imagefiles/tiff/TiffImageFile.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {

namespace {

// Why a read failed; resultOf maps each to its result code.
enum TiffFailure : int32_t {
    tiffNone = 0,
    tiffPhotometric = 37,      // missing, or not WhiteIsZero, BlackIsZero or RGB
    tiffBitsPerSample = 39,    // missing, empty, or not 8, 16 or 32
    tiffSamplesPerPixel = 38,  // RGB without 3 or 4 samples per pixel
    tiffGreySamples = 69,      // grey without 1 or 2 samples per pixel
    tiffPlanar = 36,           // PlanarConfiguration other than 1 and 2
    tiffCompression = 35,      // neither none nor PackBits
    tiffRowUnreadable = 60,
    tiffTiled = 62,
    tiffLayered = 63,
    tiffNoDirectory = 64,
    tiffBadLayout = 65,  // size out of range, or rows too short for the samples
    tiffNoImageData = 66,
    tiffNoMemory = 67,
    tiffLibraryError = 68,  // a TiffError, or memory exhausted inside the library
    tiffDataTooShort = 70,  // the file cannot hold the rows its header announces
};

struct TiffReadFailure {
    TiffFailure failure;
};

[[noreturn]] void fail(TiffFailure failure) {
    throw TiffReadFailure{failure};
}

int32_t resultOf(TiffFailure failure) {
    switch (failure) {
        case tiffNone:
            return iorSuccess;
        case tiffCompression:
            return iorTiffCompression;
        case tiffLayered:
            return iorTiffLayered;
        case tiffSamplesPerPixel:
            return iorTiffSamplesPerPixel;
        default:
            return iorTiffFailed;
    }
}

constexpr uint16_t kWhiteIsZero = 0;
constexpr uint16_t kRgb = 2;
// A Photoshop layer block this large means a layered file, whose first
// directory shows only a composite.
constexpr uint32_t kLayeredSourceDataCount = 128;
constexpr uint16_t kResolutionCentimetre = 3;
// Grey pixels have their grey sample and at most one extra (alpha) sample.
constexpr uint16_t kMostGreySamples = 2;
// The most bytes one byte of strip data can decode to: a PackBits run of
// two bytes repeats its value up to 128 times.
constexpr uint64_t kPackBitsMostExpansion = 64;

// What the pixel loop needs to know about the first directory.
struct TiffLayout {
    int64_t width = 0;
    int64_t height = 0;
    SampleType type = stUInt8;
    bool grey = true;
    bool whiteIsZero = false;
    uint16_t samplesPerPixel = 1;
    bool separatePlanes = false;

    size_t sampleBytes() const { return static_cast<size_t>(bytesPerSampleTable[type]); }
    int planeCount() const { return grey ? 1 : 3; }
};

// Keeps the first directory's tags (with the EXIF and GPS sub-directories,
// without strip layout and SubIFDs) after the file is closed.
void copyMetadata(ImageIO& image, const TiffDirectory& directory) {
    TiffDirectory* copy = image.makeExifDirectory();
    copy->copyTagsFrom(directory);
    copy->removeTag(tagSubIfds);
}

SampleType sampleTypeOf(const TiffDirectory& directory) {
    if (!directory.getTag(tagBitsPerSample)) fail(tiffBitsPerSample);
    const std::vector<uint16_t> bits = directory.getBitsPerSample();
    if (bits.empty()) fail(tiffBitsPerSample);
    switch (bits[0]) {
        case 8:
            return stUInt8;
        case 16:
            return stUInt16;
        case 32:
            return stFloat;  // taken as IEEE float whatever SampleFormat says
        default:
            fail(tiffBitsPerSample);
    }
}

TiffLayout readLayout(const TiffDirectory& directory) {
    TiffLayout layout;
    layout.width = directory.getImageWidth();
    layout.height = directory.getImageLength();
    if (directory.layerDataBytes >= kLayeredSourceDataCount) fail(tiffLayered);
    if (directory.getTag(tagCompression)) {
        const uint16_t compression = directory.getCompression();
        if (compression != kCompressionNone && compression != kCompressionPackBits)
            fail(tiffCompression);
    }
    if (!directory.getTag(tagPhotometric)) fail(tiffPhotometric);
    const uint16_t photometric = directory.getPhotometric();
    if (photometric > kRgb) fail(tiffPhotometric);
    layout.type = sampleTypeOf(directory);
    layout.grey = photometric != kRgb;
    layout.whiteIsZero = photometric == kWhiteIsZero;
    if (layout.grey) {
        // The row buffer holds every sample of a row, so their number is
        // checked before anything is sized by it.
        layout.samplesPerPixel = directory.getSamplesPerPixel();
        if (layout.samplesPerPixel == 0 || layout.samplesPerPixel > kMostGreySamples)
            fail(tiffGreySamples);
    } else {
        // An entry of another kind counts as missing, as for the typed getters.
        const auto* samples = tiffEntryValue<unsigned short>(directory.getTag(tagSamplesPerPixel));
        if (!samples || (*samples != 3 && *samples != 4)) fail(tiffSamplesPerPixel);
        layout.samplesPerPixel = *samples;
    }
    if (!ImageIO::sizeAllowed(layout.width, layout.height)) fail(tiffBadLayout);
    return layout;
}

// XResolution and YResolution when both are present; ResolutionUnit 3
// (centimetres) then scales whatever the resolution is by 2.54.
void readResolution(ImageIO& image, const TiffDirectory& directory) {
    if (directory.getTag(tagXResolution) && directory.getTag(tagYResolution)) {
        image.xDpi = directory.getXResolution();
        image.yDpi = directory.getYResolution();
    }
    if (directory.getTag(tagResolutionUnit) &&
        directory.getResolutionUnit() == kResolutionCentimetre) {
        image.xDpi *= 2.54f;
        image.yDpi *= 2.54f;
    }
}

void readPlanarConfiguration(const TiffDirectory& directory, TiffLayout& layout) {
    const uint16_t planar = directory.getPlanarConfiguration();
    if (planar != 1 && planar != 2) fail(tiffPlanar);
    layout.separatePlanes = planar == 2;
}

void storeSamples(const uint8_t* src, size_t stride, const TiffLayout& layout, void* plane,
                  int64_t row) {
    const auto width = static_cast<size_t>(layout.width);
    const size_t offset = static_cast<size_t>(row) * width;
    switch (layout.type) {
        case stUInt8:
            gatherSamples8(src, stride, width, layout.whiteIsZero,
                           static_cast<uint8_t*>(plane) + offset);
            break;
        case stUInt16:
            gatherSamples16(src, stride, width, layout.whiteIsZero,
                            static_cast<uint16_t*>(plane) + offset);
            break;
        case stFloat:
            gatherSamplesFloat(src, stride, width, layout.whiteIsZero,
                               static_cast<float*>(plane) + offset);
            break;
    }
}

void readRow(TiffImage& data, uint8_t* buffer, int64_t row, uint16_t sample) {
    if (data.readScanline(buffer, static_cast<uint32_t>(row), sample) != 1) fail(tiffRowUnreadable);
}

// Contiguous samples: one scan line per image row holds every plane.
void readContiguousRows(ImageIO& image, TiffImage& data, uint8_t* buffer,
                        const TiffLayout& layout) {
    const size_t bytes = layout.sampleBytes();
    for (int64_t row = 0; row < layout.height; ++row) {
        if (image.abortWanted()) return;
        readRow(data, buffer, row, 0);
        for (int p = 0; p < layout.planeCount(); ++p)
            storeSamples(buffer + p * bytes, layout.samplesPerPixel, layout, image.planes[p], row);
    }
}

// Separate planes: all rows of sample 0, then of sample 1 and 2. A grey file
// stored this way gives its sample 0 only, since the grey planes share one
// buffer.
void readSeparateRows(ImageIO& image, TiffImage& data, uint8_t* buffer, const TiffLayout& layout) {
    for (int p = 0; p < layout.planeCount(); ++p)
        for (int64_t row = 0; row < layout.height; ++row) {
            if (image.abortWanted()) return;
            readRow(data, buffer, row, static_cast<uint16_t>(p));
            storeSamples(buffer, 1, layout, image.planes[p], row);
        }
}

// The strip image of the directory, once it is known that its rows fit the
// layout and that the file is large enough to hold them: a few bytes of
// header must not make the reader allocate an image or a row buffer that
// the data can never fill. A file that ends early fails at its first
// missing row anyway; this refuses it before anything is allocated.
TiffImage& checkedImageData(TiffImageFile& file, TiffDirectory& directory,
                            const TiffLayout& layout) {
    TiffImage* data = directory.getImage();
    if (!data) fail(tiffNoImageData);
    const uint64_t samplesPerRow =
        static_cast<uint64_t>(layout.width) * (layout.separatePlanes ? 1 : layout.samplesPerPixel);
    // readScanline writes blockSize bytes; the samples gathered must lie inside them.
    if (samplesPerRow * layout.sampleBytes() > data->blockSize()) fail(tiffBadLayout);
    const uint64_t rowsRead =
        static_cast<uint64_t>(layout.height) * (layout.separatePlanes ? layout.planeCount() : 1);
    const uint64_t expansion =
        directory.getCompression() == kCompressionPackBits ? kPackBitsMostExpansion : 1;
    if (rowsRead * data->blockSize() > file.io->size() * expansion) fail(tiffDataTooShort);
    return *data;
}

struct EngineBlockFree {
    void operator()(void* block) const { Free(block); }
};

// The row buffer comes from the engine allocator in its mode that may fail:
// a row too large for the memory left fails the read.
void readPixels(ImageIO& image, TiffImage& data, const TiffLayout& layout) {
    std::unique_ptr<uint8_t, EngineBlockFree> buffer(
        static_cast<uint8_t*>(Malloc(data.blockSize(), kMallocMayFail)));
    if (!buffer) fail(tiffNoMemory);
    if (layout.separatePlanes)
        readSeparateRows(image, data, buffer.get(), layout);
    else
        readContiguousRows(image, data, buffer.get(), layout);
}

void readTiffContent(ImageIO& image, TiffImageFile& file, bool withPixels) {
    TiffDirectory* directory = file.getDirectory(0);
    if (!directory) fail(tiffNoDirectory);
    if (file.io->flags & TiffIO::Tiled) fail(tiffTiled);
    copyMetadata(image, *directory);
    TiffLayout layout = readLayout(*directory);
    readPlanarConfiguration(*directory, layout);
    TiffImage* data = nullptr;
    if (withPixels) {
        data = &checkedImageData(file, *directory, layout);
        if (!image.create(layout.width, layout.height, layout.type, layout.grey, false, true))
            fail(tiffNoMemory);
    } else {
        image.setHeader(layout.width, layout.height, layout.type, layout.grey);
    }
    readResolution(image, *directory);
    if (withPixels) readPixels(image, *data, layout);
    image.fileType = iftTiff;
    image.applyExif(directory);
}

}  // namespace

namespace {

// Opens the file with `open` and reads it; the file is closed in every case.
template <class Open>
int32_t readOpenedTiff(ImageIO& image, bool withPixels, Open open) {
    TiffImageFile file;
    TiffFailure failure = tiffNone;
    try {
        open(file);
        readTiffContent(image, file, withPixels);
    } catch (const TiffReadFailure& raised) {
        failure = raised.failure;
    } catch (...) {
        failure = tiffLibraryError;
    }
    try {
        file.close();
    } catch (...) {
        // A read-only file that cannot be closed changes nothing that was read.
    }
    return image.finishReader(resultOf(failure), withPixels);
}

}  // namespace

int32_t readTiff(ImageIO& image, int descriptor, bool withPixels) {
    // The file owns the descriptor from here on and closes it.
    return readOpenedTiff(image, withPixels, [descriptor](TiffImageFile& file) {
        file.openHandle(descriptor, nullptr, "r");
    });
}

int32_t readTiffMemory(ImageIO& image, void* data, int size, bool withPixels) {
    return readOpenedTiff(image, withPixels,
                          [data, size](TiffImageFile& file) { file.openMemory(data, size, "r"); });
}

}  // namespace lumora
