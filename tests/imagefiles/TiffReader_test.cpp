// TIFF files written by libtiff's tools and ImageMagick, and crafted by hand,
// read through ImageIO.
#include <gtest/gtest.h>

#include <cstring>

#include "imagefiles/ImageIO.h"
#include "imagefiles/ImageIOTestSupport.h"
#include "imagefiles/LargestEngineBlock.h"
#include "imagefiles/PixelRows.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {
namespace {

using namespace imageiotest;
using tifftest::Entry;
using tifftest::run;
using tifftest::TiffBuilder;
using tifftest::writeFile;

// One-directory TIFF bytes with a single strip: ImageWidth, ImageLength,
// the strip entries and whatever the test adds.
class CraftedTiff {
public:
    CraftedTiff(uint32_t width, uint32_t height, bool bigEndian = false) : builder(bigEndian) {
        entries = {builder.longEntry(256, {width}), builder.longEntry(257, {height})};
    }
    CraftedTiff& shorts(uint16_t tag, std::initializer_list<uint16_t> values) {
        entries.push_back(builder.shortEntry(tag, values));
        return *this;
    }
    CraftedTiff& rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
        entries.push_back(builder.rationalEntry(tag, numerator, denominator));
        return *this;
    }
    CraftedTiff& entry(const Entry& e) {
        entries.push_back(e);
        return *this;
    }
    // An 8-bit grey (BlackIsZero) image.
    CraftedTiff& grey8() { return shorts(258, {8}).shorts(262, {1}); }

    std::vector<uint8_t> bytes(const std::vector<uint8_t>& pixels) {
        const uint32_t strip = builder.append(pixels);
        entries.push_back(builder.longEntry(273, {strip}));
        entries.push_back(builder.longEntry(279, {static_cast<uint32_t>(pixels.size())}));
        builder.setFirstIfd(builder.addDirectory(entries));
        return builder.bytes;
    }

    TiffBuilder builder;
    std::vector<Entry> entries;
};

