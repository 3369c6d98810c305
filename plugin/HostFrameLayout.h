#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/SampleType.h"

namespace lumora {

// Frame structure of an Image read from a host frame: a field type of 4 or
// 6 is a first field, 5 or 7 a second field; any other frame holds both
// fields stacked when the clip is interlaced, else a progressive frame.
FrameStructure frameStructureForFieldType(int32_t fieldType, bool interlaced);

// Whether a frame's lines come with the roles of even and odd lines
// exchanged: field type 1 (or 2 and 3 with the interleaved field layout)
// with the lower field first.
bool isLineSwapFieldType(int32_t fieldType, int32_t fieldLayout);
constexpr bool swapsLines(bool swapFieldType, int32_t fieldOrder) {
    return swapFieldType && fieldOrder == 2;
}

// The host line each Image row holds, for a frame of `height` lines. The
// reader and the writer share it, so a frame read and written back keeps
// every line in place, and every line is used exactly once:
// - progressive frames and single fields: lines in place, or exchanged in
//   pairs with the swap (an odd last line stays in place);
// - stacked fields: the first field's lines fill the upper height / 2 rows
//   and the second field's the next height / 2 rows, the split the engine
//   uses for its two field passes; with an odd height the last line, which
//   belongs to neither half, keeps the last row.
std::vector<int32_t> hostLinesOfRows(FrameStructure structure, bool swap, int32_t height);

}  // namespace lumora
