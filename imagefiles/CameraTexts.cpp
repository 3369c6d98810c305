#include "imagefiles/CameraTexts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/foundation/TextField.h"
#include "imagefiles/FloatToInt.h"

namespace lumora {

namespace {

constexpr int32_t kUncompressedBits = 255;
constexpr int32_t kPictureControlBase = 128;

// A text field of the record; the record may come from anywhere, so the
// field's end bounds the text even without a terminating zero.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

bool isShortExposure(float t) {
    return t > 0 && static_cast<double>(t) < 0.1;
}

// 1/t in single precision, to the nearest whole number (ties to even).
int32_t reciprocalSeconds(float t) {
    return roundToInt32(1.0f / t);
}

bool resolutionsEqual(const CameraInfo& info) {
    return info.xResolution == info.yResolution;  // NaN counts as different
}

std::string headerText(const CameraInfo& info, int mode) {
    std::string maker = fieldText(info.maker), model = fieldText(info.model);
    if (maker.empty() || model.empty()) return std::string();
    if (mode == 1) return trimSpaces(maker) + " " + trimSpaces(model);
    return "Device maker: " + trimSpaces(maker) + "\nDevice model: " + trimSpaces(model) + "\n";
}

std::string resolutionLines(const CameraInfo& info) {
    if (info.hasExifDirectory == 1) return std::string();
    if (resolutionsEqual(info)) return "Resolution: " + floatToText(info.xResolution, 2) + " dpi\n";
    return "Resolution X: " + floatToText(info.xResolution, 2) + " dpi\n" +
           "Resolution Y: " + floatToText(info.yResolution, 2) + " dpi\n";
}

std::string detailLines(const CameraInfo& info) {
    std::string text;
    std::string software = fieldText(info.software);
    if (!software.empty()) text += "Software: " + trimSpaces(software) + "\n";
    if (info.hasIso) text += "ISO level: " + intToString(info.iso) + "\n";
    if (info.hasExposureIndex) text += "Exposure Index: " + formatFloatG(info.exposureIndex) + "\n";
    if (info.hasCompressedBits) text += "Compression: " + compressionText(info) + "\n";
    if (info.hasSharpness) text += "Sharpness: " + sharpnessText(info) + "\n";
    if (info.hasHighIsoNoiseReduction) text += "High ISO NR: " + noiseReductionText(info) + "\n";
    if (info.hasExposureTime) text += "Exposure time: " + exposureTimeText(info) + "\n";
    if (info.hasLightSource) text += "White balance: " + lightSourceText(info) + "\n";
    return text + resolutionLines(info);
}

void copyIntoField(const std::string& text, char* destination, size_t n) {
    copyUtf8TextField(text.data(), text.size(), destination, n);
}

// Characters that file names cannot hold become spaces; a slash a hyphen.
std::string fileNameBase(const CameraInfo& info) {
    std::string base = fieldText(info.model);
    if (base.empty()) base = "Unknown device";
    for (char& c : base) {
        if (c == '/')
            c = '-';
        else if (c != '\0' && std::strchr("<>:\"*\\|?", c))
            c = ' ';
    }
    return trimSpaces(base);
}

std::string sharpnessItem(const CameraInfo& info) {
    std::string s = sharpnessText(info);
    if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))) s = "(" + s + ")";
    return "Sharp" + s + "; ";
}

std::string qualityItem(int quality) {
    char text[24];
    std::snprintf(text, sizeof text, "Q%03d; ", quality);
    return text;
}

std::string resolutionItem(const CameraInfo& info) {
    if (resolutionsEqual(info)) return floatToText(info.xResolution, 2) + "dpi; ";
    return "X" + floatToText(info.xResolution, 2) + "dpi,Y" + floatToText(info.yResolution, 2) +
           "dpi; ";
}

std::string exposureItem(const CameraInfo& info) {
    float t = info.exposureTime;
    if (isShortExposure(t)) return "1by" + intToString(reciprocalSeconds(t)) + "s; ";
    return floatToText(t, 2) + "s; ";
}

