#include "imagefiles/ExifReader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/ByteBuffer.h"
#include "imagefiles/FloatToInt.h"
#include "imagefiles/MakerNotes.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffImageFile.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {

namespace {

// EXIF tags read here beyond those the TIFF library names.
enum ExifTag : int {
    tagExposureTime = 33434,
    tagExposureProgram = 34850,
    tagIsoSpeedRatings = 34855,
    tagRecommendedExposureIndex = 34866,
    tagCompressedBitsPerPixel = 37122,
    tagShutterSpeedValue = 37377,
    tagApertureValue = 37378,
    tagMeteringMode = 37383,
    tagLightSource = 37384,
    tagFlash = 37385,
    tagPixelXDimension = 40962,
    tagPixelYDimension = 40963,
    tagExposureIndex = 41493,
    tagContrast = 41992,
    tagSaturation = 41993,
    tagSharpness = 41994,
};

constexpr uint16_t kResolutionUnitCentimetre = 3;
constexpr int32_t kUncompressedBits = 255;
constexpr double kLn2 = 0.693147180559945309417232121458176568;

const std::string* textValue(const TiffDirectory* d, int tag) {
    return tiffEntryValue<std::string>(d->getTag(tag));
}

const uint16_t* shortValue(const TiffDirectory* d, int tag) {
    return tiffEntryValue<unsigned short>(d->getTag(tag));
}

const float* realValue(const TiffDirectory* d, int tag) {
    return tiffEntryValue<float>(d->getTag(tag));
}

// Copies at most the field's width minus one characters, zero-padded.
void copyText(char* field, size_t width, const std::string& text) {
    size_t length = std::min(text.size(), width - 1);
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), length);
}

bool contains(const char* field, size_t width, const char* wanted) {
    return std::string(field, strnlen(field, width)).find(wanted) != std::string::npos;
}

bool isEmpty(const char* field) {
    return field[0] == '\0';
}

// Step 1: the three texts of IFD0.
void readTexts(CameraInfo& info, const TiffDirectory* d) {
    struct Field {
        int tag;
        char* field;
        size_t width;
    };
    const Field fields[] = {{tagMake, info.maker, sizeof info.maker},
                            {tagModel, info.model, sizeof info.model},
                            {tagSoftware, info.software, sizeof info.software}};
    for (const Field& f : fields) {
        if (const std::string* text = textValue(d, f.tag)) {
            copyText(f.field, f.width, *text);
            info.valid = 1;
        }
    }
}

void readOrientation(CameraInfo& info, const TiffDirectory* d) {
    const TiffTagEntry* entry = d->getTag(tagOrientation);
    if (!entry) return;
    int64_t value = 0;
    if (auto* s = tiffEntryValue<unsigned short>(entry)) value = *s;
    if (auto* l = tiffEntryValue<unsigned int>(entry)) value = *l;
    bool known = value >= 1 && value <= 8;
    info.orientation = known ? static_cast<int32_t>(value) : 0;
    info.hasOrientation = known ? 1 : 0;
}

// Values below one bit are taken as bytes per pixel.
void readCompressedBits(CameraInfo& info, const TiffDirectory* d) {
    const float* bits = realValue(d, tagCompressedBitsPerPixel);
    if (!bits) return;
    float v = *bits;
    if (v > 0 && v < 1) v *= 8;
    info.compressedBits = truncateToInt32(v);
    info.hasCompressedBits = 1;
}

void readImageSize(CameraInfo& info, const TiffDirectory* d, int widthTag, int heightTag) {
    if (info.width == 0) info.width = integerTagValue(d->getTag(widthTag));
    if (info.height == 0) info.height = integerTagValue(d->getTag(heightTag));
}

// Step 5: may raise TiffError for entries of another kind.
void readResolution(CameraInfo& info, const TiffDirectory* d) {
    if (!hasTag(d, tagXResolution) || !hasTag(d, tagYResolution)) return;
    float x = d->getXResolution();
    float y = d->getYResolution();
    info.xResolution = x;
    info.yResolution = y;
    if (hasTag(d, tagResolutionUnit) && d->getResolutionUnit() == kResolutionUnitCentimetre) {
        info.xResolution *= 2.54f;
        info.yResolution *= 2.54f;
    }
    info.valid = 1;
}

