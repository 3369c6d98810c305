// Write side of TiffDirectory: sub-directory creation, entries and
// directories written in the file's byte order, and the rational conversion.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imagefiles/tiff/TiffByteOrder.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffEntryDecoder.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffIO.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {

namespace {

// Serves twice in toRational: as the relative error at which the search stops, and as the smallest
// nonzero value accepted.
constexpr double kRationalTolerance = 3e-10;
// Ends the search for values whose error does not get down to the tolerance.
constexpr int kMaxRationalSteps = 64;

void writeAt(TiffIO& io, uint64_t position, const void* bytes, int64_t n) {
    if (!io.seekTo(position) || !io.writeFully(bytes, n))
        throwTiffError(tecWrite, "TiffDirectory::write - cannot write %ld bytes at offset %lu",
                       static_cast<long>(n), static_cast<unsigned long>(position));
}

// Moves the file position as a side effect, so a caller must seek again before writing, as writeAt
// does. An end beyond 32 bits is refused because directory offsets are stored as 32-bit numbers.
uint32_t endOfFile(TiffIO& io) {
    uint64_t end = io.handleIO->seek(0, 2);
    if (end == kTiffSeekFailed || end > UINT32_MAX)
        throw TiffError(tecSeek, "TiffDirectory::write - cannot find the end of the file");
    return static_cast<uint32_t>(end);
}

// Accepts both forms an entry can hold, a single value or a list, so that later steps deal with
// vectors alone. On a mismatch out keeps its old contents.
template <class T>
bool valuesOf(const TiffTagEntry& entry, std::vector<T>& out) {
    if (auto* single = tiffEntryValue<T>(&entry)) {
        out.assign(1, *single);
        return true;
    }
    if (auto* list = tiffEntryValue<std::vector<T>>(&entry)) {
        out = *list;
        return true;
    }
    return false;
}

// Replaces the contents of bytes. The count is taken from the values held, not from entry.count,
// so the count written agrees with the data.
template <class T>
bool appendBytes(const TiffTagEntry& entry, std::vector<uint8_t>& bytes, uint32_t& count) {
    std::vector<T> values;
    if (!valuesOf(entry, values)) return false;
    bytes.resize(values.size() * sizeof(T));
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    count = static_cast<uint32_t>(values.size());
    return true;
}

// Each float becomes two 32-bit parts, numerator then denominator, while count stays the number of
// floats: two values give 16 bytes and a count of 2.
bool rationalBytes(const TiffTagEntry& entry, bool isSigned, std::vector<uint8_t>& bytes,
                   uint32_t& count) {
    std::vector<float> values;
    if (!valuesOf(entry, values)) return false;
    std::vector<uint32_t> parts;
    for (float value : values) {
        uint32_t numerator, denominator;
        // toRational rejects negative input, so a signed value is converted by magnitude and the
        // sign goes back on the numerator: -0.5 gives 1/2, then -1/2. A negative value in an
        // unsigned field therefore raises tecBadEntries.
        toRational(isSigned ? std::fabs(value) : value, numerator, denominator);
        if (isSigned && value < 0)
            numerator = static_cast<uint32_t>(-static_cast<int32_t>(numerator));
        parts.push_back(numerator);
        parts.push_back(denominator);
    }
    bytes.resize(parts.size() * 4);
    if (!parts.empty()) std::memcpy(bytes.data(), parts.data(), bytes.size());
    count = static_cast<uint32_t>(values.size());
    return true;
}

bool asciiBytes(const TiffTagEntry& entry, std::vector<uint8_t>& bytes, uint32_t& count) {
    auto* text = tiffEntryValue<std::string>(&entry);
    if (!text) return false;
    // A nonzero entry.count fixes the field's length; otherwise it is the text plus a terminator.
    // The zero fill and the limit of count - 1 keep the last byte zero: "abc" with count 0 takes 4
    // bytes, with count 3 it is cut to "ab" and a zero.
    count = entry.count ? entry.count : static_cast<uint32_t>(text->size() + 1);
    bytes.assign(count, 0);
    std::memcpy(bytes.data(), text->data(), std::min<size_t>(text->size(), count - 1));
    return true;
}

// The entry's values as host-order bytes; false when its instance does not
// match its field type.
bool entryBytes(const TiffTagEntry& entry, std::vector<uint8_t>& bytes, uint32_t& count) {
    switch (entry.type) {
        case tftByte:
            return appendBytes<unsigned char>(entry, bytes, count);
        case tftAscii:
            return asciiBytes(entry, bytes, count);
        case tftShort:
            return appendBytes<unsigned short>(entry, bytes, count);
        case tftLong:
            return appendBytes<unsigned int>(entry, bytes, count);
        case tftRational:
            return rationalBytes(entry, false, bytes, count);
        case tftSRational:
            return rationalBytes(entry, true, bytes, count);
        case tftFloat:
            return appendBytes<float>(entry, bytes, count);
        case tftSByte:
        case tftUndefined:
            return appendBytes<char>(entry, bytes, count);
        case tftSShort:
            return appendBytes<short>(entry, bytes, count);
        case tftSLong:
            return appendBytes<int>(entry, bytes, count);
        case tftDouble:
            return appendBytes<double>(entry, bytes, count);
        default:
            return false;
    }
}

// A rational is swapped as two separate 4-byte numbers, whereas a double of the same size is
// swapped as one 8-byte unit. One-byte types need no change.
void toFileOrder(std::vector<uint8_t>& bytes, uint16_t type, const TiffIO& io) {
    uint32_t size = tiffFieldSize(type);
    if (size == 2) io.swapShortArray(bytes.data(), static_cast<int64_t>(bytes.size() / 2));
    if (size == 4 || type == tftRational || type == tftSRational)
        io.swapLongArray(bytes.data(), static_cast<int64_t>(bytes.size() / 4));
    if (type == tftDouble) io.swapDoubleArray(bytes.data(), static_cast<int64_t>(bytes.size() / 8));
}

// Picks the single or list form by the number of values, the same two forms that valuesOf looks
// for when the entry is written.
std::unique_ptr<TiffTagEntry> longEntry(int tag, const std::vector<uint32_t>& values) {
    if (values.size() == 1)
        return std::make_unique<TiffTagEntryT<unsigned int>>(tag, tftLong, 1, values[0]);
    return std::make_unique<TiffTagEntryT<std::vector<unsigned int>>>(
        tag, tftLong, static_cast<uint32_t>(values.size()),
        std::vector<unsigned int>(values.begin(), values.end()));
}

// Rounds to one significant digit: 0.0347 has scale 0.01 and gives 0.03. Zero is returned early
// because it has no usable logarithm.
double roundToOneDigit(double x) {
    if (x <= 0) return x;
    double scale = std::pow(10.0, std::floor(std::log10(x)));
    return std::round(x / scale) * scale;
}

}  // namespace

