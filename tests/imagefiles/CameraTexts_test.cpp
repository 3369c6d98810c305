#include "imagefiles/CameraTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "imagefiles/ImageFileType.h"

namespace lumora {
namespace {

CameraInfo camera(const char* maker, const char* model) {
    CameraInfo info;
    info.valid = 1;
    std::strcpy(info.maker, maker);
    std::strcpy(info.model, model);
    return info;
}

TEST(DescribeCamera, HeaderModes) {
    CameraInfo info = camera("  Acme  ", "Model 7");
    info.hasExifDirectory = 1;
    EXPECT_EQ(describeCamera(info, 1), "Acme Model 7");
    EXPECT_EQ(describeCamera(info, 0), "Device maker: Acme\nDevice model: Model 7");
    EXPECT_EQ(describeCamera(info, 2), "");
    EXPECT_EQ(describeCamera(info, 3), "");
    EXPECT_EQ(describeCamera(info, -1), "");
}

TEST(DescribeCamera, ResolutionLinesOnlyWithoutExifDirectory) {
    CameraInfo info = camera("Acme", "Model 7");
    info.xResolution = info.yResolution = 300;
    EXPECT_EQ(describeCamera(info, 2), "Resolution: 300.00 dpi");
    info.yResolution = 200;
    EXPECT_EQ(describeCamera(info, 2), "Resolution X: 300.00 dpi\nResolution Y: 200.00 dpi");
    info.yResolution = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(describeCamera(info, 2).find("Resolution X: "), 0u);
    info.xResolution = info.yResolution = 0;
    EXPECT_EQ(describeCamera(info, 2), "Resolution: 0.00 dpi");
    info.hasExifDirectory = 1;
    EXPECT_EQ(describeCamera(info, 2), "");
}

TEST(DescribeCamera, InvalidRecordGivesNothing) {
    CameraInfo info = camera("Acme", "Model 7");
    info.valid = 0;
    info.hasIso = 1;
    for (int mode : {0, 1, 2}) EXPECT_EQ(describeCamera(info, mode), "");
    EXPECT_EQ(defaultProfileFileName(info, true, 5), "");
    info.valid = 2;  // the file name wants exactly 1
    EXPECT_EQ(defaultProfileFileName(info, false, -1), "");
    EXPECT_NE(describeCamera(info, 1), "");
}

TEST(DescribeCamera, AllDetailLinesInOrder) {
    CameraInfo info = camera("Acme", "");  // no header without a model
    std::strcpy(info.software, " Firmware 2 ");
    info.hasExifDirectory = 1;
    info.iso = 800;
    info.hasIso = 1;
    info.exposureIndex = 640;
    info.hasExposureIndex = 1;
    info.compressedBits = 255;
    info.hasCompressedBits = 1;
    info.sharpness = 130;
    info.hasSharpness = 1;
    info.highIsoNoiseReduction = 4;
    info.hasHighIsoNoiseReduction = 1;
    info.exposureTime = 0.004f;
    info.hasExposureTime = 1;
    info.lightSource = 21;
    info.hasLightSource = 1;
    const char* expected =
        "Software: Firmware 2\nISO level: 800\nExposure Index: 640\nCompression: Uncompressed\n"
        "Sharpness: 2\nHigh ISO NR: Normal\nExposure time: 1/250 sec\nWhite balance: D65";
    EXPECT_EQ(describeCamera(info, 0), expected);
    EXPECT_EQ(describeCamera(info, 2), expected);
    EXPECT_EQ(describeCamera(info, 1), "");
}

TEST(CameraTexts, ValueFormatters) {
    CameraInfo info;
    EXPECT_EQ(sharpnessText(info), "");
    EXPECT_EQ(compressionText(info), "");
    EXPECT_EQ(noiseReductionText(info), "");
    EXPECT_EQ(exposureTimeText(info), "");
    EXPECT_EQ(lightSourceText(info), "Default");  // printed whatever its flag

    info.hasSharpness = info.hasCompressedBits = info.hasHighIsoNoiseReduction = 1;
    info.hasExposureTime = 1;
    struct Sharp {
        int32_t value;
        const char* text;
    } sharp[] = {{0, "Normal"}, {1, "Soft"}, {2, "Hard"}, {3, "None"}, {4, "4"},
                 {-1, "-1"},    {128, "0"},  {137, "9"},  {138, "138"}};
    for (const Sharp& s : sharp) {
        info.sharpness = s.value;
        EXPECT_EQ(sharpnessText(info), s.text) << s.value;
    }
    info.compressedBits = 4;
    EXPECT_EQ(compressionText(info), "4 bit");
    info.compressedBits = 255;
    EXPECT_EQ(compressionText(info), "Uncompressed");
    struct Nr {
        int32_t value;
        const char* text;
    } nr[] = {{0, "Off"}, {2, "Low"}, {4, "Normal"}, {6, "High"}, {1, "1"}, {-1, "-1"}};
    for (const Nr& n : nr) {
        info.highIsoNoiseReduction = n.value;
        EXPECT_EQ(noiseReductionText(info), n.text) << n.value;
    }
    struct Exposure {
        float time;
        const char* text;
    } exposures[] = {{0.004f, "1/250 sec"}, {0.1f, "0.10 sec"},
                     {2.5f, "2.50 sec"},    {0.0f, "0.00 sec"},
                     {0.0999f, "1/10 sec"}, {1.0f / 3000, "1/3000 sec"},
                     {-1.0f, "-1.00 sec"},  {1e-12f, "1/2147483647 sec"}};
    for (const Exposure& e : exposures) {
        info.exposureTime = e.time;
        EXPECT_EQ(exposureTimeText(info), e.text) << e.time;
    }
    struct Light {
        int32_t code;
        const char* text;
    } lights[] = {{1, "Daylight"},
                  {2, "Fluorescent"},
                  {3, "Tungsten"},
                  {17, "Standard light A"},
                  {18, "Standard light B"},
                  {19, "Standard light C"},
                  {20, "D55"},
                  {21, "D65"},
                  {22, "D75"},
                  {9, "code(9)"},
                  {-4, "code(-4)"}};
    for (const Light& l : lights) {
        info.lightSource = l.code;
        EXPECT_EQ(lightSourceText(info), l.text) << l.code;
    }
    EXPECT_EQ(trimSpaces("  a b\t "), "a b\t");
    EXPECT_EQ(trimSpaces("   "), "");
    EXPECT_EQ(formatFloatG(640.0f), "640");
    EXPECT_EQ(formatFloatG(0.5f), "0.5");
}

TEST(DefaultProfileFileName, WorkedExamples) {
    CameraInfo info = camera("", "");
    info.iso = 400;
    info.hasIso = 1;
    info.hasExifDirectory = 1;
    info.width = 3000;
    info.height = 2000;
    EXPECT_EQ(defaultProfileFileName(info, true, -1), "Unknown device (ISO400; 3000x2000)");
    EXPECT_EQ(defaultProfileFileName(info, false, -1), "Unknown device ISO 400");

    CameraInfo plain = camera("Acme", "Model 7");
    plain.hasExifDirectory = 1;
    EXPECT_EQ(defaultProfileFileName(plain, false, -1), "Model 7");
    // No item at all: the model alone.
    EXPECT_EQ(defaultProfileFileName(plain, true, -1), "Model 7");
}

TEST(DefaultProfileFileName, ForbiddenCharactersInTheModel) {
    CameraInfo info = camera("Acme", " A/B:C<D>E\"F*G\\H|I?");
    EXPECT_EQ(defaultProfileFileName(info, false, -1), "A-B C D E F G H I");
}

TEST(DefaultProfileFileName, ItemsInOrder) {
    CameraInfo info = camera("Acme", "Cam");
    info.hasExposureIndex = 1;
    info.exposureIndex = 320;
    info.hasCompressedBits = 1;
    info.compressedBits = 4;
    info.hasSharpness = 1;
    info.sharpness = 130;
    info.hasHighIsoNoiseReduction = 1;
    info.highIsoNoiseReduction = 6;
    info.xResolution = 300;
    info.yResolution = 240;
    info.hasLightSource = 1;
    info.lightSource = 3;
    info.hasExposureTime = 1;
    info.exposureTime = 0.004f;
    EXPECT_EQ(defaultProfileFileName(info, true, 7),
              "Cam (ExpIdx320; 4bpp; Sharp(2); HighIsoNR(High); X300.00dpi,Y240.00dpi; "
              "WB Tungsten; 1by250s; Q007)");

    info.hasIso = 1;  // ISO replaces the exposure index
    info.iso = 100;
    info.compressedBits = 255;
    info.sharpness = 0;
    info.yResolution = 300;
    info.exposureTime = 2.5f;
    info.hasHighIsoNoiseReduction = 0;
    info.hasLightSource = 0;
    EXPECT_EQ(defaultProfileFileName(info, true, 42),
              "Cam (ISO100; Uncompressed; SharpNormal; 300.00dpi; 2.50s; Q042)");
    EXPECT_EQ(defaultProfileFileName(info, true, 100),
              "Cam (ISO100; Uncompressed; SharpNormal; 300.00dpi; 2.50s; Q100)");

    info.hasExifDirectory = 1;  // size instead of resolution; none when a side is 0
    info.width = 0;
    info.height = 10;
    EXPECT_EQ(defaultProfileFileName(info, true, -1),
              "Cam (ISO100; Uncompressed; SharpNormal; 2.50s)");
}

TEST(DeviceFields, CopiesAreCutAndZeroTerminated) {
    std::string maker = "Acme Corporation of Everything";  // 30 characters
    CameraInfo info = camera(maker.c_str(), std::string(39, 'm').c_str());
    char name[51];
    std::memset(name, 'x', sizeof name);
    makeDeviceNameText(info, name, sizeof name);
    EXPECT_EQ(std::string(name), maker + " " + std::string(19, 'm'));
    EXPECT_EQ(name[50], '\0');

    info.hasIso = 1;
    info.iso = 200;
    char mode[501];
    std::memset(mode, 'x', sizeof mode);
    makeDeviceModeText(info, mode, sizeof mode);
    EXPECT_STREQ(mode, "ISO level: 200\nResolution: 0.00 dpi");
    EXPECT_EQ(mode[500], '\0');  // the rest is zero-filled
    char tiny[1] = {'x'};
    makeDeviceModeText(info, tiny, 1);
    EXPECT_EQ(tiny[0], '\0');
    makeDeviceModeText(info, nullptr, 0);
}

TEST(DeviceFields, NameIsCutOnACharacterBoundary) {
    // 30 + 1 + 18 bytes, then a two-byte character that no longer fits whole.
    std::string maker = "Acme Corporation of Everything";
    CameraInfo info = camera(maker.c_str(), (std::string(18, 'm') + "\xC3\xA9").c_str());
    char name[51];
    makeDeviceNameText(info, name, sizeof name);
    EXPECT_EQ(std::string(name), maker + " " + std::string(18, 'm'));
}

TEST(CameraTexts, UnterminatedFieldsStayInside) {
    CameraInfo info;
    info.valid = 1;
    std::memset(info.maker, 'M', sizeof info.maker);
    std::memset(info.model, 'O', sizeof info.model);
    std::memset(info.software, 'S', sizeof info.software);
    EXPECT_EQ(describeCamera(info, 1), std::string(32, 'M') + " " + std::string(40, 'O'));
    EXPECT_EQ(defaultProfileFileName(info, false, -1), std::string(40, 'O'));
}

TEST(NumberText, IntAndFloatTexts) {
    EXPECT_EQ(intToString(-12), "-12");
    EXPECT_EQ(intToString(2147483647), "2147483647");
    EXPECT_EQ(floatToText(72.0f, 2), "72.00");
    EXPECT_EQ(floatToText(72.0f, 1), "72.0");
    EXPECT_EQ(floatToText(2.999f, 0), "2");
    EXPECT_EQ(floatToText(-0.5f, 0), "0");
    EXPECT_EQ(floatToText(-2.5f, 0), "-2");
    EXPECT_EQ(floatToText(3e30f, 0), "2147483647");
    EXPECT_EQ(floatToText(std::nanf(""), 0), "0");
    EXPECT_EQ(floatToText(3e38f, 2).size(), 42u);
}

TEST(ImageFileType, Extensions) {
    EXPECT_STREQ(imageFileTypeExtension(iftBmp), "bmp");
    EXPECT_STREQ(imageFileTypeExtension(iftJpeg), "jpg");
    EXPECT_STREQ(imageFileTypeExtension(iftTiff), "tif");
    EXPECT_STREQ(imageFileTypeExtension(iftPng), "png");
    EXPECT_STREQ(imageFileTypeExtension(iftNone), "");
    EXPECT_STREQ(imageFileTypeExtension(static_cast<ImageFileType>(5)), "");
}

}  // namespace
}  // namespace lumora
