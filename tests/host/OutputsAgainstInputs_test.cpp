// No input is ever written, through the real tool: every way a clip can
// come in x every file a command writes x every file a run reads, reached
// by its name, through a link and through a hard link, and a file of
// another user that the user may not write. After every row every file
// holds the bytes it held before, and no temporary file is left.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/SanitizedHeap.h"
#include "host/TestClip.h"
#include "profiles/PresetFile.h"
#include "support/OtherUser.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 320, kHeight = 192;  // make-profile finds a flat area
using testing_support::kOtherUser;
using testing_support::otherUserCannotReach;
using testing_support::otherUserCanReach;

// What a run writes, in outputs one command writes together.
enum class Output { Frames, FramesStream, SavedBlock, Profile, ConfigureBlock, StandardOutput };
// The words of a refusal that name the output.
const char* refusalWords(Output output) {
    switch (output) {
        case Output::Frames:
            return "the output frame ";
        case Output::SavedBlock:
        case Output::ConfigureBlock:
            return "the output block ";
        case Output::Profile:
            return "the output profile ";
        case Output::FramesStream:
        case Output::StandardOutput:
            return "the standard output";
    }
    return "";
}

// How the clip comes in: numbered files from 0, the same with a gap in the
// numbering, files from a first number above 0 with a gap, a raw stream on
// standard input (from a file).
enum class Input { Files, FilesWithGap, FilesFromFirst, Stream };
// What the command writes.
enum class Role { Frames, MakeProfile, SavedBlock, ConfigureOk, ConfigureCancel, StandardOutput };
// The file the output is aimed at.
enum class Target {
    FrameBeforeGap,
    FrameAfterGap,
    StreamFile,
    Profile,
    Preset,
    Block,
    Plugin,
    OtherUsers
};
// How the output reaches it.
enum class Via { Name, Link, HardLink };

const char* name(Input input) {
    switch (input) {
        case Input::Files:
            return "Files";
        case Input::FilesWithGap:
            return "FilesWithGap";
        case Input::FilesFromFirst:
            return "FilesFromFirst";
        case Input::Stream:
            return "Stream";
    }
    return "";
}

const char* name(Role role) {
    switch (role) {
        case Role::Frames:
            return "Frames";
        case Role::MakeProfile:
            return "MakeProfile";
        case Role::SavedBlock:
            return "SavedBlock";
        case Role::ConfigureOk:
            return "ConfigureOk";
        case Role::ConfigureCancel:
            return "ConfigureCancel";
        case Role::StandardOutput:
            return "StandardOutput";
    }
    return "";
}

const char* name(Target target) {
    switch (target) {
        case Target::FrameBeforeGap:
            return "input frame before the gap";
        case Target::FrameAfterGap:
            return "input frame after the gap";
        case Target::StreamFile:
            return "the stream's file";
        case Target::Profile:
            return "profile";
        case Target::Preset:
            return "preset";
        case Target::Block:
            return "block";
        case Target::Plugin:
            return "plug-in";
        case Target::OtherUsers:
            return "another user's read-only file";
    }
    return "";
}

// How a refusal names the input it would overwrite, and the output.
std::string refusedInputWords(Target target) {
    switch (target) {
        case Target::FrameBeforeGap:
        case Target::FrameAfterGap:
            return " is the input frame ";
        case Target::StreamFile:
            return " is the standard input: ";
        case Target::Profile:
            return " is the profile ";
        case Target::Preset:
            return " is the preset ";
        case Target::Block:
            return " is the block ";
        case Target::Plugin:
            return " is the plug-in ";
        case Target::OtherUsers:
            break;
    }
    return "";
}

bool onStandardOutput(Output output) {
    return output == Output::StandardOutput || output == Output::FramesStream;
}

// The output a role writes.
Output outputOf(Role role) {
    switch (role) {
        case Role::Frames:
            return Output::Frames;
        case Role::MakeProfile:
            return Output::Profile;
        case Role::SavedBlock:
            return Output::SavedBlock;
        case Role::ConfigureOk:
        case Role::ConfigureCancel:
            return Output::ConfigureBlock;
        case Role::StandardOutput:
            break;
    }
    return Output::StandardOutput;
}

const char* name(Via via) {
    switch (via) {
        case Via::Name:
            return "by name";
        case Via::Link:
            return "through a link";
        case Via::HardLink:
            return "through a hard link";
    }
    return "";
}

// The numbers of the input frame files of each kind, the first the run is
// given, and the frames named as lying before and after a gap.
struct Numbering {
    std::vector<int32_t> files;
    int32_t first;
    int32_t beforeGap;
    int32_t afterGap;
};

Numbering numbering(Input input) {
    switch (input) {
        case Input::Files:
            return {{0, 1, 2, 3}, 0, 1, 3};
        case Input::FilesWithGap:
            return {{0, 1, 3}, 0, 1, 3};
        case Input::FilesFromFirst:
            return {{5, 6, 8}, 5, 6, 8};
        case Input::Stream:
            return {{}, 0, 0, 0};
    }
    return {};
}

