#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// The numbers, from `first` on and in ascending order, of the names a frame
// pattern makes that exist (a file of any kind, or a link, also one that
// leads nowhere). They are found by listing the folder whose entries hold
// the number, as the pattern spells that folder, so that neither a gap in
// the numbering nor the width of the numbers hides one; where that folder
// cannot be listed, the numbers from `first` up to the first missing name.
std::vector<int32_t> existingFrameNumbers(const std::string& pattern, int32_t first);

// The last number of the unbroken run of names from `first` on that exist:
// the last frame a clip read from `first` has; `first` when there is none.
int32_t lastFrameNumber(const std::string& pattern, int32_t first);

// The length of the numbered sequence that starts at `first`: every file the
// pattern names from `first` on. -1, with error naming the first missing
// file, when the sequence has a gap or its first file is missing, or with
// the readers' message (frameFileFault) for a frame before the first gap
// that is not a regular file: the clip and its readers agree on its frames.
int32_t numberedFrameCount(const std::string& pattern, int32_t first, std::string& error);

}  // namespace lumora
