// Still images read from whatever a user names: every kind of thing that is
// no regular file and every file that breaks a bound of its format, through
// each reader (BMP, JPEG, TIFF) and both reads (header only, pixels), is
// refused at once, naming the file and what stands there, and the memory a
// read takes never follows the file's length.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "imagefiles/ImageIO.h"
#include "imagefiles/ImageIOTestSupport.h"
#include "tests/support/BoundedRun.h"
#include "tests/support/TestFolder.h"
#include "tests/support/UnusableInputs.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::BoundedRun;
using testing_support::UnusableInput;

// Nothing these reads may keep comes near this: every declared image below
// is refused before its pixels are allocated, and no header or segment list
// is kept past the format's own small bounds.
constexpr long kMostGrowthKiB = 64 * 1024;

std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// 16384 x 16384 pixels of 24 bits declared, 16 bytes of them present.
std::string claimedBmp() {
    std::vector<uint8_t> bytes = imageiotest::tinyBmp();
    bytes.resize(54);
    for (int at : {18, 22}) {  // width, height
        bytes[size_t(at)] = 0x00;
        bytes[size_t(at) + 1] = 0x40;
    }
    bytes.resize(54 + 16, 0x7F);
    return text(bytes);
}

// 16000 x 16000 pixels declared in the frame header of a file of a few
// bytes of data.
std::string claimedJpeg() {
    std::vector<uint8_t> bytes = imageiotest::tinyJpeg();
    for (size_t at = 0; at + 9 < bytes.size(); ++at) {
        if (bytes[at] != 0xFF || bytes[at + 1] != 0xC0) continue;
        for (size_t field : {at + 5, at + 7}) {  // height, width
            bytes[field] = 0x3E;
            bytes[field + 1] = 0x80;
        }
    }
    return text(bytes);
}

// 16384 x 16384 grey pixels declared, a strip of 2 bytes present.
std::string claimedTiff() {
    tifftest::TiffBuilder tiff(false);
    const uint32_t strip = tiff.append({0x10, 0xF0});
    tiff.setFirstIfd(tiff.addDirectory({tiff.longEntry(256, {16384}), tiff.longEntry(257, {16384}),
                                        tiff.shortEntry(258, {8}), tiff.shortEntry(262, {1}),
                                        tiff.longEntry(273, {strip}), tiff.longEntry(279, {2})}));
    return text(tiff.bytes);
}

