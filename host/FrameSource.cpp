/*
 * Copies every second line of a frame into a new buffer, which takes over the frame's other
 * attributes.
 */
#include "host/FrameSource.h"

#include <cstring>

namespace lumora {

std::shared_ptr<HostFrameBuffer> extractField(const HostFrameBuffer& frame, int32_t fieldType) {
    const bool firstField =
        fieldType == kAVXFieldType_Field1 || fieldType == kAVXFieldType_Field1Alt;
    const int32_t lowerFirst = frame.fieldOrder == kAVXFieldOrder_LowerFirst ? 1 : 0;
    const int32_t parity = firstField ? lowerFirst : 1 - lowerFirst;
    auto field = std::make_shared<HostFrameBuffer>(frame);
    // Parity 0 gets the extra line of an odd height: 5 lines give 3 at parity 0 and 2 at parity 1.
    const int32_t lines = (frame.height - parity + 1) / 2;
    field->allocate(frame.width, lines, frame.componentType);
    field->fieldType = fieldType;
    for (int32_t i = 0; i < lines; ++i) {
        std::memcpy(field->line(i), frame.line(2 * i + parity), size_t(frame.lineBytes()));
    }
    return field;
}

}  // namespace lumora
