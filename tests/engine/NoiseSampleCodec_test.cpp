#include "engine/NoiseSampleCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace lumora {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Bytes& plane) {
    Bytes out(plane.size() * 2 + 16);
    const int32_t size =
        encodeDeltaBytes(plane.data(), int64_t(plane.size()), out.data(), uint32_t(out.size()));
    out.resize(size_t(size));
    return out;
}

Bytes randomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes bytes(count);
    for (auto& b : bytes) b = uint8_t(rng());
    return bytes;
}

// A smooth gradient with mild noise, like a measured uniform area.
Bytes noisyPlane(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    Bytes plane(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float v = 100.0f + 0.1f * x + 0.05f * y + noise(rng);
            plane[size_t(y) * width + x] = uint8_t(std::clamp(v, 0.0f, 255.0f));
        }
    return plane;
}

// ---- Golden streams ----

struct GoldenCase {
    Bytes input;
    Bytes stream;
};

TEST(NoiseSampleCodecTest, EncodesGoldenStreams) {
    const GoldenCase cases[] = {
        {{0}, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {{1}, {0x00, 0xFF, 0xFF, 0xFF}},
        {{128}, {0x7F, 0xFF, 0xFF, 0x80}},
        {{255}, {0xFE, 0xFF, 0xFF, 0x01}},
        // The second symbol leaves an interval straddling a top-byte boundary
        // with a small range: the range is cut instead of carrying.
        {{1, 1}, {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.input), c.stream) << "first byte " << int(c.input[0]);
        Bytes decoded(c.input.size(), 0xAA);
        EXPECT_TRUE(decodeDeltaBytes(c.stream.data(), uint32_t(c.stream.size()), decoded.data(),
                                     int64_t(decoded.size())));
        EXPECT_EQ(decoded, c.input);
    }
}

TEST(NoiseSampleCodecTest, EverySingleByteRoundTripsInFourOrFiveBytes) {
    for (int v = 0; v < 256; ++v) {
        const Bytes stream = encode({uint8_t(v)});
        EXPECT_EQ(stream.size(), v == 0 ? 5u : 4u) << v;
        uint8_t decoded = 0xAA;
        EXPECT_TRUE(decodeDeltaBytes(stream.data(), uint32_t(stream.size()), &decoded, 1));
        EXPECT_EQ(decoded, v);
    }
}

// ---- Round trips ----

struct PlaneCase {
    const char* name;
    Bytes plane;
    double maxRatio;  // compressed size / pixel count
};

TEST(NoiseSampleCodecTest, PlanesRoundTrip) {
    const PlaneCase cases[] = {
        // Full 512 x 512 planes cross many model halvings. Random bytes must
        // still fit the 1.1 x scratch buffer that profile building reserves.
        {"random", randomBytes(512 * 512, 7), 1.1},
        {"constant", Bytes(512 * 512, 77), 0.01},
        {"noisy", noisyPlane(512, 512, 3), 0.7},
        {"odd size", randomBytes(37 * 19, 11), 1.1},
        {"two bytes", {200, 13}, 4.0},
    };
    for (const auto& c : cases) {
        const Bytes stream = encode(c.plane);
        EXPECT_LE(double(stream.size()), c.maxRatio * double(c.plane.size()) + 5) << c.name;
        Bytes decoded(c.plane.size() + 1, 0xAA);
        EXPECT_TRUE(decodeDeltaBytes(stream.data(), uint32_t(stream.size()), decoded.data(),
                                     int64_t(c.plane.size())))
            << c.name;
        EXPECT_EQ(decoded.back(), 0xAA) << c.name << ": wrote past count";
        decoded.pop_back();
        EXPECT_TRUE(decoded == c.plane) << c.name;
    }
}

TEST(NoiseSampleCodecTest, DecoderConsumesExactlyTheEncodedStream) {
    const Bytes plane = noisyPlane(200, 100, 5);
    const Bytes stream = encode(plane);
    uint32_t freq[256];
    AdaptiveFrequencyModel model;
    model.init(256, freq, nullptr, 4, 0xFFFF, true);
    RangeDecoder decoder;
    decoder.init(nullptr, stream.data(), uint32_t(stream.size()));
    uint8_t previous = 0;
    for (uint8_t expected : plane) {
        const uint32_t symbol = decoder.decodeSymbol(model);
        ASSERT_LT(symbol, 256u);
        previous = uint8_t(previous + symbol);
        ASSERT_EQ(previous, expected);
    }
    EXPECT_EQ(decoder.error, kCoderOk);
    EXPECT_EQ(decoder.bytesRead, stream.size());
}

TEST(NoiseSampleCodecTest, StdioBackEndMatchesMemory) {
    const Bytes plane = noisyPlane(64, 64, 9);
    const Bytes memoryStream = encode(plane);

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    uint32_t freq[256];
    AdaptiveFrequencyModel model;
    model.init(256, freq, nullptr, 4, 0xFFFF, true);
    RangeEncoder encoder;
    encoder.init(file, nullptr, 0);
    uint8_t previous = 0;
    for (uint8_t b : plane) {
        encoder.encodeSymbol(model, uint8_t(b - previous));
        previous = b;
    }
    encoder.flush();
    EXPECT_EQ(encoder.error, kCoderOk);
    EXPECT_EQ(encoder.bytesWritten, memoryStream.size());

    std::rewind(file);
    Bytes fileStream(memoryStream.size());
    ASSERT_EQ(std::fread(fileStream.data(), 1, fileStream.size(), file), fileStream.size());
    EXPECT_EQ(fileStream, memoryStream);

    std::rewind(file);
    model.init(256, freq, nullptr, 4, 0xFFFF, true);
    RangeDecoder decoder;
    decoder.init(file, nullptr, 0);
    previous = 0;
    for (uint8_t expected : plane) {
        previous = uint8_t(previous + decoder.decodeSymbol(model));
        ASSERT_EQ(previous, expected);
    }
    EXPECT_EQ(decoder.error, kCoderOk);
    std::fclose(file);
}

// ---- Frequency model ----

TEST(NoiseSampleCodecTest, ModelInitReportsUnsafeTotals) {
    uint32_t freq[256];
    AdaptiveFrequencyModel model;
    EXPECT_FALSE(model.init(256, freq, nullptr, 4, 0xFFFF, true));
    EXPECT_EQ(model.total, 256u);
    EXPECT_EQ(model.half, 128u);
    EXPECT_EQ(model.third, 85u);
    EXPECT_EQ(model.fiveTwentySeconds, 58u);
    EXPECT_EQ(model.twoThirds, 170u);
    EXPECT_EQ(model.cumHalf, 128u);
    EXPECT_TRUE(model.init(256, freq, nullptr, 4, 65537, true));
    std::vector<uint32_t> heavy(256, 300);
    EXPECT_TRUE(model.init(256, freq, heavy.data(), 4, 0xFFFF, true));
    EXPECT_EQ(model.total, 76800u);
}

TEST(NoiseSampleCodecTest, FirstHalvingHappensOnSymbol16320) {
    uint32_t freq[256];
    AdaptiveFrequencyModel model;
    model.init(256, freq, nullptr, 4, 0xFFFF, true);
    for (int i = 0; i < 16319; ++i) model.update(0);
    EXPECT_EQ(model.total, 65532u);
    model.update(0);
    EXPECT_EQ(freq[0], 32641u);  // 65281 rounded up by half
    EXPECT_EQ(freq[1], 1u);
    EXPECT_EQ(model.total, 32641u + 255u);
}

// The cached and split-point shortcuts must give the plain prefix sums.
TEST(NoiseSampleCodecTest, CumulativeShortcutsMatchPlainSums) {
    struct ModelCase {
        uint32_t n, increment, limit;
    };
    const ModelCase cases[] = {{256, 4, 0xFFFF}, {256, 24, 2000}, {5, 3, 40}, {1, 1, 10}};
    for (const auto& c : cases) {
        std::vector<uint32_t> freq(c.n);
        AdaptiveFrequencyModel encoderSide, decoderSide;
        encoderSide.init(c.n, freq.data(), nullptr, c.increment, c.limit, true);
        std::vector<uint32_t> freq2(c.n);
        decoderSide.init(c.n, freq2.data(), nullptr, c.increment, c.limit, true);
        std::mt19937 rng(c.n);
        for (int i = 0; i < 20000; ++i) {
            // Skewed symbols, as deltas of noise are.
            const uint32_t s = std::min<uint32_t>(c.n - 1, uint32_t(rng() % c.n) * (rng() % 2));
            uint32_t plain = 0;
            for (uint32_t k = 0; k < s; ++k) plain += freq[k];
            ASSERT_EQ(encoderSide.cumulativeFrequency(s), plain) << c.n << " step " << i;

            const uint32_t value = plain + uint32_t(rng() % freq2[s]);
            uint32_t cum = 0;
            ASSERT_EQ(decoderSide.findSymbol(value, &cum), s) << c.n << " step " << i;
            ASSERT_EQ(cum, plain);
            encoderSide.update(s);
            decoderSide.update(s);
            ASSERT_EQ(sumFrequencies(freq.data(), c.n), encoderSide.total);
        }
    }
}

// ---- Invalid and truncated input ----

TEST(NoiseSampleCodecTest, SymbolOutsideModelIsRejected) {
    uint32_t freq[256];
    AdaptiveFrequencyModel model;
    model.init(256, freq, nullptr, 4, 0xFFFF, true);
    uint8_t out[16];
    RangeEncoder encoder;
    encoder.init(nullptr, out, sizeof out);
    EXPECT_EQ(encoder.encodeSymbol(model, 256), -1);
    EXPECT_EQ(encoder.error, kCoderBadSymbol);
    EXPECT_EQ(encoder.low, 0u);
    EXPECT_EQ(encoder.range, 0xFFFFFFFFu);
    EXPECT_EQ(model.total, 256u);
}

TEST(NoiseSampleCodecTest, InvalidValueStopsDecoderForGood) {
    const Bytes garbage = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t freq[256];
    AdaptiveFrequencyModel model;
    model.init(256, freq, nullptr, 4, 0xFFFF, true);
    RangeDecoder decoder;
    decoder.init(nullptr, garbage.data(), uint32_t(garbage.size()));
    // Without the stop, repeated calls would shrink the range to 0 and divide by it.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(decoder.decodeSymbol(model), kInvalidSymbol);
    EXPECT_EQ(decoder.error, kCoderBadSymbol);

    Bytes out(1000, 0xAA);
    EXPECT_FALSE(decodeDeltaBytes(garbage.data(), uint32_t(garbage.size()), out.data(), 1000));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
}

TEST(NoiseSampleCodecTest, OutputAfterMidStreamInvalidValueIsZero) {
    // Find a garbage stream that decodes a while before hitting a value outside the model.
    const int64_t count = 4000;
    for (uint32_t seed = 0; seed < 1000; ++seed) {
        const Bytes garbage = randomBytes(64, seed);
        uint32_t freq[256];
        AdaptiveFrequencyModel model;
        model.init(256, freq, nullptr, 4, 0xFFFF, true);
        RangeDecoder decoder;
        decoder.init(nullptr, garbage.data(), uint32_t(garbage.size()));
        int64_t bad = 0;
        while (bad < count && decoder.decodeSymbol(model) != kInvalidSymbol) ++bad;
        if (bad == 0 || bad == count) continue;

        Bytes out(count, 0xAA);
        Bytes prefix(static_cast<size_t>(bad));
        EXPECT_FALSE(decodeDeltaBytes(garbage.data(), uint32_t(garbage.size()), out.data(), count));
        decodeDeltaBytes(garbage.data(), uint32_t(garbage.size()), prefix.data(), bad);
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), out.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + bad, out.end(), [](uint8_t b) { return b == 0; }));
        return;
    }
    FAIL() << "no garbage stream with a mid-stream invalid value found";
}

