// JPEG files written by ImageMagick, crafted by hand or cut short, read
// through ImageIO and cross-checked against libjpeg's own djpeg.
#include "imagefiles/JpegReader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "imagefiles/ImageIO.h"
#include "imagefiles/ImageIOTestSupport.h"

namespace lumora {
namespace {

using namespace imageiotest;
using tifftest::commandOutput;
using tifftest::readFile;
using tifftest::run;
using tifftest::TiffBuilder;
using tifftest::writeFile;

// Pixels of an independent decode with libjpeg's default settings: djpeg's
// PNM output without its header, or ImageMagick's when djpeg is missing.
std::vector<uint8_t> referencePixels(const std::string& file, bool grey) {
    if (!tifftest::haveTool(kDjpeg)) return convertPixels(file, grey);
    std::vector<uint8_t> pnm = commandOutput(std::string(kDjpeg) + " -pnm '" + file + "'");
    // "P6\n<width> <height>\n255\n"
    int newlines = 0;
    auto end = std::find_if(pnm.begin(), pnm.end(),
                            [&](uint8_t c) { return c == '\n' && ++newlines == 3; });
    return end == pnm.end() ? std::vector<uint8_t>{} : std::vector<uint8_t>(end + 1, pnm.end());
}

// Offset of the first marker with that code after SOI, or 0.
size_t findMarker(const std::vector<uint8_t>& jpeg, uint8_t code) {
    for (size_t at = 2; at + 4 <= jpeg.size();) {
        if (jpeg[at] != 0xFF) return 0;
        if (jpeg[at + 1] == code) return at;
        at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    }
    return 0;
}

// A marker segment: FF, code, 16-bit length, payload.
std::vector<uint8_t> segment(uint8_t code, const std::vector<uint8_t>& payload) {
    const size_t length = payload.size() + 2;
    std::vector<uint8_t> out = {0xFF, code, uint8_t(length >> 8), uint8_t(length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The TIFF structure of an EXIF block: IFD0 with Make and a resolution of
// 300 by 300 dots per inch.
std::vector<uint8_t> exifPayload() {
    TiffBuilder tiff(false);
    tiff.setFirstIfd(tiff.addDirectory(
        {tiff.asciiEntry(271, "Lumora Test Camera"), tiff.rationalEntry(282, 300, 1),
         tiff.rationalEntry(283, 300, 1), tiff.shortEntry(296, {2})}));
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.bytes.begin(), tiff.bytes.end());
    return payload;
}

std::vector<uint8_t> xmpPayload() {
    const std::string text = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>";
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Inserts segments right after SOI.
std::vector<uint8_t> withSegments(std::vector<uint8_t> jpeg,
                                  const std::vector<std::vector<uint8_t>>& segments) {
    auto at = jpeg.begin() + 2;
    for (const auto& s : segments) at = jpeg.insert(at, s.begin(), s.end()) + s.size();
    return jpeg;
}

class JpegReaderTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (!tifftest::haveTool(kConvert)) GTEST_SKIP() << kConvert << " is not installed";
    }

    // A JPEG of the test pattern; `options` go before the output name.
    std::string makeJpeg(const std::string& name, int width, int height,
                         const std::string& options = "") {
        writePpm(path("src.ppm"), width, height, testPattern(width, height, 200));
        const std::string file = path(name);
        EXPECT_TRUE(
            run(std::string(kConvert) + " " + path("src.ppm") + " " + options + " " + file));
        return file;
    }

    int32_t loadBytes(const std::vector<uint8_t>& bytes, bool withPixels = true) {
        writeFile(path("t.jpg"), bytes);
        return withPixels ? image.load(path("t.jpg").c_str(), false, true).code
                          : image.readInfo(path("t.jpg").c_str(), true).code;
    }

    void expectEmpty() {
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.planes[0], nullptr);
        EXPECT_EQ(image.markers.count, 0);
        EXPECT_EQ(image.fileType, iftNone);
        EXPECT_EQ(image.xDpi, 72.0f);
    }

    ImageIO image;
};

TEST_F(JpegReaderTest, PixelsEqualAnIndependentDecode) {
    const std::string sources = path("src.ppm");
    makeJpeg("c.jpg", 37, 19, "-quality 90");
    ASSERT_TRUE(run(std::string(kConvert) + " " + sources + " -quality 90 -interlace JPEG " +
                    path("p.jpg")));
    ASSERT_TRUE(run(std::string(kConvert) + " " + sources + " -colorspace Gray " + path("g.jpg")));
    const struct {
        const char* name;
        bool grey;
    } files[] = {{"c.jpg", false}, {"p.jpg", false}, {"g.jpg", true}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_EQ(image.load(path(file.name).c_str(), false, true).code, iorSuccess);
        EXPECT_EQ(image.width, 37);
        EXPECT_EQ(image.height, 19);
        EXPECT_EQ(image.sampleType, stUInt8);
        EXPECT_EQ(image.singleBuffer, file.grey);
        EXPECT_TRUE(image.allocated);
        EXPECT_FALSE(image.headerOnly);
        EXPECT_NE(image.contentHash, Image::kUnknownHash);
        EXPECT_EQ(image.fileType, iftJpeg);
        EXPECT_EQ(interleaved8(image), referencePixels(path(file.name), file.grey));
    }
}

TEST_F(JpegReaderTest, HeaderOnlyReadGivesTheFullSizeWithoutPixels) {
    const std::string file = makeJpeg("c.jpg", 1030, 3);
    ASSERT_EQ(image.readInfo(file.c_str(), true).code, iorSuccess);
    EXPECT_EQ(image.width, 1030);
    EXPECT_EQ(image.height, 3);
    EXPECT_FALSE(image.singleBuffer);
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_FALSE(image.allocated);
    EXPECT_TRUE(image.headerOnly);
    EXPECT_EQ(image.fileType, iftJpeg);
}

// The preview halves the width while it is above 512, at most three times.
TEST_F(JpegReaderTest, PreviewDecodesAtReducedScale) {
    const struct {
        int width;
        int height;
        int64_t previewWidth;
        int64_t previewHeight;
    } cases[] = {{3000, 16, 375, 2}, {1024, 9, 512, 5}, {512, 4, 512, 4}, {513, 2, 257, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string file = makeJpeg("w.jpg", c.width, c.height);
        ASSERT_EQ(image.load(file.c_str(), true, true).code, iorSuccess);
        EXPECT_EQ(image.width, c.previewWidth);
        EXPECT_EQ(image.height, c.previewHeight);
        ASSERT_EQ(image.load(file.c_str(), false, true).code, iorSuccess);
        EXPECT_EQ(image.width, c.width);
    }
}

TEST_F(JpegReaderTest, ResolutionFromJfifDensity) {
    const std::string source = path("src.ppm");
    makeJpeg("cm.jpg", 8, 8, "-units PixelsPerCentimeter -density 118");
    ASSERT_EQ(image.readInfo(path("cm.jpg").c_str(), true).code, iorSuccess);
    EXPECT_FLOAT_EQ(image.xDpi, 299.72f);
    EXPECT_FLOAT_EQ(image.yDpi, 299.72f);

    ASSERT_TRUE(run(std::string(kConvert) + " " + source +
                    " -units PixelsPerInch -density 150x300 " + path("in.jpg")));
    ASSERT_EQ(image.readInfo(path("in.jpg").c_str(), true).code, iorSuccess);
    EXPECT_EQ(image.xDpi, 150.0f);
    EXPECT_EQ(image.yDpi, 300.0f);

    // Unit 0 gives only an aspect ratio: 72 dpi.
    std::vector<uint8_t> bytes = readFile(path("in.jpg"));
    const size_t app0 = findMarker(bytes, 0xE0);
    ASSERT_NE(app0, 0u);
    bytes[app0 + 11] = 0;
    ASSERT_EQ(loadBytes(bytes, false), iorSuccess);
    EXPECT_EQ(image.xDpi, 72.0f);
    EXPECT_EQ(image.yDpi, 72.0f);
}

// COM and APPn segments are kept in file order; the EXIF block of the first
// APP1 segment gives the camera data and replaces the JFIF resolution.
TEST_F(JpegReaderTest, SavedMarkersAndExifData) {
    const std::vector<uint8_t> base =
        readFile(makeJpeg("cm.jpg", 8, 8, "-units PixelsPerCentimeter -density 118"));
    const std::vector<uint8_t> comment = {'h', 'i', '!'};
    ASSERT_EQ(loadBytes(withSegments(base, {segment(0xE1, exifPayload()), segment(0xFE, comment)})),
              iorSuccess);
    ASSERT_EQ(image.markers.count, 3);
    EXPECT_EQ(image.markers.entries[0].code, 0xE1);
    EXPECT_EQ(image.markers.entries[1].code, 0xFE);
    EXPECT_EQ(image.markers.entries[2].code, 0xE0);  // the JFIF segment came after the inserts
    const JpegMarker* com = image.markers.find(0xFE);
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(com->data, com->data + com->length), comment);
    EXPECT_EQ(image.markers.find(0xE5), nullptr);
    EXPECT_EQ(image.cameraInfo.valid, 1);
    EXPECT_STREQ(image.cameraInfo.maker, "Lumora Test Camera");
    EXPECT_EQ(image.xDpi, 300.0f);
    EXPECT_EQ(image.yDpi, 300.0f);
    EXPECT_EQ(image.exifDirectory, nullptr);           // kept for TIFF files only
    EXPECT_EQ(image.cameraInfo.hasCompressedBits, 0);  // JPEG files keep what EXIF says

    // An XMP packet in the first APP1 segment hides a later EXIF block.
    ASSERT_EQ(
        loadBytes(withSegments(base, {segment(0xE1, xmpPayload()), segment(0xE1, exifPayload())})),
        iorSuccess);
    EXPECT_EQ(image.cameraInfo.valid, 0);
    EXPECT_FLOAT_EQ(image.xDpi, 299.72f);

    // An EXIF block that is not a TIFF structure is dropped; the image reads.
    std::vector<uint8_t> broken = exifPayload();
    broken[6] = 'X';
    ASSERT_EQ(loadBytes(withSegments(base, {segment(0xE1, broken)})), iorSuccess);
    EXPECT_EQ(image.cameraInfo.valid, 0);
    EXPECT_FLOAT_EQ(image.xDpi, 299.72f);
    EXPECT_EQ(image.markers.count, 2);
}

// At most 32 segments are kept, the first ones in the file.
TEST_F(JpegReaderTest, MarkerListKeepsTheFirstThirtyTwoSegments) {
    std::vector<std::vector<uint8_t>> comments;
    for (uint8_t i = 0; i < 40; ++i) comments.push_back(segment(0xFE, {i}));
    ASSERT_EQ(loadBytes(withSegments(readFile(makeJpeg("c.jpg", 8, 8)), comments), false),
              iorSuccess);
    ASSERT_EQ(image.markers.count, JpegMarkerList::kCapacity);
    for (int i = 0; i < JpegMarkerList::kCapacity; ++i)
        EXPECT_EQ(image.markers.entries[i].data[0], i);
}

TEST_F(JpegReaderTest, CameraDataFromExiftool) {
    LUMORA_REQUIRE_TOOL(kExiftool);
    const std::string file = makeJpeg("e.jpg", 16, 16);
    ASSERT_TRUE(run(std::string(kExiftool) +
                    " -overwrite_original -Make=Lumora -Model=Tester -ISO=400"
                    " -EXIF:XResolution=240 -EXIF:YResolution=240 -EXIF:ResolutionUnit=inches " +
                    file));
    ASSERT_EQ(image.load(file.c_str(), false, true).code, iorSuccess);
    EXPECT_STREQ(image.cameraInfo.maker, "Lumora");
    EXPECT_STREQ(image.cameraInfo.model, "Tester");
    EXPECT_EQ(image.cameraInfo.iso, 400);
    EXPECT_EQ(image.xDpi, 240.0f);
}

// A file cut inside its scan data still reads: libjpeg fills the rest.
TEST_F(JpegReaderTest, TruncatedScanDataStillReads) {
    std::vector<uint8_t> bytes = readFile(makeJpeg("c.jpg", 64, 64, "-quality 95"));
    bytes.resize(bytes.size() * 2 / 3);
    ASSERT_EQ(loadBytes(bytes), iorSuccess);
    EXPECT_EQ(image.width, 64);
    EXPECT_TRUE(image.allocated);
}

TEST_F(JpegReaderTest, UnreadableFilesGiveResultThreeAndAnEmptyImage) {
    const std::vector<uint8_t> good = readFile(makeJpeg("c.jpg", 8, 8));
    ASSERT_TRUE(
        run(std::string(kConvert) + " " + path("src.ppm") + " -colorspace CMYK " + path("k.jpg")));
    const std::vector<uint8_t> cmyk = readFile(path("k.jpg"));

    std::vector<uint8_t> huge = good;  // a bomb: a few bytes announcing 60000 x 60000 pixels
    const size_t sof = findMarker(huge, 0xC0);
    ASSERT_NE(sof, 0u);
    huge[sof + 5] = huge[sof + 7] = 0xEA;
    huge[sof + 6] = huge[sof + 8] = 0x60;
    std::vector<uint8_t> zeroWidth = good;
    zeroWidth[sof + 7] = zeroWidth[sof + 8] = 0;

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"cmyk", cmyk},
        {"bomb", huge},
        {"zero width", zeroWidth},
        {"empty", {}},
        {"not a jpeg", {'B', 'M', 1, 2, 3, 4}},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool withPixels : {true, false}) {
            EXPECT_EQ(loadBytes(c.bytes, withPixels), iorJpegFailed);
            expectEmpty();
        }
    }
}

