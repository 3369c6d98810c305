#pragma once

#include <QString>
#include <cstdint>

namespace lumora {

// "(total N cores found)", with ": P physical, V virtual" before the
// parenthesis closes when the logical count differs from the physical one.
QString processorText(int64_t logicalProcessors, int64_t physicalCores);

// The rate text followed by the measured frame: "12.3 frames/sec (720x576 p,
// radius: 2)".
QString measureResultText(const QString& fpsText, uint64_t width, uint64_t height, bool interlaced,
                          uint64_t radius);

}  // namespace lumora
