#include "engine/foundation/ErrorLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ErrorConsole.h"
#include "platform/FatalMessageBox.h"

namespace lumora {
namespace {

const std::string kTitleLine = "Lumora error log (Press CTRL-C to close this window)\n";

class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        descriptor_ = memfd_create("log", 0);
        ASSERT_GE(descriptor_, 0);
        // Appending, as a log file must be opened for whole lines from many threads.
        ASSERT_EQ(fcntl(descriptor_, F_SETFL, O_APPEND), 0);
        previous_ = setErrorConsoleDescriptor(descriptor_);
        resetErrorConsole();
    }
    void TearDown() override {
        setErrorConsoleDescriptor(previous_);
        close(descriptor_);
    }

    // The log without its title line, which appears once (a concurrent
    // writer may get in before the opener writes it).
    std::string logged() const {
        std::string text(static_cast<size_t>(lseek(descriptor_, 0, SEEK_END)), '\0');
        EXPECT_EQ(pread(descriptor_, text.data(), text.size(), 0),
                  static_cast<ssize_t>(text.size()));
        const size_t title = text.find(kTitleLine);
        EXPECT_NE(title, std::string::npos) << text;
        if (title == std::string::npos) return text;
        text.erase(title, kTitleLine.size());
        EXPECT_EQ(text.find(kTitleLine), std::string::npos) << text;
        return text;
    }

    void clearLog() {
        resetErrorConsole();
        ASSERT_EQ(ftruncate(descriptor_, 0), 0);
    }

    int descriptor_ = -1;
    int previous_ = -1;
};

TEST_F(ErrorLogTest, FormatsWithLocationOnlyWhenFunctionAndLineAreGiven) {
    struct Case {
        const char* function;
        int64_t line;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, -1, "Continuing processing using CPU only...\n"},
        {nullptr, 12, "Continuing processing using CPU only...\n"},
        {"FilterEngine::run", -1, "Continuing processing using CPU only...\n"},
        {"FilterEngine::run", 0,
         "Line: 0, Function: FilterEngine::run, Error: Continuing processing using CPU only...\n"},
        {"f", 4711, "Line: 4711, Function: f, Error: Continuing processing using CPU only...\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        logError("Continuing processing using CPU only...", c.function, c.line);
        expected += c.expected;
    }
    EXPECT_EQ(logged(), expected);
}

TEST_F(ErrorLogTest, LongMessageIsCutToTheBuffer) {
    const std::string message(3000, 'x');
    logError(message.c_str());
    EXPECT_EQ(logged(), std::string(1022, 'x') + "\n");  // 1023 characters and the zero

    clearLog();
    logError(message.c_str(), "f", 1);
    const std::string prefix = "Line: 1, Function: f, Error: ";
    EXPECT_EQ(logged(), prefix + std::string(1022 - prefix.size(), 'x') + "\n");
}

TEST_F(ErrorLogTest, ConcurrentLinesStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string message = "thread " + std::to_string(t) + std::string(100, '.');
            for (int i = 0; i < kLines; ++i) logError(message.c_str(), "worker", i);
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::istringstream lines(logged());
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_EQ(line.rfind("Line: ", 0), 0u) << line;
        EXPECT_EQ(line.compare(line.size() - 100, 100, std::string(100, '.')), 0) << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

struct CapturedBox {
    static std::vector<std::string> captions;
    static std::vector<std::string> texts;
    static void capture(const char* caption, const char* text) {
        captions.emplace_back(caption);
        texts.emplace_back(text);
    }
};
std::vector<std::string> CapturedBox::captions;
std::vector<std::string> CapturedBox::texts;

TEST(ShowErrorBoxTest, FormatsTextForTheBox) {
    CapturedBox::captions.clear();
    CapturedBox::texts.clear();
    const FatalMessageBoxHandler previous = setFatalMessageBoxHandler(&CapturedBox::capture);
    showErrorBox("Error!", "Critical section error!", "PXCriticalSection::~PXCriticalSection", 70);
    showErrorBox("Error!", "Out of memory", nullptr, 70);
    showErrorBox("Error!", "Out of memory", "f", -1);
    setFatalMessageBoxHandler(previous);

    EXPECT_EQ(CapturedBox::captions, std::vector<std::string>(3, "Error!"));
    EXPECT_EQ(CapturedBox::texts,
              (std::vector<std::string>{
                  "Line: 70\nFunc: PXCriticalSection::~PXCriticalSection\nError: Critical "
                  "section error!",
                  "Out of memory\n", "Out of memory\n"}));
}

}  // namespace
}  // namespace lumora
