/*
 * Checks the conversions between file samples and host frames in two stages. The first test
 * compares the whole-frame functions with a rounding formula written out here; the other two then
 * take those functions as the reference for raw stream bytes and PNM rows, converted whole or a
 * few lines at a time. When several tests fail, the first is therefore the one to look at first.
 * The random generators have fixed seeds, so a failure repeats, but an added or removed draw
 * changes all values after it.
 */
#include "host/HostFrameConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/image/Image.h"
#include "host/RgbSampleRows.h"
#include "tests/support/TestFolder.h"

namespace lumora {
namespace {

// Rounds to the nearest level by adding half the divisor before the division. From 255 to 16384,
// the value 2 gives (32768 + 127) / 255 = 129, where the exact quotient is about 128.5. This holds
// for values from 0 up only, since integer division cuts towards zero; callers clamp negative
// values first.
int32_t scaledReference(int64_t value, int64_t from, int64_t to) {
    return int32_t((value * to + from / 2) / from);
}

// The remainder is taken by maxval + 1, so maxval itself can occur and nothing above it can.
RgbFrame randomFrame(int32_t width, int32_t height, int32_t maxval, std::mt19937& random) {
    RgbFrame frame;
    frame.allocate(width, height, maxval);
    for (uint16_t& v : frame.samples) v = uint16_t(random() % uint32_t(maxval + 1));
    return frame;
}

// The conversions give, pixel by pixel, the rounding of each sample on its
// own, for every file depth, host component type and component order.
TEST(HostFrameConversion, LinesMatchTheSampleBySampleDefinition) {
    std::mt19937 random(4);
    for (int32_t maxval : {255, 1023, 65535}) {
        for (int32_t type : {kAVXComponentType_UCHAR, kAVXComponentType_SHORT_2_14}) {
            SCOPED_TRACE(::testing::Message() << "maxval " << maxval << " type " << type);
            // The width 37 is prime, so a conversion that works in blocks of 2 to 36 pixels has a
            // remainder to handle on every line.
            const RgbFrame rgb = randomFrame(37, 5, maxval, random);
            const HostFrameBuffer host = hostFrameFromRgb(rgb, type);
            // The component value that stands for 1.0: 255 in bytes, 2^14 = 16384 in 2.14 fixed
            // point.
            const int32_t full = type == kAVXComponentType_UCHAR ? 255 : 16384;
            for (int32_t y = 0; y < rgb.height; ++y) {
                for (int32_t x = 0; x < rgb.width; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        ASSERT_EQ(host.sample(x, y, c),
                                  scaledReference(rgb.at(x, y, c), maxval, full));
                    }
                    // The file frame has no fourth component, so the conversion has to fill it
                    // with the full value.
                    ASSERT_EQ(host.sample(x, y, 3), full);
                }
            }
            // Back, from host frames with other component orders and values
            // outside 0..1.
            HostFrameBuffer shuffled;
            shuffled.allocate(rgb.width, rgb.height, type);
            // No entry equals its own index, so a conversion that took the components in their
            // plain order would read a wrong one for each of them.
            const int32_t positions[4] = {2, 0, 3, 1};
            std::copy(positions, positions + 4, shuffled.positions);
            for (int32_t y = 0; y < rgb.height; ++y) {
                for (int32_t x = 0; x < rgb.width; ++x) {
                    for (int c = 0; c < 4; ++c) {
                        // The 2.14 values run from -20000 to 19999, past both ends of 0..16384 and
                        // still within 16 bits. The cast comes before the subtraction because the
                        // generator's results are unsigned and would wrap around below zero.
                        const int32_t v = type == kAVXComponentType_UCHAR
                                              ? int32_t(random() % 256)
                                              : int32_t(random() % 40000) - 20000;
                        shuffled.setSample(x, y, c, v);
                    }
                }
            }
            // To an Image: bytes as they are, 2.14 scaled to 0..255.
            Image image;
            imageFromHostFrame(shuffled, image);
            for (int32_t y = 0; y < rgb.height; ++y) {
                for (int32_t x = 0; x < rgb.width; ++x) {
                    // The planes are indexed without any padding between lines.
                    const int64_t i = int64_t(y) * rgb.width + x;
                    for (int c = 0; c < 3; ++c) {
                        const int32_t v = shuffled.sample(x, y, c);
                        if (type == kAVXComponentType_UCHAR) {
                            ASSERT_EQ(static_cast<const uint8_t*>(image.planes[c])[i], v);
                        } else {
                            // Nothing is clamped on this path: -20000 has to come out as about
                            // -311.28. Comparing floats for equality is sound here, because 255 /
                            // 16384 is exact in a float and the product's numerator, at most 20000
                            // * 255 = 5100000, fits its 24 bits.
                            ASSERT_EQ(static_cast<const float*>(image.planes[c])[i],
                                      float(v) * (255.0f / 16384.0f));
                        }
                    }
                }
            }
            const RgbFrame back = rgbFromHostFrame(shuffled, maxval);
            for (int32_t y = 0; y < rgb.height; ++y) {
                for (int32_t x = 0; x < rgb.width; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        // Unlike the Image, file samples cannot hold values outside 0..1, so the
                        // reference clamps first: -20000 becomes 0 and 19999 becomes 16384, which
                        // scales to maxval. For bytes the clamp changes nothing.
                        const int32_t v = std::clamp(shuffled.sample(x, y, c), 0, full);
                        ASSERT_EQ(back.at(x, y, c), scaledReference(v, full, maxval));
                    }
                }
            }
        }
    }
}

