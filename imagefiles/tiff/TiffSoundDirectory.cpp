// Sound directories: a sub-directory under tag 33426 holds audio pieces,
// counted by the values of tag 259 and placed by those of tag 260.
#include <string>
#include <vector>

#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffIO.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {

namespace {

constexpr int kAudioByteCountsTag = 259;
constexpr int kAudioOffsetsTag = 260;

// The values of an entry of 16- or 32-bit unsigned numbers; empty when the
// entry is absent or of another kind.
std::vector<uint32_t> unsignedValues(const TiffTagEntry* entry) {
    if (const auto* one = tiffEntryValue<unsigned int>(entry)) return {*one};
    if (const auto* list = tiffEntryValue<std::vector<unsigned int>>(entry)) return *list;
    if (const auto* one = tiffEntryValue<unsigned short>(entry)) return {*one};
    if (const auto* list = tiffEntryValue<std::vector<unsigned short>>(entry))
        return std::vector<uint32_t>(list->begin(), list->end());
    return {};
}

// Values are written back as 32-bit entries even if they were read from 16-bit ones. A first audio
// piece gives a single number, and the second turns it into a list.
void storeLongList(TiffDirectory& directory, int tag, const std::vector<uint32_t>& values) {
    if (values.size() == 1) {
        directory.setTag(TiffTagEntryT<unsigned int>(tag, tftLong, 1, values[0]));
        return;
    }
    directory.setTag(TiffTagEntryT<std::vector<unsigned int>>(
        tag, tftLong, static_cast<uint32_t>(values.size()), values));
}

// Seeks and reads, or writes, through the directory's IO; a memory block
// raises its own errors, which count as a failure here.
template <class Transfer>
bool transferAt(TiffIO* io, Transfer transfer) {
    if (io == nullptr) return false;
    try {
        return transfer(*io);
    } catch (const TiffError&) {
        return false;
    }
}

}  // namespace

void TiffDirectory::requireSound() const {
    if (kind != static_cast<uint32_t>(tagSoundIfd2))
        throw TiffError(tecRequest, "Current IFD is not a sound IFD");
}

// The sum is kept in 64 bits so that 32-bit counts cannot wrap it. Two pieces of 1073741824 bytes
// add up to 2147483648, one above the limit, and throw. A directory without counts gives 0.
uint32_t TiffDirectory::audioSize() const {
    requireSound();
    uint64_t total = 0;
    for (uint32_t count : unsignedValues(getTag(kAudioByteCountsTag))) total += count;
    if (total > INT32_MAX)
        throwTiffError(tecRequest, "Audio size %llu is too large",
                       static_cast<unsigned long long>(total));
    return static_cast<uint32_t>(total);
}

// Joins the pieces in list order into one buffer. audioSize also checks the directory kind, and
// the buffer must hold the whole total before anything is read.
void TiffDirectory::readAudio(void* buffer, uint32_t bufferSize) const {
    const uint32_t total = audioSize();
    if (bufferSize < total)
        throwTiffError(tecRequest, "Buffer size %d is not enough for audio size %d",
                       static_cast<int>(bufferSize), static_cast<int>(total));
    const std::vector<uint32_t> counts = unsignedValues(getTag(kAudioByteCountsTag));
    const std::vector<uint32_t> offsets = unsignedValues(getTag(kAudioOffsetsTag));
    // Each count needs an offset, checked up front so the loop can index both lists. Surplus
    // offsets are ignored.
    if (offsets.size() < counts.size())
        throwTiffError(tecTagNotFound, "Tag %d not found.", kAudioOffsetsTag);
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < counts.size(); ++i) {
        const bool read = transferAt(io, [&](TiffIO& file) {
            return file.seekTo(offsets[i]) && file.readFully(out, counts[i]);
        });
        // A failure part way throws with the earlier pieces already copied into the buffer.
        if (!read)
            throwTiffError(tecRead, "Failed to read file: %s at offset %d for the amount %d",
                           io ? io->name.c_str() : "", static_cast<int>(offsets[i]),
                           static_cast<int>(counts[i]));
        out += counts[i];
    }
}

// Appends one piece at the end of the file and then adds it to the directory's lists; existing
// pieces stay where they are.
void TiffDirectory::writeAudio(const void* data, uint32_t size) {
    requireSound();
    uint64_t position = 0;
    const bool written = transferAt(io, [&](TiffIO& file) {
        position = file.handleIO->seek(0, 2);
        // The piece's end must fit in 32 bits as well as its start. For 100 bytes the last start
        // accepted is 4294967195. The subtraction cannot go below zero because size is itself 32
        // bits wide.
        return position <= UINT32_MAX - uint64_t{size} && file.writeFully(data, size);
    });
    if (!written)
        throwTiffError(tecRead, "Failed to write file: %s, amount to write %d",
                       io ? io->name.c_str() : "", static_cast<int>(size));
    // The lists are read and extended only after the data was written, so a failed write leaves
    // both tags unchanged. Count and offset are added together, because readAudio pairs them by
    // index.
    std::vector<uint32_t> counts = unsignedValues(getTag(kAudioByteCountsTag));
    std::vector<uint32_t> offsets = unsignedValues(getTag(kAudioOffsetsTag));
    counts.push_back(size);
    offsets.push_back(static_cast<uint32_t>(position));
    storeLongList(*this, kAudioByteCountsTag, counts);
    storeLongList(*this, kAudioOffsetsTag, offsets);
}

}  // namespace lumora
