// Camera data of files written by exiftool and of real camera JPEGs,
// checked against the raw values exiftool reports (-n).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "imagefiles/ExifReader.h"
#include "imagefiles/ExifTestSupport.h"
#include "imagefiles/MakerNotes.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffImageFile.h"
#include "imagefiles/tiff/TiffTags.h"
#include "imagefiles/tiff/TiffTestSupport.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using exiftest::cameraInfoFrom;
using exiftest::jpegExifBlock;

constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kExiftool = "/usr/bin/exiftool";
constexpr const char* kTiffcp = "/usr/bin/tiffcp";

// One value of exiftool's JSON output ("Key": value), without quotes.
std::optional<std::string> jsonValue(const std::string& json, const std::string& key) {
    std::string wanted = "\"" + key + "\": ";
    size_t at = json.find(wanted);
    if (at == std::string::npos) return std::nullopt;
    at += wanted.size();
    if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    return json.substr(at, json.find_first_of(",\n}", at) - at);
}

double number(const std::string& json, const std::string& key) {
    std::optional<std::string> text = jsonValue(json, key);
    EXPECT_TRUE(text) << key;
    return text ? std::strtod(text->c_str(), nullptr) : 0;
}

class ExiftoolFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tifftest::haveTool(kConvert) || !tifftest::haveTool(kExiftool))
            GTEST_SKIP() << "ImageMagick or exiftool missing";
        dir = tifftest::makeTempDir();
    }
    void TearDown() override {
        if (!dir.empty()) tifftest::removeTempDir(dir);
    }

    struct FileSpec {
        std::string name;         // its extension selects JPEG or TIFF
        std::string assignments;  // exiftool tag assignments
        bool bigEndianTiff = false;
    };

    // 64 x 48 images with the exiftool assignments, written by one exiftool
    // process (its start-up dominates the time).
    std::vector<std::string> makeFiles(const std::vector<FileSpec>& specs) {
        std::vector<std::string> paths;
        std::string command = kExiftool;
        for (const FileSpec& spec : specs) {
            std::string path = dir + "/" + spec.name;
            std::string source = spec.bigEndianTiff ? path + ".le.tif" : path;
            EXPECT_TRUE(tifftest::run(std::string(kConvert) + " -size 64x48 gradient: " + source));
            if (spec.bigEndianTiff) {
                EXPECT_TRUE(tifftest::run(std::string(kTiffcp) + " -B " + source + " " + path));
            }
            if (!paths.empty()) command += " -execute";
            command += " " + spec.assignments + " " + path;
            paths.push_back(path);
        }
        EXPECT_TRUE(tifftest::run(command + " -common_args -q -overwrite_original"));
        return paths;
    }

    // exiftool's raw values (-n -j) of each file, in order.
    static std::vector<std::string> rawValues(const std::vector<std::string>& paths) {
        std::string command = std::string(kExiftool) + " -n -j";
        for (const std::string& path : paths) command += " " + path;
        std::vector<uint8_t> out = tifftest::commandOutput(command);
        std::string json(out.begin(), out.end());
        std::vector<std::string> objects;
        for (size_t at = json.find("\"SourceFile\""); at != std::string::npos;) {
            size_t next = json.find("\"SourceFile\"", at + 1);
            objects.push_back(json.substr(at, next - at));
            at = next;
        }
        EXPECT_EQ(objects.size(), paths.size());
        objects.resize(paths.size());
        return objects;
    }

    static CameraInfo fromJpeg(const std::string& path) {
        std::vector<uint8_t> block = jpegExifBlock(tifftest::readFile(path));
        EXPECT_FALSE(block.empty()) << path;
        return cameraInfoFrom(block);
    }

    std::string dir;
};

