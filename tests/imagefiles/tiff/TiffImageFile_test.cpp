/*
 * Checks how a TIFF file is opened, how its chain of directories is followed and what closing
 * leaves behind. Most tests assemble a file with TiffBuilder, pass its bytes to openMemory and
 * inspect the directories found; the disk tests take the path and descriptor routes. Bad headers
 * make the open throw, whereas a damaged directory chain lets the open succeed and just ends the
 * list early. A TiffImageFile can be opened again after close, including after an open that
 * failed, and several tests reuse one object that way.
 */
#include "imagefiles/tiff/TiffImageFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffTags.h"
#include "imagefiles/tiff/TiffTestSupport.h"

namespace lumora {
namespace {

using tifftest::TiffBuilder;

// Opens bytes read-only; answers the TiffError code, or 0 on success.
int openCode(TiffImageFile& file, std::vector<uint8_t>& bytes, const char* mode = "r") {
    // A TiffError becomes its code so that callers can compare one number; other exceptions still
    // escape and fail the test.
    try {
        file.openMemory(bytes.data(), static_cast<int>(bytes.size()), mode);
        return 0;
    } catch (const TiffError& e) {
        return e.code;
    }
}

TEST(TiffImageFile, HeaderChecks) {
    struct Case {
        std::vector<uint8_t> bytes;
        int code;
        // Null means the text is not compared. The 5001 texts stop right after the colon, with no
        // file name following.
        const char* message;
    } cases[] = {
        {{'I', 'I', 42, 0, 0, 0, 0, 0}, 0, ""},
        {{'I', 'M', 42, 0, 0, 0, 0, 0}, 5001, "Tiff magic number not found: "},
        {{'I', 'I', 43, 0, 0, 0, 0, 0}, 5001, "Not a TIFF file: "},
        {{'M', 'M', 0, 43, 0, 0, 0, 0}, 5001, "Not a TIFF file: "},
        {{'I', 'I', 42, 0, 0}, 4002, nullptr},  // truncated header in memory
        {{}, 4002, nullptr},
    };
    for (Case& c : cases) {
        TiffImageFile file;
        try {
            file.openMemory(c.bytes.data(), static_cast<int>(c.bytes.size()), "r");
            // Reached when the open succeeds, so this fails for a row that expected an error. The
            // accepted header has a first offset of 0, which means no directories.
            EXPECT_EQ(c.code, 0);
            EXPECT_EQ(file.getDirectory(0), nullptr);
        } catch (const TiffError& e) {
            EXPECT_EQ(e.code, c.code);
            if (c.message) {
                EXPECT_EQ(e.message, c.message);
            }
        }
        file.close();
    }
}

TEST(TiffImageFile, BigEndianHeaderSetsByteOrder) {
    TiffBuilder builder(true);
    uint32_t ifd = builder.addDirectory({builder.longEntry(tagImageWidth, {5})});
    // The directory lands at 8, directly behind the 8-byte header.
    ASSERT_EQ(ifd, 8u);
    builder.setFirstIfd(ifd);
    TiffImageFile file;
    ASSERT_EQ(openCode(file, builder.bytes), 0);
    EXPECT_EQ(file.firstIfdOffset, 8u);
    EXPECT_EQ(file.io->bigEndian, 1);
    // Swapping is expected for an MM file, which presumes that the tests run on a little-endian
    // host.
    EXPECT_TRUE(file.io->flags & TiffIO::SwapBytes);
    EXPECT_EQ(file.getDirectory(0)->getImageWidth(), 5u);
    file.close();
}

class TiffDiskFile : public ::testing::Test {
protected:
    void SetUp() override { dir = tifftest::makeTempDir(); }
    void TearDown() override { tifftest::removeTempDir(dir); }
    std::string dir;
};

TEST_F(TiffDiskFile, ShortFileAndModes) {
    std::string path = dir + "/short.tif";
    tifftest::writeFile(path, {'I', 'I', 42, 0, 0});
    TiffImageFile file;
    try {
        file.open(path.c_str(), "r");
        FAIL();
    } catch (const TiffError& e) {
        // The same five bytes give 4002 when opened from memory. There the handle itself throws on
        // the overrun, while a file read returns a short count that the header check turns into
        // 5001.
        EXPECT_EQ(e.code, 5001);
        EXPECT_EQ(e.message, "Could not read TIFF header from file: " + path);
    }
    file.close();
    try {
        file.open(path.c_str(), "q");
        FAIL();
    } catch (const TiffError& e) {
        EXPECT_EQ(e.message, "Invalid file open mode: q");
    }
    // "r+" on an empty file starts a new little-endian structure.
    std::string empty = dir + "/empty.tif";
    tifftest::writeFile(empty, {});
    file.open(empty.c_str(), "r+");
    EXPECT_EQ(file.getDirectory(0), nullptr);
    file.close();
    // Closing without adding a directory leaves just the header: byte order, 42 and a first offset
    // of 0.
    EXPECT_EQ(tifftest::readFile(empty), (std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0}));
    std::string big = dir + "/big.tif";
    // With w the b selects big-endian for the new file, hence the MM header below; with r the byte
    // order comes from the header being read.
    file.open(big.c_str(), "wb");
    EXPECT_EQ(file.io->bigEndian, 1);
    file.close();
    EXPECT_EQ(tifftest::readFile(big), (std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 0}));
}

