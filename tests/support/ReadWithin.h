#pragma once

// Reading what a child process writes into a pipe, within a time limit:
// until the text is whole (as the caller judges it), the writer ends, or the
// time is out, whichever comes first.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

namespace lumora {
namespace testing_support {

struct ReadWithin {
    std::string text;
    bool ended = false;  // the writer closed its end
};

inline ReadWithin readWithin(int fd, std::chrono::milliseconds limit,
                             const std::function<bool(const std::string&)>& whole) {
    ReadWithin got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!whole(got.text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, int(left.count())) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled != 1) break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        got.ended = n == 0;
        if (n <= 0) break;
        got.text.append(buffer, size_t(n));
    }
    return got;
}

}  // namespace testing_support
}  // namespace lumora
