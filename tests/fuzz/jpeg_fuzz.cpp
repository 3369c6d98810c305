// libFuzzer target: arbitrary bytes read as a JPEG file from memory through
// libjpeg, header only and, when that succeeds, with pixels at full and
// preview scale; saved markers and the EXIF block are read on the way.
// Every announced size is read, up to ImageIO::kMaxPixels; the fuzzer's
// memory limit (-rss_limit_mb) guards what a small file can make the
// reader allocate.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imagefiles/ImageIO.h"
#include "imagefiles/JpegReader.h"

namespace {

int32_t readFromMemory(lumora::ImageIO& image, std::vector<uint8_t>& bytes, bool withPixels,
                       bool preview) {
    std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!stream) return -1;
    const int32_t result = lumora::readJpegStream(image, stream, withPixels, preview);
    std::fclose(stream);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    lumora::ImageIO image;
    if (readFromMemory(image, bytes, false, false) != lumora::iorSuccess) return 0;
    readFromMemory(image, bytes, true, false);
    readFromMemory(image, bytes, true, true);
    return 0;
}
