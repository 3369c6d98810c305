// EXIF camera data read from blocks written by the TIFF library's writer.
#include "imagefiles/ExifReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/foundation/ByteBuffer.h"
#include "imagefiles/ExifTestSupport.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffImageFile.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {
namespace {

using exiftest::cameraInfoFrom;
using exiftest::ExifBlockWriter;

enum : int {
    kExposureTime = 33434,
    kExposureProgram = 34850,
    kIsoSpeedRatings = 34855,
    kRecommendedExposureIndex = 34866,
    kCompressedBitsPerPixel = 37122,
    kShutterSpeedValue = 37377,
    kApertureValue = 37378,
    kMeteringMode = 37383,
    kLightSource = 37384,
    kFlash = 37385,
    kPixelXDimension = 40962,
    kPixelYDimension = 40963,
    kExposureIndex = 41493,
    kContrast = 41992,
    kSaturation = 41993,
    kSharpness = 41994,
};

class ExifReaderByteOrder : public ::testing::TestWithParam<bool> {};

TEST_P(ExifReaderByteOrder, FillsEveryValueOfAFullBlock) {
    ExifBlockWriter w(GetParam());
    w.ifd0Text(tagMake, "Acme").ifd0Text(tagModel, "Model 7").ifd0Text(tagSoftware, "Firmware 1.2");
    w.ifd0<unsigned short>(tagOrientation, tftShort, 6);
    w.ifd0<float>(tagXResolution, tftRational, 300.0f)
        .ifd0<float>(tagYResolution, tftRational, 200.0f);
    w.ifd0<unsigned short>(tagResolutionUnit, tftShort, 2);
    w.exifReal(kExposureTime, 0.004f).exifReal(kExposureIndex, 250.0f);
    w.exifShort(kIsoSpeedRatings, 400).exifShort(kExposureProgram, 2);
    w.exifShort(kLightSource, 21).exifShort(kFlash, 0x19).exifReal(kApertureValue, 4.0f);
    w.exifShort(kMeteringMode, 5).exifShort(kSharpness, 2).exifShort(kContrast, 1);
    w.exifShort(kSaturation, 0).exifReal(kCompressedBitsPerPixel, 2.7f);
    w.exif<unsigned int>(kPixelXDimension, tftLong, 3000);
    w.exif<unsigned short>(kPixelYDimension, tftShort, 2000);

    CameraInfo info = cameraInfoFrom(w.bytes());
    EXPECT_EQ(info.valid, 1);
    EXPECT_STREQ(info.maker, "Acme");
    EXPECT_STREQ(info.model, "Model 7");
    EXPECT_STREQ(info.software, "Firmware 1.2");
    EXPECT_EQ(info.orientation, 6);
    EXPECT_EQ(info.hasOrientation, 1);
    EXPECT_FLOAT_EQ(info.xResolution, 300.0f);
    EXPECT_FLOAT_EQ(info.yResolution, 200.0f);
    EXPECT_EQ(info.width, 3000);
    EXPECT_EQ(info.height, 2000);
    EXPECT_EQ(info.hasExifDirectory, 1);
    EXPECT_FLOAT_EQ(info.exposureTime, 0.004f);
    EXPECT_EQ(info.hasExposureTime, 1);
    EXPECT_FLOAT_EQ(info.exposureIndex, 250.0f);
    EXPECT_EQ(info.hasExposureIndex, 1);
    EXPECT_EQ(info.iso, 400);
    EXPECT_EQ(info.hasIso, 1);
    EXPECT_EQ(info.exposureProgram, 2);
    EXPECT_EQ(info.hasExposureProgram, 1);
    EXPECT_EQ(info.lightSource, 21);
    EXPECT_EQ(info.hasLightSource, 1);
    EXPECT_EQ(info.flashFired, 1);
    EXPECT_EQ(info.hasFlash, 1);
    EXPECT_FLOAT_EQ(info.fNumber, 4.0f);
    EXPECT_EQ(info.hasFNumber, 1);
    EXPECT_EQ(info.meteringMode, 5);
    EXPECT_EQ(info.sharpness, 2);
    EXPECT_EQ(info.hasSharpness, 1);
    EXPECT_EQ(info.contrast, 1);
    EXPECT_EQ(info.hasContrast, 1);
    EXPECT_EQ(info.saturation, 0);
    EXPECT_EQ(info.hasSaturation, 1);
    EXPECT_EQ(info.compressedBits, 2);
    EXPECT_EQ(info.hasCompressedBits, 1);
    EXPECT_EQ(info.hasHighIsoNoiseReduction, 0);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, ExifReaderByteOrder, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "BigEndian" : "LittleEndian"; });

