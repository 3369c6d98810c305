// What a run of either tool leaves behind, through the real tools: every
// command, ended every way it can end. Each row gets folders of its own for
// everything a run may write into (its outputs, the settings, data and cache
// folders, XDG_RUNTIME_DIR, the temporary folder, and /dev/shm, bound to a
// folder of the row in a mount namespace of the run), and afterwards they
// hold exactly what they held before plus the named outputs, each whole.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "HeldWrites.h"
#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "engine/foundation/TemporaryFileRegistry.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kClipFrames = 3;

// Where a standard descriptor of the run points.
enum class Stream { file, devNull, devFull, closed, readOnly };

// What the test waits for before it sends the row's signal.
enum class Hold { none, midFrame, windowOpen };

struct Row {
    std::string name;
    bool testClip = false;               // lumora-testclip, else lumora-host
    std::vector<std::string> arguments;  // after the tool's path
    std::vector<std::string> environment;
    bool runtimeFolder = true;  // else XDG_RUNTIME_DIR is unset: /dev/shm is used
    bool fullRuntimeFolder = false;
    bool readOnlyRuntimeFolder = false;  // mounted read-only for the run
    bool readOnlyShm = false;            // the run's /dev/shm too: the temporary folder is used
    bool fullDisk = false;               // the row's folder full/ is a full file system
    rlim_t fileSizeLimit = RLIM_INFINITY;
    std::array<Stream, 3> streams = {Stream::devNull, Stream::file, Stream::file};
    std::string damagedFrame;  // an input frame that is no image
    Hold hold = Hold::none;
    int signalNumber = 0;
    bool signalIgnored = false;
    bool secondRun = false;         // after SIGKILL: the same command again, to its end
    int exitCode = 0;               // when no signal ends it
    std::vector<fs::path> outputs;  // named outputs it may leave; all of them after exit 0
};

bool endsTheRun(const Row& row) {
    return row.signalNumber != 0 && !row.signalIgnored;
}

fs::path testClipTool() {
    return hostToolPath().parent_path() / "lumora-testclip";
}

// Every path under `folder` (links not followed), but the run's captured
// output.
std::set<std::string> namesUnder(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(folder, error);
         entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().lexically_relative(folder).string();
        if (name != "out.txt" && name != "err.txt") names.insert(name);
    }
    return names;
}

// True when the file is whole: a frame that reads, a block of the block's
// size, a profile that is not empty.
bool wholeOutput(const fs::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".ppm") {
        RgbFrame frame;
        std::string error;
        return readPnmFile(path.string(), frame, error);
    }
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error) return false;
    return extension == ".bin" ? size == kPrivateDataBytes : size > 0;
}

// A full file system mounted on `folder` for the row.
class FullFileSystem {
public:
    explicit FullFileSystem(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder_);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k,mode=0777") == 0;
        if (!mounted_) return;
        std::ofstream filler(folder_ / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
    }
    ~FullFileSystem() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path folder_;
    bool mounted_ = false;
};

// Runs the row's command in `folder` as the row says; the wait status, or
// -1 when the hold the row waits for never came.
class RowRun {
public:
    RowRun(const Row& row, const fs::path& folder) : row_(row), folder_(folder) {}