void toRational(double x, uint32_t& numerator, uint32_t& denominator) {
    // Zero is exempt from the lower limit and later comes out as 0/1.
    if (x != 0 && (x < kRationalTolerance || x > 4e10))
        throwTiffError(tecBadEntries, "Cannot convert floating point number to rational: %e", x);
    if (x == 4294967295.0) {
        numerator = 4294967295u;
        denominator = 1;
        return;
    }
    // Narrows the value between two fractions, starting from the whole numbers around it. For 0.25
    // these are 0/1 and 1/1: e is 3, so the upper one becomes 1/4 and the other 1/5; the next step
    // swaps them, finds no error and stops at 1/4. Whole numbers skip the loop and keep
    // denominator 1.
    double num = std::floor(x), den = 1, upperNum = num + 1, upperDen = 1;
    for (int step = 0; step < kMaxRationalSteps && num != x * den; ++step) {
        // Compares how far the two fractions miss x; the loop condition keeps the divisor from
        // being zero. At 1 or below, the upper fraction becomes the candidate.
        double e = (upperNum - upperDen * x) / (den * x - num);
        if (e <= 1) {
            std::swap(num, upperNum);
            std::swap(den, upperDen);
        }
        double error = std::fabs(1 - num / (den * x));
        if (error <= kRationalTolerance || roundToOneDigit(error) <= kRationalTolerance) break;
        if (e < 1) e = 1 / e;
        double k = std::floor(e);
        // The upper fraction must move first, since the candidate is then advanced by its updated
        // parts.
        upperDen += k * den;
        upperNum += k * num;
        num += upperNum;
        den += upperDen;
    }
    numerator = num > 4294967295.0 ? 4294967295u : static_cast<uint32_t>(num);
    denominator = den > 4294967295.0 ? 4294967295u : static_cast<uint32_t>(den);
}

TiffDirectory* TiffDirectory::createSubDirectory(int tag) {
    if (!isSubIfdTag(tag)) throwTiffError(tecRequest, "tag %d is not a sub IFD tag", tag);
    std::vector<uint32_t> values;
    if (TiffTagEntry* existing = getTag(tag)) tiffLongValues(*existing, values);
    // The 0 holds the new child's place in the offset list until write fills in the children's
    // real offsets. The parent owns the child; the caller gets a plain pointer to it.
    values.push_back(0);
    // Stored directly: setTag would replace the sub-directories made so far.
    tags[tag] = longEntry(tag, values);
    auto& children = subDirectories[tag];
    children.push_back(std::make_unique<TiffDirectory>(io, 0, static_cast<uint32_t>(tag),
                                                       static_cast<uint16_t>(children.size())));
    return children.back().get();
}

