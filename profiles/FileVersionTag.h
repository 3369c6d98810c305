#pragma once

#include <cstdint>

namespace lumora {

// One program version whose profile and preset files carry this tag.
struct FileVersionTag {
    char versionText[20];  // for people reading the table; never read
    char tag[4];           // three characters and a terminating zero
};

// Shared by the profile and the preset format; the index is what the
// readers decide on, so the order is fixed.
inline constexpr FileVersionTag fileVersionTags[9] = {
    {"1.0 beta 3", "@ ."}, {"1.0 beta 4", "@ ;"}, {"1.0", "10h"}, {"1.1", "11h"}, {"2.0b", "20p"},
    {"2.0", "20q"},        {"2.1", "20r"},        {"4.0", "301"}, {"5.0", "502"},
};

// Index of the version both writers store.
constexpr int currentFileVersion = 8;

// Index of the first entry whose three tag characters match, -1 when none.
int lookupFileVersion(const uint8_t* tag);

// Result codes of the profile and preset loaders and savers. The message
// builders turn them into texts.
constexpr int kFileOk = 0;
constexpr int kFileCannotOpen = 1;     // load: cannot open or read; save: cannot open
constexpr int kFileReadError = 2;      // load: data ends early or breaks a limit; save: short write
constexpr int kFileWrongMagic = 3;     // load: not this kind of file
constexpr int kFileBlockTooSmall = 3;  // profile save into a caller's block
constexpr int kFileOlderVersion = 4;   // written by a version that cannot be read
constexpr int kFileNewerVersion = 5;   // unknown tag with the right magic
constexpr int kFileCannotRebuild = 6;  // older profile without noise sample

}  // namespace lumora
