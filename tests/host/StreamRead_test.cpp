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
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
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

// A regular file whose read fails (the process's own memory at address 0),
// a folder and a file that cannot be opened, through the readers that take
// a path: the message names the file and the system's reason, not a damaged
// or short file.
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
    // A file that cannot be opened at all: missing, or a link to itself.
    const fs::path loop = folder / "loop.ppm";
    fs::create_symlink(loop, loop);
    const std::pair<fs::path, int> unopenable[] = {{folder / "missing.ppm", ENOENT}, {loop, ELOOP}};
    for (const auto& [path, reason] : unopenable) {
        SCOPED_TRACE(path);
        RgbFrame frame;
        std::string error;
        EXPECT_FALSE(readPnmFile(path.string(), frame, error));
        EXPECT_EQ(error, "cannot open " + path.string() + ": " + std::strerror(reason));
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

// Whether a thread of this process waits in a read of `path`.
bool aThreadWaitsToRead(const std::string& path) {
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
        long number = -1;
        std::string descriptor;
        std::ifstream(task.path() / "syscall") >> number >> descriptor;
        if (number != SYS_read && number != SYS_readv) continue;
        const fs::path link =
            "/proc/self/fd/" + std::to_string(std::strtol(descriptor.c_str(), nullptr, 16));
        std::error_code error;
        if (fs::read_symlink(link, error) == path) return true;
    }
    return false;
}

// A frame file whose bytes stop after its header and a few pixels, in
// one of two ways: a pipe whose writer ends (nothing announced the size,
// so the rows are cut short) and a terminal whose other side goes away
// while the reader waits for the rest (the read fails with the system's
// reason).
class RowsThatBreakOff {
public:
    enum class Way { pipeEnds, terminalHangsUp };

    RowsThatBreakOff(Way way, const std::string& bytes) : way_(way) {
        const fs::path folder = freshTestFolder("StreamRead");
        if (way == Way::pipeEnds) {
            source_ = (folder / "pipe").string();
            ::mkfifo(source_.c_str(), 0600);
            other_ = std::thread([this, bytes] {
                std::FILE* stream = std::fopen(source_.c_str(), "wb");
                if (stream == nullptr) return;
                std::fwrite(bytes.data(), 1, bytes.size(), stream);
                std::fclose(stream);
            });
        } else {
            master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
            ::grantpt(master_);
            ::unlockpt(master_);
            source_ = ::ptsname(master_);
            const int terminal = ::open(source_.c_str(), O_RDWR | O_NOCTTY);
            termios raw{};
            ::tcgetattr(terminal, &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(terminal, TCSANOW, &raw);
            ::close(terminal);
            ::write(master_, bytes.data(), bytes.size());
            // A terminal that becomes the process's own would hang it up.
            previousHangUp_ = std::signal(SIGHUP, SIG_IGN);
            other_ = std::thread([this] {
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!aThreadWaitsToRead(source_) && std::chrono::steady_clock::now() < giveUp) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                ::close(master_);
            });
        }
        // The frame as a numbered file of a clip.
        frame_ = (folder / "f_0.ppm").string();
        fs::create_symlink(source_, frame_);
    }
    ~RowsThatBreakOff() {
        other_.join();
        if (way_ == Way::terminalHangsUp) std::signal(SIGHUP, previousHangUp_);
    }

    const std::string& frame() const { return frame_; }
    std::string pattern() const { return (fs::path(frame_).parent_path() / "f_%d.ppm").string(); }
    bool sourceWorks() const { return way_ == Way::pipeEnds || master_ >= 0; }

private:
    Way way_;
    std::string source_;
    std::string frame_;
    int master_ = -1;
    void (*previousHangUp_)(int) = SIG_DFL;
    std::thread other_;
};

// Every reader of a frame file by its name x every way its rows break off
// after the header: the message names the file and says why, truncated
// rows or the failed read's reason, never one for the other.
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
        std::string reason;
    };
    const WayCase ways[] = {
        {RowsThatBreakOff::Way::pipeEnds, "truncated pixel data"},
        {RowsThatBreakOff::Way::terminalHangsUp, std::strerror(EIO)},
    };
    const std::string someRows = "P6\n4 2\n255\n" + std::string(5, 'x');
    for (const ReaderCase& reader : readers) {
        for (const WayCase& way : ways) {
            SCOPED_TRACE(std::string(reader.name) + ", " + way.reason);
            const RowsThatBreakOff rows(way.way, someRows);
            ASSERT_TRUE(rows.sourceWorks()) << std::strerror(errno);
            EXPECT_EQ(reader.read(rows), rows.frame() + ": " + way.reason);
        }
    }
}

}  // namespace
}  // namespace lumora
