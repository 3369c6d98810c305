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

#include "tests/support/ReadWithin.h"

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
    const ReadWithin report =
        readWithin(channel[0], limit, [](const std::string&) { return false; });
    const bool ended = report.ended;
    ::close(channel[0]);
    if (!ended && child > 0) ::kill(child, SIGKILL);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    run.finished = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const size_t line = report.text.find('\n');
    if (run.finished && line != std::string::npos) {
        run.peakGrowthKiB = std::stol(report.text.substr(0, line));
        run.text = report.text.substr(line + 1);
    }
    return run;
}

}  // namespace testing_support
}  // namespace lumora
