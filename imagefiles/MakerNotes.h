#pragma once

#include <cstdint>

#include "imagefiles/CameraInfo.h"

namespace lumora {

class TiffDirectory;

// Readers of the camera makers' private directories in the MakerNote
// (37500, UNDEFINED) of an Exif IFD. Each reads only inside the maker-note
// bytes: a position outside them ends the scan with what was found. A false
// result means that the maker note could not be read; the caller then
// ignores every output of that call. Outputs are written only as each
// reader's description says.

// ISO from CameraSettings (tag 1) or ShotInfo (tag 4). Always writes iso
// (0 when nothing was found) when it succeeds.
bool readCanonMakerNote(const TiffDirectory* exifDirectory, int32_t& iso);

// ISO, sharpness and high-ISO noise reduction; the layout of the note
// follows from the model text in info. Writes iso only when it finds one,
// sharpness as 0..3, 128..137 or -1 (automatic), noiseReduction as 0, 2, 4
// or 6.
bool readNikonMakerNote(const CameraInfo& info, const TiffDirectory* exifDirectory, int32_t& iso,
                        int32_t& sharpness, int32_t& noiseReduction);

// ISO of a Casio note (plain or "QVC" headed, always big-endian); writes iso
// only when it finds a value other than 0. False without a usable note.
bool readCasioMakerNote(const TiffDirectory* exifDirectory, int32_t& iso);

// ISO code of a Pentax (Asahi) note, plain or "AOC" headed; writes iso only
// for a code of its table.
bool readPentaxMakerNote(const TiffDirectory* exifDirectory, int32_t& iso);

}  // namespace lumora
