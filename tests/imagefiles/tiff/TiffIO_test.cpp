/*
 * Exercises the byte-level layer under the TIFF reader: mode parsing, file and memory handles,
 * byte swapping and bounds-checked views. The handle tests reach a TiffIO's handleIO and run
 * seeks, reads and writes in sequence, so many expected values depend on the position left by the
 * previous call. File and memory handles differ past the end: a file read returns a short count,
 * while a memory read throws and leaves the position alone. Tests that need real files share a
 * fixture that makes a temporary directory before the test and removes it afterwards.
 */
#include "imagefiles/tiff/TiffIO.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "imagefiles/tiff/TiffByteOrder.h"
#include "imagefiles/tiff/TiffByteView.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffMemoryIO.h"
#include "imagefiles/tiff/TiffTestSupport.h"

namespace lumora {
namespace {

TEST(TiffIO, ParsesOpenModes) {
    struct Case {
        const char* mode;
        // A trailing b leaves the value unchanged, and the value for w is that for a plus 0x200.
        uint32_t expected;
    } cases[] = {{"r", 0}, {"r+", 2}, {"rb", 0}, {"a", 0x102}, {"w", 0x302}, {"wb", 0x302}};
    for (const Case& c : cases) EXPECT_EQ(parseOpenMode(c.mode), c.expected) << c.mode;
    try {
        parseOpenMode("x");
        FAIL();
    } catch (const TiffError& e) {
        EXPECT_EQ(e.code, 4001);
        EXPECT_STREQ(e.what(), "Invalid file open mode: x");
    }
}

class TiffFileOpen : public ::testing::Test {
protected:
    void SetUp() override { dir = tifftest::makeTempDir(); }
    void TearDown() override { tifftest::removeTempDir(dir); }
    std::string dir;
};

TEST_F(TiffFileOpen, RefusesMissingFileForReadAndExistingFileForCreateNew) {
    std::string missing = dir + "/missing.tif";
    try {
        openTiffFile(missing.c_str(), "r");
        FAIL();
    } catch (const TiffError& e) {
        EXPECT_EQ(e.code, 4001);
        EXPECT_EQ(e.message, "Could not open file: " + missing);
    }
    std::string existing = dir + "/existing.tif";
    tifftest::writeFile(existing, {1, 2, 3});
    // Mode a insists on creating the file, so an existing path is refused even though r opens the
    // same path.
    EXPECT_THROW(openTiffFile(existing.c_str(), "a"), TiffError);
    EXPECT_NE(openTiffFile(existing.c_str(), "r"), nullptr);
}

TEST_F(TiffFileOpen, FileIOReadsSeeksAndReportsShortReads) {
    std::string path = dir + "/bytes.bin";
    tifftest::writeFile(path, {10, 11, 12, 13, 14});
    std::unique_ptr<TiffIO> io = openTiffFile(path.c_str(), "r");
    uint8_t got[8] = {};
    EXPECT_EQ(io->handleIO->seek(3, 0), 3u);
    // From position 3 only two of the five bytes remain, so asking for 8 returns 2 and is not an
    // error.
    EXPECT_EQ(io->handleIO->read(got, 8), 2);
    EXPECT_EQ(got[0], 13);
    EXPECT_EQ(io->handleIO->seek(-1, 2), 4u);
    // A file seek to before the start reports failure through its return value, where the memory
    // handle throws.
    EXPECT_EQ(io->handleIO->seek(-10, 0), kTiffSeekFailed);
    EXPECT_EQ(io->size(), 5u);
    // A range may end exactly at the size: 1 + 4 = 5 fits, 1 + 5 = 6 does not.
    EXPECT_TRUE(io->holds(1, 4));
    EXPECT_FALSE(io->holds(1, 5));
    io->close();
    EXPECT_EQ(io->handle, -1);
    io->close();  // a second close does nothing
}

// A 10-byte block opened read-only.
TEST(TiffMemoryIO, StaysInsideTheBlock) {
    uint8_t block[10] = {};
    TiffIO io(block, 10, TiffIO::ModeReadOnly);
    TiffHandleIO& memory = *io.handleIO;
    memory.seek(4, 0);
    uint8_t out[16];
    try {
        memory.read(out, 8);
        FAIL();
    } catch (const TiffError& e) {
        EXPECT_EQ(e.code, 4002);
        EXPECT_EQ(e.message,
                  "TiffMemoryIO::read - can't read beyond image buffer, current offset: 4, size: "
                  "8, buffer size: 10");
    }
    // The refused read left the position at 4, so six bytes end exactly at 10.
    EXPECT_EQ(memory.read(out, 6), 6);
    EXPECT_EQ(memory.read(out, 0), 0);  // at the very end
    // Every seek here starts from position 10, so a relative 1 gives 11 and -11 gives -1.
    // INT64_MAX added to 10 would overflow, so the range test must not rely on the plain sum.
    struct Seek {
        int64_t offset;
        int whence;
    } outside[] = {{11, 0},        {-1, 0},        {1, 1},         {-11, 1},
                   {INT64_MAX, 1}, {INT64_MIN, 1}, {4294967295, 0}};
    for (const Seek& s : outside) {
        EXPECT_THROW(memory.seek(s.offset, s.whence), TiffError) << s.offset << " " << s.whence;
        EXPECT_EQ(memory.seek(0, 1), 10u);  // the failed seek moved nothing
    }
    EXPECT_THROW(memory.read(out, -1), TiffError);
    // Nothing was written, so the mark is still 0 although reads went up to 10; size()
    // nevertheless gives the whole block in this read-only mode.
    EXPECT_EQ(memory.seek(5, 2), 0u);  // to the high-water mark, offset ignored
    EXPECT_EQ(memory.size(), 10u);
}

TEST(TiffMemoryIO, WritesTrackHighWaterAndRefuseOverflow) {
    uint8_t block[10] = {};
    TiffIO io(block, 10, TiffIO::ModeReadWrite | TiffIO::ModeCreate);
    TiffHandleIO& memory = *io.handleIO;
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(memory.write(data, 8), 8);
    EXPECT_EQ(memory.size(), 8u);
    memory.seek(4, 0);
    try {
        // 4 + 8 = 12 exceeds 10, and the write is refused whole: the mark stays at 8, and block[7]
        // keeps 8 where a partial copy would have stored data[3], which is 4.
        memory.write(data, 8);
        FAIL();
    } catch (const TiffError& e) {
        EXPECT_EQ(e.code, 4003);
    }
    EXPECT_EQ(memory.seek(0, 2), 8u);
    EXPECT_EQ(block[7], 8);
}

TEST(TiffByteOrder, SwapsSingleValuesAndArrays) {
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    swap16(bytes);
    EXPECT_EQ(bytes[0], 2);
    swap32(bytes + 4);
    EXPECT_EQ(bytes[4], 8);
    uint64_t v = 0x0102030405060708ull;
    swap64(&v);
    EXPECT_EQ(v, 0x0807060504030201ull);
    uint16_t shorts[3] = {0x0102, 0x0304, 0x0506};
    swapArray16(shorts, 3);
    EXPECT_EQ(shorts[2], 0x0605);
    TiffIO io(bytes, 8, TiffIO::ModeReadOnly);
    uint32_t kept = 0x11223344;
    // swapLong leaves the value alone until SwapBytes is set, so callers can apply it without
    // testing the byte order themselves.
    io.swapLong(&kept);
    EXPECT_EQ(kept, 0x11223344u);
    io.flags |= TiffIO::SwapBytes;
    io.swapLong(&kept);
    EXPECT_EQ(kept, 0x44332211u);
}

TEST(TiffByteView, ReadsInsideOnlyInEitherOrder) {
    const uint8_t block[] = {0x00, 0x02, 0x12, 0x34, 0x56, 0x78};
    TiffByteView view(block, sizeof block, true);
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    EXPECT_TRUE(view.readU16(0, u16));
    EXPECT_EQ(u16, 2);
    EXPECT_TRUE(view.readU32(2, u32));
    EXPECT_EQ(u32, 0x12345678u);
    view.setBigEndian(false);
    EXPECT_TRUE(view.readU16(0, u16));
    EXPECT_EQ(u16, 0x0200);
    EXPECT_FALSE(view.readU32(3, u32));
    // UINT64_MAX + 2 wraps to 1, which a plain sum compared with the size would accept. The next
    // check wraps in the same way through its length.
    EXPECT_FALSE(view.readU16(UINT64_MAX, u16));
    EXPECT_FALSE(view.contains(2, UINT64_MAX));
    // An overrunning range gives an empty view, not a shortened one: 4 + 3 = 7 passes the end at
    // 6.
    EXPECT_EQ(view.sub(4, 3).size(), 0u);
    EXPECT_EQ(view.sub(4, 2).size(), 2u);
    TiffRawEntry entry;
    EXPECT_FALSE(view.readEntry(0, entry));
    const char head[] = {0x12, 0x34};
    EXPECT_TRUE(view.matches(2, head, 2));
}

}  // namespace
}  // namespace lumora
