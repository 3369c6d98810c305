/*
 * Exercises an in-memory byte stream that keeps a size, a capacity and one position shared by
 * reading, writing, scrambling and checksums. Because writes leave the position after the last
 * byte, the cases rewind with setPosition before they read back. Expected bytes are spelled out or
 * computed with the same hash and scramble functions called directly. The later cases go through
 * real files, a named pipe and kernel files, and check the result code as well as what the buffer
 * holds after a refusal.
 */
#include "profiles/MemFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "engine/foundation/Hash.h"
#include "profiles/ByteScrambler.h"
#include "tests/profiles/ProfileTestSupport.h"

namespace lumora {
namespace {

using fixtures::Bytes;

// Copies up to size(), not capacity(), and ignores the position, so a check made with it leaves
// the stream as it was.
Bytes content(const MemFile& file) {
    return Bytes(file.data(), file.data() + file.size());
}

TEST(MemFileTest, CapacityGrowsByTwiceplusSixteen) {
    struct Case {
        int64_t initial;
        int64_t expected;
    };
    // Capacity climbs 0, 16, 48, 112, 240 and so on, each step twice the last plus 16, until the
    // request fits. So 17 passes 16 and lands on 48, and 262144 just misses 262128 and takes
    // 524272. Zero and negative requests allocate nothing, and data() stays null.
    for (const Case& c : {Case{0, 0}, Case{-5, 0}, Case{1, 16}, Case{16, 16}, Case{17, 48},
                          Case{128, 240}, Case{262144, 524272}}) {
        MemFile file(c.initial, &standardAllocator);
        EXPECT_EQ(file.capacity(), c.expected) << c.initial;
        EXPECT_EQ(file.data() == nullptr, c.expected == 0) << c.initial;
    }
    MemFile file(0, &standardAllocator);
    const uint8_t byte = 5;
    file.write(&byte, 1);
    EXPECT_EQ(file.capacity(), 16);
    // From 16 the steps are 48, then 112, the first that holds 100.
    file.reserve(100);
    EXPECT_EQ(file.capacity(), 112);
    EXPECT_EQ(content(file), Bytes({5}));  // growing keeps the data
}

TEST(MemFileTest, WritesOverwriteInPlaceAndReadsStopAtTheEnd) {
    MemFile file(&standardAllocator);
    file.write("abcdef", 6);
    file.setPosition(1, false);
    file.write("XY", 2);
    // Overwriting in the middle keeps the tail: the size stays 6 while the position moves to 3.
    EXPECT_EQ(content(file), Bytes({'a', 'X', 'Y', 'd', 'e', 'f'}));
    EXPECT_EQ(file.position(), 3);

    char out[4] = {};
    // A read is all or nothing: asking for 4 with 3 left fails and leaves the position alone, so
    // the next read still gets "def".
    EXPECT_FALSE(file.read(out, 4));  // 3 remain
    EXPECT_EQ(file.position(), 3);
    EXPECT_TRUE(file.read(out, 3));
    EXPECT_EQ(std::string(out, 3), "def");
    // At the end of the stream a read of zero bytes still succeeds, while a negative count is
    // refused.
    EXPECT_TRUE(file.read(out, 0));
    EXPECT_FALSE(file.read(out, -1));
}

TEST(MemFileTest, SetPositionClampsGrowsAndTruncates) {
    MemFile file(&standardAllocator);
    const Bytes twenty(20, 7);
    file.write(twenty.data(), 20);
    // A negative position clamps to 0, and with false as the second argument the 20 bytes stay.
    file.setPosition(-3, false);
    EXPECT_EQ(file.position(), 0);
    EXPECT_EQ(file.size(), 20);
    // With true, the size is cut to the new position.
    file.setPosition(10, true);
    EXPECT_EQ(file.size(), 10);
    // Moving past the end extends the size even without truncation, so the capacity has to follow.
    file.setPosition(30, false);
    EXPECT_EQ(file.size(), 30);
    EXPECT_GE(file.capacity(), 30);
}

TEST(MemFileTest, ScrambledFieldsEachStartFromTheKey) {
    MemFile file(&standardAllocator);
    const uint8_t b = 0x42;
    // Two equal bytes written with the same key come out equal, which shows that no scrambling
    // state carries over from one field to the next.
    file.writeScrambled(&b, 1, 0x99);
    file.writeScrambled(&b, 1, 0x99);
    file.writeScrambled(&b, 1, 0);
    EXPECT_EQ(content(file), Bytes({0x42 ^ 0x99, 0x42 ^ 0x99, 0x42}));

    // A field that makes the buffer grow is scrambled in the new buffer.
    Bytes field(100);
    // The values wrap past 255 (index 86 gives 258, stored as 2), so the field holds varied bytes.
    for (size_t i = 0; i < field.size(); ++i) field[i] = uint8_t(i * 3);
    file.writeScrambled(field.data(), 100, fixedScrambleKey);
    Bytes expected = field;
    scrambleBytes(expected.data(), 100, fixedScrambleKey);
    EXPECT_EQ(Bytes(file.data() + 3, file.data() + 103), expected);

    file.setPosition(3, false);
    Bytes back(100);
    EXPECT_TRUE(file.readScrambled(back.data(), 100, fixedScrambleKey));
    EXPECT_EQ(back, field);
    // The 3 single bytes and the 100-byte field are used up, so even one more byte is refused.
    EXPECT_FALSE(file.readScrambled(back.data(), 1, fixedScrambleKey));
}

TEST(MemFileTest, ReadStringStopsAtZeroAtTheEndOrAtTheCapacity) {
    MemFile file(&standardAllocator);
    file.write("abc\0abc", 7);
    file.setPosition(0, false);
    char text[8];
    std::memset(text, 'x', sizeof text);
    EXPECT_TRUE(file.readString(text, 8));
    EXPECT_STREQ(text, "abc");
    // The position passes the terminating zero too, so the next string starts at index 4.
    EXPECT_EQ(file.position(), 4);
    EXPECT_FALSE(file.readString(text, 8));  // the stream ends first
    EXPECT_EQ(std::string(text, 3), "abc");

    // A text that does not fit never runs past the buffer.
    file.setPosition(0, false);
    char small[3] = {};
    // "abc" needs 4 bytes with its zero: a capacity of 3 fails, and 4 is just enough.
    EXPECT_FALSE(file.readString(small, 3));
    file.setPosition(0, false);
    char exact[4];
    EXPECT_TRUE(file.readString(exact, 4));
}

TEST(MemFileTest, ChecksumCoversTheBytesBeforeThePosition) {
    MemFile file(&standardAllocator);
    file.writeChecksum();  // no buffer yet: nothing
    EXPECT_EQ(file.size(), 0);
    file.write("payload", 7);
    file.writeChecksum();
    uint32_t stored;
    std::memcpy(&stored, file.data() + 7, 4);
    EXPECT_EQ(stored, hashBytes("payload", 7));
    // Verification hashes the bytes before the position and compares them with the 4 stored at it,
    // so the position must be back at 7. At 6 both the hashed range and the stored value are off
    // by one byte.
    file.setPosition(7, false);
    EXPECT_TRUE(file.verifyChecksum());
    file.setPosition(6, false);
    EXPECT_FALSE(file.verifyChecksum());
    EXPECT_FALSE(MemFile(&standardAllocator).verifyChecksum());
}

TEST(MemFileTest, SavesAndLoadsWholeFiles) {
    const auto dir = fixtures::tempDir("MemFileTest");
    const std::string path = (dir / "data.bin").string();

    MemFile empty(&standardAllocator);
    EXPECT_EQ(empty.saveFile(path.c_str()), 0);
    MemFile loaded(&standardAllocator);
    loaded.write("old", 3);
    // Loading an empty file succeeds and still replaces the old content.
    EXPECT_EQ(loaded.loadFile(path.c_str(), 100), FileLoadResult::loaded);
    EXPECT_EQ(loaded.size(), 0);
    EXPECT_EQ(loaded.position(), 0);

    MemFile file(&standardAllocator);
    file.write("0123456789", 10);
    EXPECT_EQ(file.saveFile(path.c_str()), 0);
    EXPECT_EQ(file.position(), 10);
    EXPECT_EQ(loaded.loadFile(path.c_str(), 10), FileLoadResult::loaded);  // at the limit
    EXPECT_EQ(content(loaded), Bytes(file.data(), file.data() + 10));
    EXPECT_EQ(loaded.position(), 0);

    MemFile untouched(&standardAllocator);
    untouched.write("keep", 4);
    // The limit is inclusive: 10 bytes load with a limit of 10 and are refused with 9. These three
    // refusals leave the earlier content in place.
    EXPECT_EQ(untouched.loadFile(path.c_str(), 9), FileLoadResult::tooLarge);
    EXPECT_EQ(untouched.loadFile((dir / "missing.bin").c_str(), 100), FileLoadResult::cannotRead);
    EXPECT_EQ(untouched.loadFile(dir.c_str(), 100), FileLoadResult::cannotRead);  // a folder
    EXPECT_EQ(content(untouched), Bytes({'k', 'e', 'e', 'p'}));

    EXPECT_EQ(file.saveFile((dir / "no" / "such" / "folder.bin").c_str()), 1);
    if (std::filesystem::exists("/dev/full")) {
        // This device opens but fails writes for lack of space, which tells a failed write (2)
        // from a file that cannot be created (1).
        EXPECT_EQ(file.saveFile("/dev/full"), 2);
    }
}

// A named pipe is no file to load: it is refused at once instead of waiting
// for a writer that may never come.
TEST(MemFileTest, NamedPipeIsRefusedWithoutWaiting) {
    const auto dir = fixtures::tempDir("MemFileFifoTest");
    const std::string path = (dir / "pipe.dnp").string();
    ::unlink(path.c_str());
    // mkfifo fails if the path exists, hence the unlink before it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The load runs on its own thread so that a blocked open shows up as a timeout and not as a
    // hung test.
    auto loading = std::async(std::launch::async, [&] {
        MemFile file(&standardAllocator);
        file.write("keep", 4);
        const FileLoadResult result = file.loadFile(path.c_str(), 100);
        return std::make_pair(result, content(file));
    });
    const bool finished = loading.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!finished) {
        // Releases a reader blocked in open(), so that a failure ends.
        const int writer = ::open(path.c_str(), O_WRONLY);
        if (writer >= 0) ::close(writer);
    }
    // get() waits for the thread, so a stuck reader has to be released before this point.
    const auto [result, bytes] = loading.get();
    EXPECT_TRUE(finished) << "loadFile waited for a writer";
    EXPECT_EQ(result, FileLoadResult::cannotRead);
    EXPECT_EQ(bytes, Bytes({'k', 'e', 'e', 'p'}));
    ::unlink(path.c_str());
}

// A file that gives fewer bytes than its size says (the kernel's own files
// under /sys claim a page each) is refused naming how much of it came,
// and the content read stays as far as it goes.
TEST(MemFileTest, AFileShorterThanItsSizeSaysHowMuchOfItCame) {
    std::string path;
    for (const char* candidate :
         {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled",
          "/sys/power/state"}) {
        struct stat info;
        // The size must be exactly 4096 because the expected message below names that number.
        if (::stat(candidate, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 4096) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) GTEST_SKIP() << "no file under /sys that claims a page";
    std::ifstream in(path, std::ios::binary);
    const std::string given((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that filled its claimed size would not be short, and the case would prove nothing.
    ASSERT_LT(given.size(), 4096u);
    MemFile file(&standardAllocator);
    std::string refusal;
    EXPECT_EQ(file.loadFile(path.c_str(), 1 << 20, &refusal), FileLoadResult::cannotRead);
    EXPECT_EQ(refusal, "it ended after " + std::to_string(given.size()) + " of its 4096 bytes");
    // Unlike the refusals above, this one leaves the partial content in the buffer.
    EXPECT_EQ(file.size(), int64_t(given.size()));
}

}  // namespace
}  // namespace lumora
