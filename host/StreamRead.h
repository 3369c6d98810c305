#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace lumora {

// How a read of a whole piece (a frame, rows of one, a block) from a file or
// stream ended. A stream ends only where it ended cleanly before the piece's
// first byte; a read the system refused (a reset socket, a folder, a closed
// descriptor, a device error) is a failure with the system's reason, never
// an end, whether or not bytes came before it.
struct StreamRead {
    enum class End { whole, endedBeforeAny, endedPartway, failed };
    End end = End::whole;
    size_t got = 0;  // bytes read
    int error = 0;   // the system's error number of a failed read; 0 if none said

    bool whole() const { return end == End::whole; }
    bool failed() const { return end == End::failed; }
    // The stream's own end: nothing at all where the piece would start.
    bool cleanEnd() const { return end == End::endedBeforeAny; }
    // Why the read failed, in the system's words.
    std::string reason() const;
};

// Reads `size` bytes into bytes and says how the read ended.
StreamRead readWhole(std::FILE* stream, void* bytes, size_t size);

// Why a read failed with that error number, in the system's words; a read
// that failed without one says only that it failed.
std::string readFailureReason(int errorNumber);

}  // namespace lumora
