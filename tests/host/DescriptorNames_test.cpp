// Every output a run writes by a name, through the real tools, x every name
// that reaches a descriptor of the run x how its standard streams are
// opened. A name is judged by what its descriptor was as the run started,
// never by what the run opened at that number since:
// - the standard output, by any of its names, is had by one output alone
//   where it is a pipe or a device (the output's bytes arrive there alone,
//   the report going to standard error), and refused where it is a regular
//   file or a socket, or where a raw stream or a second output has it;
// - the standard error and the standard input, by their descriptors' names
//   or their files' own, are never outputs: refused, with the log's
//   earlier lines kept and the input as it was;
// - descriptor 3, not given, is refused whatever the run opens there;
// - descriptor 3 given by the caller is the file it is open on: a new file
//   (3>file) or a FIFO with a reader gets the output's bytes; one open for
//   appending or for reading only is refused and kept as it was, and so are
//   a FIFO whose reader is gone and a copy of the standard error.
// Every run ends within a bound that only a run that blocks reaches.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "NamedFileOptions.h"
#include "PluginTestSupport.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"
#include "profiles/PresetFile.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 320, kHeight = 192;  // make-profile finds a flat area
// The descriptor a caller gives besides the standard ones.
constexpr int kGiven = 3;
// Exit codes of `timeout` when the run outlived the bound.
constexpr int kTimedOut = 124, kKilled = 137;

// The descriptor a name reaches, as the run is judged by it.
enum class Reach { StandardOutput, StandardError, StandardInput, NotGiven, Given };

const char* reachName(Reach reach) {
    switch (reach) {
        case Reach::StandardOutput:
            return "the standard output";
        case Reach::StandardError:
            return "the standard error";
        case Reach::StandardInput:
            return "the standard input";
        case Reach::NotGiven:
            return "descriptor 3 not given";
        case Reach::Given:
            return "descriptor 3 given";
    }
    return "";
}

