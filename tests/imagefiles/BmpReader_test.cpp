// BMP files written by ImageMagick and crafted by hand, read through ImageIO.
#include "imagefiles/BmpReader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imagefiles/ImageIO.h"
#include "imagefiles/ImageIOTestSupport.h"

namespace lumora {
namespace {

using namespace imageiotest;
using tifftest::readFile;
using tifftest::run;
using tifftest::writeFile;

// The fields of a hand-made BMP file; pixel rows are given as stored.
struct BmpSpec {
    int32_t width = 2;
    int32_t height = 2;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    int32_t xPixelsPerMetre = 0;
    int32_t yPixelsPerMetre = 0;
    uint32_t coloursUsed = 0;
    std::vector<uint8_t> colourTable;
    // Pixel-data offset; 0 writes the offset that follows the colour table.
    uint32_t pixelOffset = 0;
    bool keepPixelOffsetZero = false;
    std::vector<uint8_t> pixels;
};

void putLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> makeBmp(const BmpSpec& spec) {
    std::vector<uint8_t> out = {'B', 'M'};
    const uint32_t offset =
        spec.keepPixelOffsetZero
            ? 0
            : (spec.pixelOffset ? spec.pixelOffset
                                : 54 + static_cast<uint32_t>(spec.colourTable.size()));
    putLe(out, static_cast<uint32_t>(54 + spec.colourTable.size() + spec.pixels.size()), 4);
    putLe(out, 0, 4);
    putLe(out, offset, 4);
    putLe(out, 40, 4);
    putLe(out, static_cast<uint32_t>(spec.width), 4);
    putLe(out, static_cast<uint32_t>(spec.height), 4);
    putLe(out, 1, 2);
    putLe(out, spec.bitCount, 2);
    putLe(out, spec.compression, 4);
    putLe(out, static_cast<uint32_t>(spec.pixels.size()), 4);
    putLe(out, static_cast<uint32_t>(spec.xPixelsPerMetre), 4);
    putLe(out, static_cast<uint32_t>(spec.yPixelsPerMetre), 4);
    putLe(out, spec.coloursUsed, 4);
    putLe(out, 0, 4);
    out.insert(out.end(), spec.colourTable.begin(), spec.colourTable.end());
    out.insert(out.end(), spec.pixels.begin(), spec.pixels.end());
    return out;
}

// 256 table entries (blue, green, red, 0), entry i grey i unless changed.
std::vector<uint8_t> greyTable() {
    std::vector<uint8_t> table;
    for (int i = 0; i < 256; ++i)
        table.insert(table.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    return table;
}

class BmpReaderTest : public TempDirTest {
protected:
    int32_t load(const std::vector<uint8_t>& bytes, const char* name = "x.bmp") {
        writeFile(path(name), bytes);
        return image.load(path(name).c_str(), false, true).code;
    }
    std::vector<uint8_t> plane(int p) const { return planeValues<uint8_t>(image, p); }

    ImageIO image;
};

// A 24-bit image 3 pixels wide has 12-byte rows (9 bytes and 3 of padding);
// the first row in the file is the bottom row of the image.
TEST_F(BmpReaderTest, ColourRowsArePaddedAndStoredBottomUp) {
    BmpSpec spec;
    spec.width = 3;
    spec.pixels = {// bottom row: blue, green, red per pixel
                   1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE,
                   // top row
                   11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(load(makeBmp(spec)), iorSuccess);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.sampleType, stUInt8);
    EXPECT_FALSE(image.singleBuffer);
    EXPECT_EQ(plane(0), (std::vector<uint8_t>{13, 16, 19, 3, 6, 9}));
    EXPECT_EQ(plane(1), (std::vector<uint8_t>{12, 15, 18, 2, 5, 8}));
    EXPECT_EQ(plane(2), (std::vector<uint8_t>{11, 14, 17, 1, 4, 7}));
    EXPECT_EQ(image.fileType, iftBmp);
    EXPECT_TRUE(image.allocated);
    EXPECT_FALSE(image.headerOnly);
    EXPECT_EQ(image.planes[3], nullptr);
}

TEST_F(BmpReaderTest, ThirtyTwoBitPixelsDropTheirFourthByte) {
    BmpSpec spec;
    spec.width = 1;
    spec.height = 1;
    spec.bitCount = 32;
    spec.pixels = {10, 20, 30, 99};
    ASSERT_EQ(load(makeBmp(spec)), iorSuccess);
    EXPECT_EQ(plane(0), std::vector<uint8_t>{30});
    EXPECT_EQ(plane(1), std::vector<uint8_t>{20});
    EXPECT_EQ(plane(2), std::vector<uint8_t>{10});
}

// The colour table is not applied: the stored index is the grey value.
TEST_F(BmpReaderTest, EightBitGivesTheStoredIndexAsGrey) {
    BmpSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.bitCount = 8;
    spec.colourTable = greyTable();
    std::memcpy(&spec.colourTable[7 * 4], "\x00\x00\xff\x00", 4);  // index 7 is red
    spec.pixels = {7, 200, 0, 0};
    ASSERT_EQ(load(makeBmp(spec)), iorSuccess);
    EXPECT_TRUE(image.singleBuffer);
    EXPECT_EQ(image.planes[0], image.planes[2]);
    EXPECT_EQ(plane(0), (std::vector<uint8_t>{7, 200}));
}

// The pixel-data offset decides where rows start, so a short colour table
// does not shift the pixels; without a usable offset, the table is assumed
// to have 256 entries (8 bits) or as many as the colours-used field says.
TEST_F(BmpReaderTest, PixelRowsStartAtThePixelDataOffset) {
    BmpSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.bitCount = 8;
    spec.coloursUsed = 16;
    spec.colourTable.assign(64, 0);
    spec.pixels = {5, 6, 0, 0};
    ASSERT_EQ(load(makeBmp(spec)), iorSuccess);
    EXPECT_EQ(plane(0), (std::vector<uint8_t>{5, 6}));

    BmpSpec colour;
    colour.width = 1;
    colour.height = 1;
    colour.coloursUsed = 2;
    colour.colourTable.assign(8, 0xAA);
    colour.keepPixelOffsetZero = true;
    colour.pixels = {1, 2, 3, 0};
    ASSERT_EQ(load(makeBmp(colour)), iorSuccess);
    EXPECT_EQ(plane(0), std::vector<uint8_t>{3});
}

TEST_F(BmpReaderTest, ResolutionFromPixelsPerMetre) {
    BmpSpec spec;
    spec.xPixelsPerMetre = 2835;
    spec.yPixelsPerMetre = 0;
    spec.pixels.assign(16, 0);
    ASSERT_EQ(load(makeBmp(spec)), iorSuccess);
    EXPECT_FLOAT_EQ(image.xDpi, 72.009f);
    EXPECT_EQ(image.yDpi, 72.0f);

    spec.xPixelsPerMetre = 11811;
    spec.yPixelsPerMetre = 3937;
    ASSERT_EQ(load(makeBmp(spec)), iorSuccess);
    EXPECT_NEAR(image.xDpi, 299.9994, 1e-3);
    EXPECT_NEAR(image.yDpi, 99.9998, 1e-3);
}

TEST_F(BmpReaderTest, HeaderOnlyReadKeepsSizeAndMetadataWithoutPixels) {
    BmpSpec spec;
    spec.width = 5;
    spec.height = 4;
    spec.bitCount = 8;
    spec.xPixelsPerMetre = 2835;
    spec.colourTable = greyTable();
    writeFile(path("h.bmp"), makeBmp(spec));  // no pixel rows at all
    ASSERT_EQ(image.readInfo(path("h.bmp").c_str(), true).code, iorSuccess);
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 4);
    EXPECT_TRUE(image.singleBuffer);
    EXPECT_EQ(image.bytesPerSample, 1);
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_FALSE(image.allocated);
    EXPECT_TRUE(image.headerOnly);
    EXPECT_FLOAT_EQ(image.xDpi, 72.009f);
    EXPECT_EQ(image.fileType, iftBmp);
    EXPECT_EQ(image.cameraInfo.valid, 0);
}

// A file that ends inside its pixel rows, after its first row, is read: the
// part of a row not in the file keeps what the row buffer held before.
TEST_F(BmpReaderTest, TruncatedPixelRowsReadWithDefinedContent) {
    BmpSpec spec;
    spec.width = 2;
    spec.height = 3;
    spec.pixels = {1, 2, 3, 4, 5, 6, 0, 0,  // bottom row, complete
                   7, 8, 9};                // first pixel of the middle row only
    ASSERT_EQ(load(makeBmp(spec)), iorSuccess);
    // rows top to bottom: the last buffer twice, then the complete row
    EXPECT_EQ(plane(0), (std::vector<uint8_t>{9, 6, 9, 6, 3, 6}));
    EXPECT_EQ(plane(2), (std::vector<uint8_t>{7, 4, 7, 4, 1, 4}));

    // The first row's pixels without its padding are enough.
    spec.pixels = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(load(makeBmp(spec)), iorSuccess);
    EXPECT_EQ(plane(0), (std::vector<uint8_t>{3, 6, 3, 6, 3, 6}));
}

// Reading stops where the file ends, whatever height the header claims:
// the rows above keep the last row buffer (as the test above shows) without
// being read one by one. The first case is a 78-byte file announcing
// 3 x 16,777,218 pixels; the others cut 8-, 24- and 32-bit files inside a
// row and at a row's end.
TEST_F(BmpReaderTest, RowsReadStopAtTheEndOfTheFile) {
    const struct {
        const char* name;
        int32_t width;
        int32_t height;
        uint16_t bitCount;
        size_t pixelBytes;
        int64_t rowsRead;  // whole rows in the file, and the one it ends in
    } cases[] = {
        {"78 bytes announcing 3 x 16777218", 3, 16777218, 24, 24, 3},
        {"8 bits, cut inside a row", 5, 37, 8, 19, 3},
        {"24 bits, cut at a row's end", 2, 37, 24, 16, 3},
        {"32 bits, cut inside a row", 3, 37, 32, 30, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BmpSpec bmp;
        bmp.width = c.width;
        bmp.height = c.height;
        bmp.bitCount = c.bitCount;
        if (c.bitCount == 8) bmp.colourTable = greyTable();
        for (size_t i = 0; i < c.pixelBytes; ++i) bmp.pixels.push_back(uint8_t(i + 1));
        std::vector<uint8_t> bytes = makeBmp(bmp);
        std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(stream, nullptr);
        int64_t rowsRead = -1;
        EXPECT_EQ(readBmpStream(image, stream, true, &rowsRead), iorSuccess);
        std::fclose(stream);
        EXPECT_EQ(rowsRead, c.rowsRead);
        ASSERT_EQ(image.height, c.height);
        // Every row above the last one read holds that row.
        const auto rowBytes = static_cast<size_t>(c.width);
        const auto lastRead = static_cast<size_t>(c.height - c.rowsRead);
        for (int p = 0; p < 3; ++p) {
            const auto* plane = static_cast<const uint8_t*>(image.planes[p]);
            size_t differing = 0;
            for (size_t row = 0; row < lastRead; ++row)
                differing +=
                    std::memcmp(plane + row * rowBytes, plane + lastRead * rowBytes, rowBytes) != 0;
            EXPECT_EQ(differing, 0u) << "plane " << p;
        }
        if (&c == &cases[0]) EXPECT_EQ(bytes.size(), 78u);
    }
}

// A header announcing more than its file can hold is refused before the
// image is allocated, when the file ends before the end of the first row:
// a 58-byte file announcing 16384 x 16384 (805 MB of planes), a file without
// pixels, one that ends inside the first row, and one whose colour table of
// 2^32 - 1 entries reaches past the end. The header alone still reads.
TEST_F(BmpReaderTest, FileWithoutItsFirstRowIsRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        BmpSpec spec;
    };
    std::vector<Case> cases(4);
    cases[0].name = "huge size, 4 bytes of pixels";
    cases[0].spec.width = cases[0].spec.height = 16384;
    cases[0].spec.pixels = {1, 2, 3, 4};
    cases[1].name = "no pixels";
    cases[2].name = "first row cut short";
    cases[2].spec.pixels = {1, 2, 3, 4, 5};
    cases[3].name = "colour table beyond the end";
    cases[3].spec.coloursUsed = 0xFFFFFFFFu;
    cases[3].spec.keepPixelOffsetZero = true;
    cases[3].spec.pixels.assign(16, 0x55);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = makeBmp(c.spec);
        EXPECT_EQ(load(bytes), iorBmpFailed);
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.planes[0], nullptr);
        writeFile(path("h.bmp"), bytes);
        EXPECT_EQ(image.readInfo(path("h.bmp").c_str(), true).code, iorSuccess);
        EXPECT_EQ(image.width, c.spec.width);
    }
    EXPECT_EQ(makeBmp(cases[0].spec).size(), 58u);
}

