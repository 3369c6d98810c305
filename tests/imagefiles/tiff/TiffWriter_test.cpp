// Round trips through the library's own writer and reader.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffImage.h"
#include "imagefiles/tiff/TiffImageFile.h"
#include "imagefiles/tiff/TiffTags.h"
#include "imagefiles/tiff/TiffTestSupport.h"

namespace lumora {
namespace {

TEST(TiffRational, NearestFractions) {
    struct Case {
        double x;
        uint32_t numerator, denominator;
    } cases[] = {{0.5, 1, 2},     {72, 72, 1},          {1.0 / 3, 1, 3},
                 {0.004, 1, 250}, {118.11, 11811, 100}, {4294967295.0, 4294967295u, 1},
                 {0, 0, 1}};
    // The expected fractions are in lowest terms: 0.004 is 1/250, not 4/1000. 4294967295 is the
    // largest numerator that 32 bits hold, and zero is written as 0/1.
    for (const Case& c : cases) {
        uint32_t numerator = 0, denominator = 0;
        toRational(c.x, numerator, denominator);
        EXPECT_EQ(numerator, c.numerator) << c.x;
        EXPECT_EQ(denominator, c.denominator) << c.x;
    }
    uint32_t n, d;
    // 5e10 is too large for a 32-bit numerator, 1e-11 lies far below the smallest fraction
    // 1/4294967295, and a negative number has no unsigned form.
    for (double refused : {5e10, 1e-11, -1.0}) {
        try {
            toRational(refused, n, d);
            // ADD_FAILURE does not leave the test, so the remaining values are still tried.
            ADD_FAILURE() << refused;
        } catch (const TiffError& e) {
            EXPECT_EQ(e.code, 3002);
        }
    }
}

// One image written by the library and read back.
struct Layout {
    const char* name;
    bool bigEndian;
    // 1 stores the samples unpacked, 32773 is PackBits.
    uint16_t compression;
    uint16_t bits;
    uint16_t samples;
    // 1 interleaves the samples of a pixel, 2 stores each sample in a plane of its own.
    uint16_t planar;
    // Selects the write call. Strips are read back by scanline whichever way they were written,
    // tiles by tile.
    enum { Scanlines, EncodedStrips, EncodedTiles } how;
    // 2 reverses the bits within the stored bytes; the samples read back must come out the same as
    // with 1.
    uint16_t fillOrder;
};

// The sizes are chosen so that nothing divides evenly: 5 strips with 3 rows in the last, and 3 by
// 2 tiles with padding on the right and at the bottom.
constexpr uint32_t kWidth = 37, kLength = 23, kRowsPerStrip = 5, kTile = 16;

uint32_t sampleAt(uint32_t x, uint32_t y, uint32_t s, uint16_t bits) {
    uint32_t v = (x * 7 + y * 131 + s * 1000) % 65536;
    // Row 4 has the value 200 at x = 3 to 5. That is a run of 3 bytes in a plane and of 9 in
    // interleaved RGB, with changing bytes around it for the literals.
    if (bits == 8) return (x / 3 == y / 3) ? 200 : v & 0xFF;  // runs for PackBits
    // Multiplying by 65537 repeats the 16-bit value in both halves, 0x0102 becoming 0x01020102.
    // Even 65535 gives exactly the 32-bit maximum, so nothing overflows.
    return bits == 16 ? v : v * 65537u;
}

// The plane (or interleaved samples) of rows [y0, y1) and columns [x0, x1)
// in host order; outside the image zero.
std::vector<uint8_t> pixels(const Layout& l, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1,
                            int plane) {
    int bytes = l.bits / 8;
    // A negative plane asks for all samples interleaved, otherwise only the named sample is
    // produced.
    int perPixel = plane < 0 ? l.samples : 1;
    std::vector<uint8_t> out;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            for (int s = 0; s < perPixel; ++s) {
                uint32_t sample = plane < 0 ? s : plane;
                // Zero outside the image gives edge tiles a known padding, which checkReadBack
                // compares along with the pixels.
                uint32_t v = x < kWidth && y < kLength ? sampleAt(x, y, sample, l.bits) : 0;
                // The low byte goes first, which equals host order on a little-endian machine.
                for (int b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
            }
    return out;
}

// Callers mostly name T, because a plain literal would otherwise deduce int rather than the type
// meant for the tag. Vectors and text must pass their own count.
template <class T>
void put(TiffDirectory& d, int tag, uint16_t type, T value, uint32_t count = 1) {
    d.setTag(TiffTagEntryT<T>(tag, type, count, value));
}

std::vector<uint8_t> writeLayout(const Layout& l) {
    // The library writes straight into this block, so it must outlive file. One MiB is ample: the
    // largest image data here is six tiles of 1536 bytes.
    std::vector<uint8_t> block(1 << 20);
    TiffImageFile file;
    file.openMemory(block.data(), static_cast<int>(block.size()), l.bigEndian ? "wb" : "w");
    TiffDirectory& d = *file.appendDirectory();
    bool tiles = l.how == Layout::EncodedTiles;
    put<unsigned int>(d, tagImageWidth, tftLong, kWidth);
    put<unsigned int>(d, tagImageLength, tftLong, kLength);
    // This tag holds one value per sample, so its count is the sample count and three entries are
    // written for RGB.
    put(d, tagBitsPerSample, tftShort, std::vector<unsigned short>(l.samples, l.bits), l.samples);
    put<unsigned short>(d, tagCompression, tftShort, l.compression);
    put<unsigned short>(d, tagPhotometric, tftShort, l.samples == 3 ? 2 : 1);
    put<unsigned short>(d, tagSamplesPerPixel, tftShort, l.samples);
    put<unsigned short>(d, tagPlanarConfiguration, tftShort, l.planar);
    put<unsigned short>(d, tagFillOrder, tftShort, l.fillOrder);
    if (l.bits == 32) put<unsigned short>(d, 339, tftShort, 1);
    // An image is described either by tile tags or by rows per strip; this choice has to agree
    // with the write branch taken below.
    if (tiles) {
        put<unsigned int>(d, tagTileWidth, tftLong, kTile);
        put<unsigned int>(d, tagTileLength, tftLong, kTile);
    } else {
        put<unsigned int>(d, tagRowsPerStrip, tftLong, kRowsPerStrip);
    }
    put<float>(d, tagXResolution, tftRational, 300.0f);
    // The count of 12 is the 11 characters and the terminating zero.
    put<std::string>(d, tagSoftware, tftAscii, "lumora test", 12);
    // Two doubles take 16 bytes, more than the four in an entry, so the value has to be stored out
    // of line.
    put<std::vector<double>>(d, 700, tftDouble, {1.5, -2.25}, 2);
    // The path leads through main directory 0 to the first Exif directory, which nothing has
    // created before; setTagAt makes it on the way.
    file.setTagAt(TiffTagEntryT<float>(37377, tftSRational, 1, -1.0f / 3),
                  DirPath{{0, 0}, {tagExifIfd, 0}});
    TiffImage* image = d.getImage();
    EXPECT_NE(image, nullptr);
    int planes = l.planar == 2 ? l.samples : 1;
    for (int p = 0; p < planes; ++p) {
        // With separate planes each pass supplies one sample; -1 makes pixels() interleave them
        // for the single pass.
        int plane = l.planar == 2 ? p : -1;
        if (l.how == Layout::Scanlines) {
            for (uint32_t y = 0; y < kLength; ++y)
                EXPECT_EQ(image->writeScanline(pixels(l, 0, kWidth, y, y + 1, plane).data(), y, p),
                          1);
        } else if (l.how == Layout::EncodedStrips) {
            for (uint32_t y = 0, s = 0; y < kLength; y += kRowsPerStrip, ++s) {
                // The last strip is cut at the image end, 3 rows instead of 5, and is not padded
                // the way tiles are.
                auto strip = pixels(l, 0, kWidth, y, std::min(y + kRowsPerStrip, kLength), plane);
                // Strips are numbered plane after plane. With 5 per plane, strip 2 of plane 1 has
                // index 7.
                uint32_t index = s + p * image->stripsPerPlane;
                // The return value counts the bytes handed in, even where PackBits stores a
                // different number.
                EXPECT_EQ(
                    image->writeEncodedStrip(index, strip.data(), static_cast<int>(strip.size())),
                    static_cast<int>(strip.size()));
            }
        } else {
            // For tiles stripsPerPlane counts the tiles of a plane, here 6, so plane 1 starts at
            // index 6. The index then runs along the columns before the rows.
            uint32_t index = p * image->stripsPerPlane;
            for (uint32_t y = 0; y < kLength; y += kTile)
                for (uint32_t x = 0; x < kWidth; x += kTile, ++index) {
                    auto tile = pixels(l, x, x + kTile, y, y + kTile, plane);
                    EXPECT_GT(
                        image->writeEncodedTile(index, tile.data(), static_cast<int>(tile.size())),
                        0);
                }
        }
    }
    int size = 0;
    file.close(&size);  // flushes what the last strip still holds
    // Trims the block to the size reported by close, so the reader sees only what was written.
    block.resize(size);
    return block;
}

void checkReadBack(const Layout& l, std::vector<uint8_t>& bytes) {
    TiffImageFile file;
    file.openMemory(bytes.data(), static_cast<int>(bytes.size()), "r");
    TiffDirectory* d = file.getDirectory(0);
    // A failed ASSERT returns from this helper alone, and the caller goes on with the next layout.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getImageWidth(), kWidth);
    // 300 is exact as a fraction and as a float, so plain equality holds; -1/3 below needs the
    // float tolerance.
    EXPECT_EQ(d->getXResolution(), 300.0f);
    EXPECT_EQ(*tiffEntryValue<std::string>(d->getTag(tagSoftware)), "lumora test");
    EXPECT_EQ(*tiffEntryValue<std::vector<double>>(d->getTag(700)),
              (std::vector<double>{1.5, -2.25}));
    ASSERT_NE(d->getSubDirectory(tagExifIfd, 0), nullptr);
    EXPECT_FLOAT_EQ(*tiffEntryValue<float>(d->getSubDirectory(tagExifIfd, 0)->getTag(37377)),
                    -1.0f / 3);
    TiffImage* image = d->getImage();
    ASSERT_NE(image, nullptr);
    int planes = l.planar == 2 ? l.samples : 1;
    for (int p = 0; p < planes; ++p) {
        int plane = l.planar == 2 ? p : -1;
        // Reading by row also crosses strip borders, for instance from row 4 to row 5, which
        // single strip reads would not exercise.
        if (l.how != Layout::EncodedTiles) {
            std::vector<uint8_t> row(image->scanlineSize());
            for (uint32_t y = 0; y < kLength; ++y) {
                ASSERT_EQ(image->readScanline(row.data(), y, p), 1);
                ASSERT_EQ(row, pixels(l, 0, kWidth, y, y + 1, plane)) << "row " << y;
            }
            continue;
        }
        std::vector<uint8_t> tile(image->tileSize());
        for (uint32_t y = 0; y < kLength; y += kTile)
            for (uint32_t x = 0; x < kWidth; x += kTile) {
                uint32_t index = image->computeTile(x, y, 0, p);
                // A size of 0 does not limit the read: the full unpacked tile is expected, 16 * 16
                // * 6 = 1536 bytes for 16-bit RGB.
                ASSERT_EQ(image->readEncodedTile(index, tile.data(), 0),
                          static_cast<int>(tile.size()));
                ASSERT_EQ(tile, pixels(l, x, x + kTile, y, y + kTile, plane)) << x << "," << y;
            }
    }
    file.close();
}

TEST(TiffWriter, RoundTrips) {
    const Layout layouts[] = {
        {"LE 8-bit grey rows", false, 1, 8, 1, 1, Layout::Scanlines, 1},
        {"BE 16-bit RGB rows", true, 1, 16, 3, 1, Layout::Scanlines, 1},
        {"BE PackBits 8-bit RGB rows", true, 32773, 8, 3, 1, Layout::Scanlines, 1},
        {"LE PackBits 16-bit planes", false, 32773, 16, 3, 2, Layout::Scanlines, 1},
        {"LE strips, fill order 2", false, 1, 8, 1, 1, Layout::EncodedStrips, 2},
        {"BE 32-bit strips", true, 1, 32, 1, 1, Layout::EncodedStrips, 1},
        {"BE PackBits strips planes", true, 32773, 8, 3, 2, Layout::EncodedStrips, 1},
        {"LE tiles", false, 1, 16, 3, 1, Layout::EncodedTiles, 1},
        {"BE PackBits tiles planes", true, 32773, 8, 3, 2, Layout::EncodedTiles, 1},
    };
    for (const Layout& l : layouts) {
        // Adds the layout's name to failures raised inside the two helpers, which do not print it
        // themselves.
        SCOPED_TRACE(l.name);
        std::vector<uint8_t> bytes = writeLayout(l);
        // There must be more than the 8-byte header, and this has to hold before bytes[0] is
        // looked at.
        ASSERT_GT(bytes.size(), 8u);
        EXPECT_EQ(bytes[0], l.bigEndian ? 'M' : 'I');
        checkReadBack(l, bytes);
    }
}

TEST(TiffWriter, WriteChecksAndPaths) {
    std::vector<uint8_t> block(4096);
    TiffImageFile file;
    file.openMemory(block.data(), static_cast<int>(block.size()), "w");
    TiffDirectory& d = *file.appendDirectory();
    put<unsigned int>(d, tagImageLength, tftLong, 2);
    put<unsigned short>(d, tagBitsPerSample, tftShort, 8);
    put<unsigned int>(d, tagImageWidth, tftLong, 4);
    TiffImage* image = d.getImage();
    ASSERT_NE(image, nullptr);
    uint8_t row[4] = {1, 2, 3, 4};
    // With only length, depth and width set the image object exists, but the first write is
    // refused with code 1003.
    try {
        image->writeScanline(row, 0, 0);
        FAIL();
    } catch (const TiffError& e) {
        EXPECT_EQ(e.code, 1003);
    }
    try {
        // Main directories are created without gaps. Only directory 0 exists, so the next must be
        // 1, and asking for 2 names both numbers in the message.
        file.setGenericTag(DirPath{{0, 2}});
        FAIL();
    } catch (const TiffError& e) {
        EXPECT_STREQ(e.what(),
                     "TiffImageFile::setGenericTag - the next main directory to create should be 1 "
                     "instead of 2");
    }
    // Also refused are an empty path, a second Exif directory while there is no first, and a
    // subdirectory under a tag that does not hold one.
    EXPECT_THROW(file.setGenericTag(DirPath{}), TiffError);
    EXPECT_THROW(file.setGenericTag(DirPath{{0, 0}, {tagExifIfd, 1}}), TiffError);
    EXPECT_THROW(d.createSubDirectory(tagImageWidth), TiffError);
    // Taken in order, 0 and then 1, several subdirectories under one tag are accepted.
    file.setGenericTag(DirPath{{0, 0}, {tagSubIfds, 0}});
    file.setGenericTag(DirPath{{0, 0}, {tagSubIfds, 1}});
    file.setTagAt(TiffTagEntryT<unsigned int>(tagImageWidth, tftLong, 1, 5),
                  DirPath{{0, 0}, {tagSubIfds, 1}});
    EXPECT_EQ(file.getTagAt(tagImageWidth, DirPath{{0, 0}, {tagSubIfds, 1}})->count, 1u);
    // A lookup past the last subdirectory returns null and does not create one, unlike the setting
    // calls.
    EXPECT_EQ(file.findDirectory(DirPath{{0, 0}, {tagSubIfds, 2}}), nullptr);
    EXPECT_TRUE(file.removeTagAt(tagImageWidth, DirPath{{0, 0}}));
    file.close();
}

std::string errorOf(const std::function<void()>& call, int32_t& code) {
    // Only TiffError is turned into text and code; anything else travels on and fails the test.
    // Code 0 with an empty text means that the call succeeded.
    try {
        call();
    } catch (const TiffError& e) {
        code = e.code;
        return e.what();
    }
    code = 0;
    return "";
}

// Audio pieces written into a sound directory (tag 33426) land at the end of
// the file, are counted by tag 259 and placed by tag 260, and read back in
// order, also after the file was written and opened again.
TEST(TiffSoundDirectory, AudioPiecesRoundTrip) {
    std::vector<uint8_t> block(4096);
    TiffImageFile file;
    file.openMemory(block.data(), static_cast<int>(block.size()), "wb");
    TiffDirectory& main = *file.appendDirectory();
    put<unsigned int>(main, tagImageWidth, tftLong, 4);
    TiffDirectory& sound = *main.createSubDirectory(tagSoundIfd2);
    sound.writeAudio("abc", 3);
    sound.writeAudio("defgh", 5);
    EXPECT_EQ(sound.audioSize(), 8u);
    EXPECT_EQ(*tiffEntryValue<std::vector<unsigned int>>(sound.getTag(259)),
              (std::vector<unsigned int>{3, 5}));
    // The second piece starts at 8 + 3 = 11, directly behind the first and without padding to an
    // even offset.
    EXPECT_EQ(*tiffEntryValue<std::vector<unsigned int>>(sound.getTag(260)),
              (std::vector<unsigned int>{8, 11}));  // right after the 8-byte header
    std::string audio(8, ' ');
    // The pieces can be read back while the file is still open for writing, joined in the order
    // they were written.
    sound.readAudio(audio.data(), 8);
    EXPECT_EQ(audio, "abcdefgh");
    int32_t code = 0;
    // A buffer even one byte short is refused as a whole instead of being filled in part.
    EXPECT_EQ(errorOf([&] { sound.readAudio(audio.data(), 7); }, code),
              "Buffer size 7 is not enough for audio size 8");
    EXPECT_EQ(code, 1);
    int size = 0;
    file.close(&size);
    block.resize(size);

    TiffImageFile reread;
    reread.openMemory(block.data(), static_cast<int>(block.size()), "r");
    TiffDirectory* readMain = reread.getDirectory(0);
    ASSERT_NE(readMain, nullptr);
    TiffDirectory* readSound = readMain->getSubDirectory(tagSoundIfd2, 0);
    ASSERT_NE(readSound, nullptr);
    EXPECT_EQ(readSound->audioSize(), 8u);
    // The buffer may be larger than the audio: the two bytes beyond the 8 keep their dots.
    std::string again(10, '.');
    readSound->readAudio(again.data(), 10);
    EXPECT_EQ(again, "abcdefgh..");
    // Asking for the size, reading and writing all refuse a directory that is not a sound
    // directory, with the same text.
    EXPECT_EQ(errorOf([&] { readMain->audioSize(); }, code), "Current IFD is not a sound IFD");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(errorOf([&] { readMain->readAudio(again.data(), 10); }, code),
              "Current IFD is not a sound IFD");
    EXPECT_EQ(errorOf([&] { readMain->writeAudio("x", 1); }, code),
              "Current IFD is not a sound IFD");
    reread.close();
}

// Pieces that lie beyond the data, or that do not fit the block, fail with
// the read and write errors.
TEST(TiffSoundDirectory, PiecesBeyondTheDataFail) {
    std::vector<uint8_t> block(64);
    TiffImageFile file;
    file.openMemory(block.data(), static_cast<int>(block.size()), "w");
    TiffDirectory& sound = *file.appendDirectory()->createSubDirectory(tagSoundIfd2);
    int32_t code = 0;
    // The caller's block cannot grow, so a piece of 100 bytes in 64 fails as a write error.
    EXPECT_EQ(errorOf([&] { sound.writeAudio(std::string(100, 'a').data(), 100); }, code),
              "Failed to write file: , amount to write 100");
    EXPECT_EQ(code, 4002);
    // A failed write must not leave a size behind, or a later read would look for a piece that was
    // never stored.
    EXPECT_EQ(sound.getTag(259), nullptr);  // nothing recorded
    // These two tags by hand claim a piece of 3 bytes at offset 5000, far outside the block. The
    // size is given as a short this time, and the message shows that it is understood.
    sound.setTag(TiffTagEntryT<unsigned short>(259, tftShort, 1, 3));
    sound.setTag(TiffTagEntryT<unsigned int>(260, tftLong, 1, 5000));
    char buffer[3];
    EXPECT_EQ(errorOf([&] { sound.readAudio(buffer, 3); }, code),
              "Failed to read file:  at offset 5000 for the amount 3");
    EXPECT_EQ(code, 4002);
    file.close();
}

}  // namespace
}  // namespace lumora
