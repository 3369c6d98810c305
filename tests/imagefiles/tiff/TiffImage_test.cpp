/*
 * Tests reading pixel data through strip images, along with the strip and tile numbering beneath
 * it. A StripLayout describes a small image, openLayout turns it into TIFF bytes and opens them
 * from memory, and the test then takes the image from the first directory. Expected pixels come
 * from rampRows, whose values encode row and column, so a row fetched from the wrong place shows
 * up as wrong numbers. Read order matters in several tests, because a compressed strip keeps a
 * decoding position between calls.
 */
#include "imagefiles/tiff/TiffImage.h"

#include <gtest/gtest.h>

#include <numeric>

#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffImageFile.h"
#include "imagefiles/tiff/TiffPackBits.h"
#include "imagefiles/tiff/TiffTags.h"
#include "imagefiles/tiff/TiffTestSupport.h"

namespace lumora {
namespace {

using tifftest::Entry;
using tifftest::TiffBuilder;

// A strip layout described by its tags and strip bytes (as stored).
struct StripLayout {
    // The defaults describe an 8 by 8 image with one 8-bit sample, uncompressed (compression 1)
    // and with samples stored together (planar 1); a test changes just what it needs.
    bool bigEndian = false;
    uint32_t width = 8, length = 8;
    uint16_t bits = 8, samples = 1, planar = 1, compression = 1;
    uint32_t rowsPerStrip = 0;  // 0: no entry
    std::vector<std::vector<uint8_t>> strips;
    // Entries are already encoded, so they must be built with the same byte order as bigEndian.
    std::vector<Entry> extra;
    const char* mode = "r";
};

struct OpenedImage {
    // Declared before file so that it is destroyed after it: the block handed to openMemory stays
    // allocated until the file has been closed.
    std::vector<uint8_t> bytes;
    TiffImageFile file;
    TiffDirectory* directory = nullptr;
    ~OpenedImage() { file.close(); }
};

std::unique_ptr<OpenedImage> openLayout(const StripLayout& layout) {
    TiffBuilder b(layout.bigEndian);
    // Strips are appended before the directory because their offsets have to be known for it. Both
    // lists hold four-byte values already in the file's byte order.
    std::vector<uint8_t> offsets, counts;
    for (const auto& strip : layout.strips) {
        std::vector<uint8_t> offset = b.u32({b.append(strip)});
        std::vector<uint8_t> count = b.u32({static_cast<uint32_t>(strip.size())});
        offsets.insert(offsets.end(), offset.begin(), offset.end());
        counts.insert(counts.end(), count.begin(), count.end());
    }
    auto n = static_cast<uint32_t>(layout.strips.size());
    std::vector<Entry> entries = {b.longEntry(tagImageWidth, {layout.width}),
                                  b.longEntry(tagImageLength, {layout.length}),
                                  b.shortEntry(tagBitsPerSample, {layout.bits}),
                                  b.shortEntry(tagCompression, {layout.compression}),
                                  b.shortEntry(tagSamplesPerPixel, {layout.samples}),
                                  b.shortEntry(tagPlanarConfiguration, {layout.planar}),
                                  Entry{tagStripOffsets, 4, n, offsets},
                                  Entry{tagStripByteCounts, 4, n, counts}};
    if (layout.rowsPerStrip) entries.push_back(b.longEntry(tagRowsPerStrip, {layout.rowsPerStrip}));
    entries.insert(entries.end(), layout.extra.begin(), layout.extra.end());
    b.setFirstIfd(b.addDirectory(entries));
    auto opened = std::make_unique<OpenedImage>();
    // Copied before opening, so that the pointer given to openMemory refers to storage that lives
    // as long as the file and not to the local builder.
    opened->bytes = b.bytes;
    opened->file.openMemory(opened->bytes.data(), static_cast<int>(opened->bytes.size()),
                            layout.mode);
    opened->directory = opened->file.getDirectory(0);
    return opened;
}

// Rows of width bytes where row r holds r * 16 + column.
std::vector<uint8_t> rampRows(uint32_t width, uint32_t rows, uint32_t firstRow = 0) {
    std::vector<uint8_t> out;
    // Row 5, column 3 holds 83. Values are distinct for widths up to 16 and rows below 16; from
    // row 16 on the byte wraps round.
    for (uint32_t r = firstRow; r < firstRow + rows; ++r)
        for (uint32_t x = 0; x < width; ++x) out.push_back(static_cast<uint8_t>(r * 16 + x));
    return out;
}

std::vector<uint8_t> packRows(const std::vector<uint8_t>& rows, uint32_t width) {
    std::vector<uint8_t> packed;
    // Each row is packed on its own, so no run crosses a row boundary. The size of rows must be a
    // multiple of width, otherwise the last call would read past the end.
    for (size_t at = 0; at < rows.size(); at += width)
        packBitsEncode(rows.data() + at, width, packed);
    return packed;
}

std::vector<uint8_t> row(TiffImage& image, uint32_t r, uint16_t sample = 0) {
    std::vector<uint8_t> out(image.scanlineSize());
    // A return value other than 1 is recorded without stopping, and the buffer is still returned;
    // a TiffError passes through to the calling test.
    EXPECT_EQ(image.readScanline(out.data(), r, sample), 1);
    return out;
}

TEST(TiffImageRows, PackBitsStripReadsForwardsOnly) {
    StripLayout layout;
    layout.compression = kCompressionPackBits;
    layout.rowsPerStrip = 8;
    layout.strips = {packRows(rampRows(8, 8), 8)};
    auto opened = openLayout(layout);
    TiffImage* image = opened->directory->getImage();
    ASSERT_NE(image, nullptr);
    for (uint32_t r : {0u, 1u, 2u}) EXPECT_EQ(row(*image, r), rampRows(8, 1, r));
    std::vector<uint8_t> buffer(8);
    try {
        // Row 2 was read last, so reaching row 5 would mean skipping rows 3 and 4, which PackBits
        // data does not allow here.
        image->readScanline(buffer.data(), 5, 0);
        FAIL();
    } catch (const TiffError& e) {
        EXPECT_STREQ(e.what(), "Compression algorithm does not support random access");
    }
    EXPECT_EQ(row(*image, 0), rampRows(8, 1, 0));  // restarts the strip
    EXPECT_EQ(row(*image, 1), rampRows(8, 1, 1));
    EXPECT_EQ(row(*image, 2), rampRows(8, 1, 2));
    // Going backwards works for the strip's first row alone; row 1 after row 2 is refused.
    EXPECT_THROW(image->readScanline(buffer.data(), 1, 0), TiffError);
}

TEST(TiffImageRows, UncompressedStripSkipsRows) {
    StripLayout layout;
    layout.rowsPerStrip = 8;
    layout.strips = {rampRows(8, 8)};
    auto opened = openLayout(layout);
    TiffImage* image = opened->directory->getImage();
    ASSERT_NE(image, nullptr);
    // Uncompressed rows have a fixed size, so they can be read in any order: forwards to 5, back
    // to 2, then on to 7.
    EXPECT_EQ(row(*image, 5), rampRows(8, 1, 5));
    EXPECT_EQ(row(*image, 2), rampRows(8, 1, 2));
    EXPECT_EQ(row(*image, 7), rampRows(8, 1, 7));
    std::vector<uint8_t> buffer(8);
    EXPECT_THROW(image->readScanline(buffer.data(), 8, 0), TiffError);  // row out of range
}

TEST(TiffImageRows, SamplesArriveInHostOrder) {
    for (bool bigEndian : {false, true}) {
        StripLayout layout;
        layout.bigEndian = bigEndian;
        layout.width = 2;
        layout.length = 1;
        layout.bits = 16;
        // The same two samples, 0x1234 and 0xABCD, stored in each byte order; both files must give
        // identical values to the caller.
        layout.strips = {bigEndian ? std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD}
                                   : std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB}};
        auto opened = openLayout(layout);
        TiffImage* image = opened->directory->getImage();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->isByteSwapped(), bigEndian);
        uint16_t samples[2] = {};
        ASSERT_EQ(image->readScanline(samples, 0, 0), 1);
        EXPECT_EQ(samples[0], 0x1234);
        EXPECT_EQ(samples[1], 0xABCD);
    }
    // Single-byte samples have no byte order, so a big-endian file must return them exactly as
    // stored.
    StripLayout bytes;
    bytes.bigEndian = true;
    bytes.width = 2;
    bytes.length = 1;
    bytes.strips = {{0x12, 0x34}};
    auto opened = openLayout(bytes);
    EXPECT_EQ(row(*opened->directory->getImage(), 0), (std::vector<uint8_t>{0x12, 0x34}));
}

