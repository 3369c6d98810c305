#include "imagefiles/JpegReader.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>

#include "imagefiles/FileBytesLeft.h"
#include "imagefiles/ImageIO.h"
#include "imagefiles/JpegLib.h"
#include "imagefiles/PixelRows.h"
#include "imagefiles/tiff/TiffImageFile.h"

namespace lumora {

namespace {

// Why a read failed; every cause gives iorJpegFailed.
enum JpegFailure : int32_t {
    jpegNone = 0,
    jpegComponents = 76,  // neither 1 nor 3 components (CMYK, YCCK)
    jpegFailed = 77,      // libjpeg error, empty or oversized image, no memory
};

constexpr int kMarkerCom = JPEG_COM;
constexpr int kMarkerApp0 = JPEG_APP0;
constexpr int kMarkerApp14 = JPEG_APP0 + 14;
// A segment's length field counts itself: at most 0xFFFF - 2 payload bytes.
constexpr size_t kMaxSavedMarkerLength = 0xFFFF;
// The bytes of a JFIF and of an Adobe segment that libjpeg takes its fields
// from.
constexpr size_t kJfifBytes = 14;
constexpr size_t kAdobeBytes = 12;
constexpr uint8_t kMarkerApp1 = JPEG_APP0 + 1;
constexpr size_t kExifHeaderBytes = 6;  // "Exif", a zero byte and a pad byte
constexpr JDIMENSION kPreviewWidth = 512;
constexpr int kMaxPreviewHalvings = 3;
// A progressive file can repeat scans over the whole image; this bounds the
// work a small file can cause (real encoders write a few dozen at most).
constexpr int kMaxScans = 500;

// libjpeg's error manager followed by the place its error exit jumps back to,
// and whether the decoder has run out of data (the entropy-coded segment or
// the file ended early; libjpeg then goes on with made-up data).
struct JpegErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool dataEnded;
};

[[noreturn]] void jpegErrorExit(j_common_ptr decompressor) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(decompressor->err);
    std::longjmp(errors->jump, 1);
}

// Warnings about damaged data are not printed; a reader of untrusted files
// must not write to the console. The end of the data is noted.
void jpegNoteMessage(j_common_ptr decompressor, int level) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(decompressor->err);
    const int code = errors->manager.msg_code;
    if (level < 0 && (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF)) errors->dataEnded = true;
}

void jpegIgnoreMessage(j_common_ptr) {}

void jpegLimitScans(j_common_ptr common) {
    auto* decompressor = reinterpret_cast<j_decompress_ptr>(common);
    if (decompressor->input_scan_number > kMaxScans) jpegErrorExit(common);
}

// Inputs and outputs of one decode, as plain data.
struct JpegJob {
    ImageIO* image;
    bool withPixels;
    bool preview;
    int64_t dataBytes;  // bytes in the stream; -1 when unknown
};

// Files coded in several scans (progressive ones) make libjpeg keep the
// coefficients of the whole image, 128 bytes per 8 x 8 block, before it
// gives a row; a header patched to announce a huge size would make it take
// gigabytes for a file of a few hundred bytes. Every block costs at least
// one bit in a complete file's first DC scan, so 1024 bytes of coefficients
// per byte of data, with room for libjpeg's own buffers, cover any file
// that holds its image.
constexpr long kJpegWorkingMemoryBase = 64L << 20;
constexpr long kCoefficientBytesPerDataByte = 1024;

long jpegMemoryLimit(int64_t dataBytes) {
    if (dataBytes < 0 ||
        dataBytes > (LONG_MAX - kJpegWorkingMemoryBase) / kCoefficientBytesPerDataByte)
        return 0;
    return kJpegWorkingMemoryBase + static_cast<long>(dataBytes) * kCoefficientBytesPerDataByte;
}

float densityToDpi(UINT16 density, UINT8 unit) {
    return unit == 2 ? static_cast<float>(density) * 2.54f : static_cast<float>(density);
}

// Checks the header and takes its metadata. Runs between libjpeg calls and
// calls none itself.
JpegFailure acceptHeader(const jpeg_decompress_struct& decompressor, const JpegJob& job) {
    ImageIO& image = *job.image;
    const int64_t width = decompressor.image_width;
    const int64_t height = decompressor.image_height;
    if (!ImageIO::sizeAllowed(width, height)) return jpegFailed;
    const int components = decompressor.num_components;
    if (components != 1 && components != 3) return jpegComponents;
    if (decompressor.saw_JFIF_marker &&
        (decompressor.density_unit == 1 || decompressor.density_unit == 2)) {
        image.xDpi = densityToDpi(decompressor.X_density, decompressor.density_unit);
        image.yDpi = densityToDpi(decompressor.Y_density, decompressor.density_unit);
    }
    if (!job.withPixels) image.setHeader(width, height, stUInt8, components == 1);
    return jpegNone;
}

