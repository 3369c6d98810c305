#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumora {

// A built-in LZMA-packed module image, little-endian: unpacked size (u32),
// packed size (u32), the five LZMA property bytes (lc/lp/pb byte and
// dictionary size), three zero bytes, then the raw LZMA stream. `length` is
// the number of bytes the image really has, header included.
struct PackedKernelImage {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};

constexpr size_t kPackedImageHeaderBytes = 16;
// Largest unpacked image accepted; real modules are a few megabytes.
constexpr uint32_t kMaxUnpackedImageBytes = 64u << 20;

// The unpacked size the header announces; 0 for an image too short to hold
// a header.
uint32_t packedImageUnpackedSize(const PackedKernelImage& image);

// Unpacks the image into a new buffer held by slot. The stream is decoded up
// to the header's unpacked size, whether or not it carries an end marker;
// the image is refused (slot left empty, false) when its header or stream is
// truncated, the size is 0 or above kMaxUnpackedImageBytes, the buffer
// cannot be allocated, the decoder fails, or it yields fewer bytes.
bool unpackKernelImage(const PackedKernelImage& image, std::unique_ptr<uint8_t[]>& slot);

// Packs bytes the way the build packs the kernel images (properties 0x5D,
// 4 MiB dictionary, no end marker). Throws std::runtime_error on failure.
std::vector<uint8_t> packKernelImage(const uint8_t* data, size_t size);

}  // namespace lumora
