#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "imagefiles/tiff/TiffByteView.h"
#include "imagefiles/tiff/TiffTagEntry.h"

namespace lumora {

class TiffImage;
class TiffImageFile;
class TiffIO;

// One directory (IFD) of a TIFF structure: typed tag entries, sub-directories
// under the sub-IFD tags, and the strip and tile geometry of its tags.
class TiffDirectory {
public:
    // Limits that keep untrusted files from building unbounded trees.
    static constexpr int kMaxSubDirectoryDepth = 8;
    static constexpr uint32_t kMaxSubDirectoriesPerTree = 256;

    TiffDirectory(TiffIO* io, uint32_t offset, uint32_t kind, uint16_t index);
    ~TiffDirectory();
    TiffDirectory(const TiffDirectory&) = delete;
    TiffDirectory& operator=(const TiffDirectory&) = delete;

    // Reads the directory at `offset`, then its sub-directories. Bad entries
    // and failing sub-directories are dropped; an unreadable entry table or a
    // strip layout that cannot be counted raises. Needs a TiffIO.
    void read(TiffImageFile& file);

    TiffTagEntry* getTag(int tag) const;
    // The own entry, else the TIFF 6.0 default, else null.
    const TiffTagEntry* getTagOrDefault(int tag) const;
    // Stores a copy, replacing any entry with its tag (and its sub-directories).
    void setTag(const TiffTagEntry& entry);
    // Deletes the entry and every sub-directory under the tag; false when absent.
    bool removeTag(int tag);
    const std::map<int, std::unique_ptr<TiffTagEntry>>& entries() const { return tags; }

    TiffDirectory* getSubDirectory(int tag, unsigned index) const;
    bool getSubDirectories(int tag, std::vector<TiffDirectory*>& out) const;
    // Takes ownership; the child hangs under its `kind`.
    void addSubDirectory(std::unique_ptr<TiffDirectory> child);
    // One new, unread sub-directory per value of a sub-IFD entry.
    void createSubDirectories(const TiffTagEntry& entry);
    // Copies every entry but the strip and tile offsets and byte counts, and
    // the entries of the sub-directories down the whole tree.
    void copyTagsFrom(const TiffDirectory& source);

    // The image data of this directory, made on first demand; null when the
    // directory's layout or compression cannot be read.
    TiffImage* getImage();

    // Typed getters; 3003 "Tag %d not found." when the tag is absent or its
    // entry is of another kind.
    uint32_t getNewSubfileType() const;
    uint32_t getImageWidth() const;
    uint32_t getImageLength() const;
    std::vector<uint16_t> getBitsPerSample() const;
    uint16_t getCompression() const;
    uint16_t getPhotometric() const;
    uint16_t getFillOrder() const;
    std::vector<uint32_t> getStripOffsets() const;
    uint16_t getSamplesPerPixel() const;
    uint32_t getRowsPerStrip() const;
    std::vector<uint32_t> getStripByteCounts() const;
    float getXResolution() const;
    float getYResolution() const;
    uint16_t getPlanarConfiguration() const;
    uint16_t getResolutionUnit() const;
    uint32_t getTileWidth() const;
    uint32_t getTileLength() const;
    std::vector<uint32_t> getTileOffsets() const;
    std::vector<uint32_t> getTileByteCounts() const;
    std::vector<uint16_t> getYCbCrSubsampling() const;
    std::vector<float> getReferenceBlackWhite() const;
    uint32_t getImageDepth() const;
    uint32_t getTileDepth() const;
    // One value of an offset or byte-count list (273, 279, 324, 325) without
    // copying the list: 3003 when absent, 1 when index is past its end.
    uint32_t getListValueAt(int tag, uint32_t index) const;

    // Geometry. Sizes in bytes that would not fit a signed 32-bit number are
    // refused (1) rather than wrapped.
    uint32_t numberOfStrips() const;
    uint32_t numberOfTiles() const;
    uint32_t scanlineSize() const;
    uint32_t tileRowSize() const;
    uint32_t vStripSize(uint32_t rows) const;
    uint32_t vTileSize(uint32_t rows) const;

    // Write side.
    TiffDirectory* createSubDirectory(int tag);
    void writeTree();
    void write();
    void writeEntry(const TiffTagEntry& entry);
    // Sound directories (under tag 33426): the audio pieces counted by tag
    // 259 and placed by tag 260. On any other directory these raise 1
    // "Current IFD is not a sound IFD".
    uint32_t audioSize() const;
    // Reads every piece, in order, into buffer (1 when it is too small,
    // 4002 when a piece cannot be read).
    void readAudio(void* buffer, uint32_t bufferSize) const;
    // Appends size bytes at the end of the file as a new piece (4002 when
    // they cannot be written).
    void writeAudio(const void* data, uint32_t size);
    // "Dir Index:" ... then each entry's print, and the sub-directories' dumps.
    void dump(std::ostream& out, bool withSubDirectories) const;

    std::unique_ptr<TiffImage> image;
    TiffIO* io;
    uint32_t entryWritePosition = 0;
    uint32_t dataWritePosition = 0;
    uint32_t offset;
    uint32_t nextOffset = 0;
    uint32_t kind;
    uint16_t index;
    std::map<int, std::unique_ptr<TiffTagEntry>> tags;
    std::map<int, std::vector<std::unique_ptr<TiffDirectory>>> subDirectories;
    uint32_t makerNoteOffset = 0;
    // The byte count of an ImageSourceData block (a layered file's layers)
    // whose values lie in the data, also when they were too many to keep.
    uint32_t layerDataBytes = 0;

private:
    void readTree(TiffImageFile& file, int depth);
    std::vector<TiffRawEntry> readEntries(TiffImageFile& file);
    bool acceptEntry(const TiffTagEntry& entry, const TiffImageFile& file, int depth) const;
    void storeEntries(const std::vector<TiffRawEntry>& raw, TiffImageFile& file, int depth);
    void chopSingleStrip();
    void splitSingleStrip();
    void readSubDirectories(TiffImageFile& file, int depth);
    void flushImageTree();
    bool tiled() const;
    void requireSound() const;
    const TiffTagEntry* requireTag(int tag, bool withDefault) const;
    friend class TiffImageFile;
};

// Nearest fraction num/den of x for a RATIONAL value (write side); 3002
// "Cannot convert floating point number to rational: %e" outside 3e-10..4e10.
void toRational(double x, uint32_t& numerator, uint32_t& denominator);

}  // namespace lumora
