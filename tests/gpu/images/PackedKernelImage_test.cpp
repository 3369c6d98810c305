#include "gpu/images/PackedKernelImage.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gpu/images/KernelImages.h"

namespace lumora {
namespace {

std::vector<uint8_t> sampleBytes(size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(9);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i % 97 < 50 ? i % 13 : rng());
    return v;
}

PackedKernelImage view(const std::vector<uint8_t>& packed, size_t length) {
    return PackedKernelImage{packed.data(), length};
}

TEST(PackedKernelImage, RoundTripsWithTheHeaderFields) {
    for (size_t n : {size_t(1), size_t(100), size_t(300000)}) {
        const std::vector<uint8_t> data = sampleBytes(n);
        const std::vector<uint8_t> packed = packKernelImage(data.data(), data.size());
        EXPECT_EQ(packedImageUnpackedSize(view(packed, packed.size())), n);
        uint32_t packedSize;
        std::memcpy(&packedSize, packed.data() + 4, 4);
        EXPECT_EQ(packedSize + kPackedImageHeaderBytes, packed.size());
        EXPECT_EQ(packed[8], 0x5D);
        EXPECT_EQ(packed[9] | packed[10] << 8 | packed[11] << 16 | packed[12] << 24, 4 << 20);
        EXPECT_EQ(packed[13] | packed[14] | packed[15], 0);
        std::unique_ptr<uint8_t[]> slot;
        ASSERT_TRUE(unpackKernelImage(view(packed, packed.size()), slot));
        EXPECT_EQ(std::vector<uint8_t>(slot.get(), slot.get() + n), data);
    }
}

TEST(PackedKernelImage, AStreamWithAnEndMarkerUnpacksToo) {
    // Streams written with an end marker stop at the header's size as well.
    const std::vector<uint8_t> data = sampleBytes(5000);
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 6);
    options.dict_size = 4 << 20;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> packed(16 + 8000);
    size_t position = 16;
    ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), packed.data(),
                                     &position, packed.size()),
              LZMA_OK);
    packed.resize(position);
    const uint32_t sizes[2] = {uint32_t(data.size()), uint32_t(position - 16)};
    std::memcpy(packed.data(), sizes, 8);
    packed[8] = 0x5D;
    const uint32_t dictionary = 4 << 20;
    std::memcpy(packed.data() + 9, &dictionary, 4);
    std::unique_ptr<uint8_t[]> slot;
    ASSERT_TRUE(unpackKernelImage(view(packed, packed.size()), slot));
    EXPECT_EQ(std::vector<uint8_t>(slot.get(), slot.get() + data.size()), data);
}

TEST(PackedKernelImage, RefusesTruncatedCorruptAndOversizedImages) {
    const std::vector<uint8_t> data = sampleBytes(20000);
    const std::vector<uint8_t> packed = packKernelImage(data.data(), data.size());
    std::unique_ptr<uint8_t[]> slot;
    auto refused = [&](const std::vector<uint8_t>& bytes, size_t length) {
        slot.reset(new uint8_t[1]);  // a stale buffer must not survive
        return !unpackKernelImage(view(bytes, length), slot) && slot == nullptr;
    };
    EXPECT_TRUE(refused(packed, 0));
    EXPECT_TRUE(refused(packed, 15));                 // no whole header
    EXPECT_TRUE(refused(packed, packed.size() - 1));  // stream shorter than announced

    // A stream cut short while the header claims its true length.
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + 16 + (packed.size() - 16) / 2);
    const uint32_t cutSize = uint32_t(cut.size() - 16);
    std::memcpy(cut.data() + 4, &cutSize, 4);
    EXPECT_TRUE(refused(cut, cut.size()));

    // A header announcing more bytes than the stream holds.
    std::vector<uint8_t> longer = packed;
    const uint32_t more = uint32_t(data.size() + 1);
    std::memcpy(longer.data(), &more, 4);
    EXPECT_TRUE(refused(longer, longer.size()));

    // Sizes the reader will not allocate, and invalid properties.
    std::vector<uint8_t> huge = packed;
    const uint32_t tooBig = kMaxUnpackedImageBytes + 1, zero = 0;
    std::memcpy(huge.data(), &tooBig, 4);
    EXPECT_TRUE(refused(huge, huge.size()));
    std::memcpy(huge.data(), &zero, 4);
    EXPECT_TRUE(refused(huge, huge.size()));
    std::vector<uint8_t> badProperties = packed;
    badProperties[8] = 225;
    EXPECT_TRUE(refused(badProperties, badProperties.size()));

    // Corrupted stream bytes.
    std::vector<uint8_t> corrupt = packed;
    for (size_t i = 16; i < corrupt.size(); i += 7) corrupt[i] ^= 0xA5;
    EXPECT_TRUE(refused(corrupt, corrupt.size()));
}

TEST(PackedKernelImage, BuiltInProgramsUnpackToTheirKernelSources) {
    for (const KernelImageList* list : {&kOpenClFilterImages, &kOpenClMotionImages}) {
        ASSERT_EQ(list->count, 1u);
        EXPECT_EQ(list->entries[0].code, 0u);
        std::unique_ptr<uint8_t[]> slot;
        ASSERT_TRUE(unpackKernelImage(list->entries[0].image, slot));
        const std::string source(reinterpret_cast<char*>(slot.get()),
                                 packedImageUnpackedSize(list->entries[0].image));
        EXPECT_NE(source.find(list == &kOpenClFilterImages ? "computeNoiseMaps" : "blockSad16"),
                  std::string::npos);
        EXPECT_EQ(source.find("#include \""), std::string::npos);
    }
    for (const KernelImageList* list : {&kCudaFilterImages, &kCudaMotionImages})
        for (size_t i = 0; i < list->count; ++i) {
            std::unique_ptr<uint8_t[]> slot;
            ASSERT_TRUE(unpackKernelImage(list->entries[i].image, slot));
            EXPECT_EQ(std::memcmp(slot.get(),
                                  "\x7f"
                                  "ELF",
                                  4),
                      0);
        }
}

}  // namespace
}  // namespace lumora