    int run(bool asSecondRun = false) {
        const bool held = row_.hold != Hold::none && !asSecondRun;
        prepareWords();
        int channel[2] = {-1, -1};
        if (held && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return -1;
        const pid_t tool = fork();
        if (tool < 0) return -1;
        if (tool == 0) startInChild(held ? channel[1] : -1, asSecondRun);
        const Watchdog watchdog(tool);
        const int status = waitFor(tool, held ? channel : nullptr);
        return watchdog.fired() ? kTimedOut : status;
    }

    // What run() gives for a tool that was still going after the bound.
    static constexpr int kTimedOut = -2;

private:
    // Kills the tool that is still going after a bound far past any row's
    // run, so that a hang is a failure of its row, not of the whole test.
    class Watchdog {
    public:
        explicit Watchdog(pid_t tool)
            : thread_([this, tool] {
                  std::unique_lock<std::mutex> hold(lock_);
                  if (!done_.wait_for(hold, std::chrono::seconds(240), [this] { return over_; })) {
                      fired_ = true;
                      kill(tool, SIGKILL);
                  }
              }) {}
        ~Watchdog() {
            {
                const std::lock_guard<std::mutex> hold(lock_);
                over_ = true;
            }
            done_.notify_one();
            thread_.join();
        }
        bool fired() const {
            const std::lock_guard<std::mutex> hold(lock_);
            return fired_;
        }

    private:
        mutable std::mutex lock_;
        std::condition_variable done_;
        bool over_ = false;
        bool fired_ = false;
        std::thread thread_;
    };

    // The tool's wait status; with `channel`, after the row's signal is
    // sent at its hold, or -1 when the hold never came.
    int waitFor(pid_t tool, int* channel) {
        int status = 0;
        if (channel != nullptr) {
            close(channel[1]);
            const int listener = HeldWrites::receive(channel[0]);
            close(channel[0]);
            seccomp_notif request{};
            const bool holding =
                listener >= 0 && HeldWrites::holdFirstWrite(listener, holdChoice(), &request);
            if (holding) {
                kill(tool, row_.signalNumber);
                if (!endsTheRun(row_)) HeldWrites::letEveryWriteThrough(listener, request);
            }
            waitpid(tool, &status, 0);
            if (listener >= 0) close(listener);
            return holding ? status : -1;
        }
        waitpid(tool, &status, 0);
        return status;
    }

    HeldWrites::Choice holdChoice() const {
        if (row_.hold == Hold::midFrame) {
            return [](const std::string& name, long long size, const std::string&) {
                return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 && size > 0;
            };
        }
        return [](const std::string&, long long, const std::string& bytes) {
            return bytes.rfind("lumora-host: window:", 0) == 0;
        };
    }

    void prepareWords() {
        words_ = {(row_.testClip ? testClipTool() : hostToolPath()).string()};
        words_.insert(words_.end(), row_.arguments.begin(), row_.arguments.end());
        const fs::path home = folder_ / "home";
        environment_ = {
            "PATH=/usr/bin:/bin",
            "HOME=" + home.string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "TMPDIR=" + (folder_ / "tmp").string(),
            "QT_QPA_PLATFORM=offscreen",
            // Sanitizers leave the fault signals to the tool.
            "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
            "handle_abort=0:handle_sigill=0",
        };
        if (row_.runtimeFolder) {
            environment_.push_back(
                "XDG_RUNTIME_DIR=" +
                (folder_ / (row_.fullRuntimeFolder ? "full" : "runtime")).string());
        }
        environment_.insert(environment_.end(), row_.environment.begin(), row_.environment.end());
        // Everything the child uses is made here: a child forked while
        // another row's thread holds the allocator's lock must not allocate.
        shm_ = (folder_ / "shm").string();
        runtime_ = (folder_ / "runtime").string();
        captured_ = {"", (folder_ / "out.txt").string(), (folder_ / "err.txt").string()};
        argv_.clear();
        envp_.clear();
        for (std::string& word : words_) argv_.push_back(word.data());
        for (std::string& word : environment_) envp_.push_back(word.data());
        argv_.push_back(nullptr);
        envp_.push_back(nullptr);
    }

    void pointStream(int descriptor, Stream stream) const {
        const char* captured = captured_[size_t(descriptor)].c_str();
        int opened = -1;
        switch (stream) {
            case Stream::closed:
                close(descriptor);
                return;
            case Stream::devNull:
                opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
                break;
            case Stream::devFull:
                opened = open("/dev/full", O_WRONLY);
                break;
            case Stream::readOnly:
                opened = open(captured, O_RDONLY | O_CREAT, 0644);
                break;
            case Stream::file:
                opened = open(captured, O_WRONLY | O_CREAT | O_TRUNC, 0644);
                break;
        }
        dup2(opened, descriptor);
        if (opened != descriptor) close(opened);
    }

    [[noreturn]] void startInChild(int channel, bool asSecondRun) const {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
            signal(signalNumber, SIG_DFL);
        if (row_.signalIgnored && !asSecondRun) signal(row_.signalNumber, SIG_IGN);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(shm_.c_str(), "/dev/shm", nullptr, MS_BIND, nullptr) != 0 ||
            (row_.readOnlyShm &&
             mount(nullptr, "/dev/shm", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)) {
            _exit(125);
        }
        if (row_.readOnlyRuntimeFolder &&
            (mount(runtime_.c_str(), runtime_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
             mount(nullptr, runtime_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                 0)) {
            _exit(125);
        }
        for (int descriptor = 0; descriptor <= 2; ++descriptor)
            pointStream(descriptor, row_.streams[size_t(descriptor)]);
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        rlimit fileSize{row_.fileSizeLimit, row_.fileSizeLimit};
        if (!asSecondRun) setrlimit(RLIMIT_FSIZE, &fileSize);
        if (channel >= 0) HeldWrites::install(channel);
        execve(argv_[0], argv_.data(), envp_.data());
        _exit(127);
    }

    const Row& row_;
    fs::path folder_;
    std::vector<std::string> words_;
    std::vector<std::string> environment_;
    std::string shm_;
    std::string runtime_;
    std::array<std::string, 3> captured_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

class RunEndsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a row's /dev/shm and full disk needs root";
        base_ = freshTestFolder("RunEnds");
        writeClip(base_ / "clip");
        ASSERT_TRUE(
            writeBlockFile((base_ / "clip" / "private.bin").string(), profiledPrivateData()));
        primeHome();
    }

    static void writeClip(const fs::path& folder) {
        fs::create_directories(folder);
        for (int32_t n = 0; n < kClipFrames; ++n) {
            RgbFrame frame;
            renderCleanFrame(320, 192, n, 255, frame);
            addSignalDependentNoise(frame, 3, n);
            writePnmFile(numberedPath((folder / "in_%04d.ppm").string(), n), frame);
        }
    }

    // What the library keeps for good at its first start (its settings,
    // data and document folders, the font cache) is there before each
    // row: a run's own leftovers are what the rows look for.
    void primeHome() {
        const fs::path folder = base_ / "primed";
        makeRowFolders(folder);
        for (Row row : {commandRow("configure", folder), commandRow("render", folder),
                        commandRow("render to standard output", folder)}) {
            const int status = RowRun(row, folder).run();
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << row.name << ": " << fileText(folder / "err.txt");
        }
        primed_ = true;
    }

    void makeRowFolders(const fs::path& folder) const {
        for (const char* name :
             {"home/config", "home/data", "home/cache", "runtime", "tmp", "shm", "out", "in"}) {
            fs::create_directories(folder / name);
        }
        fs::permissions(folder / "runtime", fs::perms::owner_all);
        if (primed_) {
            fs::copy(base_ / "primed" / "home", folder / "home",
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        }
        for (const auto& entry : fs::directory_iterator(base_ / "clip")) {
            fs::create_hard_link(entry.path(), folder / "in" / entry.path().filename());
        }
    }

    // The row without its --threads option, so that it changes no setting.
    static Row withoutThreads(Row row) {
        const auto threads = std::find(row.arguments.begin(), row.arguments.end(), "--threads");
        EXPECT_NE(threads, row.arguments.end()) << row.name;
        if (threads != row.arguments.end()) row.arguments.erase(threads, threads + 2);
        return row;
    }

    // The command run to its normal end, in `folder`.
    Row commandRow(const std::string& command, const fs::path& folder) const {
        const std::string in = (folder / "in" / "in_%04d.ppm").string();
        const std::string block = (folder / "in" / "private.bin").string();
        Row row;
        row.name = command;
        if (command == "registration") {
            row.arguments = {"registration"};
        } else if (command == "render") {
            row.arguments = {"render",
                             "--input",
                             in,
                             "--output",
                             (folder / "out" / "f_%04d.ppm").string(),
                             "--private-data",
                             block,
                             "--threads",
                             "2"};
            for (int32_t n = 0; n < kClipFrames; ++n) {
                row.outputs.push_back(numberedPath((folder / "out" / "f_%04d.ppm").string(), n));
            }
        } else if (command == "render to standard output") {
            // The summary goes to standard error.
            row.arguments = {"render",  "--input",      in,      "--output",       "-",  "--raw",
                             "320x192", "--raw-format", "rgb24", "--private-data", block};
        } else if (command == "render from standard input") {
            row.arguments = {"render",         "--input",  "-",
                             "--raw",          "320x192",  "--raw-format",
                             "rgb24",          "--output", (folder / "out" / "f_%04d.ppm").string(),
                             "--private-data", block};
        } else if (command == "make-profile") {
            row.arguments = {"make-profile", "--input", in, "--output",
                             (folder / "out" / "p.dnp").string()};
            row.outputs = {folder / "out" / "p.dnp"};
        } else if (command == "configure") {
            row.arguments = {"configure",
                             "--input",
                             in,
                             "--private-data",
                             block,
                             "--save-private-data",
                             (folder / "out" / "b.bin").string(),
                             "--threads",
                             "2"};
            row.environment = {"LUMORA_HOST_WINDOW_ACTION=filter-settings-apply"};
            row.outputs = {folder / "out" / "b.bin"};
        } else if (command == "benchmark") {
            row.arguments = {"benchmark", "--size", "64x48", "--radius", "1", "--threads", "1"};
        } else if (command == "testclip generate") {
            row.testClip = true;
            row.arguments = {"generate",
                             "--clean",
                             (folder / "out" / "c_%02d.ppm").string(),
                             "--noisy",
                             (folder / "out" / "n_%02d.ppm").string(),
                             "--width",
                             "32",
                             "--height",
                             "16",
                             "--frames",
                             "2"};
            for (const char* name : {"c_00.ppm", "c_01.ppm", "n_00.ppm", "n_01.ppm"}) {
                row.outputs.push_back(folder / "out" / name);
            }
        } else if (command == "testclip psnr") {
            row.testClip = true;
            row.arguments = {"psnr", "--reference", in, "--test", in};
        }
        return row;
    }

    static const std::vector<std::string>& commands() {
        static const std::vector<std::string> all = {
            "registration",      "render",       "make-profile", "configure", "benchmark",
            "testclip generate", "testclip psnr"};
        return all;
    }

    // The option that names the command's written file, or none for a
    // command that writes only its standard output.
    static std::string outputOption(const std::string& command) {
        if (command == "render" || command == "make-profile") return "--output";
        if (command == "configure") return "--save-private-data";
        if (command == "testclip generate") return "--clean";
        return {};
    }

    // The command's written file moved into `place`, its name kept.
    static void moveOutputs(Row& row, const std::string& command, const fs::path& place) {
        const std::string option = outputOption(command);
        for (size_t i = 0; i + 1 < row.arguments.size(); ++i) {
            if (row.arguments[i] != option) continue;
            row.arguments[i + 1] = (place / fs::path(row.arguments[i + 1]).filename()).string();
        }
        row.outputs.clear();
    }

    // Every way each command can end short of a signal, one row each:
    // `folder(name)` gives the row's folder.
    std::vector<Row> errorRows(const std::function<fs::path(const std::string&)>& folderOf) const {
        std::vector<Row> rows;
        for (const std::string& command : commands()) {
            const auto row = [&](const std::string& way) {
                const fs::path folder = folderOf(command + ", " + way);
                Row r = commandRow(command, folder);
                r.name = command + ", " + way;
                r.exitCode = 1;
                return r;
            };
            const bool writesFiles = !outputOption(command).empty();
            Row normal = row("normal end");
            normal.exitCode = 0;
            rows.push_back(normal);
            Row refused = row("refused option");
            refused.arguments.insert(refused.arguments.end(), {"--no-such-option", "1"});
            refused.outputs.clear();
            rows.push_back(refused);
            if (command == "render" || command == "configure" || command == "benchmark") {
                Row device = row("unknown device");
                device.arguments.insert(device.arguments.end(), {"--gpu", "7"});
                device.outputs.clear();
                rows.push_back(device);
            }
            if (command != "testclip generate" && command != "benchmark") {
                Row unreadable = row("unreadable input");
                if (command == "registration") {
                    unreadable.arguments.insert(
                        unreadable.arguments.end(),
                        {"--plugin", (folderOf(unreadable.name) / "in" / "in_0001.ppm").string()});
                }
                unreadable.damagedFrame = command == "render" || command == "testclip psnr"
                                              ? "in_0001.ppm"
                                              : "in_0000.ppm";
                rows.push_back(unreadable);
            }
            if (command == "render" || command == "configure") {
                // A file that is there but is no library: the run gets as
                // far as loading it.
                Row unloadable = row("plug-in that cannot be loaded");
                unloadable.arguments.insert(
                    unloadable.arguments.end(),
                    {"--plugin", (folderOf(unloadable.name) / "in" / "private.bin").string()});
                unloadable.outputs.clear();
                rows.push_back(unloadable);
            }
            Row unwritable = row("unwritable output");
            Row full = row("full disk");
            Row limited = row("file-size limit");
            if (writesFiles) {
                moveOutputs(unwritable, command, folderOf(unwritable.name) / "out" / "none");
                moveOutputs(full, command, folderOf(full.name) / "full");
                full.fullDisk = true;
                limited.fileSizeLimit = 1024;
            } else {
                unwritable.streams[1] = Stream::readOnly;
                full.streams[1] = Stream::devFull;
                limited.fileSizeLimit = 1;
            }
            for (Row* r : {&unwritable, &full, &limited}) {
                if (command != "render") r->outputs.clear();
            }
            rows.insert(rows.end(), {unwritable, full, limited});
            if (command == "render" || command == "configure") {
                Row fullRuntime = row("settings folder on a full disk");
                fullRuntime.fullDisk = true;
                fullRuntime.fullRuntimeFolder = true;
                fullRuntime.outputs.clear();
                rows.push_back(fullRuntime);
            }
        }
        return rows;
    }

    // The commands a signal is sent to, and where each is held for it.
    std::vector<Row> heldRows(const std::function<fs::path(const std::string&)>& folderOf,
                              const std::string& how) const {
        std::vector<Row> rows;
        for (const char* command : {"render", "configure", "testclip generate"}) {
            Row row = commandRow(command, folderOf(std::string(command) + ", " + how));
            row.name = std::string(command) + ", " + how;
            row.hold = Hold::midFrame;
            if (row.name.rfind("configure", 0) == 0) {
                row.hold = Hold::windowOpen;
                row.environment = {"LUMORA_HOST_WINDOW_ACTION=close"};
                row.outputs.clear();
            }
            rows.push_back(row);
        }
        return rows;
    }

    // One row for each signal that ends the process and each held command
    // whose name starts with `command`; started ignored, the render alone.
    std::vector<Row> signalRows(const std::function<fs::path(const std::string&)>& folderOf,
                                bool ignored, const std::string& command = "") const {
        std::vector<Row> rows;
        for (int signalNumber : signalsThatEndTheProcess()) {
            const std::string how = std::string(strsignal(signalNumber)) + " (" +
                                    std::to_string(signalNumber) +
                                    (ignored ? "), started ignored" : ")");
            for (Row row : heldRows(folderOf, how)) {
                if (ignored && row.name.rfind("render", 0) != 0) continue;
                if (row.name.rfind(command, 0) != 0) continue;
                row.signalNumber = signalNumber;
                row.signalIgnored = ignored;
                rows.push_back(row);
            }
        }
        return rows;
    }

    // What is wrong after the row ran: empty when nothing.
    std::string checkRow(const Row& row, const fs::path& folder, int* ended = nullptr) const {
        std::string problems;
        std::unique_ptr<FullFileSystem> full;
        if (row.fullDisk) {
            full = std::make_unique<FullFileSystem>(folder / "full");
            if (!full->mounted()) return "cannot mount a full file system";
            // As a runtime folder it is the user's alone, or the run passes it over.
            if (row.fullRuntimeFolder) fs::permissions(folder / "full", fs::perms::owner_all);
        }
        if (!row.damagedFrame.empty()) {
            fs::remove(folder / "in" / row.damagedFrame);
            std::ofstream(folder / "in" / row.damagedFrame) << "no image";
        }
        const std::set<std::string> before = namesUnder(folder);
        RowRun run(row, folder);
        const int status = run.run();
        if (ended != nullptr) *ended = status;
        if (status == RowRun::kTimedOut) return "the run did not end: killed after the bound";
        if (status == -1) return "the run was never held";
        const bool signalled = WIFSIGNALED(status) && WTERMSIG(status) == row.signalNumber;
        if (endsTheRun(row) && !signalled) {
            problems += "not ended by its signal (" + std::to_string(status) + ")\n";
        } else if (!endsTheRun(row) && row.exitCode >= 0 &&
                   !(WIFEXITED(status) && WEXITSTATUS(status) == row.exitCode)) {
            problems += "ended with " + std::to_string(status) + ", not exit " +
                        std::to_string(row.exitCode) + ": " + fileText(folder / "err.txt") + "\n";
        }
        if (row.secondRun) {
            if (namesUnder(folder) == before) problems += "the killed run left nothing to remove\n";
            Row again = row;
            again.hold = Hold::none;
            const int second = RowRun(again, folder).run(true);
            if (!(WIFEXITED(second) && WEXITSTATUS(second) == 0)) {
                problems += "the second run ended with " + std::to_string(second) + "\n";
            }
        }
        std::set<std::string> expected = before;
        const bool whole = row.exitCode == 0 && !endsTheRun(row);
        for (const fs::path& output : row.outputs) {
            const bool there = fs::exists(output);
            if (there) expected.insert(output.lexically_relative(folder).string());
            if (there && !wholeOutput(output)) problems += output.string() + " is not whole\n";
            if (!there && whole) problems += output.string() + " is missing\n";
        }
        const std::set<std::string> after = namesUnder(folder);
        for (const std::string& name : after) {
            if (expected.count(name) == 0) problems += "left behind: " + name + "\n";
        }
        for (const std::string& name : expected) {
            if (after.count(name) == 0) problems += "gone: " + name + "\n";
        }
        return problems;
    }

    // Runs the rows a few at a time, each in its folder; one failure per
    // row that left something wrong.
    void checkRows(const std::vector<Row>& rows,
                   const std::function<fs::path(const std::string&)>& folderOf,
                   std::vector<int>* statuses = nullptr) {
        std::vector<std::string> problems(rows.size());
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 6; ++w) {
            workers.emplace_back([&] {
                for (size_t i = next++; i < rows.size(); i = next++)
                    problems[i] = checkRow(rows[i], folderOf(rows[i].name),
                                           statuses != nullptr ? &(*statuses)[i] : nullptr);
            });
        }
        for (std::thread& worker : workers) worker.join();
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(problems[i], "") << rows[i].name;
    }

    // A row's folder, made with what each row starts from.
    std::function<fs::path(const std::string&)> rowFolders() {
        return [this](const std::string& name) {
            std::string word = name;
            for (char& c : word) {
                if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
            }
            const fs::path folder = base_ / "rows" / word;
            const std::lock_guard<std::mutex> hold(foldersLock_);
            if (made_.insert(word).second) makeRowFolders(folder);
            return folder;
        };
    }

    void compareWithReference(
        const std::vector<std::tuple<std::string, int, Stream>>& variants,
        const std::function<void(int descriptor, const fs::path& reference, const fs::path& variant,
                                 int referenceStatus, int status)>& judge);

    fs::path base_;
    bool primed_ = false;
    std::mutex foldersLock_;
    std::set<std::string> made_;
};

// What a run printed, numbers aside (rates and times differ between runs,
// and a whole rate is shown without its decimals).
std::string withoutNumbers(const std::string& text) {
    return std::regex_replace(text, std::regex("[0-9]+(\\.[0-9]+)?"), "#");
}

// What a run printed into `file` of its row `folder`, numbers and the
// row's folder aside (rates and times differ between runs).
std::string printed(const fs::path& folder, const char* file) {
    const std::string text = fileText(folder / file);
    const std::string name = folder.string();
    std::string anyFolder;
    size_t at = 0;
    for (size_t next; (next = text.find(name, at)) != std::string::npos; at = next + name.size()) {
        anyFolder += text.substr(at, next - at) + "ROW";
    }
    return withoutNumbers(anyFolder + text.substr(at));
}

// The files a run wrote into out/, with their bytes.
std::map<std::string, std::string> outputsIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder / "out")) {
        files[entry.path().filename().string()] = fileText(entry.path());
    }
    return files;
}

