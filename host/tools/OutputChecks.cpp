#include "host/tools/OutputChecks.h"

#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/RegularFile.h"
#include "engine/foundation/WriteDestination.h"
#include "host/FrameFileListing.h"
#include "host/FrameNameSet.h"
#include "host/RgbFrameFiles.h"
#include "host/ToolOutput.h"
#include "host/tools/RenderFrameInput.h"

namespace lumora {

namespace {

// An existing file of a role: its name as the user would give it, and the
// file behind it (the same device and inode is the same file, whatever
// names and links lead to it).
struct ExistingFile {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

// A file, or the files of a frame pattern, that the command reads or
// writes. A role without names is standard input or output.
struct FileRole {
    std::string what;   // "input frame", "profile", "block", "frame", ...
    std::string given;  // the name or pattern as given
    bool pattern = false;
    std::optional<FrameNameSet> names;
    std::vector<ExistingFile> files;
    bool block = false;          // the block read, or one written back to it
    bool onlyIfChanged = false;  // configure's write-back
};

std::optional<ExistingFile> existing(const std::string& name) {
    struct stat info;
    if (::stat(name.c_str(), &info) != 0) return std::nullopt;
    return ExistingFile{name, info.st_dev, info.st_ino};
}

std::string displayName(const FileRole& role, const std::string& canonicalPath) {
    if (!role.pattern) return role.given;
    return numberedPath(role.given, int32_t(role.names->numberOf(canonicalPath)));
}

// The existing files a frame pattern names from `first` on, each named as
// the pattern spells it.
std::vector<ExistingFile> existingFrames(const std::string& pattern, int32_t first) {
    std::vector<ExistingFile> files;
    for (int32_t number : existingFrameNumbers(pattern, first)) {
        if (auto file = existing(numberedPath(pattern, number))) files.push_back(*file);
    }
    return files;
}

FileRole framesRole(const char* what, const std::string& pattern, int32_t first,
                    int32_t last = INT32_MAX) {
    FileRole role;
    role.what = what;
    role.given = pattern;
    role.pattern = true;
    role.names = FrameNameSet::frames(pattern, first, last);
    role.files = existingFrames(pattern, first);
    return role;
}

FileRole fileRole(const char* what, const std::string& path, bool block = false) {
    FileRole role;
    role.what = what;
    role.given = path;
    role.names = FrameNameSet::single(path);
    if (auto file = existing(path)) role.files.push_back(*file);
    role.block = block;
    return role;
}

// Standard input or output: a file redirected to it is one of the files
// the command reads or writes; a terminal or a pipe is nobody's file.
FileRole standardRole(const char* what, int descriptor) {
    FileRole role;
    role.what = what;
    role.given = what;
    struct stat info;
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
        role.files.push_back({what, info.st_dev, info.st_ino});
    }
    return role;
}

bool readsFrameFiles(const Options& options) {
    return !options.input.empty() && !isStream(options.input) && isFramePattern(options.input);
}

bool writesFrameFiles(const Options& options) {
    return options.command == "render" && !options.output.empty() && !isStream(options.output) &&
           isFramePattern(options.output);
}

// The plug-in library a command loads by its path; a name without a slash
// is the dynamic linker's to search for.
std::string pluginFile(const Options& options) {
    if (options.command == "make-profile") return std::string();
    return options.plugin.find('/') != std::string::npos ? options.plugin : std::string();
}

std::vector<FileRole> inputs(const Options& options) {
    std::vector<FileRole> roles;
    if (readsFrameFiles(options)) {
        roles.push_back(framesRole("input frame", options.input, options.first));
    } else if (isStream(options.input)) {
        roles.push_back(standardRole("standard input", 0));
    }
    if (options.command == "make-profile") return roles;
    if (const std::string plugin = pluginFile(options); !plugin.empty())
        roles.push_back(fileRole("plug-in", plugin));
    if (!options.profile.empty()) roles.push_back(fileRole("profile", options.profile));
    if (!options.preset.empty()) roles.push_back(fileRole("preset", options.preset));
    if (!options.privateData.empty()) roles.push_back(fileRole("block", options.privateData, true));
    return roles;
}

// The files written besides the frames.
std::vector<FileRole> singleOutputs(const Options& options) {
    std::vector<FileRole> roles;
    if (options.command == "make-profile" && !options.output.empty()) {
        roles.push_back(fileRole("profile", options.output));
    } else if (!options.savePrivateData.empty()) {
        roles.push_back(fileRole("block", options.savePrivateData, true));
    } else if (options.command == "configure" && !options.privateData.empty()) {
        roles.push_back(fileRole("block", options.privateData, true));
        roles.back().onlyIfChanged = true;
    }
    return roles;
}

std::vector<FileRole> outputs(const Options& options) {
    std::vector<FileRole> roles;
    if (writesFrameFiles(options)) {
        roles.push_back(
            framesRole("frame", options.output, options.first, lastFrameNumberUsed(options)));
    }
    for (FileRole& role : singleOutputs(options)) roles.push_back(std::move(role));
    roles.push_back(standardRole("standard output", 1));
    return roles;
}

// The number of the last frame a render writes: the clip's last file; none
// known for a stream, or for files the render itself will refuse.
std::optional<int32_t> lastFrameWritten(const Options& options) {
    if (!readsFrameFiles(options)) return std::nullopt;
    std::string error;
    const int32_t count = numberedFrameCount(options.input, options.first, error);
    if (count < 0) return std::nullopt;
    return options.first + count - 1;
}

// The numbers of the frames a render writes that are judged before it
// starts: every one of a clip of files; of a stream, whose end is not
// known, those whose names exist (each frame is judged again as it is
// written).
std::vector<int32_t> framesJudgedAtStart(const Options& options, const std::string& pattern) {
    const std::optional<int32_t> last = lastFrameWritten(options);
    if (!last) return existingFrameNumbers(pattern, options.first);
    std::vector<int32_t> numbers;
    for (int64_t number = options.first; number <= *last; ++number)
        numbers.push_back(int32_t(number));
    return numbers;
}

// Every output the run writes by a name: the files besides the frames, and
// the frames the run writes.
std::vector<NamedOutput> namedOutputs(const Options& options) {
    std::vector<NamedOutput> named;
    for (const FileRole& role : outputs(options)) {
        if (!role.names) continue;  // the standard output itself
        if (!role.pattern) {
            named.push_back({"the output " + role.what, role.given});
            continue;
        }
        for (int32_t number : framesJudgedAtStart(options, role.given))
            named.push_back({"the output " + role.what, numberedPath(role.given, number)});
    }
    return named;
}

// A raw stream of frames that the run writes to the standard output itself.
bool writesRawStream(const Options& options) {
    return options.command == "render" && isStream(options.output);
}

std::string outputText(const FileRole& role, const std::string& name) {
    return role.names ? "the output " + role.what + " " + name : "the " + role.what;
}

std::string inputText(const FileRole& role, const std::string& name) {
    return role.names ? "the " + role.what + " " + name : "the " + role.what;
}

[[noreturn]] void refuse(const FileRole& output, const std::string& outputName,
                         const FileRole& input, const std::string& inputName) {
    fail(outputText(output, outputName) + " is " + inputText(input, inputName) +
         ": refused, it would be overwritten while it is read");
}

[[noreturn]] void refuseTwo(const FileRole& output, const std::string& outputName,
                            const FileRole& other, const std::string& otherName) {
    fail(outputText(output, outputName) + " is " + outputText(other, otherName) +
         ": refused, one output would overwrite the other");
}

using Refusal = void (*)(const FileRole&, const std::string&, const FileRole&, const std::string&);

// The block written back to the block read is the one output that may be
// an input.
bool mayBe(const FileRole& output, const FileRole& input) {
    return output.block && input.block;
}

void refuseTheSameFile(const FileRole& output, const FileRole& other, Refusal refusal) {
    for (const ExistingFile& written : output.files) {
        for (const ExistingFile& file : other.files) {
            if (written.device == file.device && written.inode == file.inode) {
                refusal(output, written.name, other, file.name);
            }
        }
    }
}

void refuseACommonName(const FileRole& output, const FileRole& other, Refusal refusal) {
    if (!output.names || !other.names) return;
    if (const auto name = output.names->commonName(*other.names)) {
        refusal(output, displayName(output, *name), other, displayName(other, *name));
    }
}

// Every output against every input, then every pair of outputs; existing
// files first, so that a message names the files as they are.
void refuseOutputsThatMeet(const std::vector<FileRole>& written,
                           const std::vector<FileRole>& read) {
    for (auto check : {&refuseTheSameFile, &refuseACommonName}) {
        for (const FileRole& output : written) {
            for (const FileRole& input : read) {
                if (!mayBe(output, input)) check(output, input, &refuse);
            }
        }
        for (size_t a = 0; a < written.size(); ++a) {
            for (size_t b = a + 1; b < written.size(); ++b) {
                check(written[a], written[b], &refuseTwo);
            }
        }
    }
}

// Why a file cannot be made at path: it is a folder or a file the user may
// not write, the writer refuses it (another user's link, a name too long),
// or its folder is missing or not writable.
std::string cannotMake(const std::string& path) {
    if (std::string reason = unwritableFileReason(path); !reason.empty()) return reason;
    if (std::string reason = writeRefusalReason(path); !reason.empty()) return reason;
    // An existing file is written only where the user could write it in
    // place (as the writer holds it).
    if (::access(path.c_str(), F_OK) == 0) {
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? std::string()
                                                                          : std::strerror(errno);
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
}

void refuseIfCannotMake(const std::string& path) {
    const std::string reason = cannotMake(path);
    if (!reason.empty()) fail("cannot write " + path + ": " + reason);
}

// Every file option that is read: a regular file, or the tool ends naming
// it and why.
void checkFilesRead(const Options& options) {
    if (options.command == "make-profile") return;
    const std::string plugin = pluginFile(options);
    const std::pair<const char*, const std::string*> files[] = {{"plug-in", &plugin},
                                                                {"profile", &options.profile},
                                                                {"preset", &options.preset},
                                                                {"block", &options.privateData}};
    for (const auto& [what, path] : files) {
        if (path->empty()) continue;
        const std::string reason = unreadableFileReason(*path);
        if (!reason.empty())
            fail(std::string("cannot load the ") + what + " " + *path + ": " + reason);
    }
}

// Every file option the command uses with its name, and whether the name
// is a frame pattern.
struct NamedOption {
    const char* option;
    const std::string* name;
    bool frames;
};

std::vector<NamedOption> namedOptions(const Options& options, const std::string& plugin) {
    const bool profileMade = options.command == "make-profile";
    return {{"--input", &options.input, true},
            {"--output", &options.output, !profileMade},
            {"--plugin", &plugin, false},
            {"--profile", &options.profile, false},
            {"--preset", &options.preset, false},
            {"--private-data", &options.privateData, false},
            {"--save-private-data", &options.savePrivateData, false}};
}

}  // namespace

void checkNames(const Options& options) {
    const std::string plugin = pluginFile(options);
    for (const NamedOption& named : namedOptions(options, plugin)) {
        if (named.name->empty() || isStream(*named.name)) continue;
        const FrameNameSet names =
            named.frames ? FrameNameSet::frames(*named.name, 0) : FrameNameSet::single(*named.name);
        if (!names.fault().empty())
            fail(std::string(named.option) + " " + *named.name + ": " + names.fault());
    }
}

namespace {

// The outputs named by links that lead nowhere as the run begins: the
// writer replaces them, so that none writes through its link to another
// output written since.
void holdOutputLinks(const Options& options) {
    std::vector<std::string> names;
    if (writesFrameFiles(options)) {
        const int32_t last = lastFrameNumberUsed(options);
        for (int32_t number : existingFrameNumbers(options.output, options.first)) {
            if (number <= last) names.push_back(numberedPath(options.output, number));
        }
    }
    for (const FileRole& output : singleOutputs(options)) names.push_back(output.given);
    holdLinksLeadingNowhere(names);
}

}  // namespace

void checkOutputs(const Options& options) {
    checkFilesRead(options);
    // Before any name is looked at now: what the run has opened since it
    // started may stand at a descriptor's number.
    const std::string atDescriptor =
        descriptorRefusal(namedOutputs(options), writesRawStream(options));
    if (!atDescriptor.empty()) fail(atDescriptor);
    holdOutputLinks(options);
    const std::vector<FileRole> written = outputs(options);
    refuseOutputsThatMeet(written, inputs(options));
    for (const FileRole& output : singleOutputs(options)) {
        if (!output.onlyIfChanged) refuseIfCannotMake(output.given);
    }
    if (writesFrameFiles(options)) {
        refuseIfCannotMake(numberedPath(options.output, options.first));
        for (const ExistingFile& file : written.front().files) refuseIfCannotMake(file.name);
    }
}

bool standardOutputTaken(const Options& options) {
    return isStream(options.output) || anyReachesStandardOutput(namedOutputs(options));
}

}  // namespace lumora