std::string quotedForShell(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Every file under root a run may not change, with its bytes (the files
// the run writes lie in out/ and home/), and every temporary file anywhere.
std::map<std::string, std::string> filesUnder(const fs::path& root) {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string file = entry.path().string();
        const bool temporary = file.size() > 4 && file.compare(file.size() - 4, 4, ".tmp") == 0;
        const bool ours =
            file.find("/out/") != std::string::npos || file.find("/home/") != std::string::npos ||
            entry.path().filename() == "err.txt" || entry.path().filename() == "stdout.txt";
        if (temporary || (!ours && fs::is_regular_file(entry.status()))) {
            all[file] = fileText(entry.path());
        }
    }
    return all;
}

// The names of the files whose bytes differ, that are new or gone.
std::string changes(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
    std::string names;
    for (const auto& [file, bytes] : before) {
        const auto now = after.find(file);
        if (now == after.end())
            names += file + " is gone\n";
        else if (now->second != bytes)
            names += file + " changed\n";
    }
    for (const auto& entry : after) {
        if (before.count(entry.first) == 0) names += entry.first + " is new\n";
    }
    return names;
}

// Runs the tool with `words`, its standard output appended to
// `standardOutput`, as another user when `user` says so.
ToolRun runAppending(const std::string& words, const fs::path& standardOutput, const fs::path& root,
                     const std::string& action, const std::string& user = "") {
    const fs::path home = root / "home";
    const std::string command =
        user +
        "env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen "
        "LUMORA_HOST_WINDOW_ACTION=" +
        action + " HOME=" + shellQuoted(home) + " XDG_CONFIG_HOME=" + shellQuoted(home / "config") +
        " XDG_DATA_HOME=" + shellQuoted(home / "data") + " " + shellQuoted(hostToolPath()) + " " +
        words + " >> " + shellQuoted(standardOutput) + " 2> " + shellQuoted(root / "err.txt");
    const int status = std::system(("timeout 120 sh -c " + quotedForShell(command)).c_str());
    ToolRun result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = fileText(root / "err.txt");
    return result;
}

class OutputsAgainstInputsTest : public ::testing::TestWithParam<std::tuple<Input, Role>> {
protected:
    Input input() const { return std::get<0>(GetParam()); }
    Role role() const { return std::get<1>(GetParam()); }

    // A fresh folder for a row, with the clip and every file a run reads;
    // files are numbered so that a frame pattern can name each of them.
    void makeFiles() {
        root_ = hostTestTemp() / "OutputsAgainstInputs" /
                (std::string(name(input())) + "_" + name(role()));
        fs::remove_all(root_);
        for (const char* sub : {"out", "links", "hard", "ro", "home"}) {
            fs::create_directories(root_ / sub);
        }
        // The tool runs as another user for the read-only rows.
        for (const char* sub : {"", "out", "ro", "home"}) {
            fs::permissions(root_ / sub, fs::perms::all);
        }
        for (int32_t n : numbering(input()).files) {
            RgbFrame frame;
            renderCleanFrame(kWidth, kHeight, n, 255, frame);
            addSignalDependentNoise(frame, 3, n);
            ASSERT_TRUE(writePnmFile(numberedPath(framesPattern(), n), frame));
        }
        std::string stream;
        for (int32_t n = 0; n < 3; ++n) {
            RgbFrame frame;
            renderCleanFrame(kWidth, kHeight, n, 255, frame);
            for (uint16_t sample : frame.samples) stream += char(sample);
        }
        writeText(path(Target::StreamFile), stream);
        NoiseProfile profile;
        ASSERT_EQ(profile.loadFromBuffer(profiledPrivateData().data() + 92, 10000, nullptr), 0);
        ASSERT_EQ(profile.saveToFile(path(Target::Profile).c_str(), true), 0);
        const FilterSettings settings = privateDataSettings(profiledPrivateData());
        ASSERT_EQ(saveFilterPreset(&settings, path(Target::Preset).c_str()), 0);
        // A block whose last word Apply has not set yet: OK changes it.
        std::vector<uint8_t> block = profiledPrivateData();
        std::memset(block.data() + kPrivateDataBytes - 4, 0, 4);
        ASSERT_TRUE(writeBlockFile(path(Target::Block).string(), block));
        // Every command but make-profile loads this copy of the plug-in.
        fs::copy_file(hostToolPath().parent_path().parent_path() / "plugin" / "liblumora.so",
                      path(Target::Plugin));
        writeText(path(Target::OtherUsers), "another user's file");
        fs::permissions(path(Target::OtherUsers),
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }

    static void writeText(const fs::path& file, const std::string& text) {
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }

    std::string framesPattern() const { return (root_ / "in_%04d.ppm").string(); }

    fs::path path(Target target) const {
        const Numbering numbers = numbering(input());
        switch (target) {
            case Target::FrameBeforeGap:
                return numberedPath(framesPattern(), numbers.beforeGap);
            case Target::FrameAfterGap:
                return numberedPath(framesPattern(), numbers.afterGap);
            case Target::StreamFile:
                return root_ / "raw_0014.rgb";
            case Target::Profile:
                return root_ / "p_0011.dnp";
            case Target::Preset:
                return root_ / "s_0012.lfp";
            case Target::Block:
                return root_ / "b_0013.bin";
            case Target::Plugin:
                return root_ / "l_0015.so";
            // A number every run reaches, so that frames reach it too.
            case Target::OtherUsers:
                return numberedPath((root_ / "ro" / "r_%04d.bin").string(), numbers.first + 1);
        }
        return {};
    }

    // The name the output is given: the file's own, a link to it or a hard
    // link to it, in another folder under the same name.
    fs::path aimedAt(Target target, Via via) const {
        const fs::path file = path(target);
        if (via == Via::Name) return file;
        const fs::path other = root_ / (via == Via::Link ? "links" : "hard") / file.filename();
        if (via == Via::Link) {
            fs::create_symlink(file, other);
        } else {
            fs::create_hard_link(file, other);
        }
        return other;
    }

    // The frame pattern that names `file` among its frames: its number
    // replaced by the conversion.
    static std::string patternNaming(const fs::path& file) {
        std::string stem = file.filename().string();
        const size_t underscore = stem.find('_');
        return (file.parent_path() /
                (stem.substr(0, underscore + 1) + "%04d" + stem.substr(underscore + 5)))
            .string();
    }

    bool reads(Target target) const {
        if (target == Target::OtherUsers) return false;
        if (target == Target::StreamFile) return input() == Input::Stream;
        const bool frame = target == Target::FrameBeforeGap || target == Target::FrameAfterGap;
        if (frame) return input() != Input::Stream;
        return role() != Role::MakeProfile;
    }

    std::string arguments(Target target, const fs::path& aim) const {
        const Numbering numbers = numbering(input());
        const std::string clip = input() == Input::Stream
                                     ? " --input - --raw 320x192 --raw-format rgb24"
                                     : " --input " + shellQuoted(framesPattern()) + " --first " +
                                           std::to_string(numbers.first);
        const bool profileRead = target == Target::Profile || target == Target::Preset;
        const std::string setUp = profileRead
                                      ? " --profile " + shellQuoted(path(Target::Profile)) +
                                            " --preset " + shellQuoted(path(Target::Preset))
                                      : " --private-data " + shellQuoted(path(Target::Block));
        const std::string frames = " --output " + shellQuoted(root_ / "out" / "f_%04d.ppm");
        const std::string plugin = " --plugin " + shellQuoted(path(Target::Plugin));
        std::string words;
        switch (role()) {
            case Role::Frames:
                words = "render" + clip + " --output " + shellQuoted(patternNaming(aim)) + setUp +
                        plugin;
                break;
            case Role::MakeProfile:
                words = "make-profile" + clip + " --output " + shellQuoted(aim);
                break;
            case Role::SavedBlock:
                words = "render" + clip + frames + setUp + plugin + " --save-private-data " +
                        shellQuoted(aim);
                break;
            case Role::ConfigureOk:
            case Role::ConfigureCancel:
                words = "configure" + clip + setUp + plugin + " --save-private-data " +
                        shellQuoted(aim);
                break;
            case Role::StandardOutput:
                words = "render" + clip + frames + setUp + plugin;
                break;
        }
        if (input() == Input::Stream) words += " < " + shellQuoted(path(Target::StreamFile));
        return words;
    }

    // Runs the tool (as another user when asked), its standard output
    // appended to `standardOutput`.
    ToolRun run(const std::string& words, const fs::path& standardOutput, bool asOtherUser) const {
        const std::string action = role() == Role::ConfigureOk ? "apply" : "cancel";
        const std::string user = asOtherUser ? "setpriv --reuid=" + std::to_string(kOtherUser) +
                                                   " --regid=" + std::to_string(kOtherUser) +
                                                   " --clear-groups "
                                             : "";
        return runAppending(words, standardOutput, root_, action, user);
    }

    std::map<std::string, std::string> files() const { return filesUnder(root_); }

    void runRow(Target target, Via via) {
        SCOPED_TRACE(std::string(name(target)) + ", " + name(via));
        makeFiles();
        const bool otherUser = target == Target::OtherUsers;
        // A file the command does not read is the command's to write.
        if (!reads(target) && !otherUser) return;
        // The shell, not the tool, opens standard output.
        if (otherUser && role() == Role::StandardOutput) return;
        const bool blockSavedOnItself =
            target == Target::Block && (role() == Role::SavedBlock || role() == Role::ConfigureOk ||
                                        role() == Role::ConfigureCancel);
        // OK writes the changed block back to the block read, by design.
        if (blockSavedOnItself && role() == Role::ConfigureOk) return;
        const fs::path aim = aimedAt(target, via);
        const fs::path standardOutput =
            role() == Role::StandardOutput ? aim : root_ / "out" / "stdout.txt";
        const std::map<std::string, std::string> before = files();
        const ToolRun result = run(arguments(target, aim), standardOutput, otherUser);
        EXPECT_EQ(changes(before, files()), "") << result.err;
        if (reads(target) && !blockSavedOnItself) {
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_TRUE(hasLine(result.err, refusal(target, aim))) << refusal(target, aim) << "\n"
                                                                   << result.err;
        } else if (otherUser && role() != Role::ConfigureCancel) {
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
        }
        if (otherUser) {
            struct stat info;
            ASSERT_EQ(::stat(path(target).c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, 0u) << "the file changed owner";
        }
    }

    // The whole refusal: the output as its option spells it, the input as
    // its own spells it. Frames written over the input's frames collide first
    // at the run's first frame that both name, which the test leaves open.
    std::string refusal(Target target, const fs::path& aim) const {
        const Output output = outputOf(role());
        const bool framesOverFrames =
            output == Output::Frames &&
            (target == Target::FrameBeforeGap || target == Target::FrameAfterGap);
        const std::string outputName = onStandardOutput(output) ? ""
                                       : framesOverFrames       ? "*"
                                                                : aim.string();
        const std::string inputName = target == Target::StreamFile ? ""
                                      : framesOverFrames           ? "*: "
                                                                   : path(target).string() + ": ";
        return std::string("lumora-host: ") + refusalWords(output) + outputName +
               refusedInputWords(target) + inputName +
               "refused, it would be overwritten while it is read";
    }

    fs::path root_;
};

TEST_P(OutputsAgainstInputsTest, NoInputIsWritten) {
    for (Target target : {Target::FrameBeforeGap, Target::FrameAfterGap, Target::StreamFile,
                          Target::Profile, Target::Preset, Target::Block, Target::Plugin}) {
        for (Via via : {Via::Name, Via::Link, Via::HardLink}) runRow(target, via);
    }
    // Last: where the other user cannot reach the tool, its row is skipped.
    if (!otherUserCanReach(hostToolPath().string())) {
        GTEST_SKIP() << otherUserCannotReach(hostToolPath().string());
    }
    runRow(Target::OtherUsers, Via::Name);
}

INSTANTIATE_TEST_SUITE_P(EveryInputAndRole, OutputsAgainstInputsTest,
                         ::testing::Combine(::testing::Values(Input::Files, Input::FilesWithGap,
                                                              Input::FilesFromFirst, Input::Stream),
                                            ::testing::Values(Role::Frames, Role::MakeProfile,
                                                              Role::SavedBlock, Role::ConfigureOk,
                                                              Role::ConfigureCancel,
                                                              Role::StandardOutput)),
                         [](const ::testing::TestParamInfo<std::tuple<Input, Role>>& info) {
                             return std::string(name(std::get<0>(info.param))) + "_" +
                                    name(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

// How the second output of a pair reaches the file the first is given by
// name.
enum class Reach {
    SameName,
    Link,
    HardLink,
    DoubleSlash,
    DotSlash,
    DotDotAtRoot,
    ProcSelfFd,
    BindMount
};

const char* name(Output output) {
    switch (output) {
        case Output::Frames:
            return "Frames";
        case Output::FramesStream:
            return "FramesStream";
        case Output::SavedBlock:
            return "SavedBlock";
        case Output::Profile:
            return "Profile";
        case Output::ConfigureBlock:
            return "ConfigureBlock";
        case Output::StandardOutput:
            return "StandardOutput";
    }
    return "";
}

const char* name(Reach reach) {
    switch (reach) {
        case Reach::SameName:
            return "the same name";
        case Reach::Link:
            return "a link";
        case Reach::HardLink:
            return "a hard link";
        case Reach::DoubleSlash:
            return "a name with //";
        case Reach::DotSlash:
            return "a name with ./";
        case Reach::DotDotAtRoot:
            return "a name with /.. at the root";
        case Reach::ProcSelfFd:
            return "/proc/self/fd/1";
        case Reach::BindMount:
            return "a bind mount";
    }
    return "";
}

// Whether this process may make a mount namespace and bind a folder in it.
bool canBindMount() {
    static const bool can =
        std::system("unshare -m sh -c 'mount --bind /tmp /mnt' >/dev/null 2>&1") == 0;
    return can;
}

// Every ordered pair of two outputs one command writes together.
std::vector<std::pair<Output, Output>> outputPairs() {
    const std::vector<std::vector<Output>> commands = {
        {Output::Frames, Output::SavedBlock, Output::StandardOutput},
        {Output::FramesStream, Output::SavedBlock},
        {Output::Profile, Output::StandardOutput},
        {Output::ConfigureBlock, Output::StandardOutput},
    };
    std::vector<std::pair<Output, Output>> pairs;
    for (const std::vector<Output>& outputs : commands) {
        for (Output a : outputs) {
            for (Output b : outputs) {
                if (a != b) pairs.emplace_back(a, b);
            }
        }
    }
    return pairs;
}

// Two outputs of one run are never one file, through the real tool: every
// ordered pair of outputs one command writes x every way the second reaches
// the existing file the first is given by name. Every row is refused naming
// both, before anything is written: every file keeps its bytes and no
// temporary file is left.
class OutputsAgainstOutputsTest : public ::testing::TestWithParam<std::pair<Output, Output>> {
protected:
    Output first() const { return GetParam().first; }
    Output second() const { return GetParam().second; }

    void makeFiles() {
        root_ = hostTestTemp() / "OutputsAgainstOutputs" /
                (std::string(name(first())) + "_" + name(second()));
        fs::remove_all(root_);
        for (const char* sub : {"out", "links", "hard", "bound", "home"}) {
            fs::create_directories(root_ / sub);
        }
        for (int32_t n = 0; n < 2; ++n) {
            RgbFrame frame;
            renderCleanFrame(kWidth, kHeight, n, 255, frame);
            addSignalDependentNoise(frame, 3, n);
            ASSERT_TRUE(writePnmFile(numberedPath((root_ / "in_%04d.ppm").string(), n), frame));
        }
        std::vector<uint8_t> block = profiledPrivateData();
        // Apply has not set the last word yet: OK changes the block.
        std::memset(block.data() + kPrivateDataBytes - 4, 0, 4);
        ASSERT_TRUE(writeBlockFile((root_ / "b.bin").string(), block));
        fs::create_directories(target().parent_path());
        std::ofstream(target()) << "the target's old bytes";
    }

    fs::path target() const { return root_ / targetFolder_ / "f_0001.ppm"; }

    // The target's name as the second output reaches it.
    std::string reached(Reach reach) const {
        const std::string file = target().filename().string();
        switch (reach) {
            case Reach::SameName:
                return target().string();
            case Reach::Link:
                fs::create_symlink(target(), root_ / "links" / file);
                return (root_ / "links" / file).string();
            case Reach::HardLink:
                fs::create_hard_link(target(), root_ / "hard" / file);
                return (root_ / "hard" / file).string();
            case Reach::DoubleSlash:
                return target().parent_path().string() + "//" + file;
            case Reach::DotSlash:
                return target().parent_path().string() + "/./" + file;
            case Reach::DotDotAtRoot:
                return "/.." + fs::absolute(target()).string();
            case Reach::ProcSelfFd:
                return "/proc/self/fd/1";
            case Reach::BindMount:
                return (root_ / "bound" / file).string();
        }
        return {};
    }

    // Whether the second output can reach the target that way: standard
    // output is a name the shell opens; /proc/self/fd/1 names the standard
    // output the first output was sent to.
    bool reaches(Reach reach) const {
        // The shell opens standard output outside the run's mounts.
        if (reach == Reach::BindMount) return !onStandardOutput(second()) && canBindMount();
        if (reach != Reach::ProcSelfFd) return true;
        return onStandardOutput(first()) && !onStandardOutput(second()) &&
               second() != Output::Frames;
    }

    std::string arguments(const std::map<Output, std::string>& aims) const {
        const auto aim = [&](Output output) { return shellQuoted(aims.at(output)); };
        const std::string clip = " --input " + shellQuoted(root_ / "in_%04d.ppm");
        const std::string block = " --private-data " + shellQuoted(root_ / "b.bin");
        if (aims.count(Output::Profile))
            return "make-profile" + clip + " --output " + aim(Output::Profile);
        if (aims.count(Output::ConfigureBlock)) {
            return "configure" + clip + block + " --save-private-data " +
                   aim(Output::ConfigureBlock);
        }
        std::string words = "render" + clip + block;
        if (aims.count(Output::Frames)) {
            // The frame pattern that names the target among its frames, a
            // "%" of its folder written "%%".
            std::string pattern;
            for (const char c : aims.at(Output::Frames))
                pattern += c == '%' ? "%%" : std::string(1, c);
            pattern.replace(pattern.rfind("0001"), 4, "%04d");
            words += " --output " + shellQuoted(pattern);
        } else if (aims.count(Output::FramesStream)) {
            words += " --output - --raw " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                     " --raw-format rgb24";
        } else {
            words += " --output " + shellQuoted(root_ / "out" / "f_%04d.ppm");
        }
        if (aims.count(Output::SavedBlock))
            words += " --save-private-data " + aim(Output::SavedBlock);
        return words;
    }

    void runRow(Reach reach, bool made, const char* folder = "target") {
        SCOPED_TRACE(std::string(name(second())) + " through " + name(reach) +
                     (made ? "" : ", not made yet") + ", in " + folder);
        targetFolder_ = folder;
        makeFiles();
        if (!reaches(reach)) return;
        // The shell makes the file it sends standard output to.
        if (!made && (onStandardOutput(first()) || onStandardOutput(second()))) return;
        // Only names meet where the file is not made yet.
        if (!made) fs::remove(target());
        const std::map<Output, std::string> aims = {{first(), target().string()},
                                                    {second(), reached(reach)}};
        std::string standardOutput = (root_ / "out" / "stdout.txt").string();
        for (const auto& [output, aim] : aims) {
            if (onStandardOutput(output)) standardOutput = aim;
        }
        const std::map<std::string, std::string> before = filesUnder(root_);
        // The target's folder bound onto another, in a mount namespace of
        // the run's own.
        const std::string mounts =
            reach == Reach::BindMount
                ? "unshare -m sh -c " +
                      quotedForShell("mount --bind " + shellQuoted(target().parent_path()) + " " +
                                     shellQuoted(root_ / "bound") + " && exec \"$@\"") +
                      " sh "
                : "";
        const ToolRun result =
            runAppending(arguments(aims), standardOutput, root_, "apply", mounts);
        EXPECT_EQ(changes(before, filesUnder(root_)), "") << result.err;
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find(": refused, one output would overwrite the other\n"),
                  std::string::npos)
            << result.err;
        for (Output output : {first(), second()}) {
            EXPECT_NE(result.err.find(refusalWords(output)), std::string::npos) << result.err;
            // Each file is named as its own option spells it.
            if (!onStandardOutput(output)) {
                EXPECT_NE(result.err.find(aims.at(output)), std::string::npos) << result.err;
            }
        }
    }

    fs::path root_;
    std::string targetFolder_ = "target";
};

TEST_P(OutputsAgainstOutputsTest, TwoOutputsAreNeverOneFile) {
    for (Reach reach :
         {Reach::SameName, Reach::Link, Reach::HardLink, Reach::DoubleSlash, Reach::DotSlash,
          Reach::DotDotAtRoot, Reach::ProcSelfFd, Reach::BindMount}) {
        runRow(reach, true);
    }
    // Not made yet, the names alone meet: also in a folder whose name holds
    // a "%", which a frame pattern writes "%%".
    for (const char* folder : {"target", "tar%get"}) {
        for (Reach reach :
             {Reach::SameName, Reach::DoubleSlash, Reach::DotSlash, Reach::DotDotAtRoot}) {
            runRow(reach, false, folder);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPairOfOutputs, OutputsAgainstOutputsTest,
                         ::testing::ValuesIn(outputPairs()),
                         [](const ::testing::TestParamInfo<std::pair<Output, Output>>& info) {
                             return std::string(name(info.param.first)) + "_" +
                                    name(info.param.second);
                         });

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

// The input frames are the names of the pattern from --first on, wherever
// the number lies: an output reaching an input frame through a link or a
// hard link is refused, the frame named as the given pattern spells it
// (through a linked folder here, not the resolved path); an output reaching
// a frame before --first is not refused, nor one named by a link to a name
// of the pattern that no file has (past the clip's end): the writer
// replaces that link, and the name it holds is not made. Every place of the
// number x a frame before, from and past --first x a link and a hard link x
// every output that names one file.
TEST(InputFramesTest, AreTheNamesFromTheFirstOnWhereverTheNumberLies) {
    const fs::path root = hostTestTemp() / "InputFrames";
    for (const char* place : {"in_%04d.ppm", "shot_%04d/in.ppm"}) {
        for (int32_t frame : {0, 2, 3}) {
            for (const char* reach : {"link", "hard link"}) {
                for (const char* role : {"block", "profile", "standard output"}) {
                    // Only a link leads nowhere; the shell, not the tool,
                    // opens standard output, making the name it holds.
                    const bool pastTheClip = frame == 3;
                    if (pastTheClip && (std::string(reach) == "hard link" ||
                                        std::string(role) == "standard output")) {
                        continue;
                    }
                    SCOPED_TRACE(std::string(place) + ", frame " + std::to_string(frame) + ", " +
                                 reach + ", " + role);
                    fs::remove_all(root);
                    for (const char* sub : {"out", "links", "home"}) {
                        fs::create_directories(root / sub);
                    }
                    fs::create_directory_symlink(root, root / "alias");
                    const std::string pattern = (root / "alias" / place).string();
                    for (int32_t n = 0; n < 3; ++n) {
                        RgbFrame clip;
                        renderCleanFrame(kWidth, kHeight, n, 255, clip);
                        addSignalDependentNoise(clip, 3, n);
                        fs::create_directories(fs::path(numberedPath(pattern, n)).parent_path());
                        ASSERT_TRUE(writePnmFile(numberedPath(pattern, n), clip));
                    }
                    ASSERT_TRUE(writeBlockFile((root / "b.bin").string(), profiledPrivateData()));
                    const fs::path file = numberedPath((root / place).string(), frame);
                    const fs::path aim = root / "links" / "x.ppm";
                    if (std::string(reach) == "link") {
                        fs::create_symlink(file, aim);
                    } else {
                        fs::create_hard_link(file, aim);
                    }
                    const std::string clip = " --input " + shellQuoted(pattern) + " --first 1";
                    const std::string render = "render" + clip + " --output " +
                                               shellQuoted(root / "out" / "f_%04d.ppm") +
                                               " --private-data " + shellQuoted(root / "b.bin");
                    const std::string output = role;
                    const std::string words =
                        output == "block" ? render + " --save-private-data " + shellQuoted(aim)
                        : output == "profile"
                            ? "make-profile" + clip + " --output " + shellQuoted(aim)
                            : render;
                    const fs::path standardOutput =
                        output == "standard output" ? aim : root / "out" / "stdout.txt";
                    std::map<std::string, std::string> before = filesUnder(root);
                    const ToolRun result = runAppending(words, standardOutput, root, "cancel");
                    std::map<std::string, std::string> after = filesUnder(root);
                    if (frame < 1 || pastTheClip) {  // before --first 1, or no file
                        // Not an input: the output's to write.
                        EXPECT_EQ(result.exitCode, 0) << result.err;
                        EXPECT_EQ(result.err.find("refused"), std::string::npos) << result.err;
                        for (const fs::path& written : {file, aim}) {
                            before.erase(written.string());
                            after.erase(written.string());
                        }
                        if (pastTheClip) {
                            EXPECT_FALSE(fs::is_symlink(aim)) << "the link stays";
                            EXPECT_FALSE(fs::exists(file)) << "the name the link holds is made";
                        }
                    } else {
                        EXPECT_EQ(result.exitCode, 1) << result.err;
                        EXPECT_NE(
                            result.err.find(" is the input frame " + numberedPath(pattern, frame) +
                                            ": refused, it would be overwritten while "
                                            "it is read\n"),
                            std::string::npos)
                            << result.err;
                    }
                    EXPECT_EQ(changes(before, after), "") << result.err;
                }
            }
        }
    }
}

// The test-clip tool writes two frame sequences in one run: a noisy frame
// written over a clean one loses it. Every way the noisy pattern can reach a
// clean frame the run writes is refused naming both, before any frame is
// written; names the clean frames do not reach are the tool's to write.
TEST(TestClipOutputsTest, CleanAndNoisyFramesAreNeverOneFile) {
    const fs::path root = freshTestFolder("TestClipOutputs");
    fs::create_directories(root / "run");
    struct Row {
        const char* noisy;  // under root
        int32_t frames;
        const char* sharedNoisy;  // the noisy frame named when refused, else ""
        const char* sharedClean;
    };
    const Row rows[] = {
        {"clean/c_%d.ppm", 3, "clean/c_0.ppm", "clean/c_0.ppm"},
        {"linked/c_%d.ppm", 3, "linked/c_0.ppm", "clean/c_0.ppm"},
        {"clean//c_%d.ppm", 3, "clean//c_0.ppm", "clean/c_0.ppm"},
        {"./clean/./c_%d.ppm", 3, "./clean/./c_0.ppm", "clean/c_0.ppm"},
        // Another width meets the clean names from 10 on.
        {"clean/c_%02d.ppm", 12, "clean/c_10.ppm", "clean/c_10.ppm"},
        {"clean/c_%02d.ppm", 10, "", ""},
        // Only the last noisy frame meets a clean one.
        {"clean/c_%02d.ppm", 11, "clean/c_10.ppm", "clean/c_10.ppm"},
        // The noisy frame 0 is the clean frame 10.
        {"clean/c_1%d.ppm", 11, "clean/c_10.ppm", "clean/c_10.ppm"},
        {"clean/c_1%d.ppm", 10, "", ""},
        {"clean/n_%d.ppm", 3, "", ""},
    };
    // Every row also with a clean folder whose name holds a "%": the
    // patterns write it "%%", the messages name the folder itself.
    for (const std::string folder : {"clean", "cle%an"}) {
        const auto named = [&folder](std::string text, bool pattern) {
            std::string spelled;
            for (const char c : folder) spelled += pattern && c == '%' ? "%%" : std::string(1, c);
            const size_t at = text.find("clean");
            return at == std::string::npos ? text : text.replace(at, 5, spelled);
        };
        fs::remove(root / "linked");
        fs::create_symlink(root / folder, root / "linked");
        for (const Row& row : rows) {
            const std::string noisy = named(row.noisy, true);
            SCOPED_TRACE(noisy + ", " + std::to_string(row.frames) + " frames");
            fs::remove_all(root / folder);
            fs::create_directories(root / folder);
            const std::map<std::string, std::string> before = filesUnder(root / folder);
            const ToolRun result =
                runTool(testClipToolPath(),
                        "generate --width 8 --height 8 --frames " + std::to_string(row.frames) +
                            " --clean " + shellQuoted(named("clean/c_%d.ppm", true)) + " --noisy " +
                            shellQuoted(noisy),
                        root / "run", root / "home", "", "cd " + shellQuoted(root) + " &&");
            if (*row.sharedNoisy == 0) {
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_EQ(filesUnder(root / folder).size(), size_t(2 * row.frames)) << result.err;
                continue;
            }
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, "lumora-testclip: the noisy frame " +
                                      named(row.sharedNoisy, false) + " is the clean frame " +
                                      named(row.sharedClean, false) +
                                      ": refused, one output would overwrite the other\n");
            EXPECT_EQ(changes(before, filesUnder(root / folder)), "");
        }
    }
}

// Where the number lies in a folder's name, two outputs of one run meet
// however a name is spelled after that folder: every pair of outputs a run
// writes, one of them or both frames, x every spelling after the numbered
// folder that names the same file (an empty part, ".", a folder and "..",
// a link to ".") on either side x the frame met (the first the run writes,
// the last): refused naming both as each option spells it, nothing
// written. A name past the frames the run writes is the other output's.
TEST(NumberedFolderOutputsTest, MeetWhateverTheSpellingAfterTheNumber) {
    const fs::path root = freshTestFolder("NumberedFolderOutputs");
    const std::string gen = (root / "gen").string();
    for (int32_t n = 0; n < 4; ++n) {
        const fs::path folder = root / "gen" / ("o0" + std::to_string(n));
        fs::create_directories(folder / "x");
        fs::create_directory_symlink(".", folder / "here");
        RgbFrame clip;
        renderCleanFrame(kWidth, kHeight, n, 255, clip);
        addSignalDependentNoise(clip, 3, n);
        if (n < 3)
            ASSERT_TRUE(writePnmFile(numberedPath((root / "in_%04d.ppm").string(), n), clip));
    }
    ASSERT_TRUE(writeBlockFile((root / "b.bin").string(), profiledPrivateData()));
    const std::string render = "render --input " + shellQuoted(root / "in_%04d.ppm") +
                               " --private-data " + shellQuoted(root / "b.bin");
    const std::string refused = ": refused, one output would overwrite the other\n";
    struct Pair {
        const char* name;
        bool testClip;
        // The outputs, S standing for the spelling and @ for the folder of
        // the numbered folders: frames "@o%02d", their frame "@o00".
        const char* first;
        const char* second;
        const char* standardOutput;  // under gen, or none
        const char* refusal;         // the message's names, or "" when not refused
    };
    const Pair pairs[] = {
        {"clean and noisy frames", true, "--clean @o%02d/c.ppm", "--noisy @o%02dSc.ppm", nullptr,
         "the noisy frame @o00Sc.ppm is the clean frame @o00/c.ppm"},
        {"noisy and clean frames", true, "--clean @o%02dSc.ppm", "--noisy @o%02d/c.ppm", nullptr,
         "the noisy frame @o00/c.ppm is the clean frame @o00Sc.ppm"},
        {"frames and the first frame's block", false, "--output @o%02dSr.ppm",
         "--save-private-data @o00/r.ppm", nullptr,
         "the output frame @o00Sr.ppm is the output block @o00/r.ppm"},
        {"frames and the last frame's block", false, "--output @o%02dSr.ppm",
         "--save-private-data @o02/r.ppm", nullptr,
         "the output frame @o02Sr.ppm is the output block @o02/r.ppm"},
        {"frames and a block past them", false, "--output @o%02dSr.ppm",
         "--save-private-data @o03/r.ppm", nullptr, ""},
        {"the block and frames", false, "--output @o%02d/r.ppm", "--save-private-data @o01Sr.ppm",
         nullptr, "the output frame @o01/r.ppm is the output block @o01Sr.ppm"},
        {"frames and standard output", false, "--output @o%02dSr.ppm", "", "@o01/r.ppm",
         "the output frame @o01Sr.ppm is the standard output"},
    };
    const std::string spellings[] = {"//", "/./", "/x/../", "/here/"};
    // S spelled, and every name under gen.
    const auto spelled = [&](std::string text, const std::string& spelling) {
        for (size_t at; (at = text.find('S')) != std::string::npos;) text.replace(at, 1, spelling);
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, gen + "/");
        return text;
    };
    for (const Pair& pair : pairs) {
        for (const std::string& spelling : spellings) {
            const std::string words =
                spelled(std::string(" ") + pair.first + " " + pair.second, spelling);
            SCOPED_TRACE(std::string(pair.name) + ":" + words);
            for (int32_t n = 0; n < 4; ++n) {
                for (const char* file : {"c.ppm", "r.ppm"})
                    fs::remove(root / "gen" / ("o0" + std::to_string(n)) / file);
            }
            // The shell makes the file it sends standard output to.
            const fs::path standardOutput = pair.standardOutput
                                                ? fs::path(spelled(pair.standardOutput, ""))
                                                : root / "stdout.txt";
            std::ofstream(standardOutput, std::ios::app).close();
            const std::map<std::string, std::string> before = filesUnder(root / "gen");
            const ToolRun result =
                pair.testClip ? runTool(testClipToolPath(),
                                        "generate --width 8 --height 8 --frames 3" + words, root,
                                        root / "home")
                              : runAppending(render + words, standardOutput, root, "apply");
            if (*pair.refusal == 0) {
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_TRUE(fs::exists(root / "gen" / "o02" / "r.ppm"));
                EXPECT_TRUE(fs::exists(root / "gen" / "o03" / "r.ppm"));
                continue;
            }
            EXPECT_EQ(result.exitCode, 1);
            const std::string tool = pair.testClip ? "lumora-testclip: " : "lumora-host: ";
            EXPECT_EQ(result.err, tool + spelled(pair.refusal, spelling) + refused);
            EXPECT_EQ(changes(before, filesUnder(root / "gen")), "");
        }
    }
}

// An output named by a link that leads nowhere as the run begins, to the
// name of another output of the run: not two outputs at one name (the
// writer replaces such a link), and so the link is replaced whatever the
// order of the writes, never written through to the output written before
// it. Every writer of two outputs x a link from the output written later.
TEST(DanglingOutputLinksTest, AreReplacedNeverWrittenThrough) {
    const fs::path root = freshTestFolder("DanglingOutputLinks");
    fs::create_directories(root / "gen");
    for (int32_t n = 0; n < 3; ++n) {
        RgbFrame clip;
        renderCleanFrame(kWidth, kHeight, n, 255, clip);
        ASSERT_TRUE(writePnmFile(numberedPath((root / "in_%04d.ppm").string(), n), clip));
    }
    ASSERT_TRUE(writeBlockFile((root / "b.bin").string(), profiledPrivateData()));
    const std::string render = "render --input " + shellQuoted(root / "in_%04d.ppm") +
                               " --private-data " + shellQuoted(root / "b.bin") + " --output " +
                               shellQuoted(root / "gen" / "f_%04d.ppm");
    struct Row {
        const char* name;
        bool testClip;
        std::string words;
        const char* link;    // under gen, written later
        const char* target;  // under gen, written before it
    };
    const Row rows[] = {
        {"a noisy frame to its clean frame", true,
         "generate --width 8 --height 8 --frames 3 --clean " +
             shellQuoted(root / "gen" / "c_%d.ppm") + " --noisy " +
             shellQuoted(root / "gen" / "n_%d.ppm"),
         "n_0.ppm", "c_0.ppm"},
        {"the block to a frame", false,
         render + " --save-private-data " + shellQuoted(root / "gen" / "s.bin"), "s.bin",
         "f_0000.ppm"},
        {"a frame to an earlier frame", false, render, "f_0002.ppm", "f_0000.ppm"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& entry : fs::directory_iterator(root / "gen")) fs::remove(entry.path());
        fs::create_symlink(row.target, root / "gen" / row.link);
        const ToolRun result = row.testClip
                                   ? runTool(testClipToolPath(), row.words, root, root / "home")
                                   : runAppending(row.words, root / "stdout.txt", root, "apply");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_FALSE(fs::is_symlink(root / "gen" / row.link));
        EXPECT_NE(fileText(root / "gen" / row.target), fileText(root / "gen" / row.link));
        EXPECT_EQ(fileText(root / "gen" / row.target).substr(0, 2), "P6");
    }
}

#if !LUMORA_SANITIZED_HEAP && !LUMORA_THREAD_SANITIZER
// Frames too large for the memory the tool may have end it with a message,
// not an abort.
TEST(TestClipOutputsTest, FramesThatDoNotFitInMemoryEndTheToolSayingSo) {
    const fs::path root = freshTestFolder("TestClipOutputs");
    const ToolRun result =
        runTool(testClipToolPath(),
                "generate --width 100000 --height 100000 --frames 1 --clean c_%d.ppm --noisy "
                "n_%d.ppm",
                root, root / "home", "", "cd " + shellQuoted(root) + " && prlimit --as=1000000000");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "lumora-testclip: out of memory while making the frames\n");
    EXPECT_FALSE(fs::exists(root / "c_0.ppm"));
}
#endif

}  // namespace
}  // namespace lumora