// Every command of both tools, once as the reference, with each standard
// descriptor on /dev/null, and once per variant of a descriptor
// (`variants`: its name, the descriptor, where it points): after every
// run only its named outputs stay, and `judge` compares the variant with
// the reference.
void RunEndsTest::compareWithReference(
    const std::vector<std::tuple<std::string, int, Stream>>& variants,
    const std::function<void(int descriptor, const fs::path& reference, const fs::path& variant,
                             int referenceStatus, int status)>& judge) {
    const auto folders = rowFolders();
    std::vector<std::string> commandsHere = commands();
    commandsHere.insert(commandsHere.end(),
                        {"render to standard output", "render from standard input"});
    std::vector<Row> references, rows;
    std::vector<int> descriptors;
    for (const std::string& command : commandsHere) {
        Row reference = commandRow(command, folders(command + ", reference"));
        reference.name = command + ", reference";
        reference.streams = {Stream::devNull, Stream::file, Stream::file};
        reference.exitCode = -1;  // the normal ends are judged above
        references.push_back(reference);
        for (const auto& [how, descriptor, stream] : variants) {
            Row row = commandRow(command, folders(command + ", " + how));
            row.name = command + ", " + how;
            row.streams = reference.streams;
            row.streams[size_t(descriptor)] = stream;
            row.exitCode = -1;  // judged against the reference
            rows.push_back(row);
            descriptors.push_back(descriptor);
        }
    }
    std::vector<int> referenceStatuses(references.size());
    checkRows(references, folders, &referenceStatuses);
    std::vector<int> statuses(rows.size());
    checkRows(rows, folders, &statuses);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string command = rows[i].name.substr(0, rows[i].name.find(", "));
        SCOPED_TRACE(rows[i].name);
        judge(descriptors[i], folders(command + ", reference"), folders(rows[i].name),
              referenceStatuses[i / variants.size()], statuses[i]);
    }
}

