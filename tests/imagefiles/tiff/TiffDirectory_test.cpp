#include "imagefiles/tiff/TiffDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffImageFile.h"
#include "imagefiles/tiff/TiffTags.h"
#include "imagefiles/tiff/TiffTestSupport.h"

namespace lumora {
namespace {

using tifftest::Entry;
using tifftest::TiffBuilder;

// A structure opened from builder bytes, kept alive with them.
struct Opened {
    std::vector<uint8_t> bytes;
    TiffImageFile file;
    TiffDirectory* ifd0() const { return file.getDirectory(0); }
    ~Opened() { file.close(); }
};

std::unique_ptr<Opened> openBytes(const std::vector<uint8_t>& bytes, const char* mode = "r") {
    auto opened = std::make_unique<Opened>();
    opened->bytes = bytes;
    opened->file.openMemory(opened->bytes.data(), static_cast<int>(opened->bytes.size()), mode);
    return opened;
}

// IFD0 holding the entries, in the chosen byte order.
std::unique_ptr<Opened> openWithEntries(
    bool bigEndian, const std::function<std::vector<Entry>(TiffBuilder&)>& make) {
    TiffBuilder builder(bigEndian);
    std::vector<Entry> entries = make(builder);
    builder.setFirstIfd(builder.addDirectory(entries));
    return openBytes(builder.bytes);
}

std::string printed(const TiffTagEntry* entry) {
    std::ostringstream out;
    if (entry) entry->print(out);
    return out.str();
}

TEST(TiffDirectoryDecoding, EntriesBecomeTypedValues) {
    struct Case {
        const char* name;
        bool bigEndian;
        std::function<Entry(TiffBuilder&)> entry;
        std::string expected;  // the printed entry; empty when absent
    } cases[] = {
        {"BE SHORT width widened", true,
         [](TiffBuilder&) {
             return Entry{256, 3, 1, {0x01, 0x00}};
         },
         "{256,4,1,(256)}"},
        {"LE SHORT width widened", false,
         [](TiffBuilder&) {
             return Entry{256, 3, 1, {0x01, 0x00}};
         },
         "{256,4,1,(1)}"},
        {"SHORT x3 from offset", true,
         [](TiffBuilder& b) {
             return b.shortEntry(258, {8, 16, 32});
         },
         "{258,3,3,([8,16,32])}"},
        {"SHORT x2 in word", true,
         [](TiffBuilder& b) {
             return b.shortEntry(530, {2, 1});
         },
         "{530,3,2,([2,1])}"},
        {"SHORT x2 in word LE", false,
         [](TiffBuilder& b) {
             return b.shortEntry(530, {2, 1});
         },
         "{530,3,2,([2,1])}"},
        {"ASCII 6", false, [](TiffBuilder& b) { return b.asciiEntry(271, "ABCDE"); },
         "{271,2,6,(ABCDE)}"},
        {"ASCII 1", false, [](TiffBuilder& b) { return b.asciiEntry(271, ""); }, "{271,2,1,()}"},
        {"ASCII 0", false,
         [](TiffBuilder&) {
             return Entry{271, 2, 0, {}};
         },
         ""},
        {"RATIONAL 72/1", true, [](TiffBuilder& b) { return b.rationalEntry(282, 72, 1); },
         "{282,5,1,(72)}"},
        {"RATIONAL 0/0", false, [](TiffBuilder& b) { return b.rationalEntry(282, 0, 0); },
         "{282,5,1,(0)}"},
        {"RATIONAL 5/0", false, [](TiffBuilder& b) { return b.rationalEntry(282, 5, 0); },
         "{282,5,1,(0)}"},
        {"RATIONAL unsigned", false,
         [](TiffBuilder& b) { return b.rationalEntry(282, 4294967295u, 4294967295u); },
         "{282,5,1,(1)}"},
        {"SRATIONAL -1/3", true,
         [](TiffBuilder& b) {
             return Entry{37377, 10, 1, b.u32({0xFFFFFFFFu, 3})};
         },
         "{37377,10,1,(-0.333333)}"},
        {"FLOAT BE 1.0", true,
         [](TiffBuilder&) {
             return Entry{283, 11, 1, {0x3F, 0x80, 0, 0}};
         },
         "{283,11,1,(1)}"},
        {"DOUBLE LE", false,
         [](TiffBuilder&) {
             return Entry{300, 12, 1, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}};
         },
         "{300,12,1,(1.5)}"},
        {"BYTE x4 in word", false,
         [](TiffBuilder& b) {
             return b.bytesEntry(700, 1, {1, 2, 3, 4});
         },
         "{700,1,4,([1,2,3,4])}"},
        {"BYTE x5 from offset", false,
         [](TiffBuilder& b) {
             return b.bytesEntry(700, 1, {1, 2, 3, 4, 5});
         },
         "{700,1,5,([1,2,3,4,5])}"},
        {"UNDEFINED single", false, [](TiffBuilder& b) { return b.bytesEntry(700, 7, {200}); },
         "{700,7,1,(-56)}"},
        {"SSHORT", true,
         [](TiffBuilder& b) {
             return Entry{700, 8, 1, b.u16({0xFFFE})};
         },
         "{700,8,1,(-2)}"},
        {"SLONG list", false,
         [](TiffBuilder& b) {
             return Entry{700, 9, 2, b.u32({0xFFFFFFFFu, 7})};
         },
         "{700,9,2,([-1,7])}"},
        {"LONG count 0", false,
         [](TiffBuilder&) {
             return Entry{700, 4, 0, {}};
         },
         "{700,4,0,([])}"},
        {"type 13", false, [](TiffBuilder&) { return TiffBuilder::rawEntry(700, 13, 1, 5); }, ""},
        {"type 0", false, [](TiffBuilder&) { return TiffBuilder::rawEntry(700, 0, 1, 5); }, ""},
        {"values past the end", false,
         [](TiffBuilder&) { return TiffBuilder::rawEntry(700, 4, 4, 0x7FFFFFF0u); }, ""},
        {"huge count", false,
         [](TiffBuilder&) { return TiffBuilder::rawEntry(700, 12, 0xFFFFFFFFu, 8); }, ""},
        {"count x size wraps 32 bits", false,
         [](TiffBuilder&) { return TiffBuilder::rawEntry(700, 4, 0x40000001u, 8); }, ""},
    };
    for (const Case& c : cases) {
        uint16_t tag = 0;
        auto opened = openWithEntries(c.bigEndian, [&](TiffBuilder& b) {
            Entry entry = c.entry(b);
            tag = entry.tag;
            return std::vector<Entry>{entry};
        });
        ASSERT_NE(opened->ifd0(), nullptr) << c.name;
        EXPECT_EQ(printed(opened->ifd0()->getTag(tag)), c.expected) << c.name;
    }
}

TEST(TiffDirectoryDecoding, ExifDirectoryKeepsOnlyPrivateTags) {
    TiffBuilder b(false);
    uint32_t exif =
        b.addDirectory({b.longEntry(tagStripOffsets, {1}), b.rationalEntry(33434, 1, 250)});
    b.setFirstIfd(b.addDirectory({b.longEntry(tagStripOffsets, {1}), b.rationalEntry(33434, 1, 250),
                                  b.longEntry(tagExifIfd, {exif})}));
    auto opened = openBytes(b.bytes);
    TiffDirectory* ifd0 = opened->ifd0();
    TiffDirectory* exifDir = ifd0->getSubDirectory(tagExifIfd, 0);
    ASSERT_NE(exifDir, nullptr);
    EXPECT_EQ(exifDir->kind, static_cast<uint32_t>(tagExifIfd));
    EXPECT_EQ(exifDir->getTag(tagStripOffsets), nullptr);
    EXPECT_NE(exifDir->getTag(33434), nullptr);
    EXPECT_NE(ifd0->getTag(tagStripOffsets), nullptr);
    EXPECT_NE(ifd0->getTag(33434), nullptr);
}

TEST(TiffDirectoryDecoding, RefusedSubDirectoryPointers) {
    struct Case {
        const char* name;
        std::function<Entry(TiffBuilder&, uint32_t exif)> pointer;
        int tag;
        bool pointsToItself;
    } cases[] = {
        {"Exif as SHORT",
         [](TiffBuilder& b, uint32_t exif) {
             return b.shortEntry(tagExifIfd, {static_cast<uint16_t>(exif)});
         },
         tagExifIfd, false},
        {"Exif LONG x2",
         [](TiffBuilder& b, uint32_t exif) {
             return b.longEntry(tagExifIfd, {exif, exif});
         },
         tagExifIfd, false},
        {"SubIFDs to itself",
         [](TiffBuilder&, uint32_t) { return TiffBuilder::rawEntry(tagSubIfds, 4, 1, 0); },
         tagSubIfds, true},
    };
    for (const Case& c : cases) {
        TiffBuilder b(true);
        uint32_t exif = b.addDirectory({b.rationalEntry(33434, 1, 250)});
        uint32_t ifd0 = b.addDirectory({b.longEntry(tagImageWidth, {1}), c.pointer(b, exif)});
        if (c.pointsToItself) b.patchU32(ifd0 + 2 + 12 + 8, ifd0);
        b.setFirstIfd(ifd0);
        auto opened = openBytes(b.bytes);
        EXPECT_EQ(opened->ifd0()->getTag(c.tag), nullptr) << c.name;
        EXPECT_EQ(opened->ifd0()->getSubDirectory(c.tag, 0), nullptr) << c.name;
        EXPECT_NE(opened->ifd0()->getTag(tagImageWidth), nullptr) << c.name;
    }
}

TEST(TiffDirectoryDecoding, SubDirectoryLoopsAndFailuresAreDropped) {
    TiffBuilder b(false);
    // A and B point at each other through SubIFDs; C lies past the end.
    uint32_t a = static_cast<uint32_t>(b.bytes.size());
    uint32_t bOffset = a + 2 + 12 * 2 + 4;
    ASSERT_EQ(b.addDirectory({b.longEntry(tagImageWidth, {1}), b.longEntry(tagSubIfds, {bOffset})}),
              a);
    ASSERT_EQ(b.addDirectory({b.longEntry(tagImageWidth, {2}), b.longEntry(tagSubIfds, {a})}),
              bOffset);
    b.setFirstIfd(b.addDirectory({b.longEntry(tagSubIfds, {a}), b.longEntry(tagGpsIfd, {0x10000}),
                                  b.longEntry(tagImageLength, {7})}));
    auto opened = openBytes(b.bytes);
    TiffDirectory* ifd0 = opened->ifd0();
    TiffDirectory* subA = ifd0->getSubDirectory(tagSubIfds, 0);
    ASSERT_NE(subA, nullptr);
    TiffDirectory* subB = subA->getSubDirectory(tagSubIfds, 0);
    ASSERT_NE(subB, nullptr);
    EXPECT_EQ(subB->getImageWidth(), 2u);
    EXPECT_EQ(subB->getTag(tagSubIfds), nullptr);  // back to A: dropped
    EXPECT_EQ(ifd0->getTag(tagGpsIfd), nullptr);   // its directory failed
    EXPECT_EQ(ifd0->getSubDirectory(tagGpsIfd, 0), nullptr);
    EXPECT_EQ(ifd0->getImageLength(), 7u);
}

TEST(TiffDirectoryDecoding, SubDirectoryTreesAreBounded) {
    // A chain of 20 nested Exif-like directories through SubIFDs: reading
    // stops at the depth limit.
    TiffBuilder b(false);
    uint32_t child = b.addDirectory({b.longEntry(tagImageWidth, {99})});
    for (int level = 0; level < 20; ++level)
        child = b.addDirectory({b.longEntry(tagImageWidth, {static_cast<uint32_t>(level)}),
                                b.longEntry(tagSubIfds, {child})});
    b.setFirstIfd(child);
    auto opened = openBytes(b.bytes);
    int depth = 0;
    for (TiffDirectory* d = opened->ifd0(); d; d = d->getSubDirectory(tagSubIfds, 0)) ++depth;
    EXPECT_EQ(depth, TiffDirectory::kMaxSubDirectoryDepth + 1);

    // One SubIFDs entry listing the same directory 1000 times is refused.
    TiffBuilder wide(false);
    uint32_t leaf = wide.addDirectory({wide.longEntry(tagImageWidth, {1})});
    std::vector<uint8_t> many;
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint8_t> one = wide.u32({leaf});
        many.insert(many.end(), one.begin(), one.end());
    }
    wide.setFirstIfd(wide.addDirectory({Entry{tagSubIfds, 4, 1000, many}}));
    auto wideOpened = openBytes(wide.bytes);
    EXPECT_EQ(wideOpened->ifd0()->getTag(tagSubIfds), nullptr);
}

