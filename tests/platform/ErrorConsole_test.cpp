/*
 * Checks that the error console prints its title once per reset and carries on after a failed
 * write. The fixture points the console at an in-memory file for each test and puts the previous
 * descriptor back afterwards, so the tests read back exactly what was written.
 */
#include "platform/ErrorConsole.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace lumora {
namespace {

// Captures the console in an anonymous in-memory file.
class ErrorConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        descriptor_ = memfd_create("console", 0);
        ASSERT_GE(descriptor_, 0);
        previous_ = setErrorConsoleDescriptor(descriptor_);
        // The title may already have been printed by earlier writes in this process; the reset
        // makes it due again.
        resetErrorConsole();
    }
    void TearDown() override {
        setErrorConsoleDescriptor(previous_);
        // Closed only after the console has been pointed elsewhere, so it never holds a closed
        // descriptor.
        close(descriptor_);
    }

    std::string written() const {
        // Seeking to the end gives the size and leaves the offset where the next write should
        // append; `pread` then reads from 0 without moving it.
        std::string text(static_cast<size_t>(lseek(descriptor_, 0, SEEK_END)), '\0');
        EXPECT_EQ(pread(descriptor_, text.data(), text.size(), 0),
                  static_cast<ssize_t>(text.size()));
        return text;
    }

    void write(const std::string& text) { writeToErrorConsole(text.data(), text.size()); }

    int descriptor_ = -1;
    int previous_ = -1;
};

TEST_F(ErrorConsoleTest, TitleAppearsOnceUntilReset) {
    const std::string title = std::string(kErrorConsoleTitle) + "\n";
    EXPECT_EQ(title, "Lumora error log (Press CTRL-C to close this window)\n");

    write("first\n");
    write("second\n");
    EXPECT_EQ(written(), title + "first\nsecond\n");

    resetErrorConsole();
    write("third\n");
    EXPECT_EQ(written(), title + "first\nsecond\n" + title + "third\n");
}

TEST_F(ErrorConsoleTest, WriteFailureIsIgnored) {
    setErrorConsoleDescriptor(-1);
    write("lost\n");
    setErrorConsoleDescriptor(descriptor_);
    write("kept\n");
    EXPECT_EQ(written(), "kept\n");  // the title went to the failing descriptor
}

}  // namespace
}  // namespace lumora