TEST(ExifReader, LongTextsAreCut) {
    ExifBlockWriter w(false);
    w.ifd0Text(tagMake, std::string(40, 'm'))
        .ifd0Text(tagModel, std::string(50, 'o'))
        .ifd0Text(tagSoftware, std::string(120, 's'));
    CameraInfo info = cameraInfoFrom(w.bytes());
    EXPECT_EQ(std::string(info.maker), std::string(31, 'm'));
    EXPECT_EQ(std::string(info.model), std::string(39, 'o'));
    EXPECT_EQ(std::string(info.software), std::string(95, 's'));
    EXPECT_EQ(info.valid, 1);
}

TEST(ExifReader, ValuesOfAnotherKindCountAsAbsent) {
    ExifBlockWriter w(false);
    w.ifd0<unsigned short>(tagMake, tftShort, 7);  // not a text
    w.ifd0<unsigned short>(tagOrientation, tftShort, 9);
    w.exif<unsigned int>(kLightSource, tftLong, 21);  // not a SHORT
    w.exif<unsigned short>(kExposureTime, tftShort, 1);
    w.exif<unsigned short>(kExposureIndex, tftShort, 100);
    CameraInfo info = cameraInfoFrom(w.bytes());
    EXPECT_EQ(info.valid, 0);
    EXPECT_STREQ(info.maker, "");
    EXPECT_EQ(info.hasOrientation, 0);
    EXPECT_EQ(info.orientation, 0);
    EXPECT_EQ(info.hasLightSource, 0);
    EXPECT_EQ(info.hasExposureTime, 0);
    EXPECT_EQ(info.hasExposureIndex, 0);
    EXPECT_EQ(info.hasExifDirectory, 1);
}

TEST(ExifReader, ImageSizePrefersIfd0) {
    auto block = [](bool withIfd0Size) {
        ExifBlockWriter w(false);
        if (withIfd0Size) {
            w.ifd0<unsigned int>(tagImageWidth, tftLong, 4000);
            w.ifd0<unsigned int>(tagImageLength, tftLong, 2500);
        }
        w.exif<unsigned int>(kPixelXDimension, tftLong, 3000);
        w.exif<unsigned int>(kPixelYDimension, tftLong, 2000);
        return cameraInfoFrom(w.bytes());
    };
    CameraInfo both = block(true), exifOnly = block(false);
    EXPECT_EQ(both.width, 4000);
    EXPECT_EQ(both.height, 2500);
    EXPECT_EQ(exifOnly.width, 3000);
    EXPECT_EQ(exifOnly.height, 2000);
    EXPECT_EQ(exifOnly.valid, 0);  // sizes alone do not make the record valid
}

TEST(ExifReader, ResolutionInCentimetresBecomesDotsPerInch) {
    for (uint16_t unit : {2, 3}) {
        ExifBlockWriter w(true);
        w.ifd0<float>(tagXResolution, tftRational, 118.11f);
        w.ifd0<float>(tagYResolution, tftRational, 118.11f);
        w.ifd0<unsigned short>(tagResolutionUnit, tftShort, unit);
        CameraInfo info = cameraInfoFrom(w.bytes());
        float expected = unit == 3 ? 300.0f : 118.11f;
        EXPECT_NEAR(info.xResolution, expected, 0.01f) << unit;
        EXPECT_NEAR(info.yResolution, expected, 0.01f) << unit;
        EXPECT_EQ(info.valid, 1);
        EXPECT_EQ(info.hasExifDirectory, 0);
    }
}

