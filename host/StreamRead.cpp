#include "host/StreamRead.h"

#include <cerrno>
#include <cstring>

namespace lumora {

std::string StreamRead::reason() const {
    return readFailureReason(error);
}

std::string readFailureReason(int errorNumber) {
    return errorNumber != 0 ? std::strerror(errorNumber) : "the read failed";
}

StreamRead readWhole(std::FILE* stream, void* bytes, size_t size) {
    errno = 0;
    StreamRead read;
    read.got = std::fread(bytes, 1, size, stream);
    // fread stops at the first failed read; errno then holds its reason.
    if (read.got == size) return read;
    if (std::ferror(stream)) {
        read.end = StreamRead::End::failed;
        read.error = errno;
    } else {
        read.end = read.got == 0 ? StreamRead::End::endedBeforeAny : StreamRead::End::endedPartway;
    }
    return read;
}

}  // namespace lumora
