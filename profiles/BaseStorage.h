#pragma once

#include <cstdint>

namespace lumora {

// Abstract byte stream that the profile and preset formats are written to and
// parsed from. The virtual slots keep their order because they form the
// stream's interface.
class BaseStorage {
public:
    virtual void reserve(int64_t n) = 0;
    virtual ~BaseStorage() = default;
    virtual void write(const void* src, int64_t n) = 0;
    // Copies n bytes to dst; false (nothing copied) when fewer remain.
    virtual bool read(void* dst, int64_t n) = 0;
    virtual void writeChecksum() {}
    virtual bool verifyChecksum() { return true; }

    // Reads n bytes and, when key is not 0, unscrambles them in place.
    bool readScrambled(void* dst, int64_t n, uint8_t key);
    // Reads bytes into dst until a zero byte has been stored (true). False
    // when the stream ends first or capacity bytes hold no zero byte, so a
    // stored text never runs past the caller's buffer.
    bool readString(char* dst, int64_t capacity);
};

}  // namespace lumora