// Every command, ended normally and by each class of error: nothing but
// its named outputs, written whole, stays.
TEST_F(RunEndsTest, EveryErrorExitLeavesOnlyTheNamedOutputs) {
    const auto folders = rowFolders();
    checkRows(errorRows(folders), folders);
}

// The same ends with standard error on a full device: the tool's failing
// check of its own output comes after the clean-up, which it must not skip.
TEST_F(RunEndsTest, EveryErrorExitWithAFullStandardErrorLeavesOnlyTheNamedOutputs) {
    const auto folders = rowFolders();
    const std::string lost = ", standard error full";
    std::vector<Row> rows =
        errorRows([&](const std::string& name) { return folders(name + lost); });
    for (Row& row : rows) {
        row.name += lost;
        row.streams[2] = Stream::devFull;
        // A command that says something there fails; which do is judged
        // against a reference elsewhere.
        if (row.exitCode == 0) row.exitCode = -1;
    }
    checkRows(rows, folders);
}

// Every signal whose default action ends the process, sent to each command
// held mid-frame or with its window open: it dies by the signal and leaves
// nothing but whole outputs. One test per command, so that the three run
// side by side.
class RunEndsSignalTest : public RunEndsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RunEndsSignalTest, EverySignalEndsTheRunCleanly) {
    const auto folders = rowFolders();
    checkRows(signalRows(folders, false, GetParam()), folders);
}