TEST_F(ExiftoolFiles, JpegValuesAgreeWithExiftool) {
    std::string path =
        makeFiles({{"full.jpg",
                    "-Make=Acme -Model='Model 7' -Software='Tool 1' -ISO=400 "
                    "-ExposureTime=1/250 -LightSource#=21 -ExposureIndex=320 -XResolution=300 "
                    "-YResolution=240 -ResolutionUnit=inches -Sharpness#=2 -ExifIFD:Flash#=25 "
                    "-MeteringMode#=5 -ExposureProgram#=2 -Contrast#=1 -Saturation#=0 "
                    "-Orientation#=6 -ApertureValue=4 -CompressedBitsPerPixel=2.7 "
                    "-ExifImageWidth=64 -ExifImageHeight=48"}})[0];
    std::string raw = rawValues({path})[0];
    CameraInfo info = fromJpeg(path);

    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.maker, *jsonValue(raw, "Make"));
    EXPECT_EQ(info.model, *jsonValue(raw, "Model"));
    EXPECT_EQ(info.software, *jsonValue(raw, "Software"));
    EXPECT_EQ(info.iso, number(raw, "ISO"));
    EXPECT_FLOAT_EQ(info.exposureTime, static_cast<float>(number(raw, "ExposureTime")));
    EXPECT_EQ(info.lightSource, number(raw, "LightSource"));
    EXPECT_FLOAT_EQ(info.exposureIndex, static_cast<float>(number(raw, "ExposureIndex")));
    EXPECT_FLOAT_EQ(info.xResolution, static_cast<float>(number(raw, "XResolution")));
    EXPECT_FLOAT_EQ(info.yResolution, static_cast<float>(number(raw, "YResolution")));
    EXPECT_EQ(info.sharpness, number(raw, "Sharpness"));
    EXPECT_EQ(info.flashFired, (static_cast<int>(number(raw, "Flash")) & 7) != 0 ? 1 : 0);
    EXPECT_EQ(info.meteringMode, number(raw, "MeteringMode"));
    EXPECT_EQ(info.exposureProgram, number(raw, "ExposureProgram"));
    EXPECT_EQ(info.contrast, number(raw, "Contrast"));
    EXPECT_EQ(info.saturation, number(raw, "Saturation"));
    EXPECT_EQ(info.orientation, number(raw, "Orientation"));
    EXPECT_NEAR(info.fNumber, std::exp2(number(raw, "ApertureValue") / 2), 1e-3);
    EXPECT_EQ(info.compressedBits, std::trunc(number(raw, "CompressedBitsPerPixel")));
    EXPECT_EQ(info.width, number(raw, "ExifImageWidth"));
    EXPECT_EQ(info.height, number(raw, "ExifImageHeight"));
    EXPECT_EQ(info.hasExifDirectory, 1);
    for (uint8_t flag :
         {info.hasIso, info.hasExposureTime, info.hasLightSource, info.hasExposureIndex,
          info.hasSharpness, info.hasFlash, info.hasMeteringMode, info.hasExposureProgram,
          info.hasContrast, info.hasSaturation, info.hasOrientation, info.hasFNumber,
          info.hasCompressedBits})
        EXPECT_EQ(flag, 1);
}

TEST_F(ExiftoolFiles, IsoRulesOnExiftoolValues) {
    struct Case {
        const char* name;
        const char* assignments;
        int32_t iso;  // 0: none
    } cases[] = {
        {"small", "-Make=Acme -ISO=3", 600},
        {"apple", "-Make=Apple -ISO=3", 3},
        {"nomaker", "-ISO=3", 3},
        {"recommended", "-Make=Acme -ISO=65535 -RecommendedExposureIndex=102400", 102400},
        {"recommended16", "-Make=Acme -ISO=65535 -RecommendedExposureIndex=800", 0},
    };
    std::vector<FileSpec> specs;
    for (const Case& c : cases) specs.push_back({std::string(c.name) + ".jpg", c.assignments});
    std::vector<std::string> paths = makeFiles(specs);
    std::vector<std::string> raw = rawValues(paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        const Case& c = cases[i];
        CameraInfo info = fromJpeg(paths[i]);
        EXPECT_EQ(info.hasIso, c.iso ? 1 : 0) << c.name;
        EXPECT_EQ(info.iso, c.iso) << c.name;
        if (c.iso == 102400) {
            EXPECT_EQ(info.iso, number(raw[i], "RecommendedExposureIndex"));
        } else if (c.iso) {
            EXPECT_EQ(info.iso, number(raw[i], "ISO") * (c.iso == 600 ? 200 : 1));
        }
    }
}

TEST_F(ExiftoolFiles, ShutterSpeedStandsInForExposureTime) {
    std::string path = makeFiles({{"shutter.jpg", "-Make=Acme -ShutterSpeedValue=1/256"}})[0];
    std::string raw = rawValues({path})[0];
    CameraInfo info = fromJpeg(path);
    EXPECT_EQ(info.hasExposureTime, 1);
    // exiftool reports the APEX value converted to seconds.
    EXPECT_NEAR(info.exposureTime, number(raw, "ShutterSpeedValue"), 1e-6);
}

