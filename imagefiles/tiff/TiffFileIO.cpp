/*
 * Implements byte IO with POSIX calls on a descriptor that belongs to the owner. The descriptor is
 * reached through a pointer, so each call sees the owner's current handle, and closing here clears
 * it there too.
 */
#include "imagefiles/tiff/TiffFileIO.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffIO.h"

namespace lumora {

TiffFileIO::TiffFileIO(TiffIO& owner) : owner_(owner), handle_(&owner.handle) {}

int64_t TiffFileIO::read(void* buffer, int64_t n) {
    auto* bytes = static_cast<char*>(buffer);
    int64_t done = 0;
    // One call may deliver only part of the request, so reading goes on until n bytes, the end of
    // the file or an error; an interrupted call is repeated.
    while (done < n) {
        ssize_t got = ::read(*handle_, bytes + done, static_cast<size_t>(n - done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done > 0 ? done : 0;
        if (got == 0) break;
        done += got;
    }
    return done;
}

int64_t TiffFileIO::write(const void* buffer, int64_t n) {
    const auto* bytes = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < n) {
        ssize_t put = ::write(*handle_, bytes + done, static_cast<size_t>(n - done));
        if (put < 0 && errno == EINTR) continue;
        // Stops with a short count, which the caller must compare with n.
        if (put <= 0) break;
        done += put;
    }
    return done;
}

uint64_t TiffFileIO::seek(int64_t offset, int whence) {
    int origin = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    off_t position = ::lseek(*handle_, static_cast<off_t>(offset), origin);
    return position < 0 ? kTiffSeekFailed : static_cast<uint64_t>(position);
}

uint64_t TiffFileIO::size() {
    struct stat info;
    if (::fstat(*handle_, &info) != 0 || info.st_size < 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

void TiffFileIO::close() {
    if (*handle_ < 0) return;
    int result = ::close(*handle_);
    *handle_ = -1;
    // The handle is already cleared, so a failed close is not tried again.
    if (result != 0 && errno != EINTR)
        throw TiffError(tecOpen, "Could not close file: " + owner_.name);
}

}  // namespace lumora
