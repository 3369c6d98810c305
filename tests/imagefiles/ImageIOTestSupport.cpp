#include "imagefiles/ImageIOTestSupport.h"

namespace lumora::imageiotest {

void TempDirTest::SetUp() {
    dir = tifftest::makeTempDir();
}

void TempDirTest::TearDown() {
    tifftest::removeTempDir(dir);
}

std::vector<uint8_t> interleaved8(const ImageIO& image) {
    const size_t n = static_cast<size_t>(image.width * image.height);
    const auto* p0 = static_cast<const uint8_t*>(image.planes[0]);
    if (image.singleBuffer) return std::vector<uint8_t>(p0, p0 + n);
    const auto* p1 = static_cast<const uint8_t*>(image.planes[1]);
    const auto* p2 = static_cast<const uint8_t*>(image.planes[2]);
    std::vector<uint8_t> out(3 * n);
    for (size_t i = 0; i < n; ++i) {
        out[3 * i] = p0[i];
        out[3 * i + 1] = p1[i];
        out[3 * i + 2] = p2[i];
    }
    return out;
}

std::vector<uint8_t> testPattern(int width, int height, int colours) {
    std::vector<uint8_t> rgb;
    uint32_t state = 12345;
    for (int i = 0; i < width * height; ++i) {
        state = state * 1103515245u + 12345u;
        const uint32_t colour = (state >> 16) % static_cast<uint32_t>(colours);
        rgb.insert(rgb.end(),
                   {static_cast<uint8_t>(colour * 37 % 251), static_cast<uint8_t>(255 - colour * 5),
                    static_cast<uint8_t>(colour * 91 % 256)});
    }
    return rgb;
}

void writePpm(const std::string& file, int width, int height, const std::vector<uint8_t>& rgb) {
    const std::string header =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), rgb.begin(), rgb.end());
    tifftest::writeFile(file, bytes);
}

std::vector<uint8_t> tinyBmp() {
    return {'B', 'M', 62,  0,   0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
            40,  0,   0,   0,   2, 0, 0, 0, 1, 0, 0,  0, 1, 0, 24, 0, 0, 0, 0, 0,
            8,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0,  // info header
            0,   0,   255, 255, 0, 0, 0, 0};  // red, blue, padding
}

std::vector<uint8_t> tinyJpeg() {
    return {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00,
            0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x10, 0x0b, 0x0c,
            0x0e, 0x0c, 0x0a, 0x10, 0x0e, 0x0d, 0x0e, 0x12, 0x11, 0x10, 0x13, 0x18, 0x28, 0x1a,
            0x18, 0x16, 0x16, 0x18, 0x31, 0x23, 0x25, 0x1d, 0x28, 0x3a, 0x33, 0x3d, 0x3c, 0x39,
            0x33, 0x38, 0x37, 0x40, 0x48, 0x5c, 0x4e, 0x40, 0x44, 0x57, 0x45, 0x37, 0x38, 0x50,
            0x6d, 0x51, 0x57, 0x5f, 0x62, 0x67, 0x68, 0x67, 0x3e, 0x4d, 0x71, 0x79, 0x70, 0x64,
            0x78, 0x5c, 0x65, 0x67, 0x63, 0xff, 0xc0, 0x00, 0x0b, 0x08, 0x00, 0x01, 0x00, 0x02,
            0x01, 0x01, 0x11, 0x00, 0xff, 0xc4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0xff, 0xc4,
            0x00, 0x1a, 0x10, 0x00, 0x01, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x03, 0x35, 0x74, 0xb2, 0xff, 0xda,
            0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f, 0x00, 0x54, 0x0e, 0x88, 0x7e, 0x68, 0xf9,
            0x65, 0xff, 0xd9};
}

std::vector<uint8_t> tinyTiff() {
    tifftest::TiffBuilder tiff(false);
    const uint32_t strip = tiff.append({0x10, 0xF0});
    tiff.setFirstIfd(tiff.addDirectory({tiff.longEntry(256, {2}), tiff.longEntry(257, {1}),
                                        tiff.shortEntry(258, {8}), tiff.shortEntry(262, {1}),
                                        tiff.longEntry(273, {strip}), tiff.longEntry(279, {2})}));
    return tiff.bytes;
}

std::vector<uint8_t> convertPixels(const std::string& file, bool grey) {
    return tifftest::commandOutput(std::string(kConvert) + " '" + file + "' -depth 8 " +
                                   (grey ? "gray:-" : "rgb:-"));
}

}  // namespace lumora::imageiotest
