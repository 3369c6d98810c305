// The CUDA images are compiled here but never run: their ELF symbol tables
// and per-kernel info sections show what a driver would load.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gpu/images/KernelImages.h"
#include "gpu/kernels/CubinReader.h"
#include "gpu/kernels/KernelCatalog.h"

namespace lumora::test {
namespace {

// Attributes of a kernel's .nv.info section: id -> payload.
std::map<int, std::vector<std::vector<uint8_t>>> kernelAttributes(const Cubin& cubin,
                                                                  const std::string& kernel) {
    std::map<int, std::vector<std::vector<uint8_t>>> attributes;
    const auto found = cubin.sections.find(".nv.info." + kernel);
    // A kernel without such a section yields an empty map, so callers see each attribute as absent
    // instead of getting an error.
    if (found == cubin.sections.end()) return attributes;
    const std::vector<uint8_t>& b = found->second;
    // Each entry starts with four bytes: format, id, and two bytes that are either the value
    // itself or, for format 4, the length of the payload behind them. A format 4 entry of length 4
    // therefore moves i on by 8, any other entry by 4. Fewer than four bytes at the end are
    // ignored.
    for (size_t i = 0; i + 4 <= b.size();) {
        const uint8_t format = b[i], id = b[i + 1];
        size_t length = 2;
        size_t data = i + 2;
        if (format == 4) {  // a sized value follows
            length = readAt<uint16_t>(b, i + 2);
            data = i + 4;
        }
        // An id can occur more than once, and each occurrence adds a payload; the parameter count
        // below relies on that. A length that runs past the section is cut at its end.
        attributes[id].push_back(
            std::vector<uint8_t>(b.begin() + data, b.begin() + std::min(b.size(), data + length)));
        i = data + length;
    }
    return attributes;
}

constexpr int kMaxThreadsAttribute = 0x05;
constexpr int kParameterAttribute = 0x17;

// A file that can't be opened gives an empty vector, so the comparison with the built-in image
// fails instead of throwing.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Position matters: entry a of each image list must belong to architecture a of this list.
const std::vector<int>& architectures() {
    static const std::vector<int> list = {LUMORA_CUDA_ARCHITECTURES};
    return list;
}

class CubinTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!LUMORA_HAVE_CUBINS) GTEST_SKIP() << "built without nvcc: no CUDA images";
    }
};

TEST_F(CubinTest, EveryImageHoldsAllKernelsAndTheNoiseTables) {
    // These two must stop the test, because the loop indexes entries[a] for each architecture.
    ASSERT_EQ(kCudaFilterImages.count, architectures().size());
    ASSERT_EQ(kCudaMotionImages.count, architectures().size());
    for (size_t a = 0; a < architectures().size(); ++a) {
        SCOPED_TRACE("sm_" + std::to_string(architectures()[a]));
        for (const KernelImageList* list : {&kCudaFilterImages, &kCudaMotionImages}) {
            // The list's address tells which of the two it is, and with that which file, catalogue
            // and table rule apply.
            const bool filter = list == &kCudaFilterImages;
            ASSERT_EQ(list->entries[a].code, uint32_t(architectures()[a]));
            // The built-in image is the cubin itself, packed.
            std::unique_ptr<uint8_t[]> bytes;
            ASSERT_TRUE(unpackKernelImage(list->entries[a].image, bytes));
            // The unpacked buffer carries no length, so the size is asked from the packed image.
            const uint32_t size = packedImageUnpackedSize(list->entries[a].image);
            const std::vector<uint8_t> image(bytes.get(), bytes.get() + size);
            ASSERT_EQ(image,
                      readFile(std::string(LUMORA_CUBIN_DIR) + (filter ? "/Filter" : "/Motion") +
                               "Kernels_sm" + std::to_string(architectures()[a]) + ".cubin"));
            const Cubin cubin = parseCubin(image);
            const KernelDescription* kernels = filter ? kFilterKernels : kMotionKernels;
            const int count = filter ? kFilterKernelCount : kMotionKernelCount;
            // Together with the lookup of each catalogue name below, an equal count leaves no room
            // for an additional global function, as long as the catalogue names are distinct.
            EXPECT_EQ(cubin.functions.size(), size_t(count));
            for (int s = 0; s < count; ++s) {
                const std::string name = kernels[s].name;
                ASSERT_EQ(cubin.functions.count(name), 1u) << name;
                // The parameters, but the OpenCL-only table arguments.
                int parameters = int(std::strlen(kernels[s].arguments));
                if (name == "computeNoiseMaps") parameters -= kNoiseTableCount;
                // A kernel without parameter entries counts as 0 here, since operator[] inserts an
                // empty list into the temporary map.
                EXPECT_EQ(int(kernelAttributes(cubin, name)[kParameterAttribute].size()),
                          parameters)
                    << name;
            }
            for (int t = 0; t < kNoiseTableCount; ++t) {
                const auto found = cubin.objects.find(kNoiseTableSymbols[t]);
                // The tables belong to the filter image alone; a motion image that carries one
                // fails.
                if (filter) {
                    ASSERT_NE(found, cubin.objects.end()) << kNoiseTableSymbols[t];
                    EXPECT_EQ(found->second, kNoiseTableBytes);
                } else {
                    EXPECT_EQ(found, cubin.objects.end());
                }
            }
        }
    }
}