TEST(ExifReader, ExposureTimeAndShutterSpeed) {
    struct Case {
        const char* name;
        bool withTime;
        float time;
        bool withShutter;
        float shutter;
        float expected;
        uint8_t flag;
    } cases[] = {
        {"time", true, 0.004f, true, 2.0f, 0.004f, 1},
        {"zero time, shutter not consulted", true, 0.0f, true, 8.0f, 0.0f, 0},
        {"shutter 8 is 1/256", false, 0, true, 8.0f, 1.0f / 256, 1},
        {"shutter -1 is 2 s", false, 0, true, -1.0f, 2.0f, 1},
    };
    for (const Case& c : cases) {
        ExifBlockWriter w(false);
        if (c.withTime) w.exifReal(kExposureTime, c.time);
        if (c.withShutter) w.exif<float>(kShutterSpeedValue, tftSRational, c.shutter);
        CameraInfo info = cameraInfoFrom(w.bytes());
        EXPECT_FLOAT_EQ(info.exposureTime, c.expected) << c.name;
        EXPECT_EQ(info.hasExposureTime, c.flag) << c.name;
        EXPECT_EQ(info.valid, c.flag) << c.name;
    }
}

TEST(ExifReader, ApertureBelowTwelveGivesFNumber) {
    for (float apex : {4.0f, 12.0f}) {
        ExifBlockWriter w(false);
        w.exifReal(kApertureValue, apex);
        CameraInfo info = cameraInfoFrom(w.bytes());
        EXPECT_EQ(info.hasFNumber, apex < 12 ? 1 : 0);
        if (apex < 12) {
            EXPECT_FLOAT_EQ(info.fNumber, 4.0f);
        }
    }
}

TEST(ExifReader, IsoSpeedRules) {
    struct Case {
        const char* maker;
        std::vector<unsigned short> ratings;  // empty: no ISOSpeedRatings
        uint32_t recommended;                 // 0: none
        int32_t iso;                          // 0: no ISO
    } cases[] = {
        {"Acme", {3}, 0, 600},  // below 50 counts in steps of 200
        {"Apple", {3}, 0, 3},
        {"", {3}, 0, 3},
        {"Acme", {49}, 0, 9800},
        {"Acme", {50}, 0, 50},
        {"Acme", {200, 400}, 0, 200},  // the first value of a list
        {"Acme", {65535}, 102400, 102400},
        {"Acme", {65535}, 800, 0},  // a recommended index of 16 bits is not taken
        {"Acme", {0}, 0, 0},
        {"Acme", {}, 204800, 204800},
        {"Acme", {1600}, 204800, 1600},
    };
    for (const Case& c : cases) {
        ExifBlockWriter w(false);
        if (*c.maker) w.ifd0Text(tagMake, c.maker);
        if (c.ratings.size() == 1)
            w.exifShort(kIsoSpeedRatings, c.ratings[0]);
        else if (!c.ratings.empty())
            w.exif(kIsoSpeedRatings, tftShort, c.ratings, static_cast<uint32_t>(c.ratings.size()));
        if (c.recommended) w.exif<unsigned int>(kRecommendedExposureIndex, tftLong, c.recommended);
        CameraInfo info = cameraInfoFrom(w.bytes());
        EXPECT_EQ(info.hasIso, c.iso ? 1 : 0) << c.maker << " " << c.iso;
        EXPECT_EQ(info.iso, c.iso) << c.maker;
        if (c.iso) {
            EXPECT_EQ(info.valid, 1);
        }
    }
}

TEST(ExifReader, IsoSpeedRatingsAsLongIsCutTo16Bits) {
    ExifBlockWriter w(true);
    w.exif<unsigned int>(kIsoSpeedRatings, tftLong, 65536 + 800);
    EXPECT_EQ(cameraInfoFrom(w.bytes()).iso, 800);
}

