#pragma once

#include <cstdint>

#include "engine/foundation/SampleType.h"

namespace lumora {

// Nearest-lower resampling of one image row by integer Bresenham stepping:
// the source index advances by `step` per output sample and by one more
// whenever the error, grown by `rest`, reaches `span`. A zoomed width ZW of a
// source width W gives step = W / ZW, rest = W % ZW, span = ZW; step and rest
// 0 repeat one sample. Samples come out on the 0..255 scale.
struct RowStepping {
    int64_t step = 0;
    int64_t rest = 0;
    int64_t span = 1;
};

// Where a run of output samples starts in the source row.
struct RowCursor {
    int64_t index = 0;
    int64_t error = 0;
};

void resampleRowUInt8(const uint8_t* row, RowCursor& cursor, const RowStepping& stepping,
                      float* out, int64_t count);
void resampleRowUInt16(const uint16_t* row, RowCursor& cursor, const RowStepping& stepping,
                       float* out, int64_t count);
void resampleRowFloat(const float* row, RowCursor& cursor, const RowStepping& stepping, float* out,
                      int64_t count);

// Picks the kernel of the sample type; a null row gives `count` values of 127.
void resampleRow(SampleType type, const void* row, RowCursor& cursor, const RowStepping& stepping,
                 float* out, int64_t count);

}  // namespace lumora