TEST(NoiseSampleCodecTest, EmptyOrMissingInputIsAFormatError) {
    Bytes out(10, 0xAA);
    EXPECT_FALSE(decodeDeltaBytes(nullptr, 0, out.data(), 10));
    EXPECT_EQ(out, Bytes(10, 0));

    const uint8_t one = 5;
    out.assign(10, 0xAA);
    EXPECT_FALSE(decodeDeltaBytes(&one, 0, out.data(), 10));
    EXPECT_EQ(out, Bytes(10, 0));

    out.assign(10, 0xAA);
    EXPECT_FALSE(decodeDeltaBytes(&one, 1, out.data(), 0));
    EXPECT_EQ(out, Bytes(10, 0xAA));

    // A decoder on no memory and no stream reads zeros instead of touching a stream.
    RangeDecoder decoder;
    decoder.init(nullptr, nullptr, 0);
    EXPECT_EQ(decoder.code, 0u);
    EXPECT_EQ(decoder.error, kCoderStreamEnd);
    EXPECT_EQ(decoder.bytesRead, 0u);
}

TEST(NoiseSampleCodecTest, TruncatedStreamStillWritesExactlyCount) {
    const Bytes plane = noisyPlane(64, 64, 4);
    const Bytes stream = encode(plane);
    for (size_t keep : {size_t(1), size_t(3), stream.size() / 2, stream.size() - 1}) {
        Bytes out(plane.size() + 8, 0xAA);
        EXPECT_FALSE(
            decodeDeltaBytes(stream.data(), uint32_t(keep), out.data(), int64_t(plane.size())))
            << keep;
        EXPECT_TRUE(std::all_of(out.end() - 8, out.end(), [](uint8_t b) { return b == 0xAA; }))
            << keep;
        if (keep >= 4) {
            EXPECT_EQ(out[0], plane[0]) << keep;
        }
    }
}

TEST(NoiseSampleCodecTest, DestinationTooSmallStopsAtCapacity) {
    const Bytes plane = randomBytes(1000, 2);
    Bytes out(100 + 1, 0xAA);
    EXPECT_EQ(encodeDeltaBytes(plane.data(), int64_t(plane.size()), out.data(), 100), 100);
    EXPECT_EQ(out[100], 0xAA);

    uint32_t freq[256];
    AdaptiveFrequencyModel model;
    model.init(256, freq, nullptr, 4, 0xFFFF, true);
    RangeEncoder encoder;
    encoder.init(nullptr, out.data(), 2);
    encoder.encodeSymbol(model, 0);
    encoder.flush();
    EXPECT_EQ(encoder.bytesWritten, 2u);
    EXPECT_EQ(encoder.error, kCoderStreamEnd);

    Bytes decoded(plane.size());
    decodeDeltaBytes(out.data(), 100, decoded.data(), int64_t(decoded.size()));
    EXPECT_NE(decoded, plane);
}

}  // namespace
}  // namespace lumora
