#include "host/RgbFrameFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace lumora {
namespace {

std::filesystem::path testDir() {
    const char* root = std::getenv("LUMORA_TEST_TMP");
    std::filesystem::path dir = root != nullptr ? root : ::testing::TempDir();
    dir /= "RgbFrameFilesTest";
    std::filesystem::create_directories(dir);
    return dir;
}

RgbFrame rampFrame(int32_t maxval) {
    RgbFrame frame;
    frame.allocate(5, 3, maxval);
    for (size_t i = 0; i < frame.samples.size(); ++i) {
        frame.samples[i] = uint16_t(i * 4099 % (maxval + 1));
    }
    return frame;
}

TEST(RgbFrameFilesTest, WritesAndReadsPpmAndReadsPam) {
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
    std::ofstream(pam, std::ios::binary)
        << "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
        << std::string("\x01\x02\x03\xff\x04\x05\x06\xff", 8);
    RgbFrame read;
    std::string error;
    ASSERT_TRUE(readPnmFile(pam, read, error)) << error;
    EXPECT_EQ(read.samples, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
}

TEST(RgbFrameFilesTest, RefusesDamagedFiles) {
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

TEST(RgbFrameFilesTest, AcceptsFramePatternsWithOneNumber) {
    struct Case {
        const char* pattern;
        bool valid;
    };
    const Case cases[] = {{"f_%04d.ppm", true}, {"%d", true},     {"100%%_%d.ppm", true},
                          {"f.ppm", false},     {"%d_%d", false}, {"%s.ppm", false},
                          {"%n%d", false},      {"x%", false}};
    for (const Case& c : cases) EXPECT_EQ(isFramePattern(c.pattern), c.valid) << c.pattern;
    EXPECT_EQ(numberedPath("dir/f_%04d.ppm", 7), "dir/f_0007.ppm");
}

TEST(RgbFrameFilesTest, ReadsRawStreamsAndMeasuresPsnr) {
    const std::string path = (testDir() / "stream.raw").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string("\x01\x00\x02\x00\x03\x00", 6) << std::string("\x04\x00", 2);
    }
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    RgbFrame frame;
    std::string error;
    EXPECT_TRUE(readRawFrame(stream, 1, 1, true, frame, error));
    EXPECT_EQ(frame.samples, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_FALSE(readRawFrame(stream, 1, 1, true, frame, error));
    EXPECT_FALSE(error.empty()) << "a truncated frame is an error";
    std::fclose(stream);

    PsnrAccumulator psnr;
    RgbFrame a = rampFrame(255), b = a;
    EXPECT_TRUE(std::isinf(psnr.psnr()));
    b.samples[0] = uint16_t(b.samples[0] ^ 16);
    ASSERT_TRUE(psnr.add(a, b));
    EXPECT_NEAR(psnr.psnr(), 10.0 * std::log10(255.0 * 255.0 * 45.0 / 256.0), 1e-9);
    RgbFrame other;
    other.allocate(2, 2, 255);
    EXPECT_FALSE(psnr.add(a, other));
}

}  // namespace
}  // namespace lumora
