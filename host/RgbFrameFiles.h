#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lumora {

// A frame as files and streams carry it: interleaved RGB samples of
// 0..maxval (255 or up to 65535).
struct RgbFrame {
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxval = 255;
    std::vector<uint16_t> samples;  // 3 per pixel, rows without gaps

    void allocate(int32_t newWidth, int32_t newHeight, int32_t newMaxval);
    uint16_t& at(int32_t x, int32_t y, int c) { return samples[(size_t(y) * width + x) * 3 + c]; }
    uint16_t at(int32_t x, int32_t y, int c) const {
        return samples[(size_t(y) * width + x) * 3 + c];
    }
};

// PPM (P6) or PAM (P7, RGB or RGB_ALPHA; alpha is dropped), 8 or 16 bits.
// False with a message when the file cannot be read or is not such a frame.
bool readPnmFile(const std::string& path, RgbFrame& frame, std::string& error);
// PPM (P6) with the frame's maxval.
bool writePnmFile(const std::string& path, const RgbFrame& frame);

// A frame file pattern: one integer conversion such as %d or %04d, and any
// other '%' doubled ("frame_%04d.ppm").
bool isFramePattern(const std::string& pattern);
std::string numberedPath(const std::string& pattern, int32_t number);
bool fileExists(const std::string& path);

// The length of the numbered sequence that starts at `first`: every file of
// the pattern's folder named by it from `first` up to the highest number
// found. -1, with error naming the first missing file, when the sequence
// has a gap or its first file is missing.
int32_t numberedFrameCount(const std::string& pattern, int32_t first, std::string& error);

// Raw streams of RGB frames: rgb24 (8 bits) or rgb48le (16 bits,
// little-endian). Reading answers false at a clean end of the stream and
// sets error for a truncated frame.
bool readRawFrame(std::FILE* stream, int32_t width, int32_t height, bool sixteenBit,
                  RgbFrame& frame, std::string& error);
bool writeRawFrame(std::FILE* stream, const RgbFrame& frame, bool sixteenBit);
// The bytes of the next raw frame as they are, into bytes (resized; a
// buffer kept from frame to frame is neither reallocated nor cleared), with
// readRawFrame's answers.
bool readRawFrameBytes(std::FILE* stream, int32_t width, int32_t height, bool sixteenBit,
                       std::vector<uint8_t>& bytes, std::string& error);

// Peak signal-to-noise ratio in dB over all samples of frame pairs, with
// the reference's maxval as the peak; infinity for identical frames.
class PsnrAccumulator {
public:
    // False when the frames differ in size.
    bool add(const RgbFrame& reference, const RgbFrame& test);
    double psnr() const;
    int64_t samples() const { return samples_; }

private:
    double squaredError_ = 0.0;
    int64_t samples_ = 0;
    double peak_ = 255.0;
};

}  // namespace lumora