// Raw stream frames converted straight to and from host frames give the
// levels of the whole-frame path through file samples, for both stream
// depths, both host types, other component orders, 2.14 values outside 0..1
// and output depths the stream does not have.
TEST(HostFrameConversion, RawStreamFramesGiveTheLevelsOfTheFilePath) {
    std::mt19937 random(9);
    // Lines wider than the converter's pieces, converted whole and two at a time.
    const int32_t width = 301, height = 5;
    // With 5 lines the loops below convert 2, 2 and 1, so the short last piece is covered as well.
    const int32_t chunk = 2;
    for (bool sixteenBit : {false, true}) {
        for (int32_t type : {kAVXComponentType_UCHAR, kAVXComponentType_SHORT_2_14}) {
            SCOPED_TRACE(::testing::Message() << "16-bit " << sixteenBit << " type " << type);
            std::vector<uint8_t> bytes(size_t(width) * height * 3 * (sixteenBit ? 2 : 1));
            // Any byte will do, since a raw sample uses the full range of its 8 or 16 bits.
            for (uint8_t& b : bytes) b = uint8_t(random());
            std::FILE* stream = std::tmpfile();
            ASSERT_NE(stream, nullptr);
            std::fwrite(bytes.data(), 1, bytes.size(), stream);
            // Besides going back to the start, this is the repositioning that C requires between
            // writing and reading the same stream.
            std::rewind(stream);
            RgbFrame frame;
            std::string error;
            ASSERT_TRUE(readRawFrame(stream, width, height, sixteenBit, frame, error)) << error;
            std::fclose(stream);

            for (const auto& order : {std::array<int32_t, 4>{0, 1, 2, 3}, {2, 0, 3, 1}}) {
                HostFrameBuffer direct;
                // The order is set before the conversion, which lays out the components by it. The
                // same order goes into all three buffers, as they are compared byte for byte.
                std::copy(order.begin(), order.end(), direct.positions);
                hostFrameFromRawBytes(bytes.data(), width, height, sixteenBit, type, direct);
                HostFrameBuffer expected;
                std::copy(order.begin(), order.end(), expected.positions);
                hostFrameFromRgb(frame, type, expected);
                EXPECT_EQ(direct.bytes, expected.bytes) << "order " << order[0] << order[1];
                HostFrameBuffer byLines;
                std::copy(order.begin(), order.end(), byLines.positions);
                // The line converter is given no frame size or type, so the buffer must have its
                // shape beforehand. The positions set above have to survive this call, or the
                // comparison below fails.
                byLines.reshape(width, height, type);
                const size_t lineBytes = bytes.size() / height;
                for (int32_t y = 0; y < height; y += chunk) {
                    // The source pointer moves on to line y, while the destination is the whole
                    // frame and y tells where the lines belong in it. At y = 4 only min(2, 5 - 4)
                    // = 1 line is left.
                    hostLinesFromRawBytes(bytes.data() + y * lineBytes, y,
                                          std::min(chunk, height - y), sixteenBit, byLines);
                }
                EXPECT_EQ(byLines.bytes, direct.bytes) << "order " << order[0] << order[1];
            }

            HostFrameBuffer shuffled;
            shuffled.allocate(width, height, type);
            const int32_t positions[4] = {3, 1, 0, 2};
            std::copy(positions, positions + 4, shuffled.positions);
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    for (int c = 0; c < 4; ++c) {
                        shuffled.setSample(x, y, c,
                                           type == kAVXComponentType_UCHAR
                                               ? int32_t(random() % 256)
                                               : int32_t(random() % 40000) - 20000);
                    }
                }
            }
            // The output depth is chosen apart from the sample size, so 1023 and 65535 are also
            // tried with one byte per sample, and 255 with two. What the bytes are then is defined
            // by packRawRow.
            for (int32_t maxval : {255, 1023, 65535}) {
                std::vector<uint8_t> got(bytes.size());
                rawBytesFromHostFrame(shuffled, maxval, sixteenBit, got.data());
                const RgbFrame rgb = rgbFromHostFrame(shuffled, maxval);
                std::vector<uint8_t> want(bytes.size());
                // The whole frame is packed as one long row, which works because its samples lie
                // one after another without padding between lines.
                packRawRow(rgb.samples.data(), int64_t(rgb.samples.size()), maxval, sixteenBit,
                           want.data());
                EXPECT_EQ(got, want) << "maxval " << maxval;
                std::vector<uint8_t> byLines(bytes.size());
                const size_t lineBytes = bytes.size() / height;
                for (int32_t y = 0; y < height; y += chunk) {
                    // Here the destination pointer is advanced and the host frame is passed whole,
                    // the reverse of the reading direction above.
                    rawBytesFromHostLines(shuffled, y, std::min(chunk, height - y), maxval,
                                          sixteenBit, byLines.data() + y * lineBytes);
                }
                EXPECT_EQ(byLines, want) << "maxval " << maxval;
            }
        }
    }
}

