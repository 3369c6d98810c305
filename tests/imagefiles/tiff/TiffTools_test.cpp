// Files written by libtiff's tools and ImageMagick, read by the library and
// cross-checked against ImageMagick's own decode.
#include <gtest/gtest.h>

#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffImage.h"
#include "imagefiles/tiff/TiffImageFile.h"
#include "imagefiles/tiff/TiffTags.h"
#include "imagefiles/tiff/TiffTestSupport.h"

namespace lumora {
namespace {

using namespace tifftest;

// Full paths are needed because haveTool checks with access, which does not search PATH.
constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kTiffcp = "/usr/bin/tiffcp";
constexpr const char* kTiffset = "/usr/bin/tiffset";

// All samples of directory 0, interleaved, little-endian for 16 bits.
std::vector<uint8_t> decodeAll(TiffDirectory& d) {
    TiffImage* image = d.getImage();
    // getImage gives null for a compression the library does not handle, as the LZW test below
    // shows. Throwing makes that a test failure instead of a null access.
    if (!image) throw TiffError(tecRequest, "no image");
    uint32_t width = d.getImageWidth(), length = d.getImageLength();
    // The depth of the first sample stands for all of them, so the samples must share one depth of
    // whole bytes.
    size_t samples = d.getSamplesPerPixel(), bytes = d.getBitsPerSample()[0] / 8;
    bool separate = d.getPlanarConfiguration() == 2;
    std::vector<uint8_t> out(width * length * samples * bytes);
    auto store = [&](const uint8_t* src, uint32_t x, uint32_t y, size_t plane, size_t count) {
        // count pixels of one plane (or all samples when contiguous) from src.
        for (size_t i = 0; i < count; ++i)
            for (size_t s = 0; s < (separate ? 1 : samples); ++s)
                for (size_t b = 0; b < bytes; ++b) {
                    size_t sample = separate ? plane : s;
                    // The target is interleaved even when the source has planes. In a 37 pixel
                    // wide 8-bit RGB image, pixel 4 of row 2 in plane 1 goes to (2 * 37 + 4) * 3 +
                    // 1 = 235.
                    size_t to = (((y * width) + x + i) * samples + sample) * bytes + b;
                    out[to] = src[(i * (separate ? 1 : samples) + s) * bytes + b];
                }
    };
    // Contiguous data is walked as a single plane whose pixels carry all samples, so the loops
    // below serve both arrangements.
    size_t planes = separate ? samples : 1;
    if (!image->tiled) {
        std::vector<uint8_t> row(image->scanlineSize());
        for (size_t p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < length; ++y) {
                if (image->readScanline(row.data(), y, static_cast<uint16_t>(p)) != 1)
                    throw TiffError(tecRequest, "row");
                store(row.data(), 0, y, p, width);
            }
        return out;
    }
    uint32_t tileWidth = d.getTileWidth(), tileLength = d.getTileLength();
    std::vector<uint8_t> tile(image->tileSize());
    size_t pixelBytes = (separate ? 1 : samples) * bytes;
    for (size_t p = 0; p < planes; ++p)
        for (uint32_t y = 0; y < length; y += tileLength)
            for (uint32_t x = 0; x < width; x += tileWidth) {
                uint32_t index = image->computeTile(x, y, 0, static_cast<uint16_t>(p));
                image->readEncodedTile(index, tile.data(), 0);
                // Edge tiles reach past the image, and their padding must not be stored. With 16
                // pixel tiles on a 37x23 image, the tile at x = 32, y = 16 supplies 5 columns and
                // 7 rows.
                for (uint32_t ty = 0; ty < tileLength && y + ty < length; ++ty)
                    store(tile.data() + ty * tileWidth * pixelBytes, x, y + ty, p,
                          std::min(tileWidth, width - x));
            }
    return out;
}

class TiffToolFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping happens before a directory is made, so a machine without the tools leaves
        // nothing behind.
        if (!haveTool(kConvert) || !haveTool(kTiffcp) || !haveTool(kTiffset))
            GTEST_SKIP() << "libtiff-tools or ImageMagick missing";
        dir = makeTempDir();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a skip in SetUp; dir is then still empty and there
        // is nothing to remove.
        if (!dir.empty()) removeTempDir(dir);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

// One source image (written by ImageMagick) and the tiffcp options applied.
struct ToolCase {
    const char* source;
    const char* tiffcp;  // null: the source as ImageMagick wrote it
};

const char* sourceCommand(const std::string& name) {
    // The fixed seed makes plasma draw the same picture for each case that uses this source.
    if (name == "rgb8.tif") return "-size 37x23 -seed 1 plasma: -alpha off -depth 8 -compress None";
    if (name == "rgb16.tif")
        return "-size 37x23 -seed 2 plasma: -alpha off -depth 16 -compress None";
    // Serves grey16.tif, and would also serve any name not matched above.
    return "-size 37x23 gradient: -depth 16 -compress None";
}

// Takes the tool check and the temporary directory from TiffToolFiles, and adds one ToolCase per
// test.
class TiffToolPixels : public TiffToolFiles, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(TiffToolPixels, MatchImageMagick) {
    const ToolCase& c = GetParam();
    std::string source = path(c.source);
    ASSERT_TRUE(run(std::string(kConvert) + " " + sourceCommand(c.source) + " " + source));
    std::string file = source;
    // Without tiffcp options the file from ImageMagick is read directly; otherwise tiffcp rewrites
    // it into the layout under test.
    if (c.tiffcp) {
        file = path("copy.tif");
        ASSERT_TRUE(run(std::string(kTiffcp) + " " + c.tiffcp + " " + source + " " + file));
    }
    TiffImageFile tiff;
    tiff.open(file.c_str(), "r");
    TiffDirectory* d = tiff.getDirectory(0);
    ASSERT_NE(d, nullptr);
    // Grey or RGB is taken from the file that was read, because it picks the raw format
    // ImageMagick is asked for below.
    bool grey = d->getSamplesPerPixel() == 1;
    int depth = d->getBitsPerSample()[0];
    std::vector<uint8_t> ours = decodeAll(*d);
    // ImageMagick decodes the same file to raw samples, low byte first, to match decodeAll. The
    // byte order of the TIFF itself must therefore make no difference.
    std::vector<uint8_t> theirs =
        commandOutput(std::string(kConvert) + " " + file + " -depth " + std::to_string(depth) +
                      " -endian LSB " + (grey ? "gray:-" : "rgb:-"));
    // The size check keeps two empty results from passing as equal. A 16-bit RGB case needs 37 *
    // 23 * 3 * 2 = 5106 bytes.
    EXPECT_EQ(ours.size(), 37u * 23 * (grey ? 1 : 3) * depth / 8);
    // Comparing inside EXPECT_TRUE keeps thousands of bytes out of the failure message.
    EXPECT_TRUE(ours == theirs);
    tiff.close();
}

// The options vary strips, tiles, planes, byte order, bit order and packing. 23 rows do not divide
// evenly by 7, 5 or 16, so the last strip or tile row is a partial one.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffToolPixels,
    ::testing::Values(
        ToolCase{"rgb8.tif", nullptr}, ToolCase{"grey16.tif", nullptr},
        ToolCase{"rgb8.tif", "-c packbits -r 7"}, ToolCase{"rgb8.tif", "-t -w 16 -l 16"},
        ToolCase{"rgb8.tif", "-t -w 16 -l 16 -c packbits -p separate -B"},
        ToolCase{"rgb8.tif", "-p separate -r 7"}, ToolCase{"rgb8.tif", "-f lsb2msb -r 5"},
        ToolCase{"rgb16.tif", "-B -c packbits"}, ToolCase{"rgb16.tif", "-B -t -w 32 -l 16"},
        ToolCase{"grey16.tif", "-B -r 7"}, ToolCase{"grey16.tif", "-L -c packbits -f lsb2msb"}),
    // Stable names: the default would print the case's pointers.
    [](const ::testing::TestParamInfo<ToolCase>& info) {
        // The name is the position in the list, so inserting a case in the middle renames those
        // after it.
        return "Case" + std::to_string(info.index);
    });

TEST_F(TiffToolFiles, TagsSetByTiffsetAndRefusedCompression) {
    std::string file = path("tags.tif");
    ASSERT_TRUE(
        run(std::string(kConvert) + " -size 8x4 gradient: -depth 8 -compress None " + file));
    // Tags 305 and 282 are changed by another program after the file was written, then read back
    // as the software text and the horizontal resolution.
    ASSERT_TRUE(run(std::string(kTiffset) + " -s 305 \"lumora tools\" " + file));
    ASSERT_TRUE(run(std::string(kTiffset) + " -s 282 118.11 " + file));
    TiffImageFile tiff;
    tiff.open(file.c_str(), "r");
    TiffDirectory* d = tiff.getDirectory(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(*tiffEntryValue<std::string>(d->getTag(tagSoftware)), "lumora tools");
    // The value passes through a stored fraction and a float, hence the tolerance.
    EXPECT_NEAR(d->getXResolution(), 118.11f, 1e-3);
    tiff.close();

    std::string lzw = path("lzw.tif");
    ASSERT_TRUE(run(std::string(kConvert) + " -size 8x4 gradient: -compress LZW " + lzw));
    // The same object is opened again after close, so this also covers its reuse.
    tiff.open(lzw.c_str(), "r");
    ASSERT_NE(tiff.getDirectory(0), nullptr);
    // Unsupported compression does not spoil the directory: its tags stay readable, and only the
    // image is refused with null.
    EXPECT_EQ(tiff.getDirectory(0)->getCompression(), 5);
    EXPECT_EQ(tiff.getDirectory(0)->getImage(), nullptr);
    tiff.close();
}

// What the library writes, ImageMagick reads back the same.
TEST_F(TiffToolFiles, OwnFilesReadByImageMagick) {
    for (bool bigEndian : {false, true}) {
        std::string file = path(bigEndian ? "own-be.tif" : "own-le.tif");
        TiffImageFile tiff;
        // The mode "wb" writes big-endian and "w" little-endian; here b does not mean binary.
        tiff.open(file.c_str(), bigEndian ? "wb" : "w");
        TiffDirectory& d = *tiff.appendDirectory();
        d.setTag(TiffTagEntryT<unsigned int>(tagImageWidth, tftLong, 1, 5));
        d.setTag(TiffTagEntryT<unsigned int>(tagImageLength, tftLong, 1, 3));
        d.setTag(TiffTagEntryT<unsigned short>(tagBitsPerSample, tftShort, 1, 16));
        d.setTag(TiffTagEntryT<unsigned short>(tagPhotometric, tftShort, 1, 1));
        d.setTag(TiffTagEntryT<unsigned short>(tagCompression, tftShort, 1, kCompressionPackBits));
        d.setTag(TiffTagEntryT<unsigned short>(tagPlanarConfiguration, tftShort, 1, 1));
        // Three rows at two per strip leave a second strip with a single row.
        d.setTag(TiffTagEntryT<unsigned int>(tagRowsPerStrip, tftLong, 1, 2));
        TiffImage* image = d.getImage();
        ASSERT_NE(image, nullptr);
        std::vector<uint8_t> expected;
        for (uint32_t y = 0; y < 3; ++y) {
            uint16_t row[5];
            for (int x = 0; x < 5; ++x) {
                // The largest value is 4 * 10000 + 2 * 7 = 40014, which fits in 16 bits. Many
                // samples have two different bytes, so a swapped byte order would show.
                row[x] = static_cast<uint16_t>(x * 10000 + y * 7);
                // Rows are passed in host order, while the expected bytes are spelled out low byte
                // first to match the LSB output requested below.
                expected.push_back(row[x] & 0xFF);
                expected.push_back(row[x] >> 8);
            }
            ASSERT_EQ(image->writeScanline(row, y, 0), 1);
        }
        // The file has to be complete on disk before ImageMagick opens it, so flush and close come
        // first.
        image->flush();
        tiff.close();
        EXPECT_EQ(
            commandOutput(std::string(kConvert) + " " + file + " -depth 16 -endian LSB gray:-"),
            expected);
    }
}

}  // namespace
}  // namespace lumora
