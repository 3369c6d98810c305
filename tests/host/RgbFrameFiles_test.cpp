/*
 * Checks reading and writing of PPM, PAM and raw frames, the numbered path patterns and the PSNR
 * measure, mostly through real files. testDir() gives the folder and rampFrame() the frames whose
 * samples are known. The tests write a file, read it back and compare, or damage it and expect a
 * refusal with a message. Failures of the system are provoked with a full device, a missing folder
 * and a memory limit set in a child process.
 */
#include "host/RgbFrameFiles.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/SanitizedHeap.h"
#include "tests/support/TestRoot.h"

namespace lumora {
namespace {

std::filesystem::path testDir() {
    const std::filesystem::path dir = testing_support::testTempRoot() / "RgbFrameFilesTest";
    std::filesystem::create_directories(dir);
    return dir;
}

RgbFrame rampFrame(int32_t maxval) {
    RgbFrame frame;
    frame.allocate(5, 3, maxval);
    // The 45 samples step by 4099 and wrap at maxval + 1: for 255 and 1023 that is 0, 3, 6 and so
    // on, for 65535 it is 0, 4099, 8198, where both bytes of a sample change. Swapped bytes or
    // shifted samples would show.
    for (size_t i = 0; i < frame.samples.size(); ++i) {
        frame.samples[i] = uint16_t(i * 4099 % (maxval + 1));
    }
    return frame;
}

TEST(RgbFrameFilesTest, WritesAndReadsPpmAndReadsPam) {
    // 255 is stored with one byte per sample, 1023 and 65535 with two.
    for (int32_t maxval : {255, 65535, 1023}) {
        const std::string path = (testDir() / "frame.ppm").string();
        const RgbFrame written = rampFrame(maxval);
        ASSERT_TRUE(writePnmFile(path, written));
        RgbFrame read;
        std::string error;
        ASSERT_TRUE(readPnmFile(path, read, error)) << error;
        EXPECT_EQ(read.samples, written.samples);
        EXPECT_EQ(read.maxval, maxval);
    }
    const std::string pam = (testDir() / "frame.pam").string();
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read. Its two pixels carry an alpha of 255 each, which the reader drops.
    std::ofstream(pam, std::ios::binary)
        << "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
        << std::string("\x01\x02\x03\xff\x04\x05\x06\xff", 8);
    RgbFrame read;
    std::string error;
    ASSERT_TRUE(readPnmFile(pam, read, error)) << error;
    EXPECT_EQ(read.samples, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
}

TEST(RgbFrameFilesTest, RefusesDamagedFiles) {
    // A file can fail by its kind, its numbers or its length: a 2 by 2 RGB frame needs 12 bytes
    // and the fifth entry brings 3. The last entry has all the bytes it announces, so its depth of
    // 2 is what must be refused.
    const char* damaged[] = {"",
                             "P5\n2 2\n255\n",
                             "P6\n2 2\n70000\n",
                             "P6\n-2 2\n255\n",
                             "P6\n2 2\n255\nabc",
                             "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\nab"};
    for (const char* content : damaged) {
        const std::string path = (testDir() / "damaged.ppm").string();
        std::ofstream(path, std::ios::binary) << content;
        RgbFrame frame;
        std::string error;
        EXPECT_FALSE(readPnmFile(path, frame, error)) << content;
        EXPECT_FALSE(error.empty());
    }
}

// A write that fails is reported, also when the whole frame fits in the
// file's buffer and the failure only shows as it is closed.
TEST(RgbFrameFilesTest, ReportsFramesThatCouldNotBeWritten) {
    const std::string places[] = {"/dev/full", (testDir() / "no-such-folder" / "f.ppm").string()};
    for (const std::string& path : places) {
        EXPECT_FALSE(writePnmFile(path, rampFrame(255))) << path;
        PnmRowWriter file;
        // The missing folder already fails at open and is done. /dev/full opens normally and
        // refuses the data later, so there close() has to report the loss.
        if (file.open(path, 5, 3, 65535)) {
            const std::vector<uint8_t> rows(file.rowBytes() * 3, 7);
            file.writeRows(rows.data(), 3);
            EXPECT_FALSE(file.close()) << path;
        }
    }
}

TEST(RgbFrameFilesTest, AcceptsFramePatternsWithOneNumber) {
    struct Case {
        const char* pattern;
        bool valid;
    };
    // A doubled percent sign is text and does not count as a number. Two numbers, none, another
    // conversion even beside a valid %d, and a lone percent sign at the end are all refused.
    const Case cases[] = {{"f_%04d.ppm", true}, {"%d", true},     {"100%%_%d.ppm", true},
                          {"f.ppm", false},     {"%d_%d", false}, {"%s.ppm", false},
                          {"%n%d", false},      {"x%", false}};
    for (const Case& c : cases) EXPECT_EQ(isFramePattern(c.pattern), c.valid) << c.pattern;
    EXPECT_EQ(numberedPath("dir/f_%04d.ppm", 7), "dir/f_0007.ppm");
}

// A header announcing a frame far larger than the file is refused before
// the pixels are allocated: the check runs under a data limit far below
// the 1.5 GB the header asks for.
TEST(RgbFrameFilesTest, RefusesHeadersLargerThanTheFileBeforeAllocating) {
#if LUMORA_SANITIZED_HEAP
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit a data limit";
#endif
    const std::string path = (testDir() / "huge.ppm").string();
    // Announces 16000 * 16000 * 3 samples of two bytes, 1,536,000,000 bytes, and supplies 1024.
    std::ofstream(path, std::ios::binary) << "P6\n16000 16000\n65535\n" << std::string(1024, 'x');
    // The limit is set in a child, so the test process keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        getrlimit(RLIMIT_DATA, &limit);
        // Lowers only the soft limit, to 512 MiB; the hard limit stays as getrlimit() gave it.
        limit.rlim_cur = rlim_t(512) << 20;
        setrlimit(RLIMIT_DATA, &limit);
        RgbFrame frame;
        std::string error;
        int code = 3;
        try {
            // Only a refusal that names the truncation counts, so that failing for some other
            // reason does not pass.
            code = !readPnmFile(path, frame, error) && error.find("truncated") != std::string::npos
                       ? 0
                       : 1;
        } catch (...) {
            code = 2;
        }
        // Leaves without running the exit handlers and stream flushes the child inherited from the
        // test process.
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused, 2: allocation failed";
}

TEST(RgbFrameFilesTest, ReadsRawStreamsAndMeasuresPsnr) {
    const std::string path = (testDir() / "stream.raw").string();
    {
        // The braces close the stream, and so flush it, before the file is opened for reading.
        std::ofstream out(path, std::ios::binary);
        out << std::string("\x01\x00\x02\x00\x03\x00", 6) << std::string("\x04\x00", 2);
    }
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    RgbFrame frame;
    std::string error;
    EXPECT_TRUE(readRawFrame(stream, 1, 1, true, frame, error));
    EXPECT_EQ(frame.samples, (std::vector<uint16_t>{1, 2, 3}));
    // One 16-bit pixel takes 6 bytes and only 2 are left.
    EXPECT_FALSE(readRawFrame(stream, 1, 1, true, frame, error));
    EXPECT_FALSE(error.empty()) << "a truncated frame is an error";
    std::fclose(stream);

    PsnrAccumulator psnr;
    RgbFrame a = rampFrame(255), b = a;
    EXPECT_TRUE(std::isinf(psnr.psnr()));
    // Flipping one bit changes the sample by exactly 16, a squared error of 256 spread over 45
    // samples. The mean is 256 / 45, which gives the expected value two lines below.
    b.samples[0] = uint16_t(b.samples[0] ^ 16);
    ASSERT_TRUE(psnr.add(a, b));
    EXPECT_NEAR(psnr.psnr(), 10.0 * std::log10(255.0 * 255.0 * 45.0 / 256.0), 1e-9);
    RgbFrame other;
    other.allocate(2, 2, 255);
    EXPECT_FALSE(psnr.add(a, other));
}

}  // namespace
}  // namespace lumora
