/*
 * Runs command-line tools for the tests as child processes and collects their exit code, output
 * and, on request, a peak figure. A run becomes one shell command whose two output streams go to
 * fixed file names in the run's folder and are read back once the command has ended. Runs that
 * overlap therefore need a folder each. A batch is shared out among threads, and a measured run is
 * wrapped in a small perl launcher that leaves its number in a report file. The text helpers quote
 * paths for the shell and look for lines in what came back.
 */
#include "HostToolRun.h"

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace lumora {

// Within single quotes the shell takes spaces and dollar signs literally. The path must not
// contain a single quote, which would end the quoting.
std::string shellQuoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// A file that cannot be opened reads as empty text.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

// Whether `candidate` is `pieces` in order with any run of characters
// between each two: the first at its start, the last at its end.
bool matchesPieces(const std::string& candidate, const std::vector<std::string>& pieces) {
    if (pieces.size() == 1) return candidate == pieces[0];
    const std::string& last = pieces.back();
    if (candidate.compare(0, pieces[0].size(), pieces[0]) != 0) return false;
    // Keeps the first and last piece from sharing characters: "ab*ba" must not match "aba", which
    // has 3 characters where the pieces need 4.
    if (candidate.size() < pieces[0].size() + last.size()) return false;
    const size_t lastAt = candidate.size() - last.size();
    if (candidate.compare(lastAt, last.size(), last) != 0) return false;
    size_t at = pieces[0].size();
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
        // Taking the earliest place for each middle piece leaves the most room for those after it,
        // so no other placement has to be tried.
        at = candidate.find(pieces[i], at);
        if (at == std::string::npos || at + pieces[i].size() > lastAt) return false;
        at += pieces[i].size();
    }
    return true;
}

}  // namespace

bool hasLine(const std::string& text, const std::string& line) {
    std::vector<std::string> pieces;
    // Splits the line at its stars: "a*b" gives "a" and "b", a line without a star gives one piece
    // that must match whole, and a lone "*" gives two empty pieces that match any line.
    for (size_t from = 0;;) {
        const size_t star = line.find('*', from);
        pieces.push_back(line.substr(from, star == std::string::npos ? star : star - from));
        if (star == std::string::npos) break;
        from = star + 1;
    }
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string candidate =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (matchesPieces(candidate, pieces)) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

ToolRun runHostTool(const std::string& arguments, const std::filesystem::path& folder,
                    const std::filesystem::path& home, const std::string& environment,
                    const std::string& launcher) {
    return runTool(hostToolPath(), arguments, folder, home, environment, launcher);
}

ToolRun runTool(const std::filesystem::path& tool, const std::string& arguments,
                const std::filesystem::path& folder, const std::filesystem::path& home,
                const std::string& environment, const std::string& launcher) {
    const std::filesystem::path out = folder / "out.txt";
    const std::filesystem::path err = folder / "err.txt";
    // The given environment comes first, so the assignments after it win if both name the same
    // variable. The arguments are left unquoted for the shell to split; callers quote their own
    // paths.
    const std::string command = launcher + " env " + environment +
                                " ASAN_OPTIONS=detect_leaks=0 HOME=" + shellQuoted(home) +
                                " XDG_CONFIG_HOME=" + shellQuoted(home / "config") +
                                " XDG_DATA_HOME=" + shellQuoted(home / "data") + " " +
                                shellQuoted(tool) + " " + arguments + " > " + shellQuoted(out) +
                                " 2> " + shellQuoted(err);
    const int status = std::system(command.c_str());
    ToolRun result;
    // A command that did not exit normally gives -1, which no real exit code can be.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = fileText(out);
    result.err = fileText(err);
    return result;
}

std::string peakMeasuringLauncher(const std::filesystem::path& report) {
    // The child becomes the tool; the parent waits, writes the report and passes the result on.
    // Exit code 3 stays 3, a death by signal 11 becomes 139, 127 means the tool could not be
    // started and 125 that measuring failed. The script must stay free of single quotes, since it
    // is passed on inside them.
    const std::string script =
        "my $f = shift; my $p = fork; defined $p or exit 125; if (!$p) { exec @ARGV; exit 127 }"
        " waitpid($p, 0); my $s = $?; my $u = \"\\0\" x 144; syscall(98, -1, $u) == 0 or exit 125;"
        " open(my $o, \">\", $f) or exit 125; print $o unpack(\"x32 q\", $u); close $o;"
        " exit(($s & 127) ? 128 + ($s & 127) : $s >> 8)";
    return "perl -e " + shellQuoted(script) + " " + shellQuoted(report);
}

long reportedPeakKiB(const std::filesystem::path& report) {
    // Stays -1 when the report is missing or empty.
    long peak = -1;
    std::ifstream(report) >> peak;
    return peak;
}

std::vector<ToolRun> runToolsAtOnce(const std::vector<ToolInvocation>& runs, size_t atOnce) {
    std::vector<ToolRun> results(runs.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        // The atomic counter gives each index to one worker only, so every result slot has a
        // single writer and needs no lock. Results keep the order of the runs, whichever ends
        // first.
        for (size_t i = next++; i < runs.size(); i = next++) {
            const ToolInvocation& run = runs[i];
            const std::filesystem::path report = run.folder / "peak.txt";
            // The measuring launcher goes last, next to the tool, so that the run's own launcher
            // stays outside the measurement.
            const std::string launcher =
                run.measurePeak ? run.launcher + " " + peakMeasuringLauncher(report) : run.launcher;
            results[i] =
                runTool(run.tool, run.arguments, run.folder, run.home, run.environment, launcher);
            if (run.measurePeak) results[i].peakKiB = reportedPeakKiB(report);
        }
    };
    std::vector<std::thread> workers;
    // Five runs with atOnce 8 get five workers. An atOnce of 0 still gets one, as otherwise
    // nothing would run.
    for (size_t w = 0; w < std::max<size_t>(1, std::min(atOnce, runs.size())); ++w)
        workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    return results;
}

}  // namespace lumora
