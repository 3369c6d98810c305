#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/foundation/FileWriter.h"
#include "host/FramePattern.h"
#include "host/StreamRead.h"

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
// False with a message when the file cannot be read or is not such a frame,
// or when a sample lies above the maximum value its header declares. What
// is not a regular file is refused before it is opened (frameFileFault's
// message), a header that breaks a header's bounds as soon as it does
// (see PnmHeader.h), and one that declares more pixel data than the file
// holds before anything is allocated for the frame.
bool readPnmFile(const std::string& path, RgbFrame& frame, std::string& error);
// PPM (P6) with the frame's maxval; false, with errno saying why, when any
// of it could not be written (the file is then left as it was).
bool writePnmFile(const std::string& path, const RgbFrame& frame);

// Why the frame file at path cannot be read, as the readers refuse it
// ("cannot open PATH: it is a FIFO, not a regular file"); empty for a
// regular file. A clip's listing holds its frames to the same rule.
std::string frameFileFault(const std::string& path);

// Why a frame file is refused whose samples break its header.
std::string samplesAboveMaxvalMessage(const std::string& path, int32_t maxval);

// A PPM or PAM file read a few rows at a time, for a reader that converts
// rows as they come instead of holding the whole frame's samples.
class PnmRowReader {
public:
    PnmRowReader() = default;
    ~PnmRowReader();
    PnmRowReader(const PnmRowReader&) = delete;
    PnmRowReader& operator=(const PnmRowReader&) = delete;

    // Opens the file and reads its header. False, with readPnmFile's
    // messages, when it cannot be read, is not such a frame, or (a regular
    // file) holds less pixel data than its header announces.
    bool open(const std::string& path, std::string& error);
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t maxval() const { return maxval_; }
    // Samples per pixel in the file: 3, or 4 with alpha.
    int32_t depth() const { return depth_; }
    // Two bytes per sample, big-endian.
    bool wide() const { return maxval_ > 255; }
    size_t rowBytes() const;
    // The next `rows` rows of pixel data as the file holds them, into bytes
    // (rows x rowBytes()); false when the file ends first or a read fails.
    bool readRows(int32_t rows, uint8_t* bytes);
    // Why the last readRows answered false, naming the file: the system's
    // reason for a failed read, else "truncated pixel data".
    std::string rowsFault() const;

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    StreamRead lastRead_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t depth_ = 3;
    int32_t maxval_ = 0;
};

// A PPM (P6) file written a few rows at a time: 8-bit samples up to maxval
// 255, big-endian 16-bit ones above. The file appears whole on close or not
// at all (see FileWriter).
class PnmRowWriter {
public:
    PnmRowWriter() = default;
    PnmRowWriter(const PnmRowWriter&) = delete;
    PnmRowWriter& operator=(const PnmRowWriter&) = delete;

    // Creates the file and writes the header.
    bool open(const std::string& path, int32_t width, int32_t height, int32_t maxval);
    size_t rowBytes() const { return rowBytes_; }
    // rows x rowBytes() bytes of pixel data.
    bool writeRows(const uint8_t* bytes, int32_t rows);
    // Puts the file in place: false when it was not open or anything
    // written to it failed.
    bool close();
    // Drops what was written: a frame that could not be written whole
    // leaves no file behind, and an older file of that name stays.
    void discard();
    // The system's error number of the first failure; 0 when none said why.
    int errorNumber() const { return file_.errorNumber(); }

private:
    FileWriter file_;
    size_t rowBytes_ = 0;
};

// Raw streams of RGB frames: rgb24 (8 bits) or rgb48le (16 bits,
// little-endian). Reading answers false at a clean end of the stream and
// sets error for a truncated frame or a failed read (with its reason).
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
