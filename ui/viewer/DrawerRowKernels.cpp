#include "ui/viewer/DrawerRowKernels.h"

#include <algorithm>

namespace lumora {

namespace {

// The grey that stands in for a plane the drawer does not have.
constexpr float kAbsentPlaneValue = 127.0f;

template <typename Sample>
void resampleRowOf(const Sample* row, RowCursor& cursor, const RowStepping& stepping, float scale,
                   float* out, int64_t count) {
    int64_t index = cursor.index;
    int64_t error = cursor.error;
    for (int64_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(row[index]) * scale;
        error += stepping.rest;
        index += stepping.step;
        if (error >= stepping.span) {
            ++index;
            error -= stepping.span;
        }
    }
    cursor.index = index;
    cursor.error = error;
}

}  // namespace

void resampleRowUInt8(const uint8_t* row, RowCursor& cursor, const RowStepping& stepping,
                      float* out, int64_t count) {
    resampleRowOf(row, cursor, stepping, 1.0f, out, count);
}

void resampleRowUInt16(const uint16_t* row, RowCursor& cursor, const RowStepping& stepping,
                       float* out, int64_t count) {
    resampleRowOf(row, cursor, stepping, kUInt16ToWorkingScale, out, count);
}

void resampleRowFloat(const float* row, RowCursor& cursor, const RowStepping& stepping, float* out,
                      int64_t count) {
    resampleRowOf(row, cursor, stepping, 1.0f, out, count);
}

void resampleRow(SampleType type, const void* row, RowCursor& cursor, const RowStepping& stepping,
                 float* out, int64_t count) {
    if (row == nullptr) {
        std::fill(out, out + count, kAbsentPlaneValue);
        return;
    }
    switch (type) {
        case stUInt8:
            resampleRowUInt8(static_cast<const uint8_t*>(row), cursor, stepping, out, count);
            return;
        case stUInt16:
            resampleRowUInt16(static_cast<const uint16_t*>(row), cursor, stepping, out, count);
            return;
        case stFloat:
            resampleRowFloat(static_cast<const float*>(row), cursor, stepping, out, count);
            return;
    }
    std::fill(out, out + count, kAbsentPlaneValue);
}

}  // namespace lumora
