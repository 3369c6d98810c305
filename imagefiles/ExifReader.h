#pragma once

#include <cstdint>

#include "imagefiles/CameraInfo.h"

namespace lumora {

struct ByteBuffer;
class TiffDirectory;
class TiffTagEntry;

// Adds what IFD0 (`directory`), its Exif IFD and the camera's maker note
// hold to info; nothing for a null directory. The reader never clears info:
// pass a cleared record. The directory should come from an opened
// TiffImageFile, whose byte order the maker notes are read in (a directory
// without a file counts as little-endian). A TiffError from the resolution,
// resolution-unit or compression getters (an entry of the wrong kind) passes
// to the caller, with info filled as far as it got.
void readExifCameraInfo(CameraInfo& info, const TiffDirectory* directory);

// Reads an EXIF block held in memory (the bytes of a TIFF structure, as a
// noise profile keeps them) into info. Never throws: any error leaves info as
// far as it was filled. An empty block does nothing.
void readCameraInfoFromExif(CameraInfo& info, const ByteBuffer& exif);

// True when the directory has an entry of its own for tag.
bool hasTag(const TiffDirectory* directory, int tag);

// A single SHORT or LONG (unsigned), SSHORT or SLONG (signed) value as a
// 32-bit integer; 0 for any other entry and for null.
int32_t integerTagValue(const TiffTagEntry* entry);

}  // namespace lumora
