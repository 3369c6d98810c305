#include "host/RgbFrameFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "engine/foundation/RegularFile.h"
#include "host/PnmHeader.h"
#include "host/RgbSampleRows.h"
#include "host/StreamRead.h"

namespace lumora {

namespace {

// Bytes from the file's position to its end; -1 when unknown (a pipe).
int64_t bytesLeft(std::FILE* file) {
    struct stat info;
    const long position = std::ftell(file);
    if (position < 0 || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return int64_t(info.st_size) - int64_t(position);
}

std::string cannotOpenMessage(const std::string& path, const std::string& reason) {
    return "cannot open " + path + ": " + reason;
}

}  // namespace

void RgbFrame::allocate(int32_t newWidth, int32_t newHeight, int32_t newMaxval) {
    width = newWidth;
    height = newHeight;
    maxval = newMaxval;
    samples.assign(size_t(newWidth) * size_t(newHeight) * 3, 0);
}

PnmRowReader::~PnmRowReader() {
    if (file_ != nullptr) std::fclose(file_);
}

std::string frameFileFault(const std::string& path) {
    const std::string reason = unreadableFileReason(path);
    return reason.empty() ? reason : cannotOpenMessage(path, reason);
}

bool PnmRowReader::open(const std::string& path, std::string& error) {
    if (file_ != nullptr) std::fclose(file_);
    std::string reason;
    file_ = openRegularFileStream(path, reason);
    if (file_ == nullptr) {
        error = cannotOpenMessage(path, reason);
        return false;
    }
    path_ = path;
    PnmHeader header;
    errno = 0;
    if (!readPnmHeader(file_, header, error)) {
        // A header cut short by a failed read is not a damaged one.
        const int readError = errno;
        error = path + ": " + (std::ferror(file_) ? readFailureReason(readError) : error);
        return false;
    }
    width_ = int32_t(header.width);
    height_ = int32_t(header.height);
    depth_ = int32_t(header.depth);
    maxval_ = int32_t(header.maxval);
    // A header may announce far more than the file holds: a reader learns
    // it before it allocates for the frame.
    const int64_t left = bytesLeft(file_);
    if (left >= 0 && left < int64_t(rowBytes()) * height_) {
        error = path + ": truncated pixel data";
        return false;
    }
    return true;
}

size_t PnmRowReader::rowBytes() const {
    return size_t(width_) * size_t(depth_) * (wide() ? 2 : 1);
}

bool PnmRowReader::readRows(int32_t rows, uint8_t* bytes) {
    if (file_ == nullptr) return false;
    lastRead_ = readWhole(file_, bytes, size_t(rows) * rowBytes());
    return lastRead_.whole();
}

std::string PnmRowReader::rowsFault() const {
    return path_ + ": " + (lastRead_.failed() ? lastRead_.reason() : "truncated pixel data");
}

bool PnmRowWriter::open(const std::string& path, int32_t width, int32_t height, int32_t maxval) {
    rowBytes_ = size_t(width) * 3 * (maxval > 255 ? 2 : 1);
    char header[64];
    const int length = std::snprintf(header, sizeof header, "P6\n%d %d\n%d\n", int(width),
                                     int(height), int(maxval));
    return file_.open(path, false) && file_.write(header, size_t(length));
}

bool PnmRowWriter::writeRows(const uint8_t* bytes, int32_t rows) {
    return file_.write(bytes, size_t(rows) * rowBytes_);
}

bool PnmRowWriter::close() {
    return file_.commit();
}

void PnmRowWriter::discard() {
    file_.discard();
}

std::string samplesAboveMaxvalMessage(const std::string& path, int32_t maxval) {
    return path + ": a sample above the maximum value " + std::to_string(maxval) +
           " its header declares";
}

bool readPnmFile(const std::string& path, RgbFrame& frame, std::string& error) {
    PnmRowReader file;
    if (!file.open(path, error)) return false;
    std::vector<uint8_t> data(file.rowBytes() * size_t(file.height()));
    if (!file.readRows(file.height(), data.data())) {
        error = file.rowsFault();
        return false;
    }
    frame.allocate(file.width(), file.height(), file.maxval());
    if (!unpackPnmRow(data.data(), int64_t(file.width()) * file.height(), file.depth(), file.wide(),
                      file.maxval(), frame.samples.data())) {
        error = samplesAboveMaxvalMessage(path, file.maxval());
        return false;
    }
    return true;
}

bool writePnmFile(const std::string& path, const RgbFrame& frame) {
    PnmRowWriter file;
    if (!file.open(path, frame.width, frame.height, frame.maxval)) return false;
    const bool wide = frame.maxval > 255;
    std::vector<uint8_t> data(frame.samples.size() * (wide ? 2 : 1));
    packPnmRow(frame.samples.data(), int64_t(frame.samples.size()), wide, data.data());
    if (file.writeRows(data.data(), frame.height) && file.close()) return true;
    file.discard();
    errno = file.errorNumber();
    return false;
}

bool readRawFrame(std::FILE* stream, int32_t width, int32_t height, bool sixteenBit,
                  RgbFrame& frame, std::string& error) {
    const size_t count = size_t(width) * size_t(height) * 3;
    std::vector<uint8_t> data;
    if (!readRawFrameBytes(stream, width, height, sixteenBit, data, error)) return false;
    frame.allocate(width, height, sixteenBit ? 65535 : 255);
    unpackRawRow(data.data(), int64_t(count), sixteenBit, frame.samples.data());
    return true;
}

bool readRawFrameBytes(std::FILE* stream, int32_t width, int32_t height, bool sixteenBit,
                       std::vector<uint8_t>& bytes, std::string& error) {
    bytes.resize(size_t(width) * size_t(height) * 3 * (sixteenBit ? 2 : 1));
    const StreamRead read = readWhole(stream, bytes.data(), bytes.size());
    if (read.failed()) {
        error = "cannot read the raw stream: " + read.reason();
    } else if (!read.whole() && !read.cleanEnd()) {
        error = "truncated frame in the raw stream";
    }
    return read.whole();
}

bool writeRawFrame(std::FILE* stream, const RgbFrame& frame, bool sixteenBit) {
    std::vector<uint8_t> data(frame.samples.size() * (sixteenBit ? 2 : 1));
    packRawRow(frame.samples.data(), int64_t(frame.samples.size()), frame.maxval, sixteenBit,
               data.data());
    return std::fwrite(data.data(), 1, data.size(), stream) == data.size();
}

bool PsnrAccumulator::add(const RgbFrame& reference, const RgbFrame& test) {
    if (reference.width != test.width || reference.height != test.height) return false;
    peak_ = reference.maxval;
    for (size_t i = 0; i < reference.samples.size(); ++i) {
        const double difference = double(reference.samples[i]) - double(test.samples[i]);
        squaredError_ += difference * difference;
    }
    samples_ += int64_t(reference.samples.size());
    return true;
}

double PsnrAccumulator::psnr() const {
    if (samples_ == 0 || squaredError_ == 0.0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(peak_ * peak_ / (squaredError_ / double(samples_)));
}

}  // namespace lumora