// Children go first because a directory's offset is known only once it is written, and the
// parent's entry has to store it.
void TiffDirectory::writeTree() {
    for (auto& [tag, children] : subDirectories)
        for (auto& child : children) child->writeTree();
    write();
}

void TiffDirectory::write() {
    if (tags.empty()) {
        // Nothing is written for an empty directory, and a parent then stores 0 as its offset.
        offset = 0;
        return;
    }
    if (!io) throw TiffError(tecRequest, "TiffDirectory::write - the directory has no file");
    auto entryCount = static_cast<uint32_t>(tags.size());
    offset = endOfFile(*io);
    entryWritePosition = offset;
    // Skips the 2-byte count, 12 bytes per entry and the 4-byte next link. With 3 entries at
    // offset 1000, entries start at 1002, the link is at 1038 and outside values begin at 1042.
    dataWritePosition = offset + 12 * entryCount + 6;
    uint16_t fileCount = static_cast<uint16_t>(entryCount);
    io->swapShort(&fileCount);
    writeAt(*io, offset, &fileCount, 2);
    entryWritePosition = offset + 2;
    for (auto& [tag, entry] : tags) {
        auto children = subDirectories.find(tag);
        if (children != subDirectories.end() && !children->second.empty()) {
            std::vector<uint32_t> childOffsets;
            for (auto& child : children->second) childOffsets.push_back(child->offset);
            // Replaces the placeholder offsets just before the entry is written; the map's keys do
            // not change, so the iteration stays valid.
            entry = longEntry(tag, childOffsets);
        }
        writeEntry(*entry);
    }
    uint32_t nextField = offset + 2 + 12 * entryCount;
    // Only directories of kind 0 join the file's chain: the previous link is pointed here, and
    // this directory's own link field becomes the one to patch next. Until then its zero ends the
    // chain.
    if (kind == 0) {
        uint32_t link = offset;
        io->swapLong(&link);
        writeAt(*io, io->nextLinkPosition, &link, 4);
        io->nextLinkPosition = nextField;
    }
    uint32_t zero = 0;
    writeAt(*io, nextField, &zero, 4);
}

void TiffDirectory::writeEntry(const TiffTagEntry& entry) {
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    if (!entryBytes(entry, bytes, count))
        throwTiffError(tecRequest, "Tag %d: its value does not match its field type %d", entry.tag,
                       entry.type);
    toFileOrder(bytes, entry.type, *io);
    uint8_t word[4] = {};
    // Values of up to 4 bytes sit at the front of the word with zeros behind: two SHORTs fit,
    // three need 6 bytes and go outside. They are already in file order, while an outside position
    // still has to be swapped.
    if (tiffValuesInWord(entry.type, count)) {
        std::memcpy(word, bytes.data(), bytes.size());
    } else {
        uint32_t position = dataWritePosition;
        writeAt(*io, position, bytes.data(), static_cast<int64_t>(bytes.size()));
        // The next outside values follow the ones just written.
        dataWritePosition = endOfFile(*io);
        io->swapLong(&position);
        std::memcpy(word, &position, 4);
    }
    uint16_t fields[2] = {static_cast<uint16_t>(entry.tag), entry.type};
    io->swapShortArray(fields, 2);
    io->swapLong(&count);
    // Record layout: tag in bytes 0-1, type in 2-3, count in 4-7, value or offset in 8-11.
    uint8_t record[12];
    std::memcpy(record, fields, 4);
    std::memcpy(record + 4, &count, 4);
    std::memcpy(record + 8, word, 4);
    writeAt(*io, entryWritePosition, record, 12);
    entryWritePosition += 12;
}

// Lists this directory before its children; the flag matters only at the top, as children are
// dumped with their own children included.
void TiffDirectory::dump(std::ostream& out, bool withSubDirectories) const {
    out << "Dir Index:" << index << " Tag Num:" << kind << " Offset:" << offset
        << " Next:" << nextOffset << '\n'
        << "Num of Dir Entries:" << tags.size() << '\n';
    for (const auto& [tag, entry] : tags) {
        entry->print(out);
        out << '\n';
    }
    if (!withSubDirectories) return;
    for (const auto& [tag, children] : subDirectories)
        for (const auto& child : children) child->dump(out, true);
}

}  // namespace lumora