// Every name of the descriptor: its own names, and "LINK" for a link to
// the first of them.
std::vector<std::string> namesOf(Reach reach) {
    switch (reach) {
        case Reach::StandardOutput:
            return {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "LINK"};
        case Reach::StandardError:
            return {"/dev/stderr", "/dev/fd/2", "/proc/self/fd/2", "LINK"};
        case Reach::StandardInput:
            return {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0", "LINK"};
        case Reach::NotGiven:
        case Reach::Given:
            return {"/dev/fd/3", "/proc/self/fd/3", "LINK"};
    }
    return {};
}

// How the caller gives descriptor 3.
enum class Way {
    NewFile,
    Appending,
    Reading,
    PipeToReader,
    FifoWithoutReader,
    CopyOfStandardError
};

const char* wayName(Way way) {
    switch (way) {
        case Way::NewFile:
            return "a new file";
        case Way::Appending:
            return "a file opened for appending";
        case Way::Reading:
            return "a file opened for reading";
        case Way::PipeToReader:
            return "a FIFO with a reader";
        case Way::FifoWithoutReader:
            return "a FIFO whose reader is gone";
        case Way::CopyOfStandardError:
            return "a copy of the standard error";
    }
    return "";
}

const std::string kCallersFile = "the caller's file\n";

// What one standard stream is.
enum class Kind { File, Pipe, Null, Socket };

// How the run's standard streams are opened: the launcher words put before
// the tool (CELL stands for the cell's folder), so that what arrives ends
// up in the cell's out.txt and err.txt, or, where `appended`, in its
// stdout.log and stderr.log after the lines they held.
struct Streams {
    const char* name;
    std::string launcher;
    Kind input, output, error;
    bool appended = false;
};

const std::string kEarlierReport = "an earlier report\n";
const std::string kEarlierLog = "an earlier line of the log\n";

// The standard output's kinds, standard input and error files; then every
// stream a pipe, and every stream a file, output and error opened for
// appending to logs (as `2>>log`).
const std::vector<Streams>& streamKinds() {
    // A socket pair, the tool's end as its standard output; the other end
    // copied to the launcher's standard output; the tool's exit code kept.
    static const std::string socketLauncher =
        "perl -e " +
        shellQuoted(
            "use Socket; socketpair(my $r, my $w, AF_UNIX, SOCK_STREAM, PF_UNSPEC) or exit 125;"
            " my $p = fork; defined $p or exit 125;"
            " if (!$p) { close $r; open(STDOUT, \">&\", $w) or exit 125; exec @ARGV; exit 127 }"
            " close $w; binmode $r; binmode STDOUT; my $b;"
            " while (sysread($r, $b, 65536)) { print STDOUT $b } waitpid($p, 0); my $s = $?;"
            " exit(($s & 127) ? 128 + ($s & 127) : $s >> 8)");
    // Standard input from a writer that may be left unread; standard error
    // through a pipe to err.txt and standard output through another to
    // out.txt (descriptor 4 carries the latter past the former).
    static const std::string pipes =
        "bash -o pipefail -c " +
        shellQuoted(
            "{ { { cat \"$0\"; true; } | \"$@\" 2>&1 1>&4 4>&-; } | cat >&2; } 4>&1 | cat") +
        " CELL/stdin.txt";
    static const std::string logs =
        "bash -c " + shellQuoted("exec >> \"$0/stdout.log\" 2>> \"$0/stderr.log\"; exec \"$@\"") +
        " CELL";
    static const std::vector<Streams> kinds = {
        {"the standard output a pipe", "bash -o pipefail -c '\"$@\" | cat' sh", Kind::File,
         Kind::Pipe, Kind::File},
        {"the standard output a regular file", "", Kind::File, Kind::File, Kind::File},
        {"the standard output /dev/null", "bash -c '\"$@\" > /dev/null' sh", Kind::File, Kind::Null,
         Kind::File},
        {"the standard output a socket", socketLauncher, Kind::File, Kind::Socket, Kind::File},
        {"every stream a pipe", pipes, Kind::Pipe, Kind::Pipe, Kind::Pipe},
        {"every stream a file, output and error appended", logs, Kind::File, Kind::File, Kind::File,
         true},
    };
    return kinds;
}

// The kinds the names of a descriptor are run with: every kind of the
// standard output for its names; every stream a pipe, or every one a file,
// for the others.
std::vector<const Streams*> kindsFor(Reach reach) {
    std::vector<const Streams*> kinds;
    for (const Streams& kind : streamKinds()) {
        const bool allStreams = kind.input == Kind::Pipe || kind.appended;
        if ((reach == Reach::StandardOutput) != allStreams) kinds.push_back(&kind);
    }
    return kinds;
}

// The reader's words for a stream of that kind read as a file.
std::string notRegular(Kind kind) {
    switch (kind) {
        case Kind::Pipe:
            return "it is a FIFO, not a regular file";
        case Kind::Null:
            return "it is a character device, not a regular file";
        case Kind::Socket:
            return "it is a socket, not a regular file";
        case Kind::File:
            break;
    }
    return "";
}

// An output a command writes by a name. In `words`, NAME stands for the
// output's name, OUT for the cell's folder of outputs, FIXTURES for the
// shared files and FIRST for the number of the clip's first frame.
struct OutputRow {
    std::string what;  // as a trace names it
    fs::path tool;
    std::string words;
    std::string named;         // how a refusal names it: "the output block"
    bool frames = false;       // NAME is a frame pattern
    bool numbered = false;     // the one frame written is FIRST, which the row chooses
    bool readFirst = false;    // the output is read before it is written back
    bool streamInput = false;  // the clip comes on standard input
};

std::string clipSize() {
    return std::to_string(kWidth) + "x" + std::to_string(kHeight);
}

// The value a command is given for a named option it uses that the row
// does not aim at the descriptor; empty for one left out.
std::string otherValue(const NamedFileOption& named, bool clipOfOne, bool stream) {
    if (named.option == "--input") {
        const std::string first = clipOfOne ? " --first FIRST" : "";
        if (stream) return "- --raw " + clipSize() + first;
        return (clipOfOne ? "FIXTURES/kFIRST/one_%04d.ppm" : "FIXTURES/in_%04d.ppm") + first;
    }
    if (named.option == "--output")
        return named.command == "make-profile" ? "OUT/p.dnp" : "OUT/o_%04d.ppm";
    if (named.option == "--private-data") return "FIXTURES/b.bin";
    if (named.option == "--clean") return "OUT/c_%d.ppm";
    if (named.option == "--noisy") return "OUT/n_%d.ppm";
    return {};  // the plug-in built with the tool, no profile, preset or block saved
}

std::string refusalName(const NamedFileOption& named) {
    if (named.option == "--clean") return "the clean frame";
    if (named.option == "--noisy") return "the noisy frame";
    if (named.frames) return "the output frame";
    return named.command == "make-profile" ? "the output profile" : "the output block";
}

OutputRow rowFor(const NamedFileOption& aimed, bool stream) {
    OutputRow row;
    row.tool = aimed.tool == "lumora-host" ? hostToolPath() : testClipToolPath();
    row.named = refusalName(aimed);
    row.frames = aimed.frames;
    row.numbered = aimed.frames && aimed.tool == "lumora-host";
    row.readFirst = !aimed.written;
    row.streamInput = stream;
    row.what = aimed.tool + " " + aimed.command + " " + aimed.option +
               (stream ? ", the clip on standard input" : "");
    row.words = aimed.command;
    for (const NamedFileOption& named : namedFileOptions()) {
        if (named.tool != aimed.tool || named.command != aimed.command) continue;
        const std::string value =
            named.option == aimed.option ? "NAME" : otherValue(named, row.numbered, stream);
        if (!value.empty()) row.words += " " + named.option + " " + value;
    }
    if (aimed.command == "generate") row.words += " --width 64 --height 48 --frames 1";
    return row;
}

// Every output of every command: the options the tables say a command
// writes, and configure's --private-data, which it writes back when Apply
// changed the block; render's also with the clip on standard input.
std::vector<OutputRow> outputRows() {
    std::vector<OutputRow> rows;
    for (const NamedFileOption& named : namedFileOptions()) {
        const bool writtenBack = named.command == "configure" && named.option == "--private-data";
        if (!named.written && !writtenBack) continue;
        rows.push_back(rowFor(named, false));
        if (named.command == "render") rows.push_back(rowFor(named, true));
    }
    return rows;
}

std::string replaced(std::string text, const std::string& word, const std::string& by) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
        text.replace(at, word.size(), by);
        at += by.size();
    }
    return text;
}