TEST(TiffImageRows, FillOrderTwoReversesBits) {
    StripLayout layout;
    layout.width = 2;
    layout.length = 1;
    layout.strips = {{0x01, 0x0F}};
    layout.extra = {TiffBuilder(false).shortEntry(tagFillOrder, {2})};
    auto opened = openLayout(layout);
    // Bits are mirrored within each byte: 00000001 becomes 10000000, and 00001111 becomes
    // 11110000.
    EXPECT_EQ(row(*opened->directory->getImage(), 0), (std::vector<uint8_t>{0x80, 0xF0}));
}

TEST(TiffImageRows, ContiguousRgbWithoutRowsPerStripReadsStripZero) {
    StripLayout layout;
    layout.compression = kCompressionPackBits;
    layout.samples = 3;
    layout.width = 2;
    layout.length = 3;
    // One row is 2 pixels of 3 samples, 6 bytes, and all three rows sit in a single strip. With no
    // RowsPerStrip entry stripCount comes out as 3, yet every row must still be found in strip 0.
    layout.strips = {packRows(rampRows(6, 3), 6)};
    auto opened = openLayout(layout);
    TiffImage* image = opened->directory->getImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->stripCount, 3u);
    for (uint32_t r = 0; r < 3; ++r) EXPECT_EQ(row(*image, r), rampRows(6, 1, r));
}

