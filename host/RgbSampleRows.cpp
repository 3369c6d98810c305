#include "host/RgbSampleRows.h"

#include <algorithm>

#include "host/SampleScaler.h"

namespace lumora {

// The largest sample is taken in the loop that converts them: one more
// comparison per sample, which the compiler vectorises with the loop.
bool unpackPnmRow(const uint8_t* bytes, int64_t pixels, int64_t depth, bool wide, int32_t maxval,
                  uint16_t* samples) {
    uint16_t highest = 0;
    if (!wide && depth == 3) {
        for (int64_t i = 0; i < 3 * pixels; ++i) {
            samples[i] = bytes[i];
            highest = std::max<uint16_t>(highest, bytes[i]);
        }
    } else if (wide && depth == 3) {
        for (int64_t i = 0; i < 3 * pixels; ++i) {
            const auto value = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
            samples[i] = value;
            highest = std::max(highest, value);
        }
    } else {
        const int64_t width = wide ? 2 : 1;
        for (int64_t p = 0; p < pixels; ++p) {
            const uint8_t* pixel = bytes + p * depth * width;
            for (int c = 0; c < 3; ++c) {
                const uint16_t value =
                    wide ? uint16_t(pixel[2 * c] << 8 | pixel[2 * c + 1]) : uint16_t(pixel[c]);
                samples[3 * p + c] = value;
                highest = std::max(highest, value);
            }
        }
    }
    return int32_t(highest) <= maxval;
}

void packPnmRow(const uint16_t* samples, int64_t count, bool wide, uint8_t* bytes) {
    if (!wide) {
        for (int64_t i = 0; i < count; ++i) bytes[i] = uint8_t(samples[i] & 0xFF);
        return;
    }
    for (int64_t i = 0; i < count; ++i) {
        bytes[2 * i] = uint8_t(samples[i] >> 8);
        bytes[2 * i + 1] = uint8_t(samples[i] & 0xFF);
    }
}

void unpackRawRow(const uint8_t* bytes, int64_t count, bool sixteenBit, uint16_t* samples) {
    if (!sixteenBit) {
        for (int64_t i = 0; i < count; ++i) samples[i] = bytes[i];
        return;
    }
    for (int64_t i = 0; i < count; ++i) samples[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

void packRawRow(const uint16_t* samples, int64_t count, int32_t maxval, bool sixteenBit,
                uint8_t* bytes) {
    const uint32_t full = sixteenBit ? 65535u : 255u;
    const uint32_t from = uint32_t(maxval);
    const SampleScaler scale(from, full);
    if (sixteenBit) {
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t value = from == full ? samples[i] : scale(samples[i]);
            bytes[2 * i] = uint8_t(value & 0xFF);
            bytes[2 * i + 1] = uint8_t(value >> 8);
        }
        return;
    }
    if (from == full) {
        for (int64_t i = 0; i < count; ++i) bytes[i] = uint8_t(samples[i] & 0xFF);
        return;
    }
    for (int64_t i = 0; i < count; ++i) bytes[i] = uint8_t(scale(samples[i]));
}

}  // namespace lumora
