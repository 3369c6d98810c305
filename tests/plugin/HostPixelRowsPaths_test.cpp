#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/SimdPaths.h"
#include "plugin/HostPixelRows.h"

namespace lumora {
namespace {

const std::array<int32_t, 3> kOrders[] = {{0, 1, 2}, {2, 1, 0}, {3, 0, 1},
                                          {1, 3, 2}, {2, 3, 0}, {0, 0, 1}};
const int64_t kWidths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 301};

// Rows compared bit for bit, so that NaN and signed zeros count too.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// 2.14 samples with the ends of the 16-bit range and of 0..1 among them.
std::vector<int16_t> fixedSamples(size_t count, std::mt19937& random) {
    const int16_t ends[] = {-32768, -32767, -16384, -1, 0, 1, 8192, 16383, 16384, 16385, 32767};
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = i < 2 * std::size(ends) ? ends[i % std::size(ends)] : int16_t(random());
    }
    return samples;
}

// Working-range samples around the ends of the 2.14 range and beyond it.
std::vector<float> workingSamples(size_t count, std::mt19937& random) {
    const float limit = 32767.0f / kWorkingToFixed214;
    const float ends[] = {0.0f,
                          -0.0f,
                          255.0f,
                          127.5f,
                          -255.0f,
                          limit,
                          std::nextafter(limit, 0.0f),
                          -32768.0f / kWorkingToFixed214,
                          510.0f,
                          -600.0f,
                          1e30f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(),
                          -0.01f};
    std::uniform_real_distribution<float> range(-520.0f, 520.0f);
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = i < 2 * std::size(ends) ? ends[i % std::size(ends)] : range(random);
    }
    return samples;
}

// Every path reads the references' floats for rows shorter than a step,
// ends of every length after whole steps, every kind of component order
// and one that names a position twice; floats around the rows stay.
TEST(HostPixelRowsPathsTest, ReadsGiveTheReferenceFloatsOnEveryPath) {
    std::mt19937 random(11);
    forEachSimdPath([&] {
        for (const auto& order : kOrders) {
            for (int64_t width : kWidths) {
                SCOPED_TRACE(::testing::Message()
                             << "width " << width << " order " << order[0] << order[1] << order[2]);
                // A pixel past the row, so that even an empty row has an address.
                const std::vector<int16_t> pixels = fixedSamples(size_t(4 * width + 4), random);
                std::vector<std::vector<float>> want(3, std::vector<float>(size_t(width + 2), 7.f));
                std::vector<std::vector<float>> got = want;
                scalar::readPixelRow214(pixels.data(), width, order.data(), &want[0][1],
                                        &want[1][1], &want[2][1]);
                readPixelRow214(pixels.data(), width, order.data(), &got[0][1], &got[1][1],
                                &got[2][1]);
                for (int c = 0; c < 3; ++c) EXPECT_TRUE(sameBits(got[c], want[c])) << "row " << c;
            }
        }
    });
}

// Every path writes the references' samples, saturating and clearing NaN
// alike, keeps the fourth component and leaves the samples around the row.
TEST(HostPixelRowsPathsTest, WritesGiveTheReferenceSamplesOnEveryPath) {
    std::mt19937 random(13);
    forEachSimdPath([&] {
        for (const auto& order : kOrders) {
            for (int64_t width : kWidths) {
                SCOPED_TRACE(::testing::Message()
                             << "width " << width << " order " << order[0] << order[1] << order[2]);
                std::vector<std::vector<float>> rows;
                for (int c = 0; c < 3; ++c) {
                    rows.push_back(workingSamples(size_t(width + 1), random));
                }
                std::vector<int16_t> want = fixedSamples(size_t(4 * width + 2), random);
                std::vector<int16_t> got = want;
                scalar::writePixelRow214(rows[0].data(), rows[1].data(), rows[2].data(), width,
                                         order.data(), want.data() + 1);
                writePixelRow214(rows[0].data(), rows[1].data(), rows[2].data(), width,
                                 order.data(), got.data() + 1);
                EXPECT_EQ(got, want);
            }
        }
    });
}

// Every 16-bit value, and the floats on either side of every value read
// back, convert as the references convert them on every path.
TEST(HostPixelRowsPathsTest, EveryFixedPointValueAgreesOnEveryPath) {
    const int32_t positions[3] = {2, 0, 1};
    std::vector<int16_t> pixels;
    for (int32_t v = -32768; v <= 32767; ++v) pixels.insert(pixels.end(), {int16_t(v), 0, 0, 5});
    for (size_t i = 0; i < pixels.size(); i += 4)
        pixels[i + 1] = pixels[(i + 4 * 977) % pixels.size()];
    for (size_t i = 0; i < pixels.size(); i += 4) pixels[i + 2] = int16_t(~pixels[i]);
    const int64_t width = int64_t(pixels.size() / 4);
    forEachSimdPath([&] {
        std::vector<float> want[3], got[3];
        for (int c = 0; c < 3; ++c) {
            want[c].assign(size_t(width), 0.0f);
            got[c].assign(size_t(width), 0.0f);
        }
        scalar::readPixelRow214(pixels.data(), width, positions, want[0].data(), want[1].data(),
                                want[2].data());
        readPixelRow214(pixels.data(), width, positions, got[0].data(), got[1].data(),
                        got[2].data());
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(sameBits(got[c], want[c])) << "row " << c;

        std::vector<float> up = want[0], down = want[0];
        for (float& v : up) v = std::nextafter(v, 1e9f);
        for (float& v : down) v = std::nextafter(v, -1e9f);
        for (const std::vector<float>* rows : {&want[0], &up, &down}) {
            std::vector<int16_t> wantPixels(pixels.size(), 3), gotPixels(pixels.size(), 3);
            scalar::writePixelRow214(rows->data(), up.data(), down.data(), width, positions,
                                     wantPixels.data());
            writePixelRow214(rows->data(), up.data(), down.data(), width, positions,
                             gotPixels.data());
            EXPECT_EQ(gotPixels, wantPixels);
        }
    });
}

}  // namespace
}  // namespace lumora