TEST(TiffDirectoryDecoding, MakerNoteOffsetIsKept) {
    TiffBuilder b(false);
    b.bytes.resize(1000, 0);
    std::vector<uint8_t> note(200, 7);
    uint32_t exif = b.addDirectory({b.bytesEntry(tagMakerNote, 7, note)});
    b.setFirstIfd(b.addDirectory({b.longEntry(tagExifIfd, {exif})}));
    auto opened = openBytes(b.bytes);
    TiffDirectory* exifDir = opened->ifd0()->getSubDirectory(tagExifIfd, 0);
    ASSERT_NE(exifDir, nullptr);
    EXPECT_EQ(exifDir->makerNoteOffset, 1000u);
    EXPECT_EQ(opened->ifd0()->makerNoteOffset, 0u);
    EXPECT_EQ(tiffEntryValue<std::vector<char>>(exifDir->getTag(tagMakerNote))->size(), 200u);
}

// Strip chopping of one uncompressed strip (100 rows of 300 bytes).
TEST(TiffDirectoryChop, SplitsOneStripIntoRowGroups) {
    struct Case {
        const char* name;
        uint32_t width, length, rowsPerStrip;  // rowsPerStrip 0: no entry
        uint16_t compression;
        const char* mode;
        std::vector<uint32_t> offsets, counts;
        uint32_t rows;
    } cases[] = {
        {"27-row strips",
         300,
         100,
         0,
         1,
         "r",
         {1000, 9100, 17200, 25300},
         {8100, 8100, 8100, 5700},
         27},
        {"rows of 9000 bytes", 9000, 3, 0, 1, "r", {1000, 10000, 19000}, {9000, 9000, 9000}, 1},
        {"RowsPerStrip 10 already small", 300, 10, 10, 1, "r", {1000}, {3000}, 10},
        {"mode rc", 300, 100, 0, 1, "rc", {1000}, {30000}, 4294967295u},
        {"PackBits", 300, 100, 0, 32773, "r", {1000}, {30000}, 4294967295u},
    };
    for (const Case& c : cases) {
        TiffBuilder b(false);
        uint32_t total = c.width * c.length;
        b.bytes.resize(1000 + total, 0);
        std::vector<Entry> entries = {
            b.longEntry(tagImageWidth, {c.width}), b.longEntry(tagImageLength, {c.length}),
            b.shortEntry(tagBitsPerSample, {8}),   b.shortEntry(tagCompression, {c.compression}),
            b.longEntry(tagStripOffsets, {1000}),  b.longEntry(tagStripByteCounts, {total})};
        if (c.rowsPerStrip) entries.push_back(b.longEntry(tagRowsPerStrip, {c.rowsPerStrip}));
        b.setFirstIfd(b.addDirectory(entries));
        auto opened = openBytes(b.bytes, c.mode);
        TiffDirectory* d = opened->ifd0();
        EXPECT_EQ(d->getStripOffsets(), c.offsets) << c.name;
        EXPECT_EQ(d->getStripByteCounts(), c.counts) << c.name;
        EXPECT_EQ(d->getRowsPerStrip(), c.rows) << c.name;
    }
}

