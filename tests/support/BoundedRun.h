#pragma once

// A call run in a child process of its own, so that a test can bound what
// it takes: its time (past the limit the child is killed, so that a read
// waiting on a FIFO cannot hang the test) and its memory (the peak resident
// memory it added to what the child began with).

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace lumora {
namespace testing_support {

struct BoundedRun {
    bool finished = false;    // returned within the time limit
    long peakGrowthKiB = -1;  // peak resident memory beyond the child's start
    std::string text;         // what the call returned
};

inline BoundedRun runBounded(const std::function<std::string()>& call,
                             std::chrono::milliseconds limit) {
    BoundedRun run;
    int channel[2];
    if (::pipe(channel) != 0) return run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const std::string text = call();
        ::getrusage(RUSAGE_SELF, &after);
        const std::string report = std::to_string(after.ru_maxrss - before.ru_maxrss) + "\n" + text;
        for (size_t done = 0; done < report.size();) {
            const ssize_t n = ::write(channel[1], report.data() + done, report.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{channel[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, int(left.count())) == 0) break;
        char buffer[4096];
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n > 0) report.append(buffer, size_t(n));
        ended = n == 0;
    }
    ::close(channel[0]);
    if (!ended && child > 0) ::kill(child, SIGKILL);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    run.finished = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const size_t line = report.find('\n');
    if (run.finished && line != std::string::npos) {
        run.peakGrowthKiB = std::stol(report.substr(0, line));
        run.text = report.substr(line + 1);
    }
    return run;
}

}  // namespace testing_support
}  // namespace lumora