// Directories beyond 2 GiB (a sparse file): positions are not 32-bit signed.
TEST_F(TiffDiskFile, ReadsDirectoriesBeyondTwoGigabytes) {
    std::string path = dir + "/sparse.tif";
    // As a signed 32-bit number this offset would be negative, so a position narrowed to int
    // anywhere on the way would miss the directory.
    const uint32_t far = 0x90000000u;
    TiffBuilder header(false);
    header.setFirstIfd(far);
    TiffBuilder directory(false);
    // This builder serves just to encode values in little-endian order; the table is written by
    // hand because its file offset is not its place in a buffer.
    directory.bytes.clear();
    // The table is 18 bytes: a two-byte entry count, one 12-byte entry (tag, type 4 for LONG, one
    // value, 77) and a four-byte next offset of 0.
    std::vector<uint8_t> table = directory.u16({1});
    for (auto part :
         {directory.u16({tagImageWidth, 4}), directory.u32({1, 77}), directory.u32({0})})
        table.insert(table.end(), part.begin(), part.end());
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Writing at the far offset leaves a hole between header and table, so the file needs little
    // real disk space where sparse files are supported.
    bool written =
        ::pwrite(fd, header.bytes.data(), 8, 0) == 8 &&
        ::pwrite(fd, table.data(), table.size(), far) == static_cast<ssize_t>(table.size());
    if (!written) {
        ::close(fd);
        GTEST_SKIP() << "no sparse file of that size here";
    }
    TiffImageFile file;
    file.openHandle(fd, "sparse", "r");  // takes the descriptor over
    ASSERT_NE(file.getDirectory(0), nullptr);
    EXPECT_EQ(file.getDirectory(0)->getImageWidth(), 77u);
    // The name handed to openHandle is not kept in fileName.
    EXPECT_EQ(file.fileName, "");
    file.close();
    // fcntl fails on a closed descriptor, which shows that close() released the one passed in.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(TiffImageFile, MemoryWriteModes) {
    uint8_t block[16] = {};
    TiffImageFile file;
    file.openMemory(block, sizeof block, "w");
    EXPECT_FALSE(file.io->flags & TiffIO::StripChop);
    int size = -1;
    file.close(&size);
    // With no directory added, the reported size is the 8 header bytes and not the 16-byte
    // capacity.
    EXPECT_EQ(size, 8);
    // Too short for a header: the new header cannot be written either.
    std::vector<uint8_t> tiny(5, 0);
    EXPECT_EQ(openCode(file, tiny, "r+"), 4003);
    file.close();
}

TEST(TiffImageFile, FlagsFollowModeLetters) {
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 0, 0, 0, 0};
    struct Case {
        const char* mode;
        // Bits that must be on and bits that must be off after opening; a set of 0 demands
        // nothing.
        uint32_t set;
        uint32_t clear;
    } cases[] = {
        {"r", TiffIO::StripChop | TiffIO::FillOrderMsbToLsb | TiffIO::OwnBuffer, TiffIO::Mapped},
        {"rc", TiffIO::FillOrderMsbToLsb, TiffIO::StripChop},
        {"rL", TiffIO::FillOrderLsbToMsb, TiffIO::FillOrderMsbToLsb},
        {"rM", 0, TiffIO::Mapped},  // memory is never mapped
        {"rb", 0, TiffIO::SwapBytes},
    };
    for (const Case& c : cases) {
        TiffImageFile file;
        ASSERT_EQ(openCode(file, bytes, c.mode), 0);
        EXPECT_EQ(file.io->flags & c.set, c.set) << c.mode;
        EXPECT_EQ(file.io->flags & c.clear, 0u) << c.mode;
        file.close();
    }
}