// A small file whose frame header was patched to announce 16384 x 16384
// pixels (256 MiB of grey) is refused before its image is allocated: its
// first rows already run out of data. Its header alone still reads; a file
// that holds its first rows and ends later is still read (see above).
TEST_F(JpegReaderTest, AnnouncedSizeBeyondTheDataIsRefusedBeforeAllocating) {
    std::vector<uint8_t> bytes =
        readFile(makeJpeg("g.jpg", 64, 48, "-colorspace Gray -quality 60"));
    const size_t sof = findMarker(bytes, 0xC0);
    ASSERT_NE(sof, 0u);
    bytes[sof + 5] = bytes[sof + 7] = 0x40;
    bytes[sof + 6] = bytes[sof + 8] = 0x00;
    EXPECT_LT(bytes.size(), 1500u);
    writeFile(path("t.jpg"), bytes);
    for (bool preview : {false, true}) {
        SCOPED_TRACE(preview);
        EXPECT_EQ(image.load(path("t.jpg").c_str(), preview, true).code, iorJpegFailed);
        expectEmpty();
    }
    EXPECT_EQ(loadBytes(bytes, false), iorSuccess);
    EXPECT_EQ(image.width, 16384);
    EXPECT_EQ(image.height, 16384);
}

// A progressive file makes libjpeg hold the coefficients of the whole image
// before it gives a row. Patched to announce 16384 x 16384 pixels, a file of
// a few kilobytes would make it take 1.5 GB; the read is refused without
// that. The read runs in a child process, whose peak memory tells. A complete
// progressive file, whose data covers every block, still reads.
TEST_F(JpegReaderTest, ProgressiveFileAnnouncingAHugeSizeIsRefusedWithoutItsBuffers) {
    std::vector<uint8_t> bytes =
        readFile(makeJpeg("p.jpg", 64, 48, "-sampling-factor 1x1 -interlace JPEG -quality 60"));
    ASSERT_EQ(loadBytes(bytes), iorSuccess);
    const size_t sof = findMarker(bytes, 0xC2);
    ASSERT_NE(sof, 0u);
    bytes[sof + 5] = bytes[sof + 7] = 0x40;
    bytes[sof + 6] = bytes[sof + 8] = 0x00;
    EXPECT_LT(bytes.size(), 4096u);
    const std::string file = path("big.jpg");
    writeFile(file, bytes);
    constexpr long kMostGrowthKb = 512 * 1024;
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        ImageIO reader;
        const int32_t code = reader.load(file.c_str(), false, true).code;
        getrusage(RUSAGE_SELF, &after);
        if (code != iorJpegFailed) _exit(1);
        _exit(after.ru_maxrss - before.ru_maxrss < kMostGrowthKb ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "the file was read";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the decoder took its whole-image buffers";
}

// A progressive file whose last scan repeats: a few hundred repeats still
// read, but past 500 scans the file is refused, so that a small file cannot
// make the decoder pass over the image without end.
TEST_F(JpegReaderTest, RepeatedScansAreBounded) {
    const std::vector<uint8_t> progressive =
        readFile(makeJpeg("p.jpg", 16, 16, "-interlace JPEG -quality 80"));
    size_t lastScan = 0;
    for (size_t at = 2; at + 1 < progressive.size(); ++at)
        if (progressive[at] == 0xFF && progressive[at + 1] == 0xDA) lastScan = at;
    ASSERT_NE(lastScan, 0u);
    const std::vector<uint8_t> scan(progressive.begin() + lastScan, progressive.end() - 2);
    for (const auto& [repeats, result] : {std::pair{400, iorSuccess}, {600, iorJpegFailed}}) {
        SCOPED_TRACE(repeats);
        std::vector<uint8_t> bytes(progressive.begin(), progressive.end() - 2);
        for (int i = 0; i < repeats; ++i) bytes.insert(bytes.end(), scan.begin(), scan.end());
        bytes.insert(bytes.end(), {0xFF, 0xD9});
        EXPECT_EQ(loadBytes(bytes), result);
    }
}

TEST_F(JpegReaderTest, AbortKeepsTheHeaderAndDropsThePixels) {
    const std::string file = makeJpeg("c.jpg", 16, 8, "-units PixelsPerInch -density 200");
    image.abortRequested = 1;
    EXPECT_EQ(image.load(file.c_str(), false, false).code, iorAborted);
    EXPECT_EQ(image.width, 16);
    EXPECT_EQ(image.height, 8);
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_TRUE(image.headerOnly);
    EXPECT_EQ(image.xDpi, 200.0f);
    EXPECT_EQ(image.abortRequested.load(), 0);
}

TEST_F(JpegReaderTest, StreamFormReadsFromMemory) {
    std::vector<uint8_t> bytes = readFile(makeJpeg("c.jpg", 8, 4));
    std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(readJpegStream(image, stream, true, false), iorSuccess);
    std::fclose(stream);
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(interleaved8(image), referencePixels(path("c.jpg"), false));
}

}  // namespace
}  // namespace lumora
