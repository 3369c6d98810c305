/*
 * Decodes raw directory entries into typed values. The bytes come from the entry's own word or
 * from the file, are put into host order, and are then copied into a single value or a list
 * according to the count. The size and placement functions are also what the directory writer
 * uses, so both directions agree on where values lie. The read budget is passed by reference and
 * shrinks from call to call, which bounds the total read outside the entries.
 */
#include "imagefiles/tiff/TiffEntryDecoder.h"

#include <cstring>
#include <string>
#include <vector>

#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffIO.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {

uint32_t tiffFieldSize(uint16_t type) {
    switch (type) {
        case tftByte:
        case tftAscii:
        case tftSByte:
        case tftUndefined:
            return 1;
        case tftShort:
        case tftSShort:
            return 2;
        case tftLong:
        case tftSLong:
        case tftFloat:
            return 4;
        case tftRational:
        case tftSRational:
        case tftDouble:
            return 8;
        default:
            return 0;
    }
}

// An 8-byte value cannot fit, and an unknown type has size 0, so both pass only with a count of 0.
// The product is taken in 64 bits: 1073741825 LONGs would wrap to 4 in 32 bits and seem to fit.
bool tiffValuesInWord(uint16_t type, uint32_t count) {
    uint32_t size = tiffFieldSize(type);
    if (size == 0 || size == 8) return count == 0;
    return static_cast<uint64_t>(count) * size <= 4;
}

namespace {

// SHORT values of these tags are widened to LONG.
bool isWidenedTag(int32_t tag) {
    switch (tag) {
        case tagImageWidth:
        case tagImageLength:
        case tagStripOffsets:
        case tagRowsPerStrip:
        case tagStripByteCounts:
        case tagTileWidth:
        case tagTileLength:
        case tagTileByteCounts:
            return true;
        default:
            return false;
    }
}

// Values inside the word cost no budget. For outside values the budget is lowered before the read,
// so it stays lowered if the read fails.
std::vector<uint8_t> readValueBytes(const TiffRawEntry& raw, TiffIO& io, uint64_t& readBudget) {
    uint64_t total = static_cast<uint64_t>(raw.count) * tiffFieldSize(raw.type);
    if (tiffValuesInWord(raw.type, raw.count))
        return std::vector<uint8_t>(raw.wordBytes, raw.wordBytes + total);
    if (!io.holds(raw.word, total) || total > readBudget)
        throwTiffError(tecRead, "Tag %d: %llu bytes of values at offset %u lie outside the data",
                       raw.tag, static_cast<unsigned long long>(total), raw.word);
    readBudget -= total;
    std::vector<uint8_t> bytes(total);
    if (!io.seekTo(raw.word) || !io.readFully(bytes.data(), static_cast<int64_t>(total)))
        throwTiffError(tecRead, "Tag %d: values at offset %u cannot be read", raw.tag, raw.word);
    return bytes;
}

// Rationals are swapped as two 4-byte halves and doubles as whole 8-byte units; one-byte types
// pass unchanged.
void toHostOrder(std::vector<uint8_t>& bytes, uint16_t type, const TiffIO& io) {
    uint32_t size = tiffFieldSize(type);
    if (size == 2) io.swapShortArray(bytes.data(), static_cast<int64_t>(bytes.size() / 2));
    if (size == 4 || type == tftRational || type == tftSRational)
        io.swapLongArray(bytes.data(), static_cast<int64_t>(bytes.size() / 4));
    if (type == tftDouble) io.swapDoubleArray(bytes.data(), static_cast<int64_t>(bytes.size() / 8));
}

// Copying with memcpy avoids reading the byte buffer through a pointer of another type. Bytes
// short of a whole value at the end are left out.
template <class T>
std::vector<T> valuesOf(const std::vector<uint8_t>& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// The single-value instance for a count of 1, the list instance otherwise.
template <class T>
std::unique_ptr<TiffTagEntry> makeEntry(const TiffRawEntry& raw, uint16_t type,
                                        std::vector<T> values) {
    // A count of 1 guarantees one element here, since the bytes were sized from the same count. A
    // count of 0 gives an empty list.
    if (raw.count == 1)
        return std::make_unique<TiffTagEntryT<T>>(raw.tag, type, raw.count, values[0]);
    return std::make_unique<TiffTagEntryT<std::vector<T>>>(raw.tag, type, raw.count,
                                                           std::move(values));
}

// T decides whether the parts are read as signed. The pair 1, 4 gives 0.25, and a zero in either
// part gives 0, which also avoids dividing by zero.
template <class T>
std::vector<float> rationalsOf(const std::vector<uint8_t>& bytes) {
    std::vector<T> parts = valuesOf<T>(bytes);
    std::vector<float> values(parts.size() / 2);
    for (size_t i = 0; i < values.size(); ++i) {
        T numerator = parts[2 * i], denominator = parts[2 * i + 1];
        values[i] = numerator == 0 || denominator == 0
                        ? 0.0f
                        : static_cast<float>(numerator) / static_cast<float>(denominator);
    }
    return values;
}

// For a widened tag the recorded field type changes along with the value type. The two must match,
// because the writer looks for unsigned int values under tftLong.
std::unique_ptr<TiffTagEntry> makeShortEntry(const TiffRawEntry& raw,
                                             const std::vector<uint8_t>& bytes) {
    std::vector<unsigned short> shorts = valuesOf<unsigned short>(bytes);
    if (!isWidenedTag(raw.tag)) return makeEntry(raw, tftShort, std::move(shorts));
    return makeEntry(raw, tftLong, std::vector<unsigned int>(shorts.begin(), shorts.end()));
}

}  // namespace

std::unique_ptr<TiffTagEntry> decodeTiffEntry(const TiffRawEntry& raw, TiffIO& io,
                                              uint64_t& readBudget) {
    if (tiffFieldSize(raw.type) == 0) return nullptr;
    // The ASCII case below takes size - 1, which would wrap around for an empty buffer.
    if (raw.type == tftAscii && raw.count == 0) return nullptr;
    std::vector<uint8_t> bytes = readValueBytes(raw, io, readBudget);
    toHostOrder(bytes, raw.type, io);
    switch (raw.type) {
        case tftByte:
            return makeEntry(raw, tftByte, valuesOf<unsigned char>(bytes));
        case tftAscii: {
            // The last byte is dropped as the terminator without being looked at, so a count of 4
            // yields 3 characters. The entry keeps the raw count, which the writer uses again as
            // the field length.
            std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1);
            return std::make_unique<TiffTagEntryT<std::string>>(raw.tag, raw.type, raw.count,
                                                                std::move(text));
        }
        case tftShort:
            return makeShortEntry(raw, bytes);
        case tftLong:
            return makeEntry(raw, tftLong, valuesOf<unsigned int>(bytes));
        case tftRational:
            return makeEntry(raw, tftRational, rationalsOf<uint32_t>(bytes));
        case tftSRational:
            return makeEntry(raw, tftSRational, rationalsOf<int32_t>(bytes));
        case tftSByte:
        case tftUndefined:
            // Both types are held as char, so the raw type is passed on to keep them apart.
            return makeEntry(raw, raw.type, valuesOf<char>(bytes));
        case tftSShort:
            return makeEntry(raw, tftSShort, valuesOf<short>(bytes));
        case tftSLong:
            return makeEntry(raw, tftSLong, valuesOf<int>(bytes));
        case tftFloat:
            return makeEntry(raw, tftFloat, valuesOf<float>(bytes));
        case tftDouble:
            return makeEntry(raw, tftDouble, valuesOf<double>(bytes));
        default:
            return nullptr;
    }
}

}  // namespace lumora
