#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "imagefiles/tiff/TiffTagEntry.h"

namespace lumora {

// TIFF 6.0 and EXIF tag numbers the library and its callers refer to.
enum TiffTagNumber : int32_t {
    tagNewSubfileType = 254,
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometric = 262,
    tagThresholding = 263,
    tagFillOrder = 266,
    tagMake = 271,
    tagModel = 272,
    tagStripOffsets = 273,
    tagOrientation = 274,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagStripByteCounts = 279,
    tagXResolution = 282,
    tagYResolution = 283,
    tagPlanarConfiguration = 284,
    tagGrayResponseUnit = 290,
    tagResolutionUnit = 296,
    tagSoftware = 305,
    tagTileWidth = 322,
    tagTileLength = 323,
    tagTileOffsets = 324,
    tagTileByteCounts = 325,
    tagSubIfds = 330,
    tagYCbCrSubsampling = 530,
    tagReferenceBlackWhite = 532,
    tagImageDepth = 32997,
    tagTileDepth = 32998,
    tagSoundIfd = 33424,
    tagSoundIfd2 = 33426,
    tagExifIfd = 34665,
    tagGpsIfd = 34853,
    tagMakerNote = 37500,
    tagImageSourceData = 37724,
    tagInteroperabilityIfd = 40965,
};

// Compression values the codecs handle.
constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionPackBits = 32773;

// True for the tags whose values point to sub-directories: 330, 33426,
// 34665, 40965, 34853, 33424.
bool isSubIfdTag(int32_t tag);

// The TIFF 6.0 default entry of a baseline tag (count 1), or null. Shared by
// all directories and never changed.
const TiffTagEntry* tiffDefaultTag(int32_t tag);

}  // namespace lumora
