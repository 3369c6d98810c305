// The start of the tests' own X server: its display number is read whole,
// however Xvfb's writes of it arrive, and the pipe stays open until then
// (Xvfb ends itself when a write of the number finds no reader).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/editor/support/FramedDisplay.h"

namespace lumora {
namespace {

struct NumberCase {
    const char* name;
    std::vector<std::string> pieces;  // written one by one, a pause between
    bool closeAfterPieces;            // the writer ends after its pieces
    std::optional<std::string> number;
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
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        std::vector<bool> taken;
        std::thread writer([&] {
            for (const std::string& piece : c.pieces) {
                // A write the reader has closed against fails here, where
                // Xvfb would end.
                taken.push_back(send(ends[1], piece.data(), piece.size(), MSG_NOSIGNAL) ==
                                ssize_t(piece.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            if (c.closeAfterPieces) shutdown(ends[1], SHUT_WR);
        });
        const std::optional<std::string> number = testing::readDisplayNumber(ends[0], 1500);
        close(ends[0]);
        writer.join();
        close(ends[1]);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(taken, std::vector<bool>(c.pieces.size(), true)) << "a piece found no reader";
    }
}

}  // namespace
}  // namespace lumora