struct RefusedBmp {
    const char* name;
    void (*changeSpec)(BmpSpec&);
    void (*changeBytes)(std::vector<uint8_t>&);
};

void keep(BmpSpec&) {}
void keep(std::vector<uint8_t>&) {}

const RefusedBmp kRefusedBmps[] = {
    {"rle8", [](BmpSpec& s) { s.bitCount = 8, s.compression = 1; }, keep},
    {"bitfields", [](BmpSpec& s) { s.bitCount = 32, s.compression = 3; }, keep},
    {"16 bits", [](BmpSpec& s) { s.bitCount = 16; }, keep},
    {"4 bits", [](BmpSpec& s) { s.bitCount = 4; }, keep},
    {"zero width", [](BmpSpec& s) { s.width = 0; }, keep},
    {"zero height", [](BmpSpec& s) { s.height = 0; }, keep},
    {"top-down", [](BmpSpec& s) { s.height = -2; }, keep},
    {"negative width", [](BmpSpec& s) { s.width = -2; }, keep},
    {"width most negative", [](BmpSpec& s) { s.width = INT32_MIN; }, keep},
    {"beyond the size cap", [](BmpSpec& s) { s.width = s.height = 0x7FFFFFFF; }, keep},
    {"no signature", keep, [](std::vector<uint8_t>& b) { b[1] = 'A'; }},
    {"short file header", keep, [](std::vector<uint8_t>& b) { b.resize(10); }},
    {"short info header", keep, [](std::vector<uint8_t>& b) { b.resize(50); }},
};