// A file of `length` zero bytes that holds `pieces` (offset, bytes): sparse
// where no piece lies.
void writeSparse(const fs::path& path, uint64_t length,
                 const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& pieces) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::ftruncate(file, off_t(length)), 0);
    for (const auto& [offset, bytes] : pieces)
        ASSERT_EQ(::pwrite(file, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
    ::close(file);
}

// A JPEG of 3000 APP1 segments of 64 KiB before a 2 x 1 image (196 MB):
// libjpeg saving every segment would keep them all.
fs::path manySegmentsJpeg(const fs::path& folder) {
    const fs::path path = folder / "segments.jpg";
    const std::vector<uint8_t> tiny = imageiotest::tinyJpeg();
    constexpr uint64_t kSegmentBytes = 2 + 0xFFFF;
    constexpr uint64_t kSegments = 3000;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pieces = {{0, {0xFF, 0xD8}}};
    for (uint64_t s = 0; s < kSegments; ++s)
        pieces.push_back({2 + s * kSegmentBytes, {0xFF, 0xE1, 0xFF, 0xFF}});
    const uint64_t rest = 2 + kSegments * kSegmentBytes;
    pieces.push_back({rest, std::vector<uint8_t>(tiny.begin() + 2, tiny.end())});
    writeSparse(path, rest + tiny.size() - 2, pieces);
    return path;
}

// A 2 x 1 TIFF of 1 GB whose directory holds a 700 MB value: memory in
// step with the file would keep it.
fs::path hugeValueTiff(const fs::path& folder) {
    const fs::path path = folder / "value.tif";
    tifftest::TiffBuilder tiff(false);
    const uint32_t strip = tiff.append({0x10, 0xF0});
    constexpr uint32_t kValueBytes = 700u << 20;
    tiff.setFirstIfd(tiff.addDirectory(
        {tiff.longEntry(256, {2}), tiff.longEntry(257, {1}), tiff.shortEntry(258, {8}),
         tiff.shortEntry(262, {1}), tiff.longEntry(273, {strip}), tiff.longEntry(279, {2}),
         tifftest::TiffBuilder::rawEntry(700, 7, kValueBytes, 1u << 20)}));
    writeSparse(path, testing_support::kSparseFileBytes, {{0, tiff.bytes}});
    return path;
}

struct Format {
    const char* extension;
    int32_t failure;  // the reader's code for a file it cannot read
    std::string claim;
};

// One read in a child: its code and detail.
std::string readCode(const fs::path& path, bool pixels) {
    ImageIO image;
    const ImageIOResult result =
        pixels ? image.load(path.c_str(), false, true) : image.readInfo(path.c_str(), true);
    return std::to_string(result.code) + "\n" + (result.detail != nullptr ? result.detail : "");
}

TEST(ImageFileInputsTest, EveryReaderRefusesWhatIsNoUsableImageNamingItAtOnce) {
    const fs::path folder = testing_support::freshTestFolder("ImageFileInputs");
    const Format formats[] = {
        {".bmp", iorBmpFailed, claimedBmp()},
        {".jpg", iorJpegFailed, claimedJpeg()},
        {".tif", iorTiffFailed, claimedTiff()},
    };
    for (const Format& format : formats) {
        const testing_support::NotRegularFiles kinds(folder, format.extension);
        std::vector<UnusableInput> inputs = kinds.inputs();
        for (const UnusableInput& input :
             testing_support::oversizedFiles(folder, format.extension, format.claim))
            inputs.push_back(input);
        for (const UnusableInput& input : inputs) {
            for (const bool pixels : {false, true}) {
                SCOPED_TRACE(std::string(format.extension) + ", " + input.what +
                             (pixels ? ", pixels" : ", header"));
                const BoundedRun run = testing_support::runBounded(
                    [&] { return readCode(input.path, pixels); }, std::chrono::seconds(20));
                ASSERT_TRUE(run.finished) << "the read did not return";
                EXPECT_LT(run.peakGrowthKiB, kMostGrowthKiB);
                const std::string code = run.text.substr(0, run.text.find('\n'));
                const std::string detail = run.text.substr(run.text.find('\n') + 1);
                if (input.what == "a huge claim on a tiny body" && !pixels) {
                    // The header alone is what it claims; nothing is allocated for it.
                    EXPECT_EQ(code, std::to_string(iorSuccess));
                    continue;
                }
                if (input.reason.empty()) {
                    EXPECT_EQ(code, std::to_string(format.failure));
                    continue;
                }
                const bool nothing = input.what == "dangling link";
                EXPECT_EQ(code, std::to_string(nothing ? iorNoFile : iorCannotRead));
                EXPECT_EQ(detail, input.path.string() + ": " + input.reason);
            }
        }
    }
}

// Files whose length a reader could follow: a JPEG of thousands of
// segments, a TIFF value of 700 MB. Both read whole, within the bound.
TEST(ImageFileInputsTest, NoReaderKeepsMoreOfAFileBecauseItIsLong) {
    const fs::path folder = testing_support::freshTestFolder("ImageFileInputs");
    for (const fs::path& path : {manySegmentsJpeg(folder), hugeValueTiff(folder)}) {
        for (const bool pixels : {false, true}) {
            SCOPED_TRACE(path.filename().string() + (pixels ? ", pixels" : ", header"));
            const BoundedRun run = testing_support::runBounded(
                [&] { return readCode(path, pixels); }, std::chrono::seconds(60));
            ASSERT_TRUE(run.finished) << "the read did not return";
            EXPECT_EQ(run.text, std::to_string(iorSuccess) + "\n");
            EXPECT_LT(run.peakGrowthKiB, kMostGrowthKiB);
        }
    }
}

}  // namespace
}  // namespace lumora
