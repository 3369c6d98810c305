// libFuzzer target: the whole read of ImageIO::readInfo and ImageIO::load
// on a file. The first input byte picks the file's extension (its low bits)
// and the preview mode (bit 7); the remaining bytes are the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "imagefiles/ImageIO.h"

namespace {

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
        "/tmp/lumora-image-io-fuzz-" + std::to_string(getpid()) + "." + extension;
    if (!writeFile(path, data + 1, size - 1)) return 0;
    lumora::ImageIO image;
    image.readInfo(path.c_str(), true);
    image.load(path.c_str(), preview, true);
    std::remove(path.c_str());
    return 0;
}
