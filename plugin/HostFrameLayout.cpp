#include "plugin/HostFrameLayout.h"

#include "platform/acf/AvxEffect.h"

namespace lumora {

FrameStructure frameStructureForFieldType(int32_t fieldType, bool interlaced) {
    switch (fieldType) {
        case kAVXFieldType_Field1:
        case kAVXFieldType_Field1Alt:
            return fsField1;
        case kAVXFieldType_Field2:
        case kAVXFieldType_Field2Alt:
            return fsField2;
        default:
            return interlaced ? fsFieldsStacked : fsFrame;
    }
}

bool isLineSwapFieldType(int32_t fieldType, int32_t fieldLayout) {
    if (fieldType == kAVXFieldType_Frame) return true;
    const bool fieldsInFrame =
        fieldType == kAVXFieldType_FrameFields || fieldType == kAVXFieldType_FrameFieldsAlt;
    return fieldsInFrame && fieldLayout == kAVXFieldLayout_Interleaved;
}

std::vector<int32_t> hostLinesOfRows(FrameStructure structure, bool swap, int32_t height) {
    std::vector<int32_t> lines(height > 0 ? height : 0);
    const int32_t firstParity = swap ? 1 : 0;
    if (structure != fsFieldsStacked) {
        for (int32_t row = 0; row < height; ++row) {
            const int32_t partner = row ^ firstParity;
            lines[row] = partner < height ? partner : row;
        }
        return lines;
    }
    const int32_t half = height / 2;
    for (int32_t i = 0; i < half; ++i) {
        lines[i] = 2 * i + firstParity;
        lines[half + i] = 2 * i + (1 - firstParity);
    }
    if (height % 2 != 0) lines[height - 1] = height - 1;
    return lines;
}

}  // namespace lumora