TEST(ExifReader, CompressedBitsAndUncompressedImages) {
    struct Case {
        float ifd0Bits;   // 0: none
        float exifBits;   // 0: none
        int compression;  // 0: none
        int32_t bits;
        uint8_t flag;
    } cases[] = {
        {0.5f, 0, 0, 4, 1},                              // below one: bytes per pixel
        {2.7f, 0, 0, 2, 1},      {2.0f, 5.0f, 0, 5, 1},  // the Exif IFD's value wins
        {2.0f, 5.0f, 1, 255, 1}, {0, 0, 6, 0, 0},       {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ExifBlockWriter w(false);
        if (c.ifd0Bits) w.ifd0<float>(kCompressedBitsPerPixel, tftRational, c.ifd0Bits);
        if (c.exifBits) w.exifReal(kCompressedBitsPerPixel, c.exifBits);
        if (c.compression)
            w.ifd0<unsigned short>(tagCompression, tftShort, static_cast<uint16_t>(c.compression));
        CameraInfo info = cameraInfoFrom(w.bytes());
        EXPECT_EQ(info.compressedBits, c.bits) << c.ifd0Bits << " " << c.exifBits;
        EXPECT_EQ(info.hasCompressedBits, c.flag);
    }
}

TEST(ExifReader, HugeFloatValuesSaturate) {
    ExifBlockWriter w(false);
    w.exif<float>(kCompressedBitsPerPixel, tftFloat, 1e30f);
    w.exif<float>(kShutterSpeedValue, tftFloat, -2000.0f);  // an endless exposure
    CameraInfo info = cameraInfoFrom(w.bytes());
    EXPECT_EQ(info.compressedBits, 2147483647);
    EXPECT_EQ(info.hasExposureTime, 1);
    EXPECT_GT(info.exposureTime, 1e30f);
}

TEST(ExifReader, FlashFiredFromTheLowThreeBits) {
    for (uint16_t flash : {0x00, 0x10, 0x01, 0x05, 0x18}) {
        ExifBlockWriter w(false);
        w.exifShort(kFlash, flash);
        CameraInfo info = cameraInfoFrom(w.bytes());
        EXPECT_EQ(info.hasFlash, 1);
        EXPECT_EQ(info.flashFired, (flash & 7) ? 1 : 0) << flash;
    }
}

TEST(ExifReader, SharpnessFromExifOnlyWhenNotKnownOrAutomatic) {
    ExifBlockWriter w(false);
    w.exifShort(kSharpness, 2);
    std::vector<uint8_t> block = w.bytes();
    TiffImageFile file;
    file.openMemory(block.data(), static_cast<int>(block.size()), "r");
    TiffDirectory* ifd0 = file.getDirectory(0);

    CameraInfo automatic;
    automatic.sharpness = -1;
    readExifCameraInfo(automatic, ifd0);
    EXPECT_EQ(automatic.sharpness, -1);
    EXPECT_EQ(automatic.hasSharpness, 0);

    CameraInfo known;
    known.sharpness = 131;
    known.hasSharpness = 1;
    readExifCameraInfo(known, ifd0);
    EXPECT_EQ(known.sharpness, 131);

    CameraInfo fresh;
    readExifCameraInfo(fresh, ifd0);
    EXPECT_EQ(fresh.sharpness, 2);
    EXPECT_EQ(fresh.hasSharpness, 1);
    file.close();
}

TEST(ExifReader, ReaderAddsToTheRecordItIsHanded) {
    ExifBlockWriter w(false);
    w.ifd0<unsigned int>(tagImageWidth, tftLong, 640);
    std::vector<uint8_t> block = w.bytes();
    TiffImageFile file;
    file.openMemory(block.data(), static_cast<int>(block.size()), "r");
    CameraInfo info;
    info.width = 99;
    std::strcpy(info.maker, "Kept");
    readExifCameraInfo(info, file.getDirectory(0));
    EXPECT_EQ(info.width, 99);
    EXPECT_STREQ(info.maker, "Kept");
    readExifCameraInfo(info, nullptr);  // does nothing
    file.close();
}

TEST(ExifReader, ResolutionOfAnotherKindRaisesButTheBlockReaderSwallowsIt) {
    ExifBlockWriter w(false);
    w.ifd0Text(tagMake, "Acme");
    w.ifd0<unsigned short>(tagXResolution, tftShort, 300);
    w.ifd0<unsigned short>(tagYResolution, tftShort, 300);
    w.exifShort(kIsoSpeedRatings, 400);
    std::vector<uint8_t> block = w.bytes();

    TiffImageFile file;
    file.openMemory(block.data(), static_cast<int>(block.size()), "r");
    CameraInfo direct;
    EXPECT_THROW(readExifCameraInfo(direct, file.getDirectory(0)), TiffError);
    EXPECT_STREQ(direct.maker, "Acme");  // steps before the failure are kept
    EXPECT_EQ(direct.hasIso, 0);         // later ones never ran
    file.close();

    CameraInfo viaBlock = cameraInfoFrom(block);
    EXPECT_STREQ(viaBlock.maker, "Acme");
    EXPECT_EQ(viaBlock.hasIso, 0);
}

TEST(ExifReader, CompressionOfAnotherKindRaises) {
    ExifBlockWriter w(false);
    w.ifd0<unsigned int>(tagCompression, tftLong, 1);
    std::vector<uint8_t> block = w.bytes();
    TiffImageFile file;
    file.openMemory(block.data(), static_cast<int>(block.size()), "r");
    CameraInfo info;
    EXPECT_THROW(readExifCameraInfo(info, file.getDirectory(0)), TiffError);
    file.close();
}

TEST(ReadCameraInfoFromExif, EmptyOrForeignBlocksLeaveTheRecordUntouched) {
    CameraInfo before;
    std::strcpy(before.model, "untouched");
    before.iso = 77;

    ByteBuffer empty;
    CameraInfo info = before;
    readCameraInfoFromExif(info, empty);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

    ByteBuffer junk;
    junk.allocate(64);
    for (uint64_t i = 0; i < junk.size; ++i) junk.data[i] = static_cast<uint8_t>(i * 37);
    readCameraInfoFromExif(info, junk);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

    // Sizes that are 0 or negative as signed 32-bit numbers read nothing.
    ExifBlockWriter w(false);
    w.ifd0Text(tagMake, "Acme");
    std::vector<uint8_t> block = w.bytes();
    ByteBuffer real;
    real.allocate(block.size());
    std::copy(block.begin(), block.end(), real.data);
    uint64_t realSize = real.size;
    for (uint64_t size : {uint64_t{1} << 32, uint64_t{1} << 31}) {
        real.size = size;
        readCameraInfoFromExif(info, real);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << size;
    }
    real.size = realSize;
    readCameraInfoFromExif(info, real);
    EXPECT_STREQ(info.maker, "Acme");
}

// Every prefix and many corruptions of a block with a maker note read
// without fault (the sanitizer build checks the memory accesses).
TEST(ReadCameraInfoFromExif, TruncatedAndCorruptedBlocksReadSafely) {
    ExifBlockWriter w(true);
    w.ifd0Text(tagMake, "NIKON CORPORATION").ifd0Text(tagModel, "E995");
    w.ifd0<float>(tagXResolution, tftRational, 72.0f)
        .ifd0<float>(tagYResolution, tftRational, 72.0f);
    w.exifShort(kIsoSpeedRatings, 100).exifReal(kExposureTime, 0.01f);
    w.makerNote([](uint32_t) {
        return exiftest::MakerNoteBuilder(true).inlineShorts(2, tftShort, 0, 400).build();
    });
    std::vector<uint8_t> block = w.bytes();
    ASSERT_EQ(cameraInfoFrom(block).iso, 400);
    for (size_t n = 1; n < block.size(); ++n)
        cameraInfoFrom(std::vector<uint8_t>(block.begin(), block.begin() + n));
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = block;
        for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] = random() & 0xFF;
        cameraInfoFrom(damaged);
    }
}

TEST(ExifReaderHelpers, IntegerTagValueOfEachKind) {
    TiffTagEntryT<unsigned short> s(1, tftShort, 1, 65535);
    TiffTagEntryT<unsigned int> l(1, tftLong, 1, 70000);
    TiffTagEntryT<short> ss(1, tftSShort, 1, -5);
    TiffTagEntryT<int> sl(1, tftSLong, 1, -70000);
    TiffTagEntryT<float> r(1, tftRational, 1, 2.5f);
    TiffTagEntryT<std::vector<unsigned short>> list(1, tftShort, 2, {1, 2});
    EXPECT_EQ(integerTagValue(&s), 65535);
    EXPECT_EQ(integerTagValue(&l), 70000);
    EXPECT_EQ(integerTagValue(&ss), -5);
    EXPECT_EQ(integerTagValue(&sl), -70000);
    EXPECT_EQ(integerTagValue(&r), 0);
    EXPECT_EQ(integerTagValue(&list), 0);
    EXPECT_EQ(integerTagValue(nullptr), 0);
}

}  // namespace
}  // namespace lumora