TEST(TiffImageRows, SeparatePlanesAndShortLastStrips) {
    // 3 planes of 5 rows in strips of 2 rows: 3 strips per plane, the last of
    // each plane one row long.
    StripLayout layout;
    layout.width = 4;
    layout.length = 5;
    layout.samples = 3;
    layout.planar = 2;
    layout.rowsPerStrip = 2;
    for (int plane = 0; plane < 3; ++plane)
        for (uint32_t first = 0; first < 5; first += 2)
            layout.strips.push_back(rampRows(4, std::min(2u, 5 - first), first + plane * 5));
    auto opened = openLayout(layout);
    TiffImage* image = opened->directory->getImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->stripsPerPlane, 3u);
    EXPECT_EQ(row(*image, 4, 1), rampRows(4, 1, 9));
    std::vector<uint8_t> buffer(64);
    // A size of 0 asks for the whole strip, and the result is its real length: 4 bytes for the
    // one-row strip, 8 for a full one.
    EXPECT_EQ(image->readEncodedStrip(2, buffer.data(), 0), 4);  // last strip of plane 0
    EXPECT_EQ(image->readEncodedStrip(3, buffer.data(), 0), 8);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8), rampRows(4, 2, 5));
    // Reading whole strips in between must not upset row reading. Row 1 of plane 1 is the second
    // row of strip 3, ramp row 6.
    EXPECT_EQ(row(*image, 1, 1), rampRows(4, 1, 6));  // scan lines after a strip read
    // Here -1 asks for the whole strip as stored; strip 8 is the short last one of plane 2.
    EXPECT_EQ(image->readRawStrip(8, buffer.data(), -1), 4);
    EXPECT_THROW(image->readScanline(buffer.data(), 0, 3), TiffError);  // sample out of range
    // Row 3 is in strip 3 / 2 = 1 of its plane, and two planes of 3 strips come before it: 1 + 2 *
    // 3 = 7.
    EXPECT_EQ(image->computeStrip(3, 2), 7u);
}

TEST(TiffImageStrips, ComputeStripAndTile) {
    TiffImageFile file;
    uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    file.openMemory(header, sizeof header, "r");
    // The header names no directory, so the one used here is filled in by hand. Its tags are
    // changed after the images are constructed, and the computed numbers follow the change.
    TiffDirectory* d = file.appendDirectory();
    d->setTag(TiffTagEntryT<unsigned int>(tagImageWidth, tftLong, 1, 100));
    d->setTag(TiffTagEntryT<unsigned int>(tagImageLength, tftLong, 1, 100));
    d->setTag(TiffTagEntryT<unsigned short>(tagBitsPerSample, tftShort, 1, 8));
    d->setTag(TiffTagEntryT<unsigned int>(tagRowsPerStrip, tftLong, 1, 8));
    TiffStripImage strips(d, file.io.get());
    EXPECT_EQ(strips.computeStrip(10, 0), 1u);
    d->setTag(TiffTagEntryT<unsigned short>(tagPlanarConfiguration, tftShort, 1, 2));
    d->setTag(TiffTagEntryT<unsigned short>(tagSamplesPerPixel, tftShort, 1, 3));
    // Set by hand to make the plane step easy to see: row 10 is in strip 10 / 8 = 1, and sample 2
    // adds 2 * 4, giving 9.
    strips.stripsPerPlane = 4;
    EXPECT_EQ(strips.computeStrip(10, 2), 9u);
    EXPECT_THROW(strips.computeStrip(10, 3), TiffError);
    d->setTag(TiffTagEntryT<unsigned int>(tagTileWidth, tftLong, 1, 64));
    d->setTag(TiffTagEntryT<unsigned int>(tagTileLength, tftLong, 1, 64));
    TiffTileImage tiles(d, file.io.get());
    // 64-pixel tiles cover 100 by 100 with 2 across and 2 down, 4 per plane. Column 70 is in the
    // second tile of the top row, number 1, and plane 1 adds 4.
    EXPECT_EQ(tiles.computeTile(70, 10, 0, 1), 5u);
    d->setTag(TiffTagEntryT<unsigned short>(tagPlanarConfiguration, tftShort, 1, 1));
    // With samples stored together the plane no longer counts, leaving 1; the next check moves one
    // tile row down, which adds 2.
    EXPECT_EQ(tiles.computeTile(70, 10, 0, 0), 1u);
    EXPECT_EQ(tiles.computeTile(10, 70, 0, 0), 2u);
    file.close();
}