// Three main directories whose second fails its read: the chain ends there,
// keeping the second with the entries it had stored.
TEST(TiffImageFile, FailingDirectoryEndsTheChain) {
    TiffBuilder builder(false);
    // Directories are added from last to first, because each one stores the offset of its
    // successor, which must already be known.
    uint32_t third = builder.addDirectory({builder.longEntry(tagImageWidth, {3})});
    // A tiled first directory makes the file tiled: the second, a strip
    // layout, then cannot count its tiles (no TileWidth).
    uint32_t second = builder.addDirectory(
        {builder.longEntry(tagImageWidth, {4}), builder.longEntry(tagImageLength, {4}),
         builder.longEntry(tagStripOffsets, {8})},
        third);
    uint32_t first = builder.addDirectory(
        {builder.longEntry(tagTileWidth, {16}), builder.longEntry(tagTileLength, {16})}, second);
    builder.setFirstIfd(first);
    TiffImageFile file;
    ASSERT_EQ(openCode(file, builder.bytes), 0);
    // The third directory is sound but never reached, since the second's failure stops the walk.
    // The width checked next was stored before that failure.
    ASSERT_EQ(file.directories.size(), 2u);
    EXPECT_EQ(file.getDirectory(1)->getImageWidth(), 4u);
    file.close();
}

// An entry count that runs past the data: the directory is not made.
TEST(TiffImageFile, HugeEntryCountEndsTheChain) {
    TiffBuilder builder(true);
    uint32_t first = builder.addDirectory({builder.longEntry(tagImageWidth, {1})});
    // 0xFFFF entries of 12 bytes would need 786420 bytes, while the 12 appended next are room for
    // one entry.
    uint32_t second = builder.append(builder.u16({0xFFFF}));
    builder.append(builder.u32({0, 0, 0}));
    builder.setFirstIfd(first);
    builder.setNext(first, second);
    TiffImageFile file;
    ASSERT_EQ(openCode(file, builder.bytes), 0);
    EXPECT_EQ(file.directories.size(), 1u);
    file.close();
}

TEST(TiffImageFile, LoopingChainIsReadOnce) {
    TiffBuilder builder(false);
    uint32_t a = builder.addDirectory({builder.longEntry(tagImageWidth, {1})});
    uint32_t b = builder.addDirectory({builder.longEntry(tagImageWidth, {2})}, a);
    builder.setFirstIfd(a);
    // Closes the ring a, b, a. It has to be patched in afterwards, because b's offset did not
    // exist when a was added.
    builder.setNext(a, b);
    TiffImageFile file;
    ASSERT_EQ(openCode(file, builder.bytes), 0);
    EXPECT_EQ(file.directories.size(), 2u);
    file.close();
    // A directory linking to itself.
    TiffBuilder self(true);
    uint32_t s = self.addDirectory({self.longEntry(tagImageWidth, {1})});
    self.setNext(s, s);
    self.setFirstIfd(s);
    ASSERT_EQ(openCode(file, self.bytes), 0);
    EXPECT_EQ(file.directories.size(), 1u);
    file.close();
}

TEST(TiffImageFile, FirstOffsetPastTheEndGivesNoDirectories) {
    // The block has 10 bytes. At 9 the two-byte entry count would end at 11, one byte too far; the
    // last two offsets turn negative if held in a signed 32-bit integer.
    for (uint32_t first : {9u, 200u, 0xFFFFFFF0u, 0x80000000u}) {
        std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 0, 0, 0, 0, 1, 0};
        TiffBuilder patch(false);
        patch.bytes = bytes;
        patch.setFirstIfd(first);
        TiffImageFile file;
        ASSERT_EQ(openCode(file, patch.bytes), 0) << first;
        EXPECT_EQ(file.directories.size(), 0u);
        file.close();
    }
}

TEST(TiffImageFile, DestructorReleasesAnOpenFile) {
    TiffBuilder builder(false);
    builder.setFirstIfd(builder.addDirectory({builder.longEntry(tagImageWidth, {1})}));
    auto* file = new TiffImageFile;
    ASSERT_EQ(openCode(*file, builder.bytes), 0);
    delete file;  // no close: the leak checker sees nothing left

    // A never-opened holder leaves its appended directory to the caller.
    auto* holder = new TiffImageFile;
    // Ownership depends on whether the file was opened. Here it was not, so the directory has no
    // io, outlives its holder, still accepts tags and must be deleted by the caller.
    TiffDirectory* kept = holder->appendDirectory();
    EXPECT_EQ(kept->io, nullptr);
    delete holder;
    kept->setTag(TiffTagEntryT<unsigned int>(tagImageWidth, tftLong, 1, 9));
    delete kept;
}

}  // namespace
}  // namespace lumora
