#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/image/Image.h"
#include "imagefiles/CameraInfo.h"
#include "imagefiles/FileTimes.h"
#include "imagefiles/ImageFileType.h"
#include "imagefiles/ImageIOResult.h"
#include "imagefiles/JpegMarkerList.h"

namespace lumora {

class TiffDirectory;
class TiffImageFile;

// An engine Image that fills itself from a BMP, JPEG or TIFF file (chosen by
// the extension), header only or with pixels, and keeps what the file says
// besides its pixels: resolution, file times, camera data, saved JPEG markers
// and, for TIFF, a copy of the first directory. Reads never throw.
class ImageIO : public Image {
public:
    static constexpr float kDefaultDpi = 72.0f;
    static constexpr uint8_t kDefaultQuality = 75;
    // Largest image any reader accepts, in pixels: headers are untrusted, and
    // a few bytes of header (or of compressed data) must not make the
    // reader allocate and decode gigabytes.
    static constexpr int64_t kMaxPixels = int64_t{1} << 28;

    // True for a positive size within kMaxPixels.
    static bool sizeAllowed(int64_t width, int64_t height) {
        return width > 0 && height > 0 && width <= kMaxPixels && height <= kMaxPixels &&
               width * height <= kMaxPixels;
    }

    ImageIO();
    ~ImageIO() override;

    // Drops every piece of metadata; pixels, size, file time values and
    // abortRequested stay.
    void resetMetadata();
    // resetMetadata, then the pixels and size are released.
    void clear();
    // Clears this image, then takes the other's camera data (when valid),
    // resolution, file type, quality and file times.
    void copyMetadataFrom(const ImageIO& other);

    // Size, sample type, layout and metadata only; no pixels. A name where
    // no regular file stands (a FIFO, a folder, a device, a socket, a link
    // to nothing) is refused before anything is read: iorNoFile when
    // nothing is there, else iorCannotRead, with the detail naming the file
    // and what stands there.
    ImageIOResult readInfo(const char* fileName, bool resetAbort);
    // As readInfo, with pixels; preview lets the JPEG reader decode a
    // reduced image (at most 512 pixels wide where possible).
    ImageIOResult load(const char* fileName, bool preview, bool resetAbort);

    // Common end of every reader: on failure the image is cleared and
    // `failure` returned; on success the pixel or header-only state is set,
    // and an abort request turns the result into iorAborted with the pixels
    // dropped.
    int32_t finishReader(int32_t failure, bool withPixels);
    // Makes this a header-only image of that geometry: no planes.
    void setHeader(int64_t newWidth, int64_t newHeight, SampleType type, bool grey);
    // A fresh, never-opened TIFF file owning an empty directory that will
    // hold the copy of a TIFF file's first directory; replaces the old copy.
    TiffDirectory* makeExifDirectory();
    // Camera data from an EXIF directory; files without compression of their
    // own are marked uncompressed.
    void applyExif(TiffDirectory* directory);

    bool abortWanted() const { return abortRequested.load(std::memory_order_relaxed) != 0; }

    FileTime creationTime = 0;
    FileTime lastAccessTime = 0;
    FileTime lastWriteTime = 0;
    uint8_t hasFileTimes = 0;
    JpegMarkerList markers;
    // Set by any thread to stop a read in progress; readers poll it per row.
    std::atomic<uint8_t> abortRequested{0};
    std::unique_ptr<TiffImageFile> exifHolder;
    std::unique_ptr<TiffDirectory> exifDirectory;
    uint8_t quality = kDefaultQuality;
    CameraInfo cameraInfo;
    float xDpi = kDefaultDpi;
    float yDpi = kDefaultDpi;
    ImageFileType fileType = iftNone;

private:
    ImageIOResult read(const char* fileName, bool withPixels, bool preview, bool resetAbort);
    // Hands the open file to the reader its extension names, which closes it.
    int32_t dispatch(const char* fileName, int descriptor, bool withPixels, bool preview);
    void takeFileTimes(const char* fileName);

    // Why the last read could not open its file, naming it; what
    // ImageIOResult::detail points at.
    std::string openFailure_;
};

}  // namespace lumora