TEST(TiffDirectoryGeometry, NumberOfStrips) {
    struct Case {
        uint32_t length, rowsPerStrip;
        uint16_t planar, samples;
        uint32_t strips;
    } cases[] = {{100, 4294967295u, 1, 1, 1}, {100, 30, 1, 1, 4},  {100, 4294967294u, 1, 1, 1},
                 {100, 0, 1, 1, 0},           {100, 30, 2, 3, 12}, {0, 4294967295u, 1, 1, 0}};
    for (const Case& c : cases) {
        TiffDirectory d(nullptr, 0, 0, 0);
        d.setTag(TiffTagEntryT<unsigned int>(tagImageLength, tftLong, 1, c.length));
        d.setTag(TiffTagEntryT<unsigned int>(tagRowsPerStrip, tftLong, 1, c.rowsPerStrip));
        d.setTag(TiffTagEntryT<unsigned short>(tagPlanarConfiguration, tftShort, 1, c.planar));
        d.setTag(TiffTagEntryT<unsigned short>(tagSamplesPerPixel, tftShort, 1, c.samples));
        EXPECT_EQ(d.numberOfStrips(), c.strips) << c.length << " " << c.rowsPerStrip;
    }
}

TEST(TiffDirectoryGeometry, RowSizesThatWouldWrapAreRefused) {
    TiffDirectory d(nullptr, 0, 0, 0);
    d.setTag(TiffTagEntryT<unsigned int>(tagImageWidth, tftLong, 1, 0x40000000u));
    d.setTag(TiffTagEntryT<unsigned short>(tagBitsPerSample, tftShort, 1, 32));
    d.setTag(TiffTagEntryT<unsigned int>(tagImageLength, tftLong, 1, 4));
    EXPECT_THROW(d.scanlineSize(), TiffError);  // 4 GiB: wraps to 0 in 32 bits
    d.setTag(TiffTagEntryT<unsigned int>(tagImageWidth, tftLong, 1, 1000));
    EXPECT_EQ(d.scanlineSize(), 4000u);
    EXPECT_EQ(d.vStripSize(4294967295u), 16000u);
    EXPECT_THROW(d.vStripSize(1000000), TiffError);
}

