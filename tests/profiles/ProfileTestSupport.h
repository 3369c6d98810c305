#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/NoiseProfile.h"
#include "engine/NoiseSampleCodec.h"
#include "engine/foundation/Malloc.h"
#include "tests/support/TestRoot.h"

namespace lumora::fixtures {

using Bytes = std::vector<uint8_t>;

inline std::filesystem::path tempDir(const char* name) {
    const std::filesystem::path dir = lumora::testing_support::testTempRoot() / name;
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string fixturePath(const char* name) {
    return std::string(LUMORA_TEST_DATA_DIR "/profiles/") + name;
}

inline Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A compressed plane of count pixels, zero-padded to paddedSize bytes.
inline Bytes encodedPlane(int64_t count, uint8_t seed, size_t paddedSize = 0) {
    Bytes pixels(static_cast<size_t>(count));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(seed + (i * 7 + i / 13) % 23);
    Bytes out(pixels.size() * 2 + 16);
    out.resize(size_t(encodeDeltaBytes(pixels.data(), count, out.data(), uint32_t(out.size()))));
    if (paddedSize > out.size()) out.resize(paddedSize, 0);
    return out;
}

// Replaces the profile's sample by the given planes, tracked-allocated as
// the profile expects.
inline void setSample(NoiseProfile& profile, int32_t width, int32_t height,
                      const std::vector<Bytes>& planes) {
    profile.releaseNoiseSample();
    profile.sampleWidth = width;
    profile.sampleHeight = height;
    for (int c = 0; c < 3; ++c) {
        const Bytes& plane = planes[size_t(c)];
        profile.samplePlanes[c] = static_cast<uint8_t*>(Malloc(int64_t(plane.size()) + 1, 0));
        if (!plane.empty()) std::memcpy(profile.samplePlanes[c], plane.data(), plane.size());
        profile.samplePlaneSizes[c] = int32_t(plane.size());
    }
    profile.hasNoiseSample = 1;
}

inline void setSample(NoiseProfile& profile, int32_t width, int32_t height) {
    const int64_t count = int64_t(width) * height;
    setSample(profile, width, height,
              {encodedPlane(count, 10), encodedPlane(count, 90), encodedPlane(count, 170)});
}

inline void setExif(NoiseProfile& profile, const Bytes& bytes) {
    profile.exif.allocate(bytes.size());
    if (!bytes.empty()) std::memcpy(profile.exif.data, bytes.data(), bytes.size());
}

// The profile whose host block is the committed golden fixture: every field
// holds distinct, exactly representable values.
inline NoiseProfile referenceProfile() {
    NoiseProfile p;
    std::strcpy(p.deviceName, "Lumora Test Cam");
    std::strcpy(p.deviceModeText, "ISO 800, 1/50 s");
    ProfileAnalysis& a = p.analysis;
    a.colourModel = cmLumaMean;
    // Distinct values, each within what a measurement gives.
    for (int i = 0; i < 6; ++i)
        for (int w = 0; w < PlaneStatistics::kWords; ++w)
            a.planeStats[i][w] = i * 100 + w * 0.5f + 0.5f;
    for (int i = 0; i < 3; ++i)
        for (int w = 0; w < BlockStatistics::kWords; ++w)
            a.blockStats[i][w] = (i + 1) * 0.25f * (w + 1);
    a.areaClass = 3;
    a.clipped[0] = 1;
    a.clipped[2] = 1;
    a.planeMeans[0] = 12.5f;
    a.planeMeans[1] = 100.25f;
    a.planeMeans[2] = 250.75f;
    a.built = 1;
    for (int c = 0; c < 3; ++c)
        for (int b = 0; b < 9; ++b) {
            NoiseLevelEntry& e = p.levelTables.tables[c][b];
            e.level = 1 + 0.125f * b;
            e.bandFactors[1] = 0.5f + c;
            e.bandFactors[2] = 2;
            e.bandFactors[3] = 0.25f;
            e.measurementCount = c * 9 + b;
            e.estimated = uint8_t(b % 2);
            e.clippedMeasurement = uint8_t(c == 1);
        }
    // Not stored: undo state and merge mode.
    p.levelTables.undoAvailable = 1;
    p.levelTables.mergeMode = mmKeepLarger;
    setExif(p, {'E', 'x', 'i', 'f', 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    p.sourceImageHash = 0x12345678;
    setSample(p, 24, 16);
    p.updateChecksum();
    return p;
}

// Every stored field of two profiles agrees.
inline void expectSameStoredFields(const NoiseProfile& a, const NoiseProfile& b) {
    EXPECT_STREQ(a.deviceName, b.deviceName);
    EXPECT_STREQ(a.deviceModeText, b.deviceModeText);
    EXPECT_EQ(std::memcmp(&a.analysis, &b.analysis, sizeof a.analysis), 0);
    EXPECT_EQ(std::memcmp(a.levelTables.tables, b.levelTables.tables, sizeof a.levelTables.tables),
              0);
    EXPECT_EQ(a.sourceImageHash, b.sourceImageHash);
    ASSERT_EQ(a.exif.size, b.exif.size);
    if (a.exif.size > 0) {
        EXPECT_EQ(std::memcmp(a.exif.data, b.exif.data, a.exif.size), 0);
    }
    ASSERT_EQ(a.hasNoiseSample, b.hasNoiseSample);
    if (a.hasNoiseSample != 0) {
        EXPECT_EQ(a.sampleWidth, b.sampleWidth);
        EXPECT_EQ(a.sampleHeight, b.sampleHeight);
        for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(a.samplePlaneSizes[c], b.samplePlaneSizes[c]);
            EXPECT_EQ(
                std::memcmp(a.samplePlanes[c], b.samplePlanes[c], size_t(a.samplePlaneSizes[c])),
                0);
        }
    }
    EXPECT_EQ(a.checksum, b.checksum);
}

}  // namespace lumora::fixtures