// Every refusal gives 4 and leaves the image empty with reset metadata.
TEST_F(BmpReaderTest, RefusedFilesGiveResultFourAndAnEmptyImage) {
    for (const RefusedBmp& refused : kRefusedBmps) {
        SCOPED_TRACE(refused.name);
        BmpSpec spec;
        spec.pixels.assign(16, 1);
        spec.xPixelsPerMetre = 2835;
        refused.changeSpec(spec);
        std::vector<uint8_t> bytes = makeBmp(spec);
        refused.changeBytes(bytes);
        for (bool withPixels : {true, false}) {
            writeFile(path("r.bmp"), bytes);
            ImageIOResult result = withPixels ? image.load(path("r.bmp").c_str(), false, true)
                                              : image.readInfo(path("r.bmp").c_str(), true);
            EXPECT_EQ(result.code, iorBmpFailed);
            EXPECT_EQ(result.detail, nullptr);
            EXPECT_EQ(image.width, 0);
            EXPECT_EQ(image.planes[0], nullptr);
            EXPECT_EQ(image.fileType, iftNone);
            EXPECT_EQ(image.xDpi, 72.0f);
            EXPECT_FALSE(image.hasFileTimes);
        }
    }
}

// An abort requested before a read that does not reset it stops the read at
// its first row: result 13, size and metadata kept, no pixels.
TEST_F(BmpReaderTest, AbortKeepsTheHeaderAndDropsThePixels) {
    BmpSpec spec;
    spec.xPixelsPerMetre = 2835;
    spec.pixels.assign(16, 1);
    writeFile(path("a.bmp"), makeBmp(spec));
    image.abortRequested = 1;
    EXPECT_EQ(image.load(path("a.bmp").c_str(), false, false).code, iorAborted);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_FALSE(image.allocated);
    EXPECT_TRUE(image.headerOnly);
    EXPECT_FLOAT_EQ(image.xDpi, 72.009f);
    EXPECT_EQ(image.abortRequested.load(), 0);

    image.abortRequested = 1;
    EXPECT_EQ(image.load(path("a.bmp").c_str(), false, true).code, iorSuccess);
    EXPECT_TRUE(image.allocated);
}

