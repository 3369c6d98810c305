#pragma once

#include <cstdint>

namespace lumora {

// A Windows FILETIME value: 100-nanosecond ticks since 1601-01-01 UTC.
using FileTime = uint64_t;

struct FileTimes {
    FileTime creation = 0;
    FileTime lastAccess = 0;
    FileTime lastWrite = 0;
};

// The creation, last access and last write times of a file; false when the
// file cannot be queried. Where the file system keeps no creation time, the
// last write time stands in for it.
bool readFileTimes(const char* fileName, FileTimes& times);

// Seconds and nanoseconds since 1970-01-01 UTC as a FileTime.
FileTime fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

}  // namespace lumora
