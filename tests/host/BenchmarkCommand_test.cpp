// lumora-host benchmark, run as a user runs it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestFolder.h"

namespace lumora {
namespace {

// The path is fixed when the tests are compiled. An empty answer means there is no tool to run,
// and the tests that use it skip themselves.
std::string hostTool() {
#ifdef LUMORA_HOST_TOOL
    return LUMORA_HOST_TOOL;
#else
    return "";
#endif
}

// An exit code of -1 stands for a run that could not be started or did not exit normally; no test
// here expects it.
struct ToolRun {
    int exitCode = -1;
    std::string output;
};

// The tool's standard output, with its error output unless `errors` is
// false; `environment` holds VAR=value words for the run.
ToolRun runBenchmark(const std::string& arguments, const std::string& tool = hostTool(),
                     const std::string& environment = "", bool errors = true) {
    ToolRun run;
    // The shell splits the arguments into words, while the quotes keep a tool path with blanks in
    // one piece. With an empty environment, env simply runs the tool.
    const std::string command = "env " + environment + " '" + tool + "' benchmark " + arguments +
                                (errors ? " 2>&1" : " 2>/dev/null");
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    // The output is read to its end first, so the tool is not cut off while still writing; pclose
    // then waits for it and returns its wait status.
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(BenchmarkCommandTest, MeasuresAndPrintsTheRate) {
    if (hostTool().empty()) GTEST_SKIP() << "the tool is not built with the tests";
    // Without --threads, every logical processor, at most 32.
    const int everyProcessor = int(std::clamp<long>(sysconf(_SC_NPROCESSORS_ONLN), 1, 32));
    // Each option text is appended straight after "--radius 1", hence the leading blank. The
    // number is the thread count the tool must print.
    const std::pair<std::string, int> cases[] = {{" --threads 2", 2}, {"", everyProcessor}};
    for (const auto& [threads, shown] : cases) {
        SCOPED_TRACE(threads);
        // Error output is merged in here, so a warning printed between the expected lines breaks
        // the match below.
        const ToolRun run = runBenchmark("--size 64x96 --interlaced --radius 1" + threads);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(
            std::regex_search(run.output, std::regex("^Frame: 64x96 interlaced, Radius: 1 frame\n"
                                                     "CPU threads: " +
                                                     std::to_string(shown) +
                                                     "\n"
                                                     "Result: [0-9.e+]+ frames/sec\n$")))
            << run.output;
    }
}

TEST(BenchmarkCommandTest, SearchPrintsTheLogAndTheBestCombination) {
    if (hostTool().empty()) GTEST_SKIP() << "the tool is not built with the tests";
    const ToolRun run = runBenchmark("--size 64x48 --radius 1 --threads 2 --search");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Which trial is faster depends on the machine, so the pattern accepts 1 or 2 cores as the
    // best and checks only the form of the rates.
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
    // The last row shows that help is still honoured after another option.
    for (const char* arguments : {"--help", "-h", "--size 64x48 --help"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = runBenchmark(arguments);
        EXPECT_EQ(run.exitCode, 0);
        // Searching backwards from position 0 can only match at the start, so this tests that the
        // output begins with the usage.
        EXPECT_EQ(run.output.rfind("usage:\n", 0), 0u) << run.output;
        EXPECT_EQ(run.output.find("lumora-host: "), std::string::npos) << run.output;
    }
}

TEST(BenchmarkCommandTest, RefusesBadOptionsWithAClearError) {
    if (hostTool().empty()) GTEST_SKIP() << "the tool is not built with the tests";
    // Thread counts 0 and 33 lie just outside the accepted 1 to 32. The interlaced row is refused
    // at 48 lines, where the measuring test above runs interlaced with 96.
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

// ---- Allocations refused at every step of a run ----

std::vector<std::string> lines(const std::string& text) {
    // Blank lines inside the text are kept, but a final newline adds no empty entry, so back() is
    // the last line printed. Empty text gives an empty list.
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

const std::regex& rateLine() {
    static const std::regex rate("[0-9.e+]+ frames/sec");
    return rate;
}

// What a measurement claims: a rate with exit 0, or none and why with exit 1.
// Returns the class of the run: "measured" or "failed".
std::string checkMeasurement(const ToolRun& run) {
    // The last line alone decides the class of the run, and the exit code must agree with it.
    const std::vector<std::string> out = lines(run.output);
    // ADD_FAILURE does not leave the function. The empty class returned here is in no expected
    // set, so the caller's final comparison fails as well.
    if (out.empty()) {
        ADD_FAILURE() << "no output";
        return "";
    }
    const std::string result = out.back();
    if (std::regex_match(result, std::regex("Result: [0-9.e+]+ frames/sec"))) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return "measured";
    }
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(result.rfind("Result: none, ", 0), 0u) << run.output;
    EXPECT_EQ(result.find("stopped"), std::string::npos) << run.output;
    // A bare prefix is not enough: some reason must follow it.
    EXPECT_GT(result.size(), std::string("Result: none, ").size()) << run.output;
    return "failed";
}

// What a search claims: every trial a rate or "failed: " and why; the best
// is the fastest trial that ran whole and the result its rate, with exit 0;
// with none, no best, why, and exit 1. Returns "none failed", "some failed"
// or "all failed".
std::string checkSearch(const ToolRun& run) {
    const std::vector<std::string> out = lines(run.output);
    // The first group is the trial's name, such as "2 cores", the second its outcome. The heading
    // and the "Best combination: " line do not start with a digit and are passed over.
    const std::regex trial("^([0-9]+ cores?): (.*)$");
    std::vector<std::pair<std::string, double>> measured;
    std::string firstReason;
    int failed = 0;
    for (const std::string& line : out) {
        std::smatch match;
        if (!std::regex_match(line, match, trial)) continue;
        const std::string outcome = match[2];
        if (std::regex_match(outcome, rateLine())) {
            // stod reads the leading number and stops at the blank before "frames/sec".
            measured.emplace_back(match[1], std::stod(outcome));
        } else {
            EXPECT_EQ(outcome.rfind("failed: ", 0), 0u) << run.output;
            // Drops the 8 characters of "failed: ". Only the first reason is kept, for comparison
            // with the one the search gives at the end.
            if (firstReason.empty()) firstReason = outcome.substr(8);
            ++failed;
        }
    }
    // The last two lines are the outcome and the result. With fewer, the unsigned size minus 2
    // would wrap around and index far outside the list.
    if (out.size() < 2) {
        ADD_FAILURE() << "no outcome: " << run.output;
        return "";
    }
    const std::string outcomeLine = out[out.size() - 2];
    const std::string result = out.back();
    if (measured.empty()) {
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(run.output.find("Best combination: "), std::string::npos) << run.output;
        EXPECT_EQ(outcomeLine.rfind("Could not detect best combination: ", 0), 0u) << run.output;
        // 35 is the length of the prefix checked just above, so the reason is what follows it.
        const std::string reason = outcomeLine.substr(35);
        // The search can also end before any trial has printed an outcome; then there is no
        // trial's reason to compare with.
        if (failed > 0) {
            EXPECT_EQ(reason, firstReason) << run.output;
        }
        EXPECT_EQ(result, "Result: none, " + reason) << run.output;
        return "all failed";
    }
    EXPECT_EQ(run.exitCode, 0) << run.output;
    double fastest = 0.0;
    for (const auto& [name, rate] : measured) fastest = std::max(fastest, rate);
    // Printed rates can tie: if 1 core and 2 cores both show 12.5, either one is a correct best.
    std::set<std::string> candidates;
    for (const auto& [name, rate] : measured) {
        if (rate == fastest) candidates.insert(name);
    }
    EXPECT_EQ(candidates.count(outcomeLine.substr(std::string("Best combination: ").size())), 1u)
        << run.output;
    EXPECT_EQ(outcomeLine.rfind("Best combination: ", 0), 0u) << run.output;
    EXPECT_TRUE(std::regex_match(result, std::regex("Result: [0-9.e+]+ frames/sec"))) << run.output;
    // Exact comparison of doubles works because both values are parsed from printed text, and
    // equal digits give equal doubles.
    EXPECT_EQ(std::stod(result.substr(8)), fastest) << run.output;
    return failed == 0 ? "none failed" : "some failed";
}

// The runs of `arguments` with allocations refused from the k-th on, for
// every k from 0 to `last`, made a few at a time: each is a process of its own.
std::vector<ToolRun> runsRefusingFromEveryStep(const std::string& arguments,
                                               const std::string& tool, int64_t last) {
    // One slot for each k, sized before the threads start. A worker writes only the slots of the k
    // it took, so the vector needs no lock.
    std::vector<ToolRun> runs(static_cast<size_t>(last + 1));
    std::atomic<int64_t> next{0};
    const auto worker = [&] {
        // The atomic increment gives each k to one worker. With last = 2, the values 0, 1 and 2
        // are handed out once each, and a worker that draws 3 or more ends.
        for (int64_t k = next++; k <= last; k = next++) {
            runs[static_cast<size_t>(k)] = runBenchmark(
                arguments, tool, "LUMORA_TEST_ALLOCATIONS_ALLOWED=" + std::to_string(k), false);
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back(worker);
    // The workers use this function's locals by reference and fill the slots, so all must be
    // joined before the runs are returned.
    for (std::thread& thread : workers) thread.join();
    return runs;
}

// The tests' build of the tool that refuses allocations from the k-th on,
// for every k of a whole run, as a measurement and as the search: each run
// claims only what it measured, and together the rows reach every outcome.
class BenchmarkRefusedAllocationsTest : public ::testing::TestWithParam<bool> {};

TEST_P(BenchmarkRefusedAllocationsTest, AllocationsRefusedAtEveryStepOfTheRun) {
#ifndef LUMORA_REFUSING_HOST_TOOL
    GTEST_SKIP() << "the refusing build of the tool is not built with the tests";
#else
    const bool search = GetParam();
    const std::string tool = LUMORA_REFUSING_HOST_TOOL;
    const std::string countFile =
        (testing_support::freshTestFolder("BenchmarkRefusedAllocations") / "allocations").string();
    const std::string arguments =
        std::string("--size 64x48 --threads 2") + (search ? " --search" : "");
    // A first run with the limit at -1 must succeed and leaves its number of allocations in the
    // file; that number sets the range of the sweep.
    const ToolRun counted = runBenchmark(arguments, tool,
                                         "LUMORA_TEST_ALLOCATIONS_ALLOWED=-1 "
                                         "LUMORA_TEST_ALLOCATION_COUNT=" +
                                             countFile,
                                         false);
    ASSERT_EQ(counted.exitCode, 0) << counted.output;
    // Stays 0 if the file cannot be opened, which the assertion below catches.
    int64_t total = 0;
    std::ifstream(countFile) >> total;
    ASSERT_GT(total, 0);
    // With allocations numbered from 0, a total of 500 means 501 runs: k = 0 refuses all of them,
    // k = 500 none of those counted.
    const std::vector<ToolRun> runs = runsRefusingFromEveryStep(arguments, tool, total);
    std::set<std::string> classes;
    for (int64_t k = 0; k <= total; ++k) {
        SCOPED_TRACE("allocations refused from number " + std::to_string(k));
        const ToolRun& run = runs[static_cast<size_t>(k)];
        const std::string kind = search ? checkSearch(run) : checkMeasurement(run);
        classes.insert(kind);
        // With the very first allocation refused, the test frames are what fails. The check for
        // output keeps back() off an empty list.
        if (k == 0 && !lines(run.output).empty()) {
            EXPECT_EQ(lines(run.output).back(), "Result: none, test frames do not fit in memory");
        }
        // Here as many allocations are allowed as the counted run made, so nothing may fail.
        if (k == total) {
            EXPECT_EQ(kind, search ? "none failed" : "measured");
        }
    }
    // Equality works both ways: a class never reached fails the test, and so does the empty class
    // of a run without a usable outcome.
    const std::set<std::string> every =
        search ? std::set<std::string>{"all failed", "some failed", "none failed"}
               : std::set<std::string>{"failed", "measured"};
    EXPECT_EQ(classes, every);
#endif
}

INSTANTIATE_TEST_SUITE_P(BenchmarkCommandTest, BenchmarkRefusedAllocationsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Names the two instances by mode, so a failure reads "search" or
                             // "measurement" instead of an index.
                             return std::string(info.param ? "search" : "measurement");
                         });

}  // namespace
}  // namespace lumora