// The number of the descriptor a name spells, when it spells one.
int spelledDescriptor(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (name.compare(0, 8, "/dev/fd/") != 0 && name.compare(0, 14, "/proc/self/fd/") != 0)
        return -1;
    return std::stoi(name.substr(slash + 1));
}

// One run of the table.
struct Cell {
    const OutputRow* row = nullptr;
    Reach reach = Reach::StandardOutput;
    const Streams* streams = nullptr;
    std::string spelling;  // the descriptor's name the cell reaches it by
    std::string given;     // the name or pattern the option is given
    std::string written;   // the name the run writes (a pattern's frame)
    int32_t first = 0;
    fs::path folder;
    Way way = Way::NewFile;  // how descriptor 3 is given
};

class DescriptorNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = freshTestFolder("DescriptorNames");
        fixtures_ = root_ / "fixtures";
        fs::create_directories(fixtures_);
        RgbFrame frame;
        for (int32_t n = 0; n < 3; ++n) {
            renderCleanFrame(kWidth, kHeight, n, 255, frame);
            addSignalDependentNoise(frame, 3, n);
            ASSERT_TRUE(writePnmFile(numberedPath((fixtures_ / "in_%04d.ppm").string(), n), frame));
        }
        // A one-frame clip numbered from each number a name may spell, and
        // the same frame as a raw stream.
        for (int32_t k = 0; k <= kGiven; ++k) {
            const fs::path clip = fixtures_ / ("k" + std::to_string(k));
            fs::create_directories(clip);
            ASSERT_TRUE(writePnmFile(numberedPath((clip / "one_%04d.ppm").string(), k), frame));
        }
        const std::string ppm = fileText(fixtures_ / "k0" / "one_0000.ppm");
        stream_ = ppm.substr(ppm.size() - size_t(kWidth) * kHeight * 3);
        // A block whose last word Apply has not set yet: Apply changes it.
        std::vector<uint8_t> block = profiledPrivateData();
        std::memset(block.data() + kPrivateDataBytes - 4, 0, 4);
        ASSERT_TRUE(writeBlockFile((fixtures_ / "b.bin").string(), block));
        block_ = fileText(fixtures_ / "b.bin");
        NoiseProfile profile;
        ASSERT_EQ(profile.loadFromBuffer(profiledPrivateData().data() + 92, 10000, nullptr), 0);
        ASSERT_EQ(profile.saveToFile((fixtures_ / "p.dnp").c_str(), true), 0);
        const FilterSettings settings = privateDataSettings(profiledPrivateData());
        ASSERT_EQ(saveFilterPreset(&settings, (fixtures_ / "s.lfp").c_str()), 0);
        fs::copy_file(hostToolPath().parent_path().parent_path() / "plugin" / "liblumora.so",
                      fixtures_ / "lumora.so");
    }

    std::string standardInputOf(const OutputRow& row) const {
        return row.streamInput ? stream_ : "the caller's standard input\n";
    }

    void prepare(const fs::path& cell, const OutputRow& row) const {
        for (const char* folder : {"out", "links", "home"}) fs::create_directories(cell / folder);
        std::ofstream(cell / "stdin.txt", std::ios::binary) << standardInputOf(row);
        std::ofstream(cell / "stdout.log") << kEarlierReport;
        std::ofstream(cell / "stderr.log") << kEarlierLog;
        // The file a caller gives as descriptor 3, read as the block before
        // it is written back.
        std::ofstream(cell / "given.out", std::ios::binary)
            << (row.readFirst ? block_ : kCallersFile);
        ::mkfifo((cell / "fifo").c_str(), 0600);
    }

    std::string wordsIn(const OutputRow& row, const fs::path& cell, const std::string& name,
                        int32_t first) const {
        std::string words = replaced(row.words, "NAME", shellQuoted(name));
        words = replaced(words, "OUT", (cell / "out").string());
        words = replaced(words, "FIXTURES", fixtures_.string());
        return replaced(words, "FIRST", std::to_string(first)) + " < " +
               shellQuoted(cell / "stdin.txt");
    }

    // The bytes each row's output gets where it is an ordinary file.
    std::vector<std::string> referenceBytes(const std::vector<OutputRow>& rows) const {
        std::vector<ToolInvocation> runs;
        for (size_t r = 0; r < rows.size(); ++r) {
            const fs::path cell = root_ / ("reference" + std::to_string(r));
            prepare(cell, rows[r]);
            const std::string file = (cell / (rows[r].frames ? "f_%d.ppm" : "file")).string();
            if (rows[r].readFirst) fs::copy_file(fixtures_ / "b.bin", file);
            runs.push_back({rows[r].tool, wordsIn(rows[r], cell, file, 1), cell, cell / "home",
                            kEnvironment, "", false});
        }
        const std::vector<ToolRun> results = runToolsAtOnce(runs, 4);
        std::vector<std::string> bytes;
        for (size_t r = 0; r < rows.size(); ++r) {
            EXPECT_EQ(results[r].exitCode, 0) << rows[r].what << ": " << results[r].err;
            const fs::path cell = root_ / ("reference" + std::to_string(r));
            const int32_t frame = rows[r].numbered ? 1 : 0;
            bytes.push_back(fileText(
                rows[r].frames ? fs::path(numberedPath((cell / "f_%d.ppm").string(), frame))
                               : cell / "file"));
            EXPECT_FALSE(bytes.back().empty()) << rows[r].what;
        }
        return bytes;
    }

    // The cell of a row, a descriptor's name, a kind of streams and the way
    // descriptor 3 is given. A pattern spells the descriptor where the row
    // writes the frame of its number; else the frame it writes is a link
    // to the name.
    Cell cellFor(const OutputRow& row, Reach reach, const std::string& spelling,
                 const Streams& streams, Way way, size_t index) const {
        Cell cell;
        cell.row = &row;
        cell.reach = reach;
        cell.streams = &streams;
        cell.spelling = spelling;
        cell.first = row.numbered ? 1 : 0;
        cell.folder = root_ / ("cell" + std::to_string(index));
        cell.way = way;
        prepare(cell.folder, row);
        const std::string target =
            spelling == "LINK" ? namesOf(reach).front()
            : spelling == "FILE"
                ? (cell.folder / (reach == Reach::StandardError ? "stderr.log" : "stdin.txt"))
                      .string()
                : spelling;
        std::string name = target;
        if (spelling == "LINK") {
            name = (cell.folder / "link").string();
            fs::create_symlink(target, name);
        }
        const int spelled = spelledDescriptor(spelling);
        if (!row.frames) {
            cell.given = cell.written = name;
        } else if (spelled >= 0 && !row.streamInput && (row.numbered || spelled == cell.first)) {
            cell.first = spelled;
            cell.given = replaced(spelling, std::to_string(spelled), "%d");
            cell.written = spelling;
        } else {
            // A stream's pattern of descriptors would name every later
            // descriptor too: a link names the one frame.
            cell.given = (cell.folder / "links" / "f_%d.ppm").string();
            cell.written = numberedPath(cell.given, cell.first);
            fs::create_symlink(name, cell.written);
        }
        return cell;
    }

    // The redirection after the tool's words, or the launcher words, that
    // give descriptor 3 as the cell's way says.
    static void giveDescriptor(const Cell& cell, std::string& words, std::string& launcher) {
        const std::string file = " " + shellQuoted(cell.folder / "given.out");
        const std::string folder = " " + shellQuoted(cell.folder);
        switch (cell.way) {
            case Way::NewFile:
                words += (cell.row->readFirst ? " 3<>" : " 3>") + file;
                break;
            case Way::Appending:
                words += " 3>>" + file;
                break;
            case Way::Reading:
                words += " 3<" + file;
                break;
            case Way::PipeToReader:
                // The reader's copy is whole once the run has ended.
                launcher = "bash -c " +
                           shellQuoted(
                               "cat \"$0/fifo\" > \"$0/got.out\" & exec 3> \"$0/fifo\"; "
                               "\"$@\"; s=$?; exec 3>&-; wait; exit $s") +
                           folder;
                break;
            case Way::FifoWithoutReader:
                launcher = "bash -c " +
                           shellQuoted("exec 4<> \"$0/fifo\" 3> \"$0/fifo\" 4<&-; exec \"$@\"") +
                           folder;
                break;
            case Way::CopyOfStandardError:
                // Within the launcher of the streams: the run's own.
                launcher = "bash -c " + shellQuoted("exec 3>&2; exec \"$@\"") + " sh";
                break;
        }
    }

    ToolInvocation invocation(const Cell& cell) const {
        std::string words = wordsIn(*cell.row, cell.folder, cell.given, cell.first);
        std::string giving;
        if (cell.reach == Reach::Given) giveDescriptor(cell, words, giving);
        const std::string launcher =
            replaced(cell.streams->launcher, "CELL", shellQuoted(cell.folder)) + " " + giving +
            boundAndClosing(cell.reach == Reach::Given ? "3" : "none");
        return {cell.row->tool, words,    cell.folder, cell.folder / "home",
                kEnvironment,   launcher, false};
    }

    // Launcher words that close every descriptor above the standard ones
    // but the one `kept` ("none" for none), within a bound that only a run
    // that blocks reaches.
    static std::string boundAndClosing(const std::string& kept) {
        return " timeout -k 10 120 bash -c " +
               shellQuoted(
                   "for d in /proc/$$/fd/*; do n=${d##*/}; if [ \"$n\" -gt 2 ] && "
                   "[ \"$n\" != \"$0\" ]; then eval \"exec $n>&-\"; fi; done; exec \"$@\"") +
               " " + kept;
    }

    // What arrived at a stream: the run's out.txt or err.txt, or the log
    // after the lines it held, which must be kept.
    static std::string arrived(const Cell& cell, const std::string& captured, const char* log,
                               const std::string& earlier) {
        if (!cell.streams->appended) return captured;
        const std::string text = fileText(cell.folder / log);
        EXPECT_EQ(text.compare(0, earlier.size(), earlier), 0) << log << " lost its lines";
        return text.size() >= earlier.size() ? text.substr(earlier.size()) : text;
    }

    // The refusal a refused cell ends with: the reader's, where the output
    // is first read and the descriptor is no file; else the judgement of
    // the name.
    static std::string refusalOf(const Cell& cell) {
        const OutputRow& row = *cell.row;
        // Descriptor 3 given as a pipe: a FIFO, or the standard error's
        // pipe.
        const bool pipe = cell.way == Way::PipeToReader || cell.way == Way::FifoWithoutReader ||
                          cell.way == Way::CopyOfStandardError;
        const Kind kind = cell.reach == Reach::StandardOutput  ? cell.streams->output
                          : cell.reach == Reach::StandardError ? cell.streams->error
                          : cell.reach == Reach::Given && pipe ? Kind::Pipe
                          : cell.reach == Reach::Given         ? Kind::File
                                                               : cell.streams->input;
        const std::string load = "cannot load the block " + cell.given + ": ";
        if (row.readFirst && cell.reach == Reach::NotGiven)
            return load + "descriptor 3 was not open when the run started";
        if (row.readFirst && kind != Kind::File) return load + notRegular(kind);
        const std::string named = row.named + " " + cell.written;
        const std::string cannot = "cannot write " + cell.written + ": ";
        switch (cell.reach) {
            case Reach::StandardOutput:
                if (kind == Kind::Socket)
                    return cannot + "the standard output is a socket, which no name opens";
                return named +
                       " is the standard output: refused, one output would overwrite "
                       "the other";
            case Reach::StandardError:
                return named + " is the standard error: refused, the run's messages go there";
            case Reach::StandardInput:
                return named +
                       " is the standard input: refused, it would be overwritten while "
                       "it is read";
            case Reach::NotGiven:
                return cannot + "descriptor 3 was not open when the run started";
            case Reach::Given:
                break;
        }
        switch (cell.way) {
            case Way::Appending:
                return cannot +
                       "descriptor 3 appends to a file, whose bytes a write by name "
                       "would replace";
            case Way::Reading:
                return cannot + "descriptor 3 is open for reading only";
            case Way::FifoWithoutReader:
                return cannot + "descriptor 3 is a pipe that no process reads";
            case Way::CopyOfStandardError:
                return named + " is the standard error: refused, the run's messages go there";
            case Way::NewFile:
            case Way::PipeToReader:
                break;
        }
        return "";
    }

    // Where the output's bytes arrive when the cell is accepted: the
    // standard output, the file given or what the FIFO's reader copied;
    // empty where the cell is refused.
    static fs::path acceptedAt(const Cell& cell) {
        if (cell.reach == Reach::Given) {
            if (cell.way == Way::NewFile) return "given.out";
            if (cell.way == Way::PipeToReader && !cell.row->readFirst) return "got.out";
            return {};
        }
        const Kind kind = cell.streams->output;
        const bool taken = cell.reach == Reach::StandardOutput && !cell.row->readFirst &&
                           (kind == Kind::Pipe || kind == Kind::Null);
        return taken ? "standard output" : "";
    }

    void check(const Cell& cell, const ToolRun& result, const std::string& expected) const {
        const OutputRow& row = *cell.row;
        SCOPED_TRACE(row.what + " as " + cell.given + " (" + reachName(cell.reach) +
                     (cell.reach == Reach::Given ? std::string(" as ") + wayName(cell.way) : "") +
                     "), " + cell.streams->name);
        EXPECT_NE(result.exitCode, kTimedOut) << "the run blocked";
        EXPECT_NE(result.exitCode, kKilled) << "the run blocked";
        const std::string out = arrived(cell, result.out, "stdout.log", kEarlierReport);
        const std::string err = arrived(cell, result.err, "stderr.log", kEarlierLog);
        EXPECT_EQ(fileText(cell.folder / "stdin.txt"), standardInputOf(row))
            << "the standard input's file changed";
        const std::string tool = row.tool == hostToolPath() ? "lumora-host: " : "lumora-testclip: ";
        const fs::path at = acceptedAt(cell);
        if (!at.empty()) {
            EXPECT_EQ(result.exitCode, 0) << err;
            EXPECT_EQ(err.find("refused"), std::string::npos) << err;
            const bool seen = at != "standard output" || cell.streams->output == Kind::Pipe;
            const std::string bytes = at == "standard output" ? out : fileText(cell.folder / at);
            if (seen) {
                EXPECT_TRUE(bytes == expected)
                    << bytes.size() << " bytes arrived where the output has " << expected.size()
                    << "\n"
                    << err;
            }
            return;
        }
        EXPECT_EQ(result.exitCode, 1) << err;
        const std::string refusal = refusalOf(cell);
        if (cell.reach == Reach::StandardOutput && cell.streams->output == Kind::File &&
            !row.readFirst) {
            // Of two names of one file, either may be the one named.
            EXPECT_TRUE(hasLine(err, tool + "* is the standard output: refused, one output "
                                            "would overwrite the other"))
                << err;
        } else if (row.streamInput) {
            // A frame of a stream past those known at the start is judged
            // as it is written, after the report of the frames before it.
            EXPECT_TRUE(hasLine(err, tool + refusal)) << err;
        } else {
            EXPECT_EQ(err, tool + refusal + "\n");
        }
        if (!row.streamInput) {
            EXPECT_EQ(out, "") << "the refused run printed";
        }
        EXPECT_EQ(out.find(expected), std::string::npos) << "the output arrived";
        EXPECT_TRUE(fs::is_empty(cell.folder / "out")) << "an output was written";
        EXPECT_EQ(fileText(cell.folder / "given.out"), row.readFirst ? block_ : kCallersFile)
            << "the file given as descriptor 3 changed";
    }

    // The cells of a descriptor: every name x every kind of streams; the
    // standard input's and error's files by their own names ("FILE"),
    // every stream a file; for descriptor 3 given, every name given as a
    // new file, and the first name given every other way, the streams
    // pipes.
    struct Variant {
        std::string spelling;
        const Streams* streams;
        Way way;
    };
    static std::vector<Variant> variantsOf(Reach reach) {
        std::vector<Variant> variants;
        for (const std::string& spelling : namesOf(reach)) {
            for (const Streams* streams : kindsFor(reach))
                variants.push_back({spelling, streams, Way::NewFile});
        }
        if (reach == Reach::StandardError || reach == Reach::StandardInput)
            variants.push_back({"FILE", kindsFor(reach).back(), Way::NewFile});
        if (reach != Reach::Given) return variants;
        for (Way way : {Way::Appending, Way::Reading, Way::PipeToReader, Way::FifoWithoutReader,
                        Way::CopyOfStandardError})
            variants.push_back({namesOf(reach).front(), kindsFor(reach).front(), way});
        return variants;
    }

    // Every output row x every variant of each descriptor.
    void runTable(const std::vector<Reach>& reaches) {
        const std::vector<OutputRow> rows = outputRows();
        ASSERT_FALSE(rows.empty());
        const std::vector<std::string> expected = referenceBytes(rows);
        std::vector<Cell> cells;
        std::vector<ToolInvocation> runs;
        for (const OutputRow& row : rows) {
            for (Reach reach : reaches) {
                for (const Variant& variant : variantsOf(reach)) {
                    cells.push_back(cellFor(row, reach, variant.spelling, *variant.streams,
                                            variant.way, cells.size()));
                    runs.push_back(invocation(cells.back()));
                }
            }
        }
        const std::vector<ToolRun> results = runToolsAtOnce(runs, 4);
        for (size_t i = 0; i < cells.size(); ++i) {
            check(cells[i], results[i], expected[size_t(cells[i].row - rows.data())]);
        }
    }

    static inline const std::string kEnvironment =
        "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=apply";
    fs::path root_;
    fs::path fixtures_;
    std::string stream_;
    std::string block_;
};