TEST(TiffImageStrips, MalformedLayoutsFailCleanly) {
    auto setLong = [](int tag, uint32_t value) {
        // Captures by value, because the returned function runs after setLong's parameters are
        // gone.
        return [=](TiffDirectory& d) {
            d.setTag(TiffTagEntryT<unsigned int>(tag, tftLong, 1, value));
        };
    };
    struct Case {
        const char* name;
        // Changes the description before the file bytes are built, so the fault is in the file
        // itself.
        std::function<void(StripLayout&)> layout;
        // Changes tags of the directory after it was read, for values that openLayout cannot
        // write, such as a RowsPerStrip of 0, which it takes as no entry.
        std::function<void(TiffDirectory&)> patch;
        int code;  // TiffError code of reading row 6; 0: getImage gives none
    } cases[] = {
        {"byte count 0", [](StripLayout& l) { l.strips = {{}}; }, nullptr, 1004},
        {"LZW", [](StripLayout& l) { l.compression = 5; }, nullptr, 0},
        {"strip index past the lists",
         [](StripLayout& l) {
             // Row 6 belongs to strip 6 / 2 = 3, but the lists have entries for strips 0 and 1
             // alone.
             l.rowsPerStrip = 2;
             l.strips = {rampRows(8, 2), rampRows(8, 2, 2)};
         },
         nullptr, 1},
        {"RowsPerStrip 0", nullptr, setLong(tagRowsPerStrip, 0), 1},
        {"offset past the end", nullptr, setLong(tagStripOffsets, 0x7FFFFF00u), 4004},
        {"count past the end", nullptr, setLong(tagStripByteCounts, 0x7FFFFF00u), 4002},
        {"count above 2 GiB", nullptr, setLong(tagStripByteCounts, 0x80000000u), 1004},
        {"too few rows in the strip", [](StripLayout& l) { l.strips = {rampRows(8, 3)}; }, nullptr,
         1},
        {"PackBits too short",
         [](StripLayout& l) {
             l.compression = kCompressionPackBits;
             l.strips = {packRows(rampRows(8, 3), 8)};
         },
         nullptr, 1},
    };
    for (const Case& c : cases) {
        StripLayout layout;
        layout.strips = {rampRows(8, 8)};
        // The c keeps StripChop off, so the strips stay as the case describes them.
        layout.mode = "rc";
        if (c.layout) c.layout(layout);
        auto opened = openLayout(layout);
        // Must come before getImage, so that the image is made from the patched tags.
        if (c.patch) c.patch(*opened->directory);
        TiffImage* image = opened->directory->getImage();
        if (c.code == 0) {
            EXPECT_EQ(image, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(image, nullptr) << c.name;
        std::vector<uint8_t> buffer(image->scanlineSize());
        try {
            image->readScanline(buffer.data(), 6, 0);
            ADD_FAILURE() << c.name;
        } catch (const TiffError& e) {
            EXPECT_EQ(e.code, c.code) << c.name << ": " << e.what();
        }
    }
}

TEST(TiffImageStrips, ReadingTilesOfAStripImageIsRefused) {
    StripLayout layout;
    layout.strips = {rampRows(8, 8)};
    auto opened = openLayout(layout);
    TiffImage* image = opened->directory->getImage();
    std::vector<uint8_t> buffer(64);
    try {
        image->readEncodedTile(0, buffer.data(), 0);
        FAIL();
    } catch (const TiffError& e) {
        // The text starts with the colon because no file name precedes it for an image opened from
        // memory.
        EXPECT_STREQ(e.what(), ": Can not read tiles from a stripped image");
    }
    EXPECT_THROW(image->readEncodedStrip(1, buffer.data(), 0), TiffError);
}

}  // namespace
}  // namespace lumora