// ExposureTime, else the APEX ShutterSpeedValue; only a positive time counts.
void readExposureTime(CameraInfo& info, const TiffDirectory* exif) {
    if (const float* time = realValue(exif, tagExposureTime)) {
        info.exposureTime = *time;
    } else if (const float* apex = realValue(exif, tagShutterSpeedValue)) {
        info.exposureTime = static_cast<float>(1 / std::exp(static_cast<double>(*apex) * kLn2));
    } else {
        return;
    }
    if (info.exposureTime > 0) {
        info.hasExposureTime = 1;
        info.valid = 1;
    }
}

void readExposureIndex(CameraInfo& info, const TiffDirectory* exif) {
    if (const float* index = realValue(exif, tagExposureIndex)) {
        info.exposureIndex = *index;
        info.hasExposureIndex = 1;
        info.valid = 1;
    }
}

// The first value of ISOSpeedRatings, cut to 16 bits.
uint16_t firstIsoSpeedRating(const TiffTagEntry* entry) {
    if (auto* s = tiffEntryValue<unsigned short>(entry)) return *s;
    if (auto* l = tiffEntryValue<unsigned int>(entry)) return static_cast<uint16_t>(*l);
    if (auto* s = tiffEntryValue<std::vector<unsigned short>>(entry))
        return s->empty() ? 0 : s->front();
    if (auto* l = tiffEntryValue<std::vector<unsigned int>>(entry))
        return l->empty() ? 0 : static_cast<uint16_t>(l->front());
    return 0;
}

void setIso(CameraInfo& info, int32_t iso) {
    info.iso = iso;
    info.hasIso = 1;
    info.valid = 1;
}

// Step 10.
void readIsoSpeed(CameraInfo& info, const TiffDirectory* exif) {
    if (const TiffTagEntry* ratings = exif->getTag(tagIsoSpeedRatings)) {
        int32_t iso = firstIsoSpeedRating(ratings);
        if (iso != 0 && iso != 65535) {
            // Some cameras store the ISO divided by 200; Apple's phones
            // store true values below 50.
            if (!isEmpty(info.maker) && !contains(info.maker, sizeof info.maker, "Apple") &&
                iso < 50)
                iso *= 200;
            setIso(info, iso);
        }
    }
    if (info.hasIso) return;
    // Values above 16 bits only exist in RecommendedExposureIndex.
    const TiffTagEntry* recommended = exif->getTag(tagRecommendedExposureIndex);
    auto* value = tiffEntryValue<unsigned int>(recommended);
    if (value && recommended->type == tftLong && *value > 65535)
        setIso(info, static_cast<int32_t>(*value));
}

bool makerIs(const std::string& upperMaker, const char* name) {
    return upperMaker.find(name) != std::string::npos;
}

void applyNikonMakerNote(CameraInfo& info, const TiffDirectory* exif, int32_t& candidate) {
    int32_t sharpness = -2, noiseReduction = -1;
    if (!readNikonMakerNote(info, exif, candidate, sharpness, noiseReduction)) return;
    if (!info.hasExposureIndex && candidate != 0 && (!info.hasIso || candidate >= info.iso))
        setIso(info, candidate);
    if (sharpness >= 0) {
        info.sharpness = sharpness;
        info.hasSharpness = 1;
    } else if (sharpness == -1) {
        info.sharpness = -1;
        info.hasSharpness = 0;
    }
    info.highIsoNoiseReduction = noiseReduction >= 0 ? noiseReduction : -1;
    info.hasHighIsoNoiseReduction = noiseReduction >= 0 ? 1 : 0;
}

// Step 11: the maker notes that add or correct the ISO. The candidate is
// shared: a later step that finds nothing leaves an earlier one's value.
void applyMakerNotes(CameraInfo& info, const TiffDirectory* exif) {
    std::string maker(info.maker, strnlen(info.maker, sizeof info.maker - 1));
    for (char& c : maker) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int32_t candidate = 0;
    if (makerIs(maker, "CANON")) {
        if (!info.hasIso && !info.hasExposureIndex && readCanonMakerNote(exif, candidate) &&
            candidate != 0)
            setIso(info, candidate);
    } else if (makerIs(maker, "NIKON")) {
        applyNikonMakerNote(info, exif, candidate);
    } else if (makerIs(maker, "CASIO")) {
        if (readCasioMakerNote(exif, candidate) && !info.hasExposureIndex && candidate != 0)
            setIso(info, candidate);
    }
    if (makerIs(maker, "PENTAX") || makerIs(maker, "ASAHI")) {
        if (readPentaxMakerNote(exif, candidate) && !info.hasExposureIndex && candidate != 0)
            setIso(info, candidate);
    }
}

