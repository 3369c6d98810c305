// libFuzzer target: PPM and PAM frame files as lumora-host reads them, the
// whole frame at once (readPnmFile) and a few rows at a time straight into
// host frames (PnmRowReader and hostLinesFromPnmBytes). Both must accept and
// refuse the same files, and give the same levels for the ones they accept.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/HostFrameConversion.h"
#include "host/RgbFrameFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The readers take a path: the input lives in a memory file.
    const int descriptor = memfd_create("pnm-frame-fuzz", 0);
    if (descriptor < 0) return 0;
    if (write(descriptor, data, size) != ssize_t(size)) {
        close(descriptor);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    lumora::RgbFrame whole;
    std::string error;
    const bool read = lumora::readPnmFile(path, whole, error);
    // Rows three at a time into host frames of both component types.
    for (int32_t type : {lumora::kAVXComponentType_UCHAR, lumora::kAVXComponentType_SHORT_2_14}) {
        lumora::PnmRowReader file;
        bool rowsRead = file.open(path, error);
        lumora::HostFrameBuffer host;
        if (rowsRead) {
            host.reshape(file.width(), file.height(), type);
            std::vector<uint8_t> rows(file.rowBytes() * 3);
            for (int32_t y = 0; rowsRead && y < file.height(); y += 3) {
                const int32_t lines = std::min(3, file.height() - y);
                rowsRead = file.readRows(lines, rows.data());
                // A sample above the header's maxval refuses the file on both roads.
                if (rowsRead)
                    rowsRead = lumora::hostLinesFromPnmBytes(rows.data(), y, lines, file.depth(),
                                                             file.maxval(), host);
            }
        }
        if (rowsRead != read) std::abort();
        if (read && lumora::hostFrameFromRgb(whole, type).bytes != host.bytes) std::abort();
    }
    close(descriptor);
    return 0;
}
