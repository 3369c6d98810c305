#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/ImageIO.h"
#include "imagefiles/tiff/TiffTestSupport.h"

namespace lumora::imageiotest {

constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kDjpeg = "/usr/bin/djpeg";
constexpr const char* kExiftool = "/usr/bin/exiftool";
constexpr const char* kTiffcp = "/usr/bin/tiffcp";
constexpr const char* kTiffset = "/usr/bin/tiffset";

// A fresh temp directory per test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

// Skips the test when an external tool is not installed.
#define LUMORA_REQUIRE_TOOL(toolPath)                          \
    do {                                                       \
        if (!::lumora::tifftest::haveTool(toolPath))           \
            GTEST_SKIP() << (toolPath) << " is not installed"; \
    } while (0)

// The pixels of a loaded 8-bit image in the order of ImageMagick's "rgb:"
// (colour) or "gray:" (grey) output.
std::vector<uint8_t> interleaved8(const ImageIO& image);

// Plane p of an image as a vector of T.
template <class T>
std::vector<T> planeValues(const ImageIO& image, int p) {
    const T* data = static_cast<const T*>(image.planes[p]);
    return std::vector<T>(data, data + image.width * image.height);
}

// Interleaved RGB bytes of a width x height pattern using `colours`
// distinct colours (at most 256), the same for every call.
std::vector<uint8_t> testPattern(int width, int height, int colours);

// Writes interleaved 8-bit RGB pixels as a binary PPM file.
void writePpm(const std::string& file, int width, int height, const std::vector<uint8_t>& rgb);

// Small valid files of each kind, 2 x 1 pixels: a 24-bit BMP (red, blue),
// a grey baseline JPEG (decoding to 0x16, 0xE9) and an 8-bit grey TIFF
// (0x10, 0xF0).
std::vector<uint8_t> tinyBmp();
std::vector<uint8_t> tinyJpeg();
std::vector<uint8_t> tinyTiff();

// The pixel bytes an ImageMagick decode gives: "-depth 8 rgb:-" or "gray:-".
std::vector<uint8_t> convertPixels(const std::string& file, bool grey);

}  // namespace lumora::imageiotest
