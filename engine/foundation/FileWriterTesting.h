#pragma once

#include <sys/types.h>

#include <cstddef>

// The system calls through which FileWriter puts bytes into a file and ends
// it, replaceable so that tests can make each step fail (a full disk, a
// failing flush, the late errors of network and quota file systems that
// only the close reports); not for production code.
namespace lumora {

struct FileWriterCalls {
    ssize_t (*write)(int descriptor, const void* bytes, size_t size);
    int (*sync)(int descriptor);
    int (*close)(int descriptor);
};

// The calls in use; a test changes them and puts them back.
FileWriterCalls& fileWriterCallsForTesting();

}  // namespace lumora