TEST_F(CubinTest, KernelsFit256ThreadsAndOnlyTheFixedGroupKernelsAreBounded) {
    // Motion kernels launched with at most 256 work-items carry the bound;
    // nothing else does.
    const std::set<std::string> bounded = {"blockSad16",      "blockSad32",
                                           "neighbourSads16", "neighbourSads16Variant",
                                           "neighbourSads32", "neighbourSads32Variant",
                                           "candidateSads16", "sumValidErrors"};
    for (size_t a = 0; a < architectures().size(); ++a) {
        SCOPED_TRACE("sm_" + std::to_string(architectures()[a]));
        for (const KernelImageList* list : {&kCudaFilterImages, &kCudaMotionImages}) {
            std::unique_ptr<uint8_t[]> bytes;
            ASSERT_TRUE(unpackKernelImage(list->entries[a].image, bytes));
            const Cubin cubin = parseCubin(std::vector<uint8_t>(
                bytes.get(), bytes.get() + packedImageUnpackedSize(list->entries[a].image)));
            for (const auto& [name, size] : cubin.functions) {
                // The top byte of the section's sh_info is taken as the register count, so
                // 0x20000000 gives 32. at() throws, and so fails the test, if a function has no
                // .text section of its own.
                const uint32_t registers = cubin.sectionInfo.at(".text." + name) >> 24;
                EXPECT_LE(registers * 256, 65536u) << name;
                // The size comes from sectionSize, not from the section's bytes, because a NOBITS
                // section has a size but no bytes stored. No such section counts as 0 bytes.
                const auto shared = cubin.sectionSize.find(".nv.shared." + name);
                const uint64_t sharedBytes = shared == cubin.sectionSize.end() ? 0 : shared->second;
                EXPECT_LE(sharedBytes, 48u * 1024) << name;
                const auto attributes = kernelAttributes(cubin, name);
                const auto maxThreads = attributes.find(kMaxThreadsAttribute);
                if (bounded.count(name) != 0) {
                    ASSERT_NE(maxThreads, attributes.end()) << name;
                    EXPECT_EQ(readAt<uint32_t>(maxThreads->second.at(0), 0), 256u) << name;
                } else {
                    EXPECT_EQ(maxThreads, attributes.end()) << name;
                }
            }
        }
    }
}

TEST(CudaImageSelection, SameMajorHighestMinorNotAboveTheDevice) {
    // The images stay empty, as the choice is checked by code alone. A code is major * 10 + minor,
    // so 86 stands for 8.6.
    static const KernelImageEntry entries[] = {{75, {}}, {80, {}},  {86, {}},  {89, {}},
                                               {90, {}}, {100, {}}, {110, {}}, {120, {}}};
    const KernelImageList list = {entries, 8};
    auto chosen = [&](int major, int minor) {
        // Turns the returned index into the entry's code, which keeps the expectations independent
        // of list positions.
        const int i = selectCudaImage(list, major, minor);
        return i < 0 ? -1 : int(entries[i].code);
    };
    EXPECT_EQ(chosen(7, 5), 75);
    EXPECT_EQ(chosen(7, 0), -1);  // no 7.x image at or below 7.0
    EXPECT_EQ(chosen(8, 0), 80);
    // 89 is above 8.7 and 80 is lower than needed, which leaves 86.
    EXPECT_EQ(chosen(8, 7), 86);
    EXPECT_EQ(chosen(8, 9), 89);
    EXPECT_EQ(chosen(9, 0), 90);
    EXPECT_EQ(chosen(10, 3), 100);
    EXPECT_EQ(chosen(12, 1), 120);
    EXPECT_EQ(chosen(6, 1), -1);
    // 120 is below 13.0 but has another major number, so it doesn't qualify.
    EXPECT_EQ(chosen(13, 0), -1);
    EXPECT_EQ(chosen(-1, 0), -1);
    // An empty list with a null pointer has to give -1 as well.
    EXPECT_EQ(selectCudaImage(KernelImageList{nullptr, 0}, 8, 6), -1);
}

}  // namespace
}  // namespace lumora::test
