#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace lumora {

// Error classes of the TIFF library (TiffError::code).
enum TiffErrorCode : int32_t {
    tecRequest = 1,              // the data does not allow the request
    tecNoMemory = 1001,          // no memory for a data buffer
    tecNoImageWidth = 1002,      // writing image data before ImageWidth is set
    tecNoPlanarConfig = 1003,    // writing image data before PlanarConfiguration is set
    tecInvalidByteCount = 1004,  // invalid strip or tile byte count
    tecBadEntries = 3002,        // directory entries cannot be read; no rational for a number
    tecTagNotFound = 3003,       // a tag that is not found
    tecOpen = 4001,              // open or close failed; invalid mode
    tecRead = 4002,              // read failed or beyond the data
    tecWrite = 4003,             // write beyond the end of a memory block
    tecSeek = 4004,              // seek failed or beyond the data
    tecHeader = 5001,            // header cannot be read or written, or is no TIFF header
};

// The one exception type of the TIFF library. Thrown by value, caught by
// reference; out of memory passes through as std::bad_alloc instead.
class TiffError : public std::exception {
public:
    TiffError(int32_t code, const char* message, const char* context = "", int32_t value = 0);
    TiffError(int32_t code, const std::string& message, const char* context = "",
              int32_t value = 0);
    TiffError(const TiffError& other) = default;
    ~TiffError() override = default;

    const char* what() const noexcept override { return getMessage(); }
    virtual const char* getMessage() const noexcept { return message.c_str(); }

    int32_t code;
    int32_t value;
    std::string context;
    std::string message;
};

// Throws a TiffError whose message is formatted like printf.
[[noreturn]] void throwTiffError(int32_t code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace lumora