TEST_F(DescriptorNamesTest, TheStandardOutputIsHadByOneOutputAloneOrRefused) {
    runTable({Reach::StandardOutput});
}

// Runs that write the standard output twice: a raw stream and an output at
// it, two frames of one output, the clean and the noisy frames, a frame and
// the block. NAME stands for each name of the standard output (a frame
// pattern of descriptors, or links, where the row's NAME is a pattern);
// LINKS for a pattern whose frame 1 is a link to /dev/stdout, TWO for one
// whose frames 0 and 1 are. Refused whatever the standard output is,
// naming both, with nothing written.
TEST_F(DescriptorNamesTest, TheStandardOutputIsNeverHadByTwoOutputs) {
    struct TwiceRow {
        const char* what;
        bool testClip;
        std::string words;
        bool pattern;         // NAME is a frame pattern
        std::string refusal;  // LINKS and NAME as the run names them; empty: any such refusal
    };
    const std::string clip = " --input FIXTURES/in_%04d.ppm";
    const std::string one = " --input FIXTURES/k1/one_%04d.ppm --first 1";
    const std::string block = " --private-data FIXTURES/b.bin";
    const std::string overwrite = ": refused, one output would overwrite the other";
    const std::vector<TwiceRow> rows = {
        {"render's block beside a raw stream", false,
         "render" + clip + " --output - --raw " + clipSize() + block + " --save-private-data NAME",
         false, "the output block NAME is the standard output" + overwrite},
        {"two frames of one render", false,
         "render" + clip + " --output TWO" + block + " --save-private-data OUT/b.bin", false, ""},
        {"clean and noisy frames", true,
         "generate --width 64 --height 48 --frames 2 --clean LINKS --noisy NAME", true, ""},
        {"render's block beside a frame at the standard output", false,
         "render" + one + " --output LINKS" + block + " --save-private-data NAME", false,
         "the output frame LINKS is the output block NAME" + overwrite},
    };
    std::vector<std::string> refusals;
    std::vector<ToolInvocation> runs;
    std::vector<std::string> traces;
    for (const TwiceRow& row : rows) {
        const std::vector<std::string> names =
            row.pattern ? std::vector<std::string>{"/dev/fd/%d", "/proc/self/fd/%d", "LINKS"}
                        : namesOf(Reach::StandardOutput);
        for (const std::string& name : names) {
            for (const Streams* streams : kindsFor(Reach::StandardOutput)) {
                const fs::path cell = root_ / ("cell" + std::to_string(runs.size()));
                prepare(cell, OutputRow{});
                fs::create_symlink("/dev/stdout", cell / "link");
                for (const char* link : {"o_1.ppm", "p_0.ppm", "p_1.ppm"})
                    fs::create_symlink("/dev/stdout", cell / "links" / link);
                const std::string links = (cell / "links" / "o_%d.ppm").string();
                const std::string given = name == "LINK"    ? (cell / "link").string()
                                          : name == "LINKS" ? links
                                                            : name;
                std::string words = replaced(row.words, "LINKS", links);
                words = replaced(words, "TWO", (cell / "links" / "p_%d.ppm").string());
                words = replaced(words, "NAME", shellQuoted(given));
                words = replaced(words, "OUT", (cell / "out").string());
                words = replaced(words, "FIXTURES", fixtures_.string()) + " < " +
                        shellQuoted(cell / "stdin.txt");
                refusals.push_back(replaced(replaced(row.refusal, "LINKS", numberedPath(links, 1)),
                                            "NAME", given));
                traces.push_back(std::string(row.what) + " as " + given + ", " + streams->name);
                runs.push_back({row.testClip ? testClipToolPath() : hostToolPath(), words, cell,
                                cell / "home", kEnvironment,
                                streams->launcher + " timeout -k 10 120", false});
            }
        }
    }
    const std::vector<ToolRun> results = runToolsAtOnce(runs, 4);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(traces[i]);
        const std::string tool =
            runs[i].tool == hostToolPath() ? "lumora-host: " : "lumora-testclip: ";
        EXPECT_EQ(results[i].exitCode, 1) << results[i].err;
        if (refusals[i].empty()) {
            EXPECT_TRUE(hasLine(results[i].err, tool + "*" + overwrite)) << results[i].err;
        } else {
            EXPECT_EQ(results[i].err, tool + refusals[i] + "\n");
        }
        EXPECT_EQ(results[i].out, "");
        EXPECT_TRUE(fs::is_empty(runs[i].folder / "out")) << "an output was written";
    }
}

