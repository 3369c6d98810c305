// libFuzzer target: arbitrary bytes read as a BMP file from memory, header
// only and, when that succeeds, with pixels. Every announced size with its
// first row in the file is allocated, up to ImageIO::kMaxPixels; the
// fuzzer's memory limit (-rss_limit_mb) guards that. Rows are read only up
// to the end of the input, so a short file announcing many rows is quick.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imagefiles/BmpReader.h"
#include "imagefiles/ImageIO.h"

namespace {

int32_t readFromMemory(lumora::ImageIO& image, std::vector<uint8_t>& bytes, bool withPixels) {
    std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!stream) return -1;
    const int32_t result = lumora::readBmpStream(image, stream, withPixels);
    std::fclose(stream);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    lumora::ImageIO image;
    if (readFromMemory(image, bytes, false) != lumora::iorSuccess) return 0;
    readFromMemory(image, bytes, true);
    if (image.allocated) image.computeContentHash();
    return 0;
}