TEST(TiffDirectoryGetters, DefaultsAndMissingTags) {
    TiffDirectory d(nullptr, 0, 0, 0);
    EXPECT_EQ(d.getPlanarConfiguration(), 1);
    EXPECT_EQ(d.getCompression(), 1);
    EXPECT_EQ(d.getRowsPerStrip(), 4294967295u);
    try {
        d.getBitsPerSample();
        FAIL();
    } catch (const TiffError& e) {
        EXPECT_EQ(e.code, 3003);
        EXPECT_STREQ(e.what(), "Tag 258 not found.");
    }
    d.setTag(TiffTagEntryT<float>(tagImageWidth, tftFloat, 1, 3.0f));  // wrong kind
    EXPECT_THROW(d.getImageWidth(), TiffError);
    d.setTag(TiffTagEntryT<int>(tagPlanarConfiguration, tftSLong, 1, 0x10002));
    EXPECT_EQ(d.getPlanarConfiguration(), 2);
    d.setTag(TiffTagEntryT<std::vector<unsigned short>>(tagTileOffsets, tftShort, 2, {5, 6}));
    EXPECT_EQ(d.getTileOffsets(), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(d.getListValueAt(tagTileOffsets, 1), 6u);
    EXPECT_THROW(d.getListValueAt(tagTileOffsets, 2), TiffError);
    d.setTag(TiffTagEntryT<std::vector<unsigned int>>(tagStripOffsets, tftLong, 0, {}));
    EXPECT_TRUE(d.getStripOffsets().empty());
}

TEST(TiffDirectoryTree, CopyAndRemove) {
    TiffBuilder b(false);
    uint32_t exif = b.addDirectory({b.rationalEntry(33434, 1, 250)});
    uint32_t gps = b.addDirectory({b.asciiEntry(1, "N")});
    b.setFirstIfd(
        b.addDirectory({b.longEntry(tagImageWidth, {4}), b.longEntry(tagStripOffsets, {8}),
                        b.longEntry(tagExifIfd, {exif}), b.longEntry(tagGpsIfd, {gps})}));
    auto opened = openBytes(b.bytes, "rc");
    TiffImageFile holder;
    TiffDirectory* copy = holder.appendDirectory();
    copy->copyTagsFrom(*opened->ifd0());
    EXPECT_EQ(copy->getTag(tagStripOffsets), nullptr);
    EXPECT_EQ(copy->getImageWidth(), 4u);
    ASSERT_NE(copy->getSubDirectory(tagExifIfd, 0), nullptr);
    EXPECT_NE(copy->getSubDirectory(tagExifIfd, 0)->getTag(33434), nullptr);
    EXPECT_EQ(printed(copy->getSubDirectory(tagGpsIfd, 0)->getTag(1)), "{1,2,2,(N)}");
    EXPECT_TRUE(copy->removeTag(tagExifIfd));
    EXPECT_EQ(copy->getSubDirectory(tagExifIfd, 0), nullptr);
    EXPECT_FALSE(copy->removeTag(tagExifIfd));
    std::ostringstream dump;
    copy->dump(dump, true);
    EXPECT_EQ(dump.str().rfind("Dir Index:0 Tag Num:0 Offset:0 Next:0\nNum of Dir Entries:2\n{", 0),
              0u);
    delete copy;
}

}  // namespace
}  // namespace lumora
