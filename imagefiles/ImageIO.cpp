#include "imagefiles/ImageIO.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/foundation/RegularFile.h"
#include "imagefiles/BmpReader.h"
#include "imagefiles/ExifReader.h"
#include "imagefiles/JpegReader.h"
#include "imagefiles/TiffReader.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffImageFile.h"

namespace lumora {

namespace {

// CompressedBitsPerPixel of files stored without compression.
constexpr int32_t kUncompressedBits = 255;

bool extensionIs(const char* extension, const char* name) {
    return strcasecmp(extension, name) == 0;
}

}  // namespace

ImageIO::ImageIO() {
    cameraInfo.clear();
}

ImageIO::~ImageIO() {
    resetMetadata();
    release();
}

void ImageIO::resetMetadata() {
    // The holder was never opened, so deleting it leaves its directory to us.
    exifHolder.reset();
    exifDirectory.reset();
    markers.clear();
    cameraInfo.clear();
    xDpi = kDefaultDpi;
    yDpi = kDefaultDpi;
    quality = kDefaultQuality;
    fileType = iftNone;
    hasFileTimes = 0;
}

void ImageIO::clear() {
    resetMetadata();
    release();
}

void ImageIO::copyMetadataFrom(const ImageIO& other) {
    clear();
    if (other.cameraInfo.valid) cameraInfo = other.cameraInfo;
    xDpi = other.xDpi;
    yDpi = other.yDpi;
    fileType = other.fileType;
    quality = other.quality;
    hasFileTimes = other.hasFileTimes;
    creationTime = other.creationTime;
    lastAccessTime = other.lastAccessTime;
    lastWriteTime = other.lastWriteTime;
}

ImageIOResult ImageIO::readInfo(const char* fileName, bool resetAbort) {
    return read(fileName, false, false, resetAbort);
}

ImageIOResult ImageIO::load(const char* fileName, bool preview, bool resetAbort) {
    return read(fileName, true, preview, resetAbort);
}

ImageIOResult ImageIO::read(const char* fileName, bool withPixels, bool preview, bool resetAbort) {
    resetMetadata();
    release();
    if (resetAbort) abortRequested.store(0, std::memory_order_relaxed);
    openFailure_.clear();
    ImageIOResult result;
    if (!fileName) {
        result.code = iorNoFile;
        return result;
    }
    // Only regular files are read (the one door of RegularFile.h): opening
    // a FIFO would wait for a writer that may never come, and a folder or a
    // device has no image to give.
    std::string reason;
    errno = 0;
    const int descriptor = openRegularFile(fileName, reason);
    if (descriptor < 0) {
        result.code = errno == ENOENT ? iorNoFile : iorCannotRead;
        openFailure_ = std::string(fileName) + ": " + reason;
        result.detail = openFailure_.c_str();
        return result;
    }
    result.code = dispatch(fileName, descriptor, withPixels, preview);
    if (withPixels) computeContentHash();
    abortRequested.store(0, std::memory_order_relaxed);
    if (result.code == iorSuccess) takeFileTimes(fileName);
    return result;
}

int32_t ImageIO::dispatch(const char* fileName, int descriptor, bool withPixels, bool preview) {
    const char* extension = fileExtension(fileName);
    if (extensionIs(extension, "bmp")) return readBmp(*this, descriptor, withPixels);
    if (extensionIs(extension, "jpg") || extensionIs(extension, "jpe") ||
        extensionIs(extension, "jpeg"))
        return readJpeg(*this, descriptor, withPixels, preview);
    if (extensionIs(extension, "tif") || extensionIs(extension, "tiff"))
        return readTiff(*this, descriptor, withPixels);
    ::close(descriptor);
    // PNG is a known type without a reader: an empty image, read successfully.
    if (extensionIs(extension, "png")) return iorSuccess;
    return iorUnsupportedExtension;
}

void ImageIO::takeFileTimes(const char* fileName) {
    FileTimes times;
    if (!readFileTimes(fileName, times)) return;
    creationTime = times.creation;
    lastAccessTime = times.lastAccess;
    lastWriteTime = times.lastWrite;
    hasFileTimes = 1;
}

int32_t ImageIO::finishReader(int32_t failure, bool withPixels) {
    if (failure != iorSuccess) {
        clear();
        return failure;
    }
    allocated = withPixels ? 1 : 0;
    headerOnly = withPixels ? 0 : 1;
    if (abortWanted()) {
        discardPixels();
        return iorAborted;
    }
    return iorSuccess;
}

void ImageIO::setHeader(int64_t newWidth, int64_t newHeight, SampleType type, bool grey) {
    release();
    width = newWidth;
    height = newHeight;
    sampleType = type;
    bytesPerSample = bytesPerSampleTable[type];
    singleBuffer = grey ? 1 : 0;
    frameStructure = fsFrame;
}

TiffDirectory* ImageIO::makeExifDirectory() {
    exifHolder.reset();
    exifDirectory.reset();
    exifHolder = std::make_unique<TiffImageFile>();
    exifDirectory.reset(exifHolder->appendDirectory());
    return exifDirectory.get();
}

void ImageIO::applyExif(TiffDirectory* directory) {
    readExifCameraInfo(cameraInfo, directory);
    if (!cameraInfo.hasCompressedBits && (fileType == iftTiff || fileType == iftBmp)) {
        cameraInfo.compressedBits = kUncompressedBits;
        cameraInfo.hasCompressedBits = 1;
    }
}

}  // namespace lumora