TEST_F(DescriptorNamesTest, TheStandardInputAndErrorAreNeverOutputsAndNoRunBlocks) {
    runTable({Reach::StandardError, Reach::StandardInput});
}

TEST_F(DescriptorNamesTest, ADescriptorNotGivenIsRefusedWhateverTheRunOpensThere) {
    runTable({Reach::NotGiven});
}

TEST_F(DescriptorNamesTest, ADescriptorGivenIsTheFileItIsOpenOn) {
    runTable({Reach::Given});
}

// A file a command reads by a name, aimed at descriptor 3. In `words` NAME
// stands for the name, FIXTURES and OUT as in the output rows.
struct InputRow {
    std::string what;
    fs::path tool;
    std::string words;
    std::string file;       // what the caller gives as descriptor 3
    std::string plainName;  // the file's own name (a pattern of it for frames)
    bool frames = false;
    bool hostFrames = false;   // lumora-host's clip, read from --first 3
    bool writtenBack = false;  // configure's block, an output too
};

// The value a command is given for a named option it reads that the row
// does not aim at the descriptor: a clip, the plug-in, and the profile and
// preset unless the block is the one read; empty for one left out.
std::string readValue(const NamedFileOption& named, const NamedFileOption& aimed) {
    if (named.option == "--input") return "FIXTURES/in_%04d.ppm";
    if (named.option == "--output")
        return named.command == "make-profile" ? "OUT/p.dnp" : "OUT/o_%04d.ppm";
    if (named.option == "--plugin") return "FIXTURES/lumora.so";
    const bool blockRead = aimed.option == "--private-data";
    if (named.option == "--profile") return blockRead ? "" : "FIXTURES/p.dnp";
    if (named.option == "--preset") return blockRead ? "" : "FIXTURES/s.lfp";
    if (named.option == "--reference" || named.option == "--test")
        return "FIXTURES/k0/one_%04d.ppm";
    return {};
}

