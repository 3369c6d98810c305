// libFuzzer target: the memory a PPM or PAM frame file's reading takes. For
// any bytes the readers refuse or accept within bounds: the header reader
// allocates no more than a fixed few bytes, reads no further than a header
// may reach and says why it refused in printable characters; a frame's
// readers (the whole frame, and the rows' reader opening it) allocate no
// more than the frame its header declares besides those few bytes, and
// nothing for the frame when the file cannot hold it.
#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/PnmHeader.h"
#include "host/RgbFrameFiles.h"

namespace {

// The most the readers hold besides the frame: the stream's buffer, the
// file's name and a message.
constexpr size_t kFixedBytes = 64 * 1024;
// The most the header reader holds: a message.
constexpr size_t kHeaderBytes = 1024;

// The heap's peak above where it stood when the measure began.
size_t gBase = 0;
size_t gPeak = 0;
bool gMeasuring = false;

void onAllocation(const volatile void*, size_t) {
    if (!gMeasuring) return;
    const size_t now = __sanitizer_get_current_allocated_bytes();
    gPeak = std::max(gPeak, now > gBase ? now - gBase : 0);
}

void onRelease(const volatile void*) {}

void beginMeasure() {
    gBase = __sanitizer_get_current_allocated_bytes();
    gPeak = 0;
    gMeasuring = true;
}

size_t endMeasure() {
    gMeasuring = false;
    return gPeak;
}

bool printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// What the header declares, and whether the file holds the pixels it
// declares; no header: nothing declared.
size_t declaredFrameBytes(const uint8_t* data, size_t size) {
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr) return 0;
    // The stream's buffer, made at its first read, is the stream's.
    std::ungetc(std::getc(file), file);
    lumora::PnmHeader header;
    std::string error;
    beginMeasure();
    const bool read = lumora::readPnmHeader(file, header, error);
    if (endMeasure() > kHeaderBytes) std::abort();
    // A refusal names what it found in printable characters, whatever the bytes.
    if (!read && !printable(error)) std::abort();
    const long end = std::ftell(file);
    std::fclose(file);
    if (end > lumora::kLongestPnmHeader) std::abort();
    if (!read) return 0;
    const size_t pixels = size_t(header.width) * size_t(header.height);
    const size_t fileBytes = pixels * size_t(header.depth) * (header.maxval > 255 ? 2 : 1);
    if (size - size_t(end) < fileBytes) return 0;
    // The file's rows and the frame's samples.
    return fileBytes + pixels * 3 * sizeof(uint16_t);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t declared = declaredFrameBytes(data, size);
    // The frame readers take a path: the input lives in a memory file.
    const int descriptor = memfd_create("pnm-header-fuzz", 0);
    if (descriptor < 0) return 0;
    if (write(descriptor, data, size) == ssize_t(size)) {
        const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
        std::string error;
        {
            lumora::RgbFrame frame;
            beginMeasure();
            lumora::readPnmFile(path, frame, error);
            if (endMeasure() > kFixedBytes + declared) std::abort();
        }
        lumora::PnmRowReader rows;
        beginMeasure();
        rows.open(path, error);
        if (endMeasure() > kFixedBytes) std::abort();
    }
    close(descriptor);
    return 0;
}