std::vector<uint8_t> floatBytes(std::initializer_list<float> values) {
    std::vector<uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

class TiffReaderTest : public TempDirTest {
protected:
    int32_t loadBytes(const std::vector<uint8_t>& bytes, bool withPixels = true) {
        writeFile(path("t.tif"), bytes);
        return withPixels ? image.load(path("t.tif").c_str(), false, true).code
                          : image.readInfo(path("t.tif").c_str(), true).code;
    }
    // Writes the test pattern and converts it with ImageMagick's options.
    std::string convertPattern(const std::string& name, const std::string& options) {
        writePpm(path("src.ppm"), kWidth, kHeight, source);
        const std::string file = path(name);
        EXPECT_TRUE(
            run(std::string(kConvert) + " " + path("src.ppm") + " " + options + " " + file));
        return file;
    }
    // Loads the bytes and gives the largest block the engine allocator took
    // meanwhile; the image is cleared afterwards.
    uint64_t largestBlockOfLoad(const std::vector<uint8_t>& bytes, int32_t& result) {
        LargestEngineBlock watch;
        result = loadBytes(bytes);
        const uint64_t largest = watch.bytes();
        image.clear();
        return largest;
    }
    template <class T>
    std::vector<T> plane(int p) const {
        return planeValues<T>(image, p);
    }

    static constexpr int kWidth = 19;
    static constexpr int kHeight = 11;
    const std::vector<uint8_t> source = testPattern(kWidth, kHeight, 200);
    ImageIO image;
};

// Byte orders, PackBits, separate planes, fill order 2 and small strips
// as libtiff's tiffcp writes them all give the source pixels.
TEST_F(TiffReaderTest, LayoutVariantsGiveTheSourcePixels) {
    LUMORA_REQUIRE_TOOL(kConvert);
    LUMORA_REQUIRE_TOOL(kTiffcp);
    const std::string base = convertPattern("base.tif", "-compress None");
    const char* variants[] = {"",
                              "-B",
                              "-c packbits",
                              "-p separate",
                              "-f lsb2msb",
                              "-r 3",
                              "-B -c packbits -p separate -r 4"};
    for (const char* options : variants) {
        SCOPED_TRACE(options);
        const std::string file = path("v.tif");
        ASSERT_TRUE(run(std::string(kTiffcp) + " " + options + " " + base + " " + file));
        ASSERT_EQ(image.load(file.c_str(), false, true).code, iorSuccess);
        EXPECT_EQ(image.width, kWidth);
        EXPECT_EQ(image.height, kHeight);
        EXPECT_EQ(image.sampleType, stUInt8);
        EXPECT_FALSE(image.singleBuffer);
        EXPECT_EQ(image.fileType, iftTiff);
        EXPECT_NE(image.contentHash, Image::kUnknownHash);
        EXPECT_EQ(interleaved8(image), source);
    }
}

// 16-bit samples are copied unchanged in host order; ImageMagick scales the
// 8-bit source by 257.
TEST_F(TiffReaderTest, SixteenBitSamplesInBothByteOrders) {
    LUMORA_REQUIRE_TOOL(kConvert);
    LUMORA_REQUIRE_TOOL(kTiffcp);
    const std::string little = convertPattern("w.tif", "-depth 16 -compress None");
    ASSERT_TRUE(run(std::string(kTiffcp) + " -B " + little + " " + path("b.tif")));
    for (const std::string& file : {little, path("b.tif")}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(image.load(file.c_str(), false, true).code, iorSuccess);
        ASSERT_EQ(image.sampleType, stUInt16);
        EXPECT_EQ(image.bytesPerSample, 2);
        for (int p = 0; p < 3; ++p) {
            const std::vector<uint16_t> values = plane<uint16_t>(p);
            for (size_t i = 0; i < values.size(); ++i)
                ASSERT_EQ(values[i], source[3 * i + p] * 257) << "plane " << p << " pixel " << i;
        }
    }
}

// Float samples (ImageMagick writes v / 255) go through tiffFloatToSample.
TEST_F(TiffReaderTest, FloatSamplesAreMappedIntoTheWorkingRange) {
    LUMORA_REQUIRE_TOOL(kConvert);
    // ImageMagick writes the file but exits with 1 over the predictor tag
    // its libtiff does not know for floats.
    writePpm(path("src.ppm"), kWidth, kHeight, source);
    const std::string file = path("f.tif");
    run(std::string(kConvert) + " " + path("src.ppm") +
        " -define quantum:format=floating-point -depth 32 -compress None " + file);
    ASSERT_FALSE(tifftest::readFile(file).empty());
    ASSERT_EQ(image.load(file.c_str(), false, true).code, iorSuccess);
    ASSERT_EQ(image.sampleType, stFloat);
    for (int p = 0; p < 3; ++p) {
        const std::vector<float> values = plane<float>(p);
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_NEAR(values[i], tiffFloatToSample(source[3 * i + p] / 255.0f), 2e-3)
                << "plane " << p << " pixel " << i;
    }
}

TEST_F(TiffReaderTest, TiffFloatToSampleValues) {
    EXPECT_FLOAT_EQ(tiffFloatToSample(1.0f), 255.0f);
    EXPECT_FLOAT_EQ(tiffFloatToSample(0.5f), 186.08372f);
    EXPECT_FLOAT_EQ(tiffFloatToSample(0.25f), 135.79274f);
    EXPECT_FLOAT_EQ(tiffFloatToSample(2.0f), 349.43948f);
    EXPECT_FLOAT_EQ(tiffFloatToSample(-1.0f), -255.0f);
    EXPECT_EQ(tiffFloatToSample(0.0f), 0.0f);
}

// Grey files, and WhiteIsZero inverted: 255 - v (tiffset changes only the
// photometric tag).
TEST_F(TiffReaderTest, GreyFilesAndWhiteIsZero) {
    LUMORA_REQUIRE_TOOL(kConvert);
    LUMORA_REQUIRE_TOOL(kTiffset);
    const std::string file = convertPattern("g.tif", "-colorspace Gray -compress None");
    const std::vector<uint8_t> grey = convertPixels(file, true);
    ASSERT_EQ(image.load(file.c_str(), false, true).code, iorSuccess);
    EXPECT_TRUE(image.singleBuffer);
    EXPECT_EQ(image.planes[0], image.planes[1]);
    EXPECT_EQ(plane<uint8_t>(0), grey);

    ASSERT_TRUE(run(std::string(kTiffset) + " -s 262 0 " + file));
    ASSERT_EQ(image.load(file.c_str(), false, true).code, iorSuccess);
    std::vector<uint8_t> inverted = grey;
    for (uint8_t& v : inverted) v = static_cast<uint8_t>(255 - v);
    EXPECT_EQ(plane<uint8_t>(0), inverted);
}

TEST_F(TiffReaderTest, WhiteIsZeroCraftedSamples) {
    ASSERT_EQ(loadBytes(CraftedTiff(2, 1).shorts(258, {8}).shorts(262, {0}).bytes({0, 200})),
              iorSuccess);
    EXPECT_EQ(plane<uint8_t>(0), (std::vector<uint8_t>{255, 55}));

    ASSERT_EQ(
        loadBytes(
            CraftedTiff(2, 1, true).shorts(258, {16}).shorts(262, {0}).bytes({0, 0, 0x12, 0x34})),
        iorSuccess);
    EXPECT_EQ(plane<uint16_t>(0), (std::vector<uint16_t>{65535, 65535 - 0x1234}));

    ASSERT_EQ(
        loadBytes(CraftedTiff(1, 1).shorts(258, {32}).shorts(262, {0}).bytes(floatBytes({0.5f}))),
        iorSuccess);
    EXPECT_FLOAT_EQ(plane<float>(0)[0], 255.0f - 186.08372f);
}

TEST_F(TiffReaderTest, FloatRgbPixel) {
    ASSERT_EQ(loadBytes(CraftedTiff(1, 1)
                            .shorts(258, {32, 32, 32})
                            .shorts(262, {2})
                            .shorts(277, {3})
                            .bytes(floatBytes({0.25f, 0.5f, 1.0f}))),
              iorSuccess);
    EXPECT_FLOAT_EQ(plane<float>(0)[0], 135.79274f);
    EXPECT_FLOAT_EQ(plane<float>(1)[0], 186.08372f);
    EXPECT_FLOAT_EQ(plane<float>(2)[0], 255.0f);
}

// A grey image with an extra sample per pixel gives sample 0 of each pixel,
// stored contiguously or in separate planes (the grey planes share one
// buffer, so the other samples are not read).
TEST_F(TiffReaderTest, GreyWithExtraSamplesGivesSampleZero) {
    ASSERT_EQ(loadBytes(CraftedTiff(3, 1).grey8().shorts(277, {2}).bytes({1, 91, 2, 92, 3, 93})),
              iorSuccess);
    EXPECT_EQ(plane<uint8_t>(0), (std::vector<uint8_t>{1, 2, 3}));

    ASSERT_EQ(loadBytes(CraftedTiff(3, 1).grey8().shorts(277, {2}).shorts(284, {2}).bytes(
                  {1, 2, 3, 91, 92, 93})),
              iorSuccess);
    EXPECT_EQ(plane<uint8_t>(0), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(TiffReaderTest, RgbaSkipsTheFourthSample) {
    ASSERT_EQ(loadBytes(CraftedTiff(2, 1)
                            .shorts(258, {8, 8, 8, 8})
                            .shorts(262, {2})
                            .shorts(277, {4})
                            .bytes({1, 2, 3, 4, 5, 6, 7, 8})),
              iorSuccess);
    EXPECT_EQ(plane<uint8_t>(0), (std::vector<uint8_t>{1, 5}));
    EXPECT_EQ(plane<uint8_t>(1), (std::vector<uint8_t>{2, 6}));
    EXPECT_EQ(plane<uint8_t>(2), (std::vector<uint8_t>{3, 7}));
}

TEST_F(TiffReaderTest, ResolutionAndUnit) {
    const struct {
        const char* name;
        uint32_t x;     // hundredths; 0 = no resolution tags
        uint16_t unit;  // 0 = no unit tag
        float expected;
    } cases[] = {{"inch", 30000, 2, 300.0f},
                 {"centimetre", 11811, 3, 299.9994f},
                 {"centimetre without resolution", 0, 3, 182.88f},
                 {"no unit", 15000, 0, 150.0f},
                 {"nothing", 0, 0, 72.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CraftedTiff tiff(1, 1);
        tiff.grey8();
        if (c.x) tiff.rational(282, c.x, 100).rational(283, c.x, 100);
        if (c.unit) tiff.shorts(296, {c.unit});
        ASSERT_EQ(loadBytes(tiff.bytes({0}), false), iorSuccess);
        EXPECT_NEAR(image.xDpi, c.expected, 1e-3);
        EXPECT_NEAR(image.yDpi, c.expected, 1e-3);
    }
}

// The first directory is kept without strip layout and SubIFDs, with its
// Exif sub-directory; its camera data marks the file as uncompressed.
TEST_F(TiffReaderTest, KeepsACopyOfTheFirstDirectory) {
    CraftedTiff tiff(1, 1);
    const uint32_t exif = tiff.builder.addDirectory({tiff.builder.rationalEntry(33434, 1, 250)});
    const uint32_t sub = tiff.builder.addDirectory({tiff.builder.longEntry(256, {1})});
    tiff.grey8()
        .entry(TiffBuilder::rawEntry(34665, 4, 1, exif))
        .entry(TiffBuilder::rawEntry(330, 4, 1, sub))
        .entry(tiff.builder.asciiEntry(271, "Lumora"));
    ASSERT_EQ(loadBytes(tiff.bytes({7}), false), iorSuccess);
    ASSERT_NE(image.exifDirectory, nullptr);
    EXPECT_EQ(image.exifDirectory->getTag(tagStripOffsets), nullptr);
    EXPECT_EQ(image.exifDirectory->getTag(tagStripByteCounts), nullptr);
    EXPECT_EQ(image.exifDirectory->getTag(tagSubIfds), nullptr);
    EXPECT_EQ(image.exifDirectory->getSubDirectory(tagSubIfds, 0), nullptr);
    EXPECT_NE(image.exifDirectory->getTag(tagMake), nullptr);
    const TiffDirectory* exifCopy = image.exifDirectory->getSubDirectory(tagExifIfd, 0);
    ASSERT_NE(exifCopy, nullptr);
    EXPECT_NE(exifCopy->getTag(33434), nullptr);
    EXPECT_STREQ(image.cameraInfo.maker, "Lumora");
    EXPECT_EQ(image.cameraInfo.hasCompressedBits, 1);
    EXPECT_EQ(image.cameraInfo.compressedBits, 255);

    // A new read replaces the copy; a failed one leaves none.
    ASSERT_EQ(loadBytes({'I', 'I', 42, 0, 0, 0, 0, 0}, false), iorTiffFailed);
    EXPECT_EQ(image.exifDirectory, nullptr);
    EXPECT_EQ(image.exifHolder, nullptr);
}

TEST_F(TiffReaderTest, LayeredFilesAreRefusedFromTheirSourceDataSize) {
    const struct {
        uint16_t type;
        size_t count;
        int32_t result;
    } cases[] = {{7, 200, iorTiffLayered},
                 {7, 128, iorTiffLayered},
                 {7, 100, iorSuccess},
                 {1, 200, iorSuccess}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        CraftedTiff tiff(1, 1);
        tiff.grey8().entry(tiff.builder.bytesEntry(37724, c.type, std::vector<uint8_t>(c.count)));
        EXPECT_EQ(loadBytes(tiff.bytes({1})), c.result);
    }
}

// Each refusal gives its result code and leaves the image empty.
TEST_F(TiffReaderTest, RefusedCraftedFiles) {
    auto grey = [] { return CraftedTiff(2, 1); };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t result;
    } cases[] = {
        {"LZW", grey().grey8().shorts(259, {5}).bytes({1, 2}), iorTiffCompression},
        {"JPEG", grey().grey8().shorts(259, {7}).bytes({1, 2}), iorTiffCompression},
        {"palette", grey().shorts(258, {8}).shorts(262, {3}).bytes({1, 2}), iorTiffFailed},
        {"no photometric", grey().shorts(258, {8}).bytes({1, 2}), iorTiffFailed},
        {"4 bits", grey().shorts(258, {4}).shorts(262, {1}).bytes({1}), iorTiffFailed},
        {"no bits per sample", grey().shorts(262, {1}).bytes({1, 2}), iorTiffFailed},
        {"RGB with 2 samples",
         grey().shorts(258, {8}).shorts(262, {2}).shorts(277, {2}).bytes({1, 2, 3, 4}),
         iorTiffSamplesPerPixel},
        {"RGB without samples per pixel", grey().shorts(258, {8}).shorts(262, {2}).bytes({1, 2}),
         iorTiffSamplesPerPixel},
        {"planar 3", grey().grey8().shorts(284, {3}).bytes({1, 2}), iorTiffFailed},
        {"no width",
         [] {
             CraftedTiff t(2, 1);
             t.entries.erase(t.entries.begin());
             return t.grey8().bytes({1, 2});
         }(),
         iorTiffFailed},
        {"size above the cap", CraftedTiff(65536, 65536).grey8().bytes({1}), iorTiffFailed},
        {"not a TIFF", {'B', 'M', 0, 0, 0, 0, 0, 0, 0}, iorTiffFailed},
        {"no directory", {'I', 'I', 42, 0, 0, 0, 0, 0}, iorTiffFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool withPixels : {true, false}) {
            EXPECT_EQ(loadBytes(c.bytes, withPixels), c.result);
            EXPECT_EQ(image.width, 0);
            EXPECT_EQ(image.planes[0], nullptr);
            EXPECT_EQ(image.fileType, iftNone);
            EXPECT_EQ(image.exifDirectory, nullptr);
        }
    }
}

// Grey pixels have their grey sample and at most one extra sample; a larger
// SamplesPerPixel is refused before a row buffer is sized by it. The first
// case is a 636-byte file whose rows would take a 470 MB row buffer.
TEST_F(TiffReaderTest, GreySamplesPerPixelCheckedBeforeAllocating) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t result;
    } cases[] = {
        {"63479 samples, 636 bytes",
         CraftedTiff(7404, 1).grey8().shorts(277, {63479}).bytes(std::vector<uint8_t>(538, 7)),
         iorTiffFailed},
        {"3 samples", CraftedTiff(2, 1).grey8().shorts(277, {3}).bytes({1, 2, 3, 4, 5, 6}),
         iorTiffFailed},
        {"0 samples", CraftedTiff(2, 1).grey8().shorts(277, {0}).bytes({1, 2}), iorTiffFailed},
        {"2 samples", CraftedTiff(2, 1).grey8().shorts(277, {2}).bytes({1, 2, 3, 4}), iorSuccess},
    };
    EXPECT_EQ(cases[0].bytes.size(), 636u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result = -1;
        EXPECT_LE(largestBlockOfLoad(c.bytes, result), 4096u);
        EXPECT_EQ(result, c.result);
    }
}

// The image and its row buffer are allocated only when the file is large
// enough to hold the rows its header announces: uncompressed data holds a
// row byte for byte, PackBits data at most 64 row bytes per byte. A file
// that cannot hold them fails as a file that ends early does, but before
// anything is allocated; highly compressed PackBits is still read.
TEST_F(TiffReaderTest, AllocationsStayWithinWhatTheFileCanHold) {
    auto packBitsRows = [](uint32_t width, uint32_t height) {
        std::vector<uint8_t> data;
        for (uint32_t row = 0; row < height; ++row)
            data.insert(data.end(), {uint8_t(257 - width), uint8_t(row)});  // width copies
        return data;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t result;
    } cases[] = {
        {"grey 16384 x 16384 in 4 bytes", CraftedTiff(16384, 16384).grey8().bytes({1, 2, 3, 4}),
         iorTiffFailed},
        {"RGB float 2^24 wide in 12 bytes",
         CraftedTiff(1u << 24, 1)
             .shorts(258, {32, 32, 32})
             .shorts(262, {2})
             .shorts(277, {3})
             .bytes(std::vector<uint8_t>(12)),
         iorTiffFailed},
        {"16-bit separate planes, one plane in the file",
         CraftedTiff(4096, 4096)
             .shorts(258, {16, 16, 16})
             .shorts(262, {2})
             .shorts(277, {3})
             .shorts(284, {2})
             .bytes(std::vector<uint8_t>(64)),
         iorTiffFailed},
        {"PackBits beyond 64 bytes per byte",
         CraftedTiff(16384, 16384).grey8().shorts(259, {32773}).bytes({0x81, 9}), iorTiffFailed},
        {"PackBits 128 x 64, 2 bytes a row",
         CraftedTiff(128, 64).grey8().shorts(259, {32773}).bytes(packBitsRows(128, 64)),
         iorSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result = -1;
        EXPECT_LE(largestBlockOfLoad(c.bytes, result), 64 * c.bytes.size());
        EXPECT_EQ(result, c.result);
    }
}

// Rows that are not in the file fail the pixel read; the header read does
// not look at them.
TEST_F(TiffReaderTest, MissingRowsFailOnlyThePixelRead) {
    std::vector<uint8_t> bytes = CraftedTiff(4, 4).grey8().bytes({1, 2, 3, 4});  // 4 of 16 bytes
    EXPECT_EQ(loadBytes(bytes, false), iorSuccess);
    EXPECT_EQ(loadBytes(bytes, true), iorTiffFailed);
    EXPECT_EQ(image.width, 0);
}

TEST_F(TiffReaderTest, ToolFilesRefusedWithTheirCodes) {
    LUMORA_REQUIRE_TOOL(kConvert);
    LUMORA_REQUIRE_TOOL(kTiffcp);
    const std::string base = convertPattern("base.tif", "-compress None");
    ASSERT_TRUE(run(std::string(kTiffcp) + " -t -w 16 -l 16 " + base + " " + path("tiled.tif")));
    ASSERT_TRUE(run(std::string(kTiffcp) + " -c lzw " + base + " " + path("lzw.tif")));
    ASSERT_TRUE(run(std::string(kConvert) + " " + base + " -type Palette " + path("pal.tif")));
    ASSERT_TRUE(
        run(std::string(kConvert) + " " + base + " -colorspace Gray -depth 4 " + path("g4.tif")));
    const struct {
        const char* name;
        int32_t result;
    } cases[] = {{"tiled.tif", iorTiffFailed},
                 {"lzw.tif", iorTiffCompression},
                 {"pal.tif", iorTiffFailed},
                 {"g4.tif", iorTiffFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(image.load(path(c.name).c_str(), false, true).code, c.result);
        EXPECT_EQ(image.readInfo(path(c.name).c_str(), true).code, c.result);
        EXPECT_EQ(image.width, 0);
    }
}

TEST_F(TiffReaderTest, AbortKeepsTheHeaderAndDropsThePixels) {
    std::vector<uint8_t> bytes =
        CraftedTiff(2, 2).grey8().rational(282, 300, 1).rational(283, 300, 1).bytes({1, 2, 3, 4});
    writeFile(path("a.tif"), bytes);
    image.abortRequested = 1;
    EXPECT_EQ(image.load(path("a.tif").c_str(), false, false).code, iorAborted);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_TRUE(image.headerOnly);
    EXPECT_EQ(image.xDpi, 300.0f);
    EXPECT_NE(image.exifDirectory, nullptr);
}

}  // namespace
}  // namespace lumora