// Fast, reduced decoding: scaled IDCT by 2^k where k counts the halvings of
// the width while it is above 512, at most 3.
void choosePreviewScaling(jpeg_decompress_struct& decompressor) {
    int halvings = 0;
    for (JDIMENSION w = decompressor.image_width;
         w > kPreviewWidth && halvings < kMaxPreviewHalvings; w /= 2)
        ++halvings;
    decompressor.dct_method = JDCT_IFAST;
    decompressor.do_fancy_upsampling = FALSE;
    decompressor.do_block_smoothing = FALSE;
    decompressor.scale_num = 1;
    decompressor.scale_denom = 1u << halvings;
}

void storeRow(ImageIO& image, const JSAMPLE* row, int64_t y, int components) {
    const auto width = static_cast<size_t>(image.width);
    const size_t offset = static_cast<size_t>(y) * width;
    auto* plane0 = static_cast<uint8_t*>(image.planes[0]) + offset;
    if (components == 1) {
        std::memcpy(plane0, row, width);
        return;
    }
    static constexpr int kRgb[3] = {0, 1, 2};
    splitPixels8(row, 3, kRgb, width, plane0, static_cast<uint8_t*>(image.planes[1]) + offset,
                 static_cast<uint8_t*>(image.planes[2]) + offset);
}

// libjpeg may long-jump out of any of its calls here, so this frame holds
// no object with a destructor. A header may announce far more pixels than
// the file holds, so the image is allocated only once the first rows were
// decoded without running out of data; a file that ends later is still read.
JpegFailure decodePixels(jpeg_decompress_struct* decompressor, const JpegJob& job) {
    ImageIO& image = *job.image;
    const auto* errors = reinterpret_cast<const JpegErrorManager*>(decompressor->err);
    if (job.preview) choosePreviewScaling(*decompressor);
    // Beyond the limit libjpeg would need a backing store, which it does not
    // have: it fails with an error instead of allocating.
    decompressor->mem->max_memory_to_use = jpegMemoryLimit(job.dataBytes);
    jpeg_start_decompress(decompressor);
    const int components = decompressor->output_components;
    const bool grey = components == 1;
    JSAMPARRAY row = (*decompressor->mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(decompressor), JPOOL_IMAGE,
        decompressor->output_width * static_cast<JDIMENSION>(components), 1);
    if (image.abortWanted()) {
        image.setHeader(decompressor->output_width, decompressor->output_height, stUInt8, grey);
        jpeg_abort_decompress(decompressor);
        return jpegNone;
    }
    if (jpeg_read_scanlines(decompressor, row, 1) != 1 || errors->dataEnded) return jpegFailed;
    if (!image.create(decompressor->output_width, decompressor->output_height, stUInt8, grey, false,
                      true))
        return jpegFailed;
    storeRow(image, row[0], 0, components);
    while (decompressor->output_scanline < decompressor->output_height) {
        if (image.abortWanted()) {
            jpeg_abort_decompress(decompressor);
            return jpegNone;
        }
        if (jpeg_read_scanlines(decompressor, row, 1) != 1) return jpegFailed;
        storeRow(image, row[0], decompressor->output_scanline - 1, components);
    }
    jpeg_finish_decompress(decompressor);
    return jpegNone;
}

// n bytes from libjpeg's source into `into` (null: skipped). False when the
// source suspends, which a file source never does (at the file's end it
// gives an end marker and a warning).
bool takeSourceBytes(j_decompress_ptr decompressor, uint8_t* into, size_t n) {
    jpeg_source_mgr* source = decompressor->src;
    while (n > 0) {
        if (source->bytes_in_buffer == 0 && !source->fill_input_buffer(decompressor)) return false;
        const size_t step = std::min(n, source->bytes_in_buffer);
        if (into != nullptr) {
            std::memcpy(into, source->next_input_byte, step);
            into += step;
        }
        source->next_input_byte += step;
        source->bytes_in_buffer -= step;
        n -= step;
    }
    return true;
}

// What libjpeg itself takes from a JFIF APP0 or an Adobe APP14 segment (it
// picks the colour space by them).
void examineSegment(j_decompress_ptr decompressor, int code, const uint8_t* data, size_t length) {
    if (code == kMarkerApp0 && length >= kJfifBytes && std::memcmp(data, "JFIF", 5) == 0) {
        decompressor->saw_JFIF_marker = TRUE;
        decompressor->JFIF_major_version = data[5];
        decompressor->JFIF_minor_version = data[6];
        decompressor->density_unit = data[7];
        decompressor->X_density = static_cast<UINT16>((data[8] << 8) | data[9]);
        decompressor->Y_density = static_cast<UINT16>((data[10] << 8) | data[11]);
    } else if (code == kMarkerApp14 && length >= kAdobeBytes &&
               std::memcmp(data, "Adobe", 5) == 0) {
        decompressor->saw_Adobe_marker = TRUE;
        decompressor->Adobe_transform = data[11];
    }
}