// PPM and PAM rows read in pieces straight into host frames give the levels
// of the whole-frame path through file samples (up to maxval; a file with a
// sample above it is refused on both paths), and host lines written as PPM
// rows the bytes of the file path, for every file depth and component
// count, both host types and another component order.
TEST(HostFrameConversion, PnmRowsGiveTheLevelsOfTheFilePath) {
    struct Case {
        int32_t maxval;
        int32_t depth;
    };
    // The maxval 100 does not fill its byte and 1023 does not fill its two, so scaling by the size
    // of the sample instead of by maxval would show.
    const Case cases[] = {{255, 3}, {255, 4}, {100, 3}, {1023, 3}, {65535, 4}};
    std::mt19937 random(12);
    // Lines wider than the converter's pieces, read three at a time.
    const int32_t width = 301, height = 7, chunk = 3;
    const std::string path =
        (testing_support::freshTestFolder("HostFrameConversion") / "pnm-rows.pam").string();
    for (const Case& c : cases) {
        // PNM files store a sample in two bytes once maxval is above 255, the high byte first, as
        // the loop below writes them.
        const bool wide = c.maxval > 255;
        std::vector<uint8_t> pixels(size_t(width) * height * c.depth * (wide ? 2 : 1));
        for (size_t i = 0; i < pixels.size(); i += wide ? 2 : 1) {
            const uint32_t sample = random() % (uint32_t(c.maxval) + 1);
            if (wide) {
                pixels[i] = uint8_t(sample >> 8);
                pixels[i + 1] = uint8_t(sample & 0xFF);
            } else {
                pixels[i] = uint8_t(sample);
            }
        }
        {
            std::FILE* file = std::fopen(path.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nENDHDR\n", int(width),
                         int(height), int(c.depth), int(c.maxval));
            std::fwrite(pixels.data(), 1, pixels.size(), file);
            // The file must be closed before it is read back, because until then part of it may
            // still sit in the stream's buffer.
            std::fclose(file);
        }
        RgbFrame frame;
        std::string error;
        ASSERT_TRUE(readPnmFile(path, frame, error)) << error;
        for (int32_t type : {kAVXComponentType_UCHAR, kAVXComponentType_SHORT_2_14}) {
            SCOPED_TRACE(::testing::Message()
                         << "maxval " << c.maxval << " depth " << c.depth << " type " << type);
            for (const auto& order : {std::array<int32_t, 4>{0, 1, 2, 3}, {2, 0, 3, 1}}) {
                HostFrameBuffer expected;
                std::copy(order.begin(), order.end(), expected.positions);
                // The expected frame is made from RGB samples only, so the fourth sample of a file
                // with depth 4 must not turn up in the host frame.
                hostFrameFromRgb(frame, type, expected);
                HostFrameBuffer byRows;
                std::copy(order.begin(), order.end(), byRows.positions);
                // A reader only moves forward through its file, so each component order opens its
                // own.
                PnmRowReader file;
                ASSERT_TRUE(file.open(path, error)) << error;
                byRows.reshape(file.width(), file.height(), type);
                std::vector<uint8_t> rows(file.rowBytes() * chunk);
                // Seven lines are read as 3, 3 and 1; the buffer has room for three, and the last
                // read fills only its first row.
                for (int32_t y = 0; y < height; y += chunk) {
                    const int32_t lines = std::min(chunk, height - y);
                    ASSERT_TRUE(file.readRows(lines, rows.data()));
                    ASSERT_TRUE(hostLinesFromPnmBytes(rows.data(), y, lines, file.depth(),
                                                      file.maxval(), byRows));
                }
                // All rows are used up by now, so asking for one more has to fail rather than
                // return old bytes.
                EXPECT_FALSE(file.readRows(1, rows.data())) << "read past the last row";
                EXPECT_EQ(byRows.bytes, expected.bytes) << "order " << order[0] << order[1];

                // Back, with 2.14 values outside 0..1.
                if (type == kAVXComponentType_SHORT_2_14) {
                    // Changes one of the first three components in each pixel. This must come
                    // after the comparison above, which needs the frame as it was read.
                    for (int32_t y = 0; y < height; ++y) {
                        for (int32_t x = 0; x < width; ++x)
                            byRows.setSample(x, y, int(random() % 3),
                                             int32_t(random() % 40000) - 20000);
                    }
                }
                const RgbFrame back = rgbFromHostFrame(byRows, c.maxval);
                std::vector<uint8_t> want(back.samples.size() * (wide ? 2 : 1));
                // The size of a sample is passed in here, whereas pnmBytesFromHostLines below gets
                // only maxval and has to derive it.
                packPnmRow(back.samples.data(), int64_t(back.samples.size()), wide, want.data());
                std::vector<uint8_t> got(want.size());
                // Rows are written with three samples per pixel whatever the depth of the file
                // read, so the line length comes from the packed result and not from the reader's
                // rowBytes.
                const size_t lineBytes = want.size() / height;
                for (int32_t y = 0; y < height; y += chunk) {
                    pnmBytesFromHostLines(byRows, y, std::min(chunk, height - y), c.maxval,
                                          got.data() + y * lineBytes);
                }
                EXPECT_EQ(got, want) << "order " << order[0] << order[1];
            }
        }
    }
}

}  // namespace
}  // namespace lumora
