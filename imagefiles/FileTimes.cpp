#include "imagefiles/FileTimes.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace lumora {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;

FileTime fromStatx(const struct statx_timestamp& t) {
    return fileTimeFromUnix(t.tv_sec, t.tv_nsec);
}

}  // namespace

FileTime fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
    const int64_t since1601 = seconds + kUnixEpochInFileTimeSeconds;
    if (since1601 < 0) return 0;
    return static_cast<FileTime>(since1601) * kTicksPerSecond + nanoseconds / 100;
}

bool readFileTimes(const char* fileName, FileTimes& times) {
    struct statx info {};
    const unsigned wanted = STATX_ATIME | STATX_MTIME | STATX_BTIME;
    if (statx(AT_FDCWD, fileName, 0, wanted, &info) != 0) return false;
    times.lastAccess = fromStatx(info.stx_atime);
    times.lastWrite = fromStatx(info.stx_mtime);
    times.creation = (info.stx_mask & STATX_BTIME) ? fromStatx(info.stx_btime) : times.lastWrite;
    return true;
}

}  // namespace lumora
