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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "HostToolRun.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/tools/RenderFrameInput.h"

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
// and files that cannot be opened, through the readers that take a path:
// the message names the file and the system's reason, not a damaged or
// short file; a folder is refused as one before it is opened.
TEST(StreamReadTest, ReadersOfNamedFilesSayWhyAReadFailed) {
    const fs::path folder = freshTestFolder("StreamRead");
    const std::string failingFile = "/proc/self/mem";
    {
        RgbFrame frame;
        std::string error;
        EXPECT_FALSE(readPnmFile(failingFile, frame, error));
        EXPECT_EQ(error, failingFile + ": " + std::strerror(EIO));
    }
    // A file that cannot be opened at all: missing, a link to itself, or a
    // folder.
    const fs::path loop = folder / "loop.ppm";
    fs::create_symlink(loop, loop);
    const std::pair<fs::path, std::string> unopenable[] = {
        {folder / "missing.ppm", std::strerror(ENOENT)},
        {loop, std::strerror(ELOOP)},
        {folder, "it is a folder"}};
    for (const auto& [path, reason] : unopenable) {
        SCOPED_TRACE(path);
        RgbFrame frame;
        std::string error;
        EXPECT_FALSE(readPnmFile(path.string(), frame, error));
        EXPECT_EQ(error, "cannot open " + path.string() + ": " + reason);
    }
    std::vector<uint8_t> block;
    std::string error;
    EXPECT_FALSE(readBlockFile(failingFile, block, error));
    EXPECT_EQ(error, "cannot load the block " + failingFile + ": " + std::strerror(EIO));
}

// A frame file's rows cut short after its header was read (the file shrank
// since), which its length at the open did not show: truncated pixel data,
// naming the file.
TEST(StreamReadTest, AFrameFilesRowsCutShortSayWhy) {
    // Rows beyond what a read of the header brings into its buffer.
    const std::string header = "P6\n4096 2\n255\n";
    const size_t frameBytes = 4096 * 2 * 3;
    const fs::path path = freshTestFolder("StreamRead") / "shrinking.ppm";
    std::ofstream(path, std::ios::binary) << header << std::string(frameBytes, 'x');
    std::vector<uint8_t> rows(frameBytes);
    PnmRowReader file;
    std::string error;
    ASSERT_TRUE(file.open(path.string(), error)) << error;
    fs::resize_file(path, header.size() + 5);
    EXPECT_FALSE(file.readRows(2, rows.data()));
    EXPECT_EQ(file.rowsFault(), path.string() + ": truncated pixel data");
}

// A frame file, named as a clip's frame, whose bytes would stop after its
// header and a few pixels: a regular file shorter than its header says, and
// the ends a stream could break off at that are no regular files, a FIFO no
// one writes and a terminal (a link leads to each).
class RowsThatBreakOff {
public:
    enum class Way { fileEnds, pipe, terminal };

    RowsThatBreakOff(Way way, const std::string& bytes) {
        const fs::path folder = freshTestFolder("StreamRead");
        frame_ = (folder / "f_0.ppm").string();
        if (way == Way::fileEnds) {
            std::ofstream(frame_, std::ios::binary) << bytes;
            return;
        }
        if (way == Way::pipe) {
            source_ = (folder / "pipe").string();
            works_ = ::mkfifo(source_.c_str(), 0600) == 0;
        } else {
            master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
            works_ = master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0;
            if (works_) source_ = ::ptsname(master_);
            if (works_)
                works_ = ::write(master_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        }
        fs::create_symlink(source_, frame_);
    }
    ~RowsThatBreakOff() {
        if (master_ >= 0) ::close(master_);
    }

    const std::string& frame() const { return frame_; }
    std::string pattern() const { return (fs::path(frame_).parent_path() / "f_%d.ppm").string(); }
    bool sourceWorks() const { return works_; }

private:
    std::string source_;
    std::string frame_;
    int master_ = -1;
    bool works_ = true;
};

// Every reader of a frame file by its name x every way its rows would break
// off after the header: the message names the file and says why, truncated
// rows, or, before anything opens it, what else than a regular file stands
// at the name: no reader waits for bytes that may never come.
TEST(StreamReadTest, EveryFrameFileReaderSaysWhyItsRowsBrokeOff) {
    using Reader = std::function<std::string(const RowsThatBreakOff&)>;
    struct ReaderCase {
        const char* name;
        Reader read;  // the error
    };
    const ReaderCase readers[] = {
        {"a whole frame file",
         [](const RowsThatBreakOff& rows) {
             RgbFrame frame;
             std::string error;
             EXPECT_FALSE(readPnmFile(rows.frame(), frame, error));
             return error;
         }},
        {"a clip's frame, piece by piece",
         [](const RowsThatBreakOff& rows) {
             Options options;
             options.input = rows.pattern();
             FrameInput input(options);
             std::string error;
             EXPECT_EQ(input.tryLoad(0, error), nullptr);
             return error;
         }},
    };
    struct WayCase {
        RowsThatBreakOff::Way way;
        std::string message;  // after the frame's name
    };
    const WayCase ways[] = {
        {RowsThatBreakOff::Way::fileEnds, ": truncated pixel data"},
        {RowsThatBreakOff::Way::pipe, ": it is a FIFO, not a regular file"},
        {RowsThatBreakOff::Way::terminal, ": it is a character device, not a regular file"},
    };
    const std::string someRows = "P6\n4 2\n255\n" + std::string(5, 'x');
    for (const ReaderCase& reader : readers) {
        for (const WayCase& way : ways) {
            SCOPED_TRACE(std::string(reader.name) + way.message);
            const RowsThatBreakOff rows(way.way, someRows);
            ASSERT_TRUE(rows.sourceWorks()) << std::strerror(errno);
            const std::string opened =
                way.way == RowsThatBreakOff::Way::fileEnds ? "" : "cannot open ";
            EXPECT_EQ(reader.read(rows), opened + rows.frame() + way.message);
        }
    }
}

}  // namespace
}  // namespace lumora
