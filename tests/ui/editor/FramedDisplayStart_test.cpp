// The start of the tests' own X server: its display number is read whole,
// however Xvfb's writes of it arrive, and the pipe stays open until then
// (Xvfb ends itself when a write of the number finds no reader); a server
// that fails to start is named with what it said.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestFolder.h"
#include "tests/ui/editor/support/FramedDisplay.h"

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct NumberCase {
    const char* name;
    std::vector<std::string> pieces;  // written one by one, a pause between
    bool closeAfterPieces;            // the writer ends after its pieces
    std::optional<std::string> number;
    bool signalFirst = false;  // a signal reaches the reader while it waits
};

void ignoreSignal(int) {}

// A handler without SA_RESTART, so that the reader's wait is interrupted.
struct InterruptingSignal {
    struct sigaction before {};
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = ignoreSignal;
        sigaction(SIGUSR1, &action, &before);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &before, nullptr); }
};

TEST(FramedDisplayStart, TheDisplayNumberIsReadUpToItsNewline) {
    const NumberCase cases[] = {
        {"the number and its newline at once", {"12\n"}, false, "12"},
        {"the number, then its newline", {"1", "\n"}, false, "1"},
        {"digit by digit", {"1", "0", "\n"}, false, "10"},
        {"a writer that ends before the newline", {"1"}, true, std::nullopt},
        {"a writer that ends at once", {}, true, std::nullopt},
        {"a writer that never writes", {}, false, std::nullopt},
        {"a bare newline", {"\n"}, false, std::nullopt},
        {"32 bytes and no newline", {std::string(32, '1')}, false, std::nullopt},
        {"a signal while the reader waits", {"3\n"}, false, "3", true},
    };
    const InterruptingSignal interrupting;
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a writer that never writes, nor ends, makes the reader wait
        // out its time; every other answer comes long before it.
        const bool waitsItOut = c.pieces.empty() && !c.closeAfterPieces;
        const auto limit = std::chrono::milliseconds(waitsItOut ? 1000 : 30000);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        std::vector<bool> taken;
        const pthread_t reader = pthread_self();
        std::thread writer([&] {
            if (c.signalFirst) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                pthread_kill(reader, SIGUSR1);
                // Data coming with the signal would end the wait before it.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            for (const std::string& piece : c.pieces) {
                // A write the reader has closed against fails here, where
                // Xvfb would end.
                taken.push_back(send(ends[1], piece.data(), piece.size(), MSG_NOSIGNAL) ==
                                ssize_t(piece.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            if (c.closeAfterPieces) shutdown(ends[1], SHUT_WR);
        });
        const auto start = Clock::now();
        const std::optional<std::string> number =
            testing::readDisplayNumber(ends[0], int(limit.count()));
        const auto took = Clock::now() - start;
        close(ends[0]);
        writer.join();
        close(ends[1]);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(taken, std::vector<bool>(c.pieces.size(), true)) << "a piece found no reader";
        if (!waitsItOut) EXPECT_LT(took, limit / 3) << "the reader waited for nothing";
    }
}

// An "Xvfb" of the test's own, first on PATH, for as long as it lives.
class ServerOnPath {
public:
    ServerOnPath(const fs::path& folder, const std::string& script) : path_(qgetenv("PATH")) {
        std::ofstream(folder / "Xvfb") << "#!/bin/sh\n" << script << "\n";
        fs::permissions(folder / "Xvfb", fs::perms::owner_all);
        qputenv("PATH", QByteArray::fromStdString(folder.string()) + ":" + path_);
    }
    ~ServerOnPath() { qputenv("PATH", path_); }

private:
    QByteArray path_;
};

TEST(FramedDisplayStart, AServerThatFailsToStartIsNamedWithWhatItSaid) {
    struct FailureCase {
        const char* name;
        const char* script;  // $2 is the descriptor of the display number
        const char* lead;    // the starter's words
        const char* words;   // the server's, which end the reason
    };
    const FailureCase cases[] = {
        {"it ends before naming a display", "echo 'no screen for you' >&2; exit 1",
         "Xvfb did not start: ", "no screen for you"},
        {"it names a display and ends", "echo 65000 >&$2; echo 'gone at once' >&2; exit 1",
         "cannot connect to Xvfb on :65000 (it ended): ", "gone at once"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = testing_support::freshTestFolder("FramedDisplayStart");
        const ServerOnPath server(folder, c.script);
        const testing::FramedDisplay display(QSize(640, 480));
        if (display.missingPrograms()) GTEST_SKIP() << display.why().toStdString();
        EXPECT_TRUE(display.name().isEmpty());
        // Each of the tries adds the same words to the log; the reason ends
        // with them.
        EXPECT_TRUE(display.why().startsWith(QLatin1String(c.lead))) << display.why().toStdString();
        EXPECT_TRUE(display.why().endsWith(QLatin1String(c.words))) << display.why().toStdString();
    }
}

}  // namespace
}  // namespace lumora
