// lumora-host benchmark, run as a user runs it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>

namespace lumora {
namespace {

std::string hostTool() {
#ifdef LUMORA_HOST_TOOL
    return LUMORA_HOST_TOOL;
#else
    return "";
#endif
}

struct ToolRun {
    int exitCode = -1;
    std::string output;
};

ToolRun runBenchmark(const std::string& arguments) {
    ToolRun run;
    std::FILE* pipe = popen(("'" + hostTool() + "' benchmark " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(BenchmarkCommandTest, MeasuresAndPrintsTheRate) {
    if (hostTool().empty()) GTEST_SKIP() << "the tool is not built with the tests";
    const ToolRun run = runBenchmark("--size 64x96 --interlaced --radius 1 --threads 2");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(
        std::regex_search(run.output, std::regex("^Frame: 64x96 interlaced, Radius: 1 frame\n"
                                                 "CPU threads: 2\n"
                                                 "Result: [0-9.e+]+ frames/sec\n$")))
        << run.output;
}

TEST(BenchmarkCommandTest, SearchPrintsTheLogAndTheBestCombination) {
    if (hostTool().empty()) GTEST_SKIP() << "the tool is not built with the tests";
    const ToolRun run = runBenchmark("--size 64x48 --radius 1 --threads 2 --search");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(std::regex_search(run.output,
                                  std::regex("^Frame: 64x48 progressive, Radius: 1 frame\n"
                                             "Running the test data set on up to 2 CPU cores\n\n"
                                             "1 core: [0-9.e+]+ frames/sec\n"
                                             "2 cores: [0-9.e+]+ frames/sec\n\n"
                                             "Best combination: [12] cores?\n"
                                             "Result: [0-9.e+]+ frames/sec\n$")))
        << run.output;
}

TEST(BenchmarkCommandTest, HelpPrintsTheUsageAndSucceeds) {
    if (hostTool().empty()) GTEST_SKIP() << "the tool is not built with the tests";
    for (const char* arguments : {"--help", "-h", "--size 64x48 --help"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = runBenchmark(arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output.rfind("usage:\n", 0), 0u) << run.output;
        EXPECT_EQ(run.output.find("lumora-host: "), std::string::npos) << run.output;
    }
}

TEST(BenchmarkCommandTest, RefusesBadOptionsWithAClearError) {
    if (hostTool().empty()) GTEST_SKIP() << "the tool is not built with the tests";
    for (const char* arguments :
         {"--size 0x0", "--size 1920", "--radius 6", "--radius -1", "--threads 0", "--threads 33",
          "--size 64x48 --interlaced", "--frames 3"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = runBenchmark(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.output.find("lumora-host: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("usage:"), std::string::npos);
    }
}

}  // namespace
}  // namespace lumora