// Steps 12 to 15: shooting values that the texts mostly do not print.
void readShootingValues(CameraInfo& info, const TiffDirectory* exif) {
    struct ShortField {
        int tag;
        int32_t* value;
        uint8_t* flag;
    };
    const ShortField fields[] = {
        {tagExposureProgram, &info.exposureProgram, &info.hasExposureProgram},
        {tagLightSource, &info.lightSource, &info.hasLightSource},
        {tagMeteringMode, &info.meteringMode, &info.hasMeteringMode},
        {tagContrast, &info.contrast, &info.hasContrast},
        {tagSaturation, &info.saturation, &info.hasSaturation},
    };
    for (const ShortField& f : fields) {
        if (const uint16_t* v = shortValue(exif, f.tag)) {
            *f.value = *v;
            *f.flag = 1;
        }
    }
    if (const uint16_t* flash = shortValue(exif, tagFlash)) {
        info.flashFired = (*flash & 7) != 0 ? 1 : 0;
        info.hasFlash = 1;
    }
    const float* aperture = realValue(exif, tagApertureValue);
    if (aperture && *aperture < 12) {
        info.fNumber = static_cast<float>(std::exp(static_cast<double>(*aperture) * kLn2 / 2));
        info.hasFNumber = 1;
    }
    // A sharpness the maker note already gave, or reported as automatic,
    // wins over the Exif tag.
    const uint16_t* sharpness = shortValue(exif, tagSharpness);
    if (sharpness && info.hasSharpness != 1 && info.sharpness != -1) {
        info.sharpness = *sharpness;
        info.hasSharpness = 1;
    }
}

// Steps 6 to 16.
void readExifDirectory(CameraInfo& info, const TiffDirectory* exif) {
    info.hasExifDirectory = 1;
    readImageSize(info, exif, tagPixelXDimension, tagPixelYDimension);
    readExposureTime(info, exif);
    readExposureIndex(info, exif);
    readIsoSpeed(info, exif);
    if (!isEmpty(info.maker)) applyMakerNotes(info, exif);
    readShootingValues(info, exif);
    readCompressedBits(info, exif);
}

// Step 17: uncompressed image data outranks any bits-per-pixel figure.
void readUncompressed(CameraInfo& info, const TiffDirectory* d) {
    if (hasTag(d, tagCompression) && d->getCompression() == kCompressionNone) {
        info.compressedBits = kUncompressedBits;
        info.hasCompressedBits = 1;
    }
}

}  // namespace

bool hasTag(const TiffDirectory* directory, int tag) {
    return directory && directory->getTag(tag) != nullptr;
}

int32_t integerTagValue(const TiffTagEntry* entry) {
    if (auto* v = tiffEntryValue<unsigned short>(entry)) return *v;
    if (auto* v = tiffEntryValue<unsigned int>(entry)) return static_cast<int32_t>(*v);
    if (auto* v = tiffEntryValue<short>(entry)) return *v;
    if (auto* v = tiffEntryValue<int>(entry)) return *v;
    return 0;
}

void readExifCameraInfo(CameraInfo& info, const TiffDirectory* directory) {
    if (!directory) return;
    readTexts(info, directory);
    readOrientation(info, directory);
    readCompressedBits(info, directory);
    readImageSize(info, directory, tagImageWidth, tagImageLength);
    readResolution(info, directory);
    if (const TiffDirectory* exif = directory->getSubDirectory(tagExifIfd, 0))
        readExifDirectory(info, exif);
    readUncompressed(info, directory);
}

void readCameraInfoFromExif(CameraInfo& info, const ByteBuffer& exif) {
    if (exif.size == 0 || exif.data == nullptr) return;
    // The size is taken as a signed 32-bit number, as the TIFF library counts.
    auto size = static_cast<int32_t>(static_cast<uint32_t>(exif.size));
    if (size <= 0) return;
    TiffImageFile file;
    try {
        file.openMemory(exif.data, size, "r");
        readExifCameraInfo(info, file.getDirectory(0));
    } catch (...) {
        // The record keeps what was filled in before the error.
    }
    try {
        file.close();
    } catch (...) {
    }
}

}  // namespace lumora
