// Feeds arbitrary bytes to the noise-sample decoder, which reads compressed
// planes from profile files. Decoding must stay inside both buffers; and
// whatever bytes are encoded must decode back to themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/NoiseSampleCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumora;
    if (size < 2) return 0;
    // The first two bytes choose how many bytes to expand (up to 65,536).
    const int64_t count = int64_t(data[0] | data[1] << 8) + 1;
    const uint8_t* stream = data + 2;
    const uint32_t streamSize = uint32_t(size - 2);

    // Exactly-sized heap copies let the address checker see any overrun.
    std::vector<uint8_t> input(stream, stream + streamSize);
    std::vector<uint8_t> output(size_t(count), 0xAA);
    decodeDeltaBytes(input.empty() ? nullptr : input.data(), streamSize, output.data(), count);

    if (streamSize == 0) return 0;
    std::vector<uint8_t> encoded(size_t(streamSize) * 2 + 64);
    const int32_t encodedSize =
        encodeDeltaBytes(input.data(), streamSize, encoded.data(), uint32_t(encoded.size()));
    encoded.resize(size_t(encodedSize));
    std::vector<uint8_t> decoded(streamSize);
    if (!decodeDeltaBytes(encoded.data(), uint32_t(encoded.size()), decoded.data(), streamSize) ||
        decoded != input) {
        std::abort();
    }
    return 0;
}
