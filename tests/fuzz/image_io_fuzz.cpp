// libFuzzer target: the whole read of ImageIO::readInfo and ImageIO::load
// on a file. The first input byte picks the file's extension (its low bits)
// and the preview mode (bit 7); the remaining bytes are the file. Whatever
// the file, a read's heap stays within the bound of the image its header
// declares (FuzzMemoryBound.h), never in step with what else the file holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "imagefiles/ImageIO.h"
#include "tests/fuzz/FuzzFolder.h"
#include "tests/fuzz/FuzzMemoryBound.h"

namespace {

// What a header-only read, libjpeg's own buffers, a TIFF directory of a
// small file and the saved JPEG segments may take besides the image.
constexpr int64_t kReaderSlack = int64_t{16} << 20;

// The image a header declares, in the bytes of its planes, with the
// margins a decoder pads each side to (JPEG: up to 32 pixels).
int64_t declaredBytes(const lumora::ImageIO& header) {
    if (header.width <= 0 || header.height <= 0) return 0;
    const int64_t planes = header.singleBuffer ? 1 : 3;
    return (header.width + 32) * (header.height + 32) * planes * header.bytesPerSample;
}

constexpr const char* kExtensions[] = {"bmp", "JPG", "tiff", "png", "jpeg", "tif", "txt"};
constexpr size_t kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool complete = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && complete;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* extension = kExtensions[(data[0] & 0x7F) % kExtensionCount];
    const bool preview = (data[0] & 0x80) != 0;
    const std::string path =
        (lumora::fuzz::fuzzFolder("image-io-fuzz") / (std::string("input.") + extension)).string();
    if (!writeFile(path, data + 1, size - 1)) return 0;
    lumora::fuzz::HeapPeak heap;
    lumora::ImageIO image;
    heap.begin();
    image.readInfo(path.c_str(), true);
    heap.require(kReaderSlack, "the header's read");
    // The image, a progressive JPEG's coefficients (two bytes a sample) and
    // the row buffers: a few times the declared image at most.
    const int64_t bound = 4 * declaredBytes(image) + kReaderSlack;
    heap.begin();
    image.load(path.c_str(), preview, true);
    heap.require(bound, "the read of the pixels");
    std::remove(path.c_str());
    return 0;
}