// The processor of every APPn and COM segment: the first
// JpegMarkerList::kCapacity go into the image's list, the rest are skipped
// (libjpeg's own saving would keep every segment, so that a file of many
// segments took memory in step with its length). libjpeg may long-jump out
// of here, so this frame holds only plain data.
boolean keepSegment(j_decompress_ptr decompressor) {
    const int code = decompressor->unread_marker;
    uint8_t header[2];
    if (!takeSourceBytes(decompressor, header, sizeof header)) return FALSE;
    const int stated = (header[0] << 8) | header[1];
    if (stated < 2) ERREXIT(decompressor, JERR_BAD_LENGTH);
    const size_t length = static_cast<size_t>(stated - 2);
    JpegMarkerList& markers =
        static_cast<const JpegJob*>(decompressor->client_data)->image->markers;
    uint8_t payload[kMaxSavedMarkerLength];
    const bool kept = markers.count < JpegMarkerList::kCapacity;
    // A segment past the list is skipped after the bytes libjpeg examines.
    const size_t read = kept ? length : std::min<size_t>(length, kJfifBytes);
    if (!takeSourceBytes(decompressor, payload, read) ||
        !takeSourceBytes(decompressor, nullptr, length - read))
        return FALSE;
    examineSegment(decompressor, code, payload, read);
    if (kept && !markers.append(static_cast<uint8_t>(code), payload, static_cast<uint32_t>(length)))
        ERREXIT(decompressor, JERR_OUT_OF_MEMORY);
    return TRUE;
}

void keepSegments(jpeg_decompress_struct* decompressor) {
    jpeg_set_marker_processor(decompressor, kMarkerCom, keepSegment);
    for (int app = 0; app < 16; ++app)
        jpeg_set_marker_processor(decompressor, kMarkerApp0 + app, keepSegment);
}

// The whole libjpeg session. Its error exit long-jumps back to the setjmp
// here, so this frame and every frame below it hold only plain data.
JpegFailure decodeJpeg(std::FILE* file, const JpegJob& job) {
    jpeg_decompress_struct decompressor{};
    JpegErrorManager errors;
    jpeg_progress_mgr progress{};
    decompressor.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegErrorExit;
    errors.manager.output_message = jpegIgnoreMessage;
    errors.manager.emit_message = jpegNoteMessage;
    errors.dataEnded = false;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&decompressor);
        return jpegFailed;
    }
    jpeg_create_decompress(&decompressor);
    progress.progress_monitor = jpegLimitScans;
    decompressor.progress = &progress;
    decompressor.client_data = const_cast<JpegJob*>(&job);
    job.image->markers.clear();
    jpeg_stdio_src(&decompressor, file);
    keepSegments(&decompressor);
    jpeg_read_header(&decompressor, TRUE);
    JpegFailure failure = acceptHeader(decompressor, job);
    if (failure == jpegNone && job.withPixels) failure = decodePixels(&decompressor, job);
    jpeg_destroy_decompress(&decompressor);
    return failure;
}

// The EXIF block: the first APP1 segment when it starts with "Exif" and a
// zero byte; its TIFF structure follows the 6-byte header.
const JpegMarker* findExifData(const JpegMarkerList& markers) {
    const JpegMarker* app1 = markers.find(kMarkerApp1);
    if (!app1 || app1->length < kExifHeaderBytes) return nullptr;
    return std::memcmp(app1->data, "Exif", 5) == 0 ? app1 : nullptr;
}

// A JPEG whose EXIF block cannot be read is still read: failures here only
// end this step, leaving the camera data as far as it was filled.
void readExif(ImageIO& image) {
    const JpegMarker* exif = findExifData(image.markers);
    if (!exif) return;
    TiffImageFile tiff;
    try {
        tiff.openMemory(exif->data + kExifHeaderBytes,
                        static_cast<int>(exif->length - kExifHeaderBytes), "r");
        if (TiffDirectory* directory = tiff.getDirectory(0)) {
            image.applyExif(directory);
            if (image.cameraInfo.xResolution != 0.0f && image.cameraInfo.yResolution != 0.0f) {
                image.xDpi = image.cameraInfo.xResolution;
                image.yDpi = image.cameraInfo.yResolution;
            }
        }
    } catch (...) {
    }
    try {
        tiff.close();
    } catch (...) {
    }
}

}  // namespace

int32_t readJpegStream(ImageIO& image, std::FILE* file, bool withPixels, bool preview) {
    const JpegJob job{&image, withPixels, preview, fileBytesLeft(file)};
    if (decodeJpeg(file, job) != jpegNone) return image.finishReader(iorJpegFailed, withPixels);
    image.fileType = iftJpeg;
    readExif(image);
    return image.finishReader(iorSuccess, withPixels);
}

int32_t readJpeg(ImageIO& image, int descriptor, bool withPixels, bool preview) {
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (!file) {
        ::close(descriptor);
        return image.finishReader(iorJpegFailed, withPixels);
    }
    const int32_t result = readJpegStream(image, file, withPixels, preview);
    std::fclose(file);
    return result;
}

}  // namespace lumora
