// libFuzzer target: arbitrary bytes read by the image reader's own TIFF code
// from memory, header only and with pixels: layout checks, the metadata
// copy, resolution, the row loops for every sample layout and the camera
// data. The image and row buffer stay within what the input can decode to
// (64 bytes per byte of PackBits), so a large announced size with little
// data behind it is refused before anything is allocated.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imagefiles/ImageIO.h"
#include "imagefiles/TiffReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT_MAX) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    lumora::ImageIO image;
    const int length = static_cast<int>(bytes.size());
    if (lumora::readTiffMemory(image, bytes.data(), length, false) != lumora::iorSuccess) return 0;
    if (lumora::readTiffMemory(image, bytes.data(), length, true) == lumora::iorSuccess)
        image.computeContentHash();
    return 0;
}