// The "; "-terminated items of a detailed file name, in their order.
std::string fileNameItems(const CameraInfo& info, int quality) {
    std::string items;
    if (info.hasIso)
        items += "ISO" + intToString(info.iso) + "; ";
    else if (info.hasExposureIndex)
        items += "ExpIdx" + formatFloatG(info.exposureIndex) + "; ";
    if (info.hasCompressedBits)
        items += info.compressedBits == kUncompressedBits
                     ? std::string("Uncompressed; ")
                     : intToString(info.compressedBits) + "bpp; ";
    if (info.hasSharpness) items += sharpnessItem(info);
    if (info.hasHighIsoNoiseReduction) items += "HighIsoNR(" + noiseReductionText(info) + "); ";
    if (info.hasExifDirectory == 1) {
        if (info.width != 0 && info.height != 0)
            items += intToString(info.width) + "x" + intToString(info.height) + "; ";
    } else {
        items += resolutionItem(info);
    }
    if (info.hasLightSource) items += "WB " + lightSourceText(info) + "; ";
    if (info.hasExposureTime) items += exposureItem(info);
    if (quality != -1) items += qualityItem(quality);
    return items;
}

}  // namespace

std::string trimSpaces(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string formatFloatG(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

std::string sharpnessText(const CameraInfo& info) {
    if (!info.hasSharpness) return std::string();
    int32_t s = info.sharpness;
    if (s >= kPictureControlBase && s <= kPictureControlBase + 9)
        return intToString(s - kPictureControlBase);
    static const char* const kNames[] = {"Normal", "Soft", "Hard", "None"};
    if (s >= 0 && s <= 3) return kNames[s];
    return intToString(s);
}

std::string compressionText(const CameraInfo& info) {
    if (!info.hasCompressedBits) return std::string();
    if (info.compressedBits == kUncompressedBits) return "Uncompressed";
    return intToString(info.compressedBits) + " bit";
}

std::string noiseReductionText(const CameraInfo& info) {
    if (!info.hasHighIsoNoiseReduction) return std::string();
    switch (info.highIsoNoiseReduction) {
        case 0:
            return "Off";
        case 2:
            return "Low";
        case 4:
            return "Normal";
        case 6:
            return "High";
        default:
            return intToString(info.highIsoNoiseReduction);
    }
}

std::string exposureTimeText(const CameraInfo& info) {
    if (!info.hasExposureTime) return std::string();
    float t = info.exposureTime;
    if (isShortExposure(t)) return "1/" + intToString(reciprocalSeconds(t)) + " sec";
    return floatToText(t, 2) + " sec";
}

std::string lightSourceText(const CameraInfo& info) {
    switch (info.lightSource) {
        case 0:
            return "Default";
        case 1:
            return "Daylight";
        case 2:
            return "Fluorescent";
        case 3:
            return "Tungsten";
        case 17:
            return "Standard light A";
        case 18:
            return "Standard light B";
        case 19:
            return "Standard light C";
        case 20:
            return "D55";
        case 21:
            return "D65";
        case 22:
            return "D75";
        default:
            return "code(" + intToString(info.lightSource) + ")";
    }
}

std::string describeCamera(const CameraInfo& info, int mode) {
    if (!info.valid || mode < 0 || mode > 2) return std::string();
    std::string text;
    if (mode != 2) text += headerText(info, mode);
    if (mode != 1) text += detailLines(info);
    if (text.size() > 1 && text.back() == '\n') text.pop_back();
    return text;
}

void makeDeviceNameText(const CameraInfo& info, char* destination, size_t n) {
    copyIntoField(describeCamera(info, 1), destination, n);
}

void makeDeviceModeText(const CameraInfo& info, char* destination, size_t n) {
    copyIntoField(describeCamera(info, 2), destination, n);
}

std::string defaultProfileFileName(const CameraInfo& info, bool detailed, int quality) {
    if (info.valid != 1) return std::string();
    std::string name = fileNameBase(info);
    if (!detailed) return info.hasIso ? name + " ISO " + intToString(info.iso) : name;
    std::string items = fileNameItems(info, quality);
    // Without any item the name is the base alone.
    if (items.empty()) return name;
    items.resize(items.size() - 2);
    return name + " (" + items + ")";
}

}  // namespace lumora