TEST_F(ExiftoolFiles, TiffFilesInBothByteOrders) {
    if (!tifftest::haveTool(kTiffcp)) GTEST_SKIP() << "libtiff-tools missing";
    const char* assignments =
        "-Make=Acme -Model=T1 -ISO=800 -XResolution=118.11 -YResolution=118.11 "
        "-ResolutionUnit=cm -LightSource#=3";
    std::vector<std::string> paths =
        makeFiles({{"camera.tif", assignments}, {"camera-be.tif", assignments, true}});
    ASSERT_EQ(tifftest::readFile(paths[0])[0], 'I');
    ASSERT_EQ(tifftest::readFile(paths[1])[0], 'M');
    std::vector<std::string> raws = rawValues(paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        const std::string& raw = raws[i];
        CameraInfo info = cameraInfoFrom(tifftest::readFile(path));
        EXPECT_STREQ(info.maker, "Acme") << path;
        EXPECT_EQ(info.iso, number(raw, "ISO")) << path;
        EXPECT_EQ(info.lightSource, number(raw, "LightSource"));
        EXPECT_EQ(info.width, number(raw, "ImageWidth"));
        EXPECT_EQ(info.height, number(raw, "ImageHeight"));
        ASSERT_EQ(number(raw, "ResolutionUnit"), 3);
        EXPECT_NEAR(info.xResolution, number(raw, "XResolution") * 2.54, 1e-3);
        EXPECT_NEAR(info.yResolution, number(raw, "YResolution") * 2.54, 1e-3);
        ASSERT_EQ(number(raw, "Compression"), 1);
        EXPECT_EQ(info.compressedBits, 255);
    }
}

// ---- Real camera JPEGs from the opencv-doc package ----

// The examples folder of opencv-doc as scripts/fetch-test-data.sh unpacks it;
// empty when the package could not be had.
fs::path openCvExamples() {
    const fs::path examples =
        fs::path(LUMORA_EXTERNAL_DATA_DIR) / "opencv-doc/usr/share/doc/opencv-doc/examples";
    return fs::exists(examples / "data/ela_original.jpg") ? examples : fs::path();
}

TEST(CameraJpegs, OpenCvExampleImages) {
    if (!tifftest::haveTool(kExiftool)) GTEST_SKIP() << "exiftool missing";
    fs::path examples = openCvExamples();
    if (examples.empty()) GTEST_SKIP() << "opencv-doc cannot be had";
    struct Case {
        const char* file;
        const char* maker;
        int32_t iso;
    } cases[] = {{"text/scenetext_word04.jpg", "Canon", 400},
                 {"data/leuvenA.jpg", "Apple", 32},  // below 50 but an Apple phone
                 {"data/ela_original.jpg", "motorola", 1000}};
    for (const Case& c : cases) {
        std::string path = (examples / c.file).string();
        std::vector<uint8_t> out =
            tifftest::commandOutput(std::string(kExiftool) + " -n -j -ExifIFD:all " + path);
        std::string raw(out.begin(), out.end());
        CameraInfo info = cameraInfoFrom(jpegExifBlock(tifftest::readFile(path)));
        EXPECT_STREQ(info.maker, c.maker);
        EXPECT_EQ(info.iso, c.iso) << c.file;
        EXPECT_FLOAT_EQ(info.exposureTime, static_cast<float>(number(raw, "ExposureTime")));
        EXPECT_EQ(info.width, number(raw, "ExifImageWidth")) << c.file;
        EXPECT_EQ(info.height, number(raw, "ExifImageHeight")) << c.file;
        EXPECT_FLOAT_EQ(info.xResolution, 72.0f);
        if (jsonValue(raw, "Sharpness")) {
            EXPECT_EQ(info.sharpness, number(raw, "Sharpness"));
        }
    }
}

TEST(CameraJpegs, CanonMakerNoteOfARealCamera) {
    fs::path examples = openCvExamples();
    if (examples.empty()) GTEST_SKIP() << "opencv-doc cannot be had";
    std::vector<uint8_t> block =
        jpegExifBlock(tifftest::readFile((examples / "text/scenetext_word04.jpg").string()));
    TiffImageFile file;
    file.openMemory(block.data(), static_cast<int>(block.size()), "r");
    TiffDirectory* exif = file.getDirectory(0)->getSubDirectory(tagExifIfd, 0);
    ASSERT_NE(exif, nullptr);
    int32_t iso = 0;
    EXPECT_TRUE(readCanonMakerNote(exif, iso));
    EXPECT_EQ(iso, 400);  // base ISO 400 of ShotInfo, automatic ISO none
    file.close();
}

}  // namespace
}  // namespace lumora