std::string fileOf(const NamedFileOption& named) {
    if (named.option == "--plugin") return "FIXTURES/lumora.so";
    if (named.option == "--profile") return "FIXTURES/p.dnp";
    if (named.option == "--preset") return "FIXTURES/s.lfp";
    if (named.option == "--private-data") return "FIXTURES/b.bin";
    return named.tool == "lumora-host" ? "FIXTURES/k3/one_0003.ppm" : "FIXTURES/k0/one_0000.ppm";
}

// Every option the tables say a command reads.
std::vector<InputRow> inputRows() {
    std::vector<InputRow> rows;
    for (const NamedFileOption& aimed : namedFileOptions()) {
        if (aimed.written) continue;
        InputRow row;
        row.what = aimed.tool + " " + aimed.command + " " + aimed.option;
        row.tool = aimed.tool == "lumora-host" ? hostToolPath() : testClipToolPath();
        row.frames = aimed.frames;
        row.hostFrames = aimed.frames && aimed.tool == "lumora-host";
        row.writtenBack = aimed.command == "configure" && aimed.option == "--private-data";
        row.file = fileOf(aimed);
        row.plainName = !aimed.frames    ? row.file
                        : row.hostFrames ? "FIXTURES/k3/one_%04d.ppm"
                                         : "FIXTURES/k0/one_%04d.ppm";
        row.words = aimed.command;
        for (const NamedFileOption& named : namedFileOptions()) {
            if (named.tool != aimed.tool || named.command != aimed.command) continue;
            const std::string value =
                named.option == aimed.option ? "NAME" : readValue(named, aimed);
            if (!value.empty()) row.words += " " + named.option + " " + value;
        }
        if (row.hostFrames) row.words += " --first 3";
        rows.push_back(row);
    }
    return rows;
}

