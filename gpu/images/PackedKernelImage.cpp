#include "gpu/images/PackedKernelImage.h"

#include <lzma.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace lumora {

namespace {

constexpr uint8_t kPropertiesByte = 0x5D;  // lc 3, lp 0, pb 2
constexpr uint32_t kDictionaryBytes = 4u << 20;
constexpr size_t kPropertiesOffset = 8;

uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Reads the five property bytes into LZMA1 options; false when invalid.
bool decodeProperties(const uint8_t* properties, uint32_t unpackedSize,
                      lzma_options_lzma& options) {
    uint32_t d = properties[0];
    if (d >= 9 * 5 * 5) return false;
    options = lzma_options_lzma{};
    options.lc = d % 9;
    d /= 9;
    options.lp = d % 5;
    options.pb = d / 5;
    // A dictionary larger than the output is never used; a smaller one would
    // only waste memory when the header asks for a huge one.
    const uint32_t dictionary = readU32(properties + 1);
    options.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, std::min(dictionary, unpackedSize));
    return true;
}

}  // namespace

uint32_t packedImageUnpackedSize(const PackedKernelImage& image) {
    if (image.bytes == nullptr || image.length < kPackedImageHeaderBytes) return 0;
    return readU32(image.bytes);
}

bool unpackKernelImage(const PackedKernelImage& image, std::unique_ptr<uint8_t[]>& slot) {
    slot.reset();
    if (image.bytes == nullptr || image.length < kPackedImageHeaderBytes) return false;
    const uint32_t unpackedSize = readU32(image.bytes);
    const uint32_t packedSize = readU32(image.bytes + 4);
    if (unpackedSize == 0 || unpackedSize > kMaxUnpackedImageBytes) return false;
    if (packedSize > image.length - kPackedImageHeaderBytes) return false;

    lzma_options_lzma options;
    if (!decodeProperties(image.bytes + kPropertiesOffset, unpackedSize, options)) return false;
    // The stream's length is the header's: decoding stops there, with or
    // without an end marker after it.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, unpackedSize);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[unpackedSize]);
    if (!buffer) return false;

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return false;
    stream.next_in = image.bytes + kPackedImageHeaderBytes;
    stream.avail_in = packedSize;
    stream.next_out = buffer.get();
    stream.avail_out = unpackedSize;
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK && stream.avail_out > 0) result = lzma_code(&stream, LZMA_FINISH);
    const bool complete = (result == LZMA_OK || result == LZMA_STREAM_END) && stream.avail_out == 0;
    lzma_end(&stream);
    if (!complete) return false;
    slot = std::move(buffer);
    return true;
}

std::vector<uint8_t> packKernelImage(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxUnpackedImageBytes)
        throw std::runtime_error("kernel image size out of range");
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 9)) throw std::runtime_error("no LZMA preset");
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.dict_size = kDictionaryBytes;
    options.ext_flags = 0;  // no end marker: the header holds the size
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    std::vector<uint8_t> packed(kPackedImageHeaderBytes + size + size / 2 + 4096);
    size_t position = kPackedImageHeaderBytes;
    if (lzma_raw_buffer_encode(filters, nullptr, data, size, packed.data(), &position,
                               packed.size()) != LZMA_OK) {
        throw std::runtime_error("LZMA encoding failed");
    }
    packed.resize(position);
    writeU32(packed.data(), uint32_t(size));
    writeU32(packed.data() + 4, uint32_t(position - kPackedImageHeaderBytes));
    packed[kPropertiesOffset] = kPropertiesByte;
    writeU32(packed.data() + kPropertiesOffset + 1, kDictionaryBytes);
    return packed;
}

}  // namespace lumora