INSTANTIATE_TEST_SUITE_P(HeldCommands, RunEndsSignalTest,
                         ::testing::Values("render", "configure", "testclip generate"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// Every such signal ignored when the render starts (nohup, an ignored
// SIGPIPE) and sent while a frame is held: it stays ignored, and the run
// goes on to its normal end. Which signals are taken is decided at the
// start both tools share, the same for every command.
TEST_F(RunEndsTest, ASignalStartedIgnoredStaysIgnored) {
    const auto folders = rowFolders();
    checkRows(signalRows(folders, true), folders);
}

// A run killed where it cannot clean up, with its private settings in
// each place a run may put them (XDG_RUNTIME_DIR, /dev/shm, the temporary
// folder): the next run removes what it left.
TEST_F(RunEndsTest, WhatAKilledRunLeftGoesWithTheNextRun) {
    const auto folders = rowFolders();
    struct Place {
        const char* name;
        bool runtimeFolder;
        bool readOnlyShm;
    };
    const Place places[] = {{"XDG_RUNTIME_DIR", true, false},
                            {"/dev/shm", false, false},
                            {"the temporary folder", false, true}};
    std::vector<Row> rows;
    for (const Place& place : places) {
        for (Row row : heldRows(folders, std::string("SIGKILL, ") + place.name)) {
            row.signalNumber = SIGKILL;
            row.secondRun = true;
            row.runtimeFolder = place.runtimeFolder;
            row.readOnlyShm = place.readOnlyShm;
            rows.push_back(row);
        }
    }
    checkRows(rows, folders);
}

// A run that changes no setting, with a runtime folder of its own, needs no
// folder of private settings and makes none: killed with its window open,
// it leaves nothing.
TEST_F(RunEndsTest, ARunThatChangesNoSettingMakesNoFolder) {
    const auto folders = rowFolders();
    Row row = heldRows(folders, "SIGKILL, no setting changed")[1];
    ASSERT_EQ(row.arguments.front(), "configure");
    row.signalNumber = SIGKILL;
    checkRows({withoutThreads(row)}, folders);
}

// Without a runtime folder, a window that changes no setting still gets one
// of the run's own, so the toolkit's runtime files go with the run: to its
// normal end and ended by a signal while the window is open, it leaves
// nothing in the temporary folder or anywhere else.
TEST_F(RunEndsTest, AWindowWithoutARuntimeFolderLeavesNothing) {
    const auto folders = rowFolders();
    // Changing no setting, the window writes none of its own either.
    const fs::path endedFolder = folders("configure, no runtime folder");
    Row ended = commandRow("configure", endedFolder);
    ended.name = "configure, no runtime folder";
    ended.runtimeFolder = false;
    Row signalled = heldRows(folders, "no runtime folder, SIGTERM")[1];
    ASSERT_EQ(signalled.arguments.front(), "configure");
    signalled.signalNumber = SIGTERM;
    signalled.runtimeFolder = false;
    checkRows({withoutThreads(ended), withoutThreads(signalled)}, folders);
}

// A runtime folder the run cannot write into is passed over for the next
// place: the run ends as usual and leaves nothing.
TEST_F(RunEndsTest, ARuntimeFolderThatCannotBeWrittenIsPassedOver) {
    const auto folders = rowFolders();
    std::vector<Row> rows;
    for (const char* command : {"render", "configure"}) {
        Row row = commandRow(command, folders(std::string(command) + ", read-only runtime"));
        row.name = std::string(command) + ", read-only runtime";
        row.readOnlyRuntimeFolder = true;
        rows.push_back(row);
    }
    checkRows(rows, folders);
}

// Each of standard input, output and error closed when the tool starts: it
// behaves as with /dev/null there (the same end, the same words), and writes nothing through a file
// that took the descriptor's number (its outputs are those of the reference).
TEST_F(RunEndsTest, AClosedStandardDescriptorIsAsDevNull) {
    compareWithReference({{"standard input closed", 0, Stream::closed},
                          {"standard output closed", 1, Stream::closed},
                          {"standard error closed", 2, Stream::closed}},
                         [](int descriptor, const fs::path& reference, const fs::path& variant,
                            int referenceStatus, int status) {
                             EXPECT_EQ(status, referenceStatus);
                             EXPECT_EQ(outputsIn(variant), outputsIn(reference));
                             for (int shown : {1, 2}) {
                                 if (shown == descriptor) continue;
                                 const char* file = shown == 1 ? "out.txt" : "err.txt";
                                 EXPECT_EQ(printed(variant, file), printed(reference, file))
                                     << file;
                             }
                         });
}

// Standard error on a full device: a command that says something there
// fails as one whose standard output is lost; one that says nothing loses
// nothing.
TEST_F(RunEndsTest, ALostStandardErrorFailsTheTool) {
    compareWithReference({{"standard error full", 2, Stream::devFull}},
                         [](int, const fs::path& reference, const fs::path& variant,
                            int referenceStatus, int status) {
                             const bool saysSomething = !fileText(reference / "err.txt").empty();
                             EXPECT_EQ(status, saysSomething ? 1 << 8 : referenceStatus);
                             EXPECT_EQ(outputsIn(variant), outputsIn(reference));
                         });
}

}  // namespace
}  // namespace lumora