// The files a run wrote, by name, with their bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = fileText(entry.path());
    return files;
}

// Every file a command reads by a name (the options the tables say it
// reads, configure's block among them), named through descriptor 3: by
// /dev/fd/3, a clip's pattern of descriptors, or a link the clip's frame
// is. Where the caller did not give the descriptor, the run is refused
// naming the name (a clip has no frame there), with nothing written,
// whatever the run has opened at that number by the time it reads; where
// the caller gave the file for reading (3<FILE), the run reads it as by
// the file's own name and writes what it writes then. Configure's block,
// written back where Apply changed it, is refused as an output at a
// descriptor open for reading only.
TEST_F(DescriptorNamesTest, EveryInputAtADescriptorIsReadAsTheCallerGaveIt) {
    const std::vector<InputRow> rows = inputRows();
    ASSERT_FALSE(rows.empty());
    const std::string environment = "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=cancel";
    const auto invocation = [&](const InputRow& row, const fs::path& cell, const std::string& name,
                                const std::string& kept) {
        for (const char* folder : {"out", "links", "home"}) fs::create_directories(cell / folder);
        std::ofstream(cell / "stdin.txt") << "";
        std::string words = replaced(row.words, "NAME", shellQuoted(name));
        words = replaced(words, "OUT", (cell / "out").string());
        words = replaced(words, "FIXTURES", fixtures_.string()) + " < " +
                shellQuoted(cell / "stdin.txt");
        if (kept == "3") words += " 3< " + replaced(row.file, "FIXTURES", fixtures_.string());
        return ToolInvocation{
            row.tool, words, cell, cell / "home", environment, boundAndClosing(kept), false};
    };
    // Per row: the run with the file's own name, then descriptor 3 not
    // given and given for reading.
    struct Run {
        size_t row;
        bool given;
        std::string name;  // as the run reads it (a clip's frame)
        size_t run;        // its index among the runs
    };
    std::vector<Run> cells;
    std::vector<ToolInvocation> runs;
    std::vector<size_t> references;
    for (size_t r = 0; r < rows.size(); ++r) {
        const InputRow& row = rows[r];
        references.push_back(runs.size());
        runs.push_back(invocation(row, root_ / ("reference" + std::to_string(r)),
                                  replaced(row.plainName, "FIXTURES", fixtures_.string()), "none"));
        for (bool given : {false, true}) {
            const fs::path cell = root_ / ("cell" + std::to_string(runs.size()));
            std::string name = row.hostFrames ? "/dev/fd/%d" : "/dev/fd/3";
            if (row.frames && !row.hostFrames) {
                // The test-clip tool's clips start at 0: frame 0 is a link.
                fs::create_directories(cell / "links");
                fs::create_symlink("/dev/fd/3", cell / "links" / "r_0.ppm");
                name = (cell / "links" / "r_%d.ppm").string();
            }
            cells.push_back({r, given,
                             row.frames ? numberedPath(name, row.hostFrames ? 3 : 0) : name,
                             runs.size()});
            runs.push_back(invocation(row, cell, name, given ? "3" : "none"));
        }
    }
    const std::vector<ToolRun> results = runToolsAtOnce(runs, 4);
    for (size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(results[references[r]].exitCode, 0)
            << rows[r].what << ": " << results[references[r]].err;
    }
    for (size_t c = 0; c < cells.size(); ++c) {
        const size_t i = cells[c].run;
        const InputRow& row = rows[cells[c].row];
        const ToolRun& result = results[i];
        const ToolRun& reference = results[references[cells[c].row]];
        const fs::path out = runs[i].folder / "out";
        const std::string& name = cells[c].name;
        SCOPED_TRACE(row.what + " as " + name +
                     (cells[c].given ? ", given for reading" : ", not given"));
        EXPECT_NE(result.exitCode, kTimedOut) << "the run blocked";
        const std::string tool = row.tool == hostToolPath() ? "lumora-host: " : "lumora-testclip: ";
        if (!cells[c].given) {
            EXPECT_EQ(result.exitCode, 1) << result.err;
            const bool named =
                hasLine(result.err,
                        tool + "*" + name + ": descriptor 3 was not open when the run started") ||
                hasLine(result.err,
                        tool + "missing frame file " + name + " (no file of the sequence found)");
            EXPECT_TRUE(named) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_TRUE(fs::is_empty(out)) << "an output was written";
        } else if (row.writtenBack) {
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_EQ(result.err,
                      tool + "cannot write /dev/fd/3: descriptor 3 is open for reading only\n");
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_TRUE(filesIn(out) == filesIn(runs[references[cells[c].row]].folder / "out"))
                << "the run wrote other files than with the file's own name";
            if (row.frames && !row.hostFrames) {
                EXPECT_EQ(result.out, reference.out);
            }
        }
    }
}

}  // namespace
}  // namespace lumora
