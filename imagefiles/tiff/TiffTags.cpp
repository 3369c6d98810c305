/*
 * Answers two questions about a tag number: a fixed switch tells whether its value leads to a
 * sub-directory, and a map lookup yields its default entry. The map is filled once and only read
 * afterwards, so lookups need no lock. It owns the entries; callers borrow them and must not
 * delete them.
 */
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {

bool isSubIfdTag(int32_t tag) {
    switch (tag) {
        case tagSubIfds:
        case tagSoundIfd2:
        case tagExifIfd:
        case tagInteroperabilityIfd:
        case tagGpsIfd:
        case tagSoundIfd:
            return true;
        default:
            return false;
    }
}

namespace {

using DefaultTagMap = std::map<int32_t, std::unique_ptr<TiffTagEntry>>;

// T is named at each call and must fit the field type: unsigned short with tftShort, unsigned int
// with tftLong.
template <class T>
void addDefault(DefaultTagMap& map, int32_t tag, uint16_t type, T value) {
    map[tag] = std::make_unique<TiffTagEntryT<T>>(tag, type, 1, value);
}

DefaultTagMap makeDefaultTags() {
    DefaultTagMap map;
    addDefault<unsigned int>(map, tagNewSubfileType, tftLong, 0);
    addDefault<unsigned short>(map, tagBitsPerSample, tftShort, 1);
    addDefault<unsigned short>(map, tagCompression, tftShort, 1);
    addDefault<unsigned short>(map, tagThresholding, tftShort, 1);
    addDefault<unsigned short>(map, tagFillOrder, tftShort, 1);
    addDefault<unsigned short>(map, tagOrientation, tftShort, 1);
    addDefault<unsigned short>(map, tagSamplesPerPixel, tftShort, 1);
    // The largest 32-bit value, 2^32 - 1, means that the whole image is one strip.
    addDefault<unsigned int>(map, tagRowsPerStrip, tftLong, 4294967295u);
    addDefault<unsigned short>(map, tagPlanarConfiguration, tftShort, 1);
    addDefault<unsigned short>(map, tagGrayResponseUnit, tftShort, 2);
    addDefault<unsigned short>(map, tagResolutionUnit, tftShort, 2);
    addDefault<unsigned int>(map, tagImageDepth, tftLong, 1);
    addDefault<unsigned int>(map, tagTileDepth, tftLong, 1);
    return map;
}

}  // namespace

const TiffTagEntry* tiffDefaultTag(int32_t tag) {
    // Built once, thread-safely, on first use; released at exit.
    static const DefaultTagMap defaults = makeDefaultTags();
    auto it = defaults.find(tag);
    return it == defaults.end() ? nullptr : it->second.get();
}

}  // namespace lumora
