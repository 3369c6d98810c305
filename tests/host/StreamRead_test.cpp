// How a read of a stream ends, at the reading layer every reader of the
// tools goes through: each way a stream can end is a row, read directly and
// through the raw-frame reader. Only nothing at all before a clean end is
// the stream's end; a refused read is a failure with the system's reason
// whether or not bytes came before it. The readers that take a path carry
// the reason of a refused read too.

#include "host/StreamRead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HostToolRun.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// One raw frame of 4x2 pixels, 8 bits.
constexpr size_t kFrameBytes = 4 * 2 * 3;

enum class Way { cleanEmpty, wholeThenEnd, partway, resetSocket, folder, closedDescriptor };

struct WayCase {
    const char* name;
    Way way;
    StreamRead::End end;
    size_t got;
    int error;
};

// A stream that ends, or breaks, after `bytes` bytes, as `way` says.
std::FILE* streamEnding(Way way, size_t bytes, const fs::path& folder) {
    const std::string data(bytes, 'a');
    if (way == Way::folder) return std::fopen(folder.c_str(), "rb");
    int ends[2];
    if (way == Way::resetSocket) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return nullptr;
        // The peer closes with a byte it never read: the connection is reset.
        if (write(ends[0], "x", 1) != 1) return nullptr;
    } else if (pipe(ends) != 0) {
        return nullptr;
    }
    if (write(ends[1], data.data(), data.size()) != ssize_t(data.size())) return nullptr;
    close(ends[1]);
    std::FILE* stream = fdopen(ends[0], "rb");
    if (way == Way::closedDescriptor) close(ends[0]);
    return stream;
}

TEST(StreamReadTest, OnlyACleanEndBeforeAnyByteEndsAStreamAndAFailureKeepsItsReason) {
    const fs::path folder = freshTestFolder("StreamRead");
    const WayCase cases[] = {
        {"a clean end before any byte", Way::cleanEmpty, StreamRead::End::endedBeforeAny, 0, 0},
        {"a clean end after whole frames", Way::wholeThenEnd, StreamRead::End::endedBeforeAny, 0,
         0},
        {"a clean end partway", Way::partway, StreamRead::End::endedPartway, 10, 0},
        {"a reset socket after bytes", Way::resetSocket, StreamRead::End::failed, 10, ECONNRESET},
        {"a folder", Way::folder, StreamRead::End::failed, 0, EISDIR},
        {"a closed descriptor", Way::closedDescriptor, StreamRead::End::failed, 0, EBADF},
    };
    for (const WayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t sent = c.way == Way::wholeThenEnd ? 2 * kFrameBytes : c.got;
        for (const bool throughFrameReader : {false, true}) {
            std::FILE* stream = streamEnding(c.way, sent, folder);
            ASSERT_NE(stream, nullptr) << std::strerror(errno);
            std::vector<uint8_t> bytes(kFrameBytes);
            // Whole frames first; the read that matters is the next one.
            for (size_t whole = 0; whole < sent / kFrameBytes; ++whole) {
                ASSERT_TRUE(readWhole(stream, bytes.data(), bytes.size()).whole());
            }
            if (!throughFrameReader) {
                const StreamRead read = readWhole(stream, bytes.data(), bytes.size());
                EXPECT_EQ(read.end, c.end);
                EXPECT_EQ(read.got, c.got);
                EXPECT_EQ(read.error, c.error);
                EXPECT_EQ(read.whole(), false);
                EXPECT_EQ(read.cleanEnd(), c.end == StreamRead::End::endedBeforeAny);
                EXPECT_EQ(read.failed(), c.error != 0);
                if (c.error != 0) {
                    EXPECT_EQ(read.reason(), std::strerror(c.error));
                }
            } else {
                std::string error;
                EXPECT_FALSE(readRawFrameBytes(stream, 4, 2, false, bytes, error));
                const std::string expected =
                    c.error != 0
                        ? std::string("cannot read the raw stream: ") + std::strerror(c.error)
                    : c.got > 0 ? "truncated frame in the raw stream"
                                : "";
                EXPECT_EQ(error, expected);
            }
            std::fclose(stream);
        }
    }
    EXPECT_EQ(readFailureReason(0), "the read failed");
}

// A regular file whose read fails (the process's own memory at address 0)
// and a folder, through the readers that take a path: the message names
// the file and the system's reason, not a damaged or short file.
TEST(StreamReadTest, ReadersOfNamedFilesSayWhyAReadFailed) {
    const fs::path folder = freshTestFolder("StreamRead");
    const std::string failingFile = "/proc/self/mem";
    for (const std::string& path : {failingFile, folder.string()}) {
        SCOPED_TRACE(path);
        const std::string reason = std::strerror(path == failingFile ? EIO : EISDIR);
        RgbFrame frame;
        std::string error;
        EXPECT_FALSE(readPnmFile(path, frame, error));
        EXPECT_EQ(error, path + ": " + reason);
    }
    std::vector<uint8_t> block;
    std::string error;
    EXPECT_FALSE(readBlockFile(failingFile, block, error));
    EXPECT_EQ(error, "cannot load the block " + failingFile + ": " + std::strerror(EIO));
}

// A frame file's rows cut short after its header by the end of a pipe,
// which no size announced beforehand: truncated pixel data, naming the file.
TEST(StreamReadTest, AFrameFilesRowsCutShortSayWhy) {
    const std::string header = "P6\n4 2\n255\n";
    const std::string someRows = header + std::string(5, 'x');
    std::vector<uint8_t> rows(kFrameBytes);
    const std::string pipe = (freshTestFolder("StreamRead") / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] {
        std::FILE* stream = std::fopen(pipe.c_str(), "wb");
        if (stream == nullptr) return;
        std::fwrite(someRows.data(), 1, someRows.size(), stream);
        std::fclose(stream);
    });
    PnmRowReader file;
    std::string error;
    const bool opened = file.open(pipe, error);
    writer.join();
    ASSERT_TRUE(opened) << error;
    EXPECT_FALSE(file.readRows(2, rows.data()));
    EXPECT_EQ(file.rowsFault(), pipe + ": truncated pixel data");
}

}  // namespace
}  // namespace lumora
