/*
 * Builds a tree of directories from a file, keeps their tags as owned entries and makes their
 * images on demand. Reading goes from the raw 12-byte entries through decoding and acceptance to
 * setTag, which also creates unread children for sub-IFD tags; these are read once their parent is
 * complete. The TiffImageFile carries the read budget, the visited offsets and the child count for
 * the whole tree, so the limits hold across all levels. Whether the layout is tiled is kept in the
 * flags of the TiffIO, set by setTag and asked by tiled().
 */
#include "imagefiles/tiff/TiffDirectory.h"

#include <algorithm>

#include "imagefiles/tiff/TiffEntryDecoder.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffIO.h"
#include "imagefiles/tiff/TiffImage.h"
#include "imagefiles/tiff/TiffImageFile.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {

namespace {

constexpr uint32_t kChopTargetBytes = 8192;

bool isOffsetOrByteCountTag(int tag) {
    return tag == tagStripOffsets || tag == tagStripByteCounts || tag == tagTileOffsets ||
           tag == tagTileByteCounts;
}

bool contains(const std::vector<uint32_t>& list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A single value is stored as a plain number and other counts as a vector, the two forms the typed
// getters look for.
std::unique_ptr<TiffTagEntry> makeLongEntry(int tag, const std::vector<uint32_t>& values) {
    auto count = static_cast<uint32_t>(values.size());
    if (count == 1)
        return std::make_unique<TiffTagEntryT<unsigned int>>(tag, tftLong, 1, values[0]);
    return std::make_unique<TiffTagEntryT<std::vector<unsigned int>>>(
        tag, tftLong, count, std::vector<unsigned int>(values.begin(), values.end()));
}

}  // namespace

TiffDirectory::TiffDirectory(TiffIO* io, uint32_t offset, uint32_t kind, uint16_t index)
    : io(io), offset(offset), kind(kind), index(index) {}

// Defined here because the header only declares TiffImage, and unique_ptr needs the full type to
// delete it.
TiffDirectory::~TiffDirectory() = default;

void TiffDirectory::read(TiffImageFile& file) {
    readTree(file, 0);
}

void TiffDirectory::readTree(TiffImageFile& file, int depth) {
    if (!io) throw TiffError(tecRequest, "TiffDirectory::read - the directory has no file");
    io->flags &= ~TiffIO::BeenWriting;
    // Offset 0 means there is no directory, so the object stays empty without an error.
    if (offset == 0) return;
    // Recorded before the entries are stored, so that acceptEntry can refuse an entry pointing
    // back at this directory or at an ancestor.
    file.visitedIfdOffsets.push_back(offset);
    storeEntries(readEntries(file), file, depth);
    chopSingleStrip();
    readSubDirectories(file, depth);
}

std::vector<TiffRawEntry> TiffDirectory::readEntries(TiffImageFile& file) {
    uint16_t entryCount = 0;
    if (!io->seekTo(offset) || !io->readFully(&entryCount, 2))
        throw TiffError(tecBadEntries, "Read of directory entries from file failed.");
    io->swapShort(&entryCount);
    // The table is checked against the data before it is allocated.
    uint64_t tableBytes = 12ull * entryCount;
    // Widened before adding, because an offset close to 4 GiB would wrap in 32 bits.
    uint64_t tableStart = uint64_t{offset} + 2;
    if (!io->holds(tableStart, tableBytes) || tableBytes > file.readBudget)
        throw TiffError(tecBadEntries, "Read of directory entries from file failed.");
    // The test above keeps this from going below zero. Ten entries take 120 bytes from the budget
    // that later entries and directories share.
    file.readBudget -= tableBytes;
    std::vector<uint8_t> table(tableBytes);
    if (!io->readFully(table.data(), static_cast<int64_t>(tableBytes)))
        throw TiffError(tecBadEntries, "Read of directory entries from file failed.");
    TiffByteView view(table.data(), table.size(), io->swapped());
    std::vector<TiffRawEntry> entries(entryCount);
    for (uint32_t i = 0; i < entryCount; ++i) view.readEntry(12ull * i, entries[i]);
    // A missing next-directory link reads as the end of the chain.
    nextOffset = 0;
    // The link directly follows the table, so reading simply goes on from the current position. A
    // failed read may leave part of the number behind, hence the reset in the other branch.
    if (io->holds(tableStart + tableBytes, 4) && io->readFully(&nextOffset, 4))
        io->swapLong(&nextOffset);
    else
        nextOffset = 0;
    return entries;
}

void TiffDirectory::storeEntries(const std::vector<TiffRawEntry>& rawEntries, TiffImageFile& file,
                                 int depth) {
    for (const TiffRawEntry& raw : rawEntries) {
        // Noted before decoding, so the size is kept even when the entry itself is then dropped.
        if (raw.tag == tagImageSourceData && raw.type == tftUndefined &&
            io->holds(raw.word, raw.count))
            layerDataBytes = raw.count;
        try {
            std::unique_ptr<TiffTagEntry> entry = decodeTiffEntry(raw, *io, file.readBudget);
            if (!entry || !acceptEntry(*entry, file, depth)) continue;
            if (entry->tag == tagMakerNote) makerNoteOffset = raw.word;
            // When a tag occurs twice, the later accepted entry replaces the earlier one.
            setTag(*entry);
        } catch (const std::bad_alloc&) {
            // bad_alloc is also a std::exception, so it needs its own handler first or running out
            // of memory would pass for a bad entry.
            throw;
        } catch (const std::exception&) {
            // An entry that cannot be read is dropped; the others stay.
        }
    }
}

bool TiffDirectory::acceptEntry(const TiffTagEntry& entry, const TiffImageFile& file,
                                int depth) const {
    if (kind == tagExifIfd && entry.tag < 32768) return false;
    if (!isSubIfdTag(entry.tag)) return true;
    std::vector<uint32_t> offsets;
    if (!tiffLongValues(entry, offsets)) return false;
    if (entry.tag == tagExifIfd && (entry.type != tftLong || !tiffEntryValue<unsigned int>(&entry)))
        return false;
    // The root has depth 0 and children are read at depth + 1, so an entry at depth 7 may still
    // open depth 8, the last one.
    if (depth >= kMaxSubDirectoryDepth || offsets.size() > kMaxSubDirectoriesPerTree) return false;
    for (uint32_t subOffset : offsets)
        if (contains(file.visitedIfdOffsets, subOffset)) return false;
    return true;
}

void TiffDirectory::chopSingleStrip() {
    if (!getTag(tagImageWidth) || !getTag(tagImageLength)) return;
    if (!getTag(tagStripOffsets) && !getTag(tagTileOffsets)) return;
    // Counted before the flag is tested, so a layout that cannot be counted raises even when no
    // splitting is wanted.
    uint32_t blocks = tiled() ? numberOfTiles() : numberOfStrips();
    if ((io->flags & TiffIO::StripChop) && blocks == 1 && getCompression() == kCompressionNone)
        splitSingleStrip();
}

// Replaces one large uncompressed block by several small ones, rewriting only tags. Rows of 3000
// bytes give 2 rows and 6000 bytes per strip; 15000 bytes starting at 100 then become offsets 100,
// 6100 and 12100 with counts 6000, 6000 and 3000. This works only without compression, where every
// row starts at a computable place.
void TiffDirectory::splitSingleStrip() {
    bool isTiled = tiled();
    int offsetsTag = isTiled ? tagTileOffsets : tagStripOffsets;
    int countsTag = isTiled ? tagTileByteCounts : tagStripByteCounts;
    uint32_t rowBytes = isTiled ? vTileSize(1) : vStripSize(1);
    std::vector<uint32_t> starts, totals;
    if (!tiffLongValues(*requireTag(offsetsTag, false), starts) ||
        !tiffLongValues(*requireTag(countsTag, false), totals))
        return;
    // Only a layout of exactly one strip is split; an empty or unreadable
    // strip is left for the strip reader to report.
    if (starts.size() != 1 || totals.size() != 1 || rowBytes == 0 || totals[0] == 0) return;
    uint64_t start = starts[0], total = totals[0];
    uint64_t rows = 1, stripBytes = rowBytes;
    // A row longer than the target keeps the starting values and gets a strip of its own.
    if (rowBytes <= kChopTargetBytes) {
        rows = kChopTargetBytes / rowBytes;
        stripBytes = rowBytes * rows;
    }
    // Strips that are already this small stay as they are. Requiring the data to be present also
    // bounds the lists allocated below.
    if (rows >= getRowsPerStrip() || !io->holds(start, total)) return;
    uint64_t count = (total + stripBytes - 1) / stripBytes;
    std::vector<uint32_t> offsets(count), byteCounts(count);
    for (uint64_t i = 0; i < count; ++i) {
        offsets[i] = static_cast<uint32_t>(start + i * stripBytes);
        byteCounts[i] = static_cast<uint32_t>(std::min(stripBytes, total - i * stripBytes));
    }
    setTag(*makeLongEntry(offsetsTag, offsets));
    setTag(*makeLongEntry(countsTag, byteCounts));
    // Has to change together with the lists, or numberOfStrips would still answer for the old
    // layout.
    setTag(TiffTagEntryT<unsigned int>(tagRowsPerStrip, tftLong, 1, static_cast<uint32_t>(rows)));
}

void TiffDirectory::readSubDirectories(TiffImageFile& file, int depth) {
    std::vector<int> subTags;
    // The tags are copied first because a failure below erases from the map.
    for (const auto& [tag, children] : subDirectories) subTags.push_back(tag);
    for (int tag : subTags) {
        auto found = subDirectories.find(tag);
        if (found == subDirectories.end()) continue;
        try {
            for (auto& child : found->second) {
                // The counter is never lowered here, so once it passes the limit every later
                // sub-directory of the tree fails too.
                if (++file.subDirectoriesRead > kMaxSubDirectoriesPerTree)
                    throw TiffError(tecRequest, "Too many sub-directories");
                child->readTree(file, depth + 1);
            }
        } catch (...) {
            // A failing sub-directory takes its tag and its siblings with it.
            removeTag(tag);
            // removeTag leaves the children alone when there is no entry, so they are erased here
            // in any case.
            subDirectories.erase(tag);
        }
    }
}

TiffTagEntry* TiffDirectory::getTag(int tag) const {
    auto found = tags.find(tag);
    return found == tags.end() ? nullptr : found->second.get();
}

const TiffTagEntry* TiffDirectory::getTagOrDefault(int tag) const {
    const TiffTagEntry* own = getTag(tag);
    return own ? own : tiffDefaultTag(tag);
}

void TiffDirectory::setTag(const TiffTagEntry& entry) {
    // Cloned before the removal, since the argument may be the very entry that removeTag deletes.
    std::unique_ptr<TiffTagEntry> copy = entry.clone();
    int tag = copy->tag;
    removeTag(tag);
    if ((tag == tagTileWidth || tag == tagTileLength) && io) io->flags |= TiffIO::Tiled;
    TiffTagEntry& stored = *copy;
    tags[tag] = std::move(copy);
    if (isSubIfdTag(tag)) createSubDirectories(stored);
}

bool TiffDirectory::removeTag(int tag) {
    auto found = tags.find(tag);
    if (found == tags.end()) return false;
    tags.erase(found);
    subDirectories.erase(tag);
    return true;
}

TiffDirectory* TiffDirectory::getSubDirectory(int tag, unsigned index) const {
    auto found = subDirectories.find(tag);
    if (found == subDirectories.end() || index >= found->second.size()) return nullptr;
    return found->second[index].get();
}

bool TiffDirectory::getSubDirectories(int tag, std::vector<TiffDirectory*>& out) const {
    out.clear();
    auto found = subDirectories.find(tag);
    if (found == subDirectories.end()) return false;
    for (const auto& child : found->second) out.push_back(child.get());
    return true;
}

void TiffDirectory::addSubDirectory(std::unique_ptr<TiffDirectory> child) {
    int tag = static_cast<int>(child->kind);
    subDirectories[tag].push_back(std::move(child));
}

void TiffDirectory::createSubDirectories(const TiffTagEntry& entry) {
    std::vector<uint32_t> offsets;
    if (!tiffLongValues(entry, offsets)) return;
    for (size_t i = 0; i < offsets.size(); ++i)
        addSubDirectory(
            std::make_unique<TiffDirectory>(io, offsets[i], entry.tag, static_cast<uint16_t>(i)));
}

void TiffDirectory::copyTagsFrom(const TiffDirectory& source) {
    // Copying onto itself would change the map while it is being walked.
    if (&source == this) return;
    for (const auto& [tag, entry] : source.tags)
        if (!isOffsetOrByteCountTag(tag)) setTag(*entry);
    for (const auto& [tag, sourceChildren] : source.subDirectories) {
        auto found = subDirectories.find(tag);
        if (found == subDirectories.end()) continue;
        // setTag has already made the children here; they are paired by position, so 3 in the
        // source and 2 here copies two.
        size_t count = std::min(sourceChildren.size(), found->second.size());
        for (size_t i = 0; i < count; ++i) found->second[i]->copyTagsFrom(*sourceChildren[i]);
    }
}

TiffImage* TiffDirectory::getImage() {
    if (image) return image.get();
    if (!io) return nullptr;
    std::unique_ptr<TiffImage> made;
    if (tiled()) {
        made = std::make_unique<TiffTileImage>(this, io);
    } else {
        // Their errors reach the caller; those of setup mean "no image".
        numberOfStrips();
        scanlineSize();
        made = std::make_unique<TiffStripImage>(this, io);
    }
    try {
        made->setup();
    } catch (...) {
        // Nothing is remembered about the failure, so the next call tries again.
        return nullptr;
    }
    image = std::move(made);
    return image.get();
}

void TiffDirectory::flushImageTree() {
    // Only images already made can hold unwritten data, so none is created here.
    if (image) image->flushPending();
    for (auto& [tag, children] : subDirectories)
        for (auto& child : children) child->flushImageTree();
}

bool TiffDirectory::tiled() const {
    return io && (io->flags & TiffIO::Tiled);
}

}  // namespace lumora