// ImageMagick's 24- and 32-bit files give the source pixels.
TEST_F(BmpReaderTest, ImageMagickColourFilesGiveTheSourcePixels) {
    LUMORA_REQUIRE_TOOL(kConvert);
    const std::vector<uint8_t> source = testPattern(7, 5, 40);
    writePpm(path("in.ppm"), 7, 5, source);
    ASSERT_TRUE(run(std::string(kConvert) + " " + path("in.ppm") +
                    " -write bmp3:" + path("c24.bmp") +
                    " -alpha set -define bmp3:alpha=true bmp3:" + path("c32.bmp")));
    for (const char* name : {"c24.bmp", "c32.bmp"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(image.load(path(name).c_str(), false, true).code, iorSuccess);
        EXPECT_EQ(interleaved8(image), source);
    }
}

// ImageMagick's 8-bit file gives indices whose colour-table entries are the
// source colours (fewer than 256, so none is changed); its RLE8 file is
// refused.
TEST_F(BmpReaderTest, ImageMagickPaletteFileGivesIndicesOfTheSourceColours) {
    LUMORA_REQUIRE_TOOL(kConvert);
    const std::vector<uint8_t> source = testPattern(7, 5, 40);
    writePpm(path("in.ppm"), 7, 5, source);
    ASSERT_TRUE(run(std::string(kConvert) + " " + path("in.ppm") +
                    " -type Palette -compress None -write bmp3:" + path("p8.bmp") +
                    " -compress RLE bmp3:" + path("rle.bmp")));
    ASSERT_EQ(image.load(path("p8.bmp").c_str(), false, true).code, iorSuccess);
    ASSERT_TRUE(image.singleBuffer);
    const std::vector<uint8_t> bytes = readFile(path("p8.bmp"));
    const std::vector<uint8_t> indices = plane(0);
    for (size_t i = 0; i < indices.size(); ++i) {
        const uint8_t* entry = &bytes[54 + 4 * indices[i]];
        EXPECT_EQ((std::vector<uint8_t>{entry[2], entry[1], entry[0]}),
                  (std::vector<uint8_t>(&source[3 * i], &source[3 * i + 3])))
            << "pixel " << i;
    }
    EXPECT_EQ(image.load(path("rle.bmp").c_str(), false, true).code, iorBmpFailed);
}

// The stream form reads BMP bytes held in memory, as the fuzz target does.
TEST_F(BmpReaderTest, StreamFormReadsFromMemory) {
    BmpSpec spec;
    spec.width = 1;
    spec.height = 1;
    spec.pixels = {1, 2, 3, 0};
    std::vector<uint8_t> bytes = makeBmp(spec);
    std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(readBmpStream(image, stream, true), iorSuccess);
    std::fclose(stream);
    EXPECT_EQ(plane(0), std::vector<uint8_t>{3});
}

}  // namespace
}  // namespace lumora
