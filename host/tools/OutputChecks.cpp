#include "host/tools/OutputChecks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/FrameNameSet.h"
#include "host/RegularFile.h"
#include "host/RgbFrameFiles.h"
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

// The existing files a frame pattern names from `first` on, found by
// listing their folder: a gap in the numbering hides none of them.
std::vector<ExistingFile> existingFrames(const FileRole& role, int32_t first) {
    std::vector<ExistingFile> files;
    const std::string folder = role.names->folder();
    if (folder.empty()) {
        // The number lies in a folder's name: the names are walked instead.
        for (int32_t n = first; n >= 0; ++n) {
            auto file = existing(numberedPath(role.given, n));
            if (!file) break;
            files.push_back(*file);
        }
        return files;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return files;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string path = folder + entry->d_name;
        if (!role.names->holds(path)) continue;
        if (auto file = existing(path)) {
            file->name = displayName(role, path);
            files.push_back(*file);
        }
    }
    // In the order of their names: a message names the first.
    std::sort(files.begin(), files.end(),
              [](const ExistingFile& a, const ExistingFile& b) { return a.name < b.name; });
    return files;
}

FileRole framesRole(const char* what, const std::string& pattern, int32_t first) {
    FileRole role;
    role.what = what;
    role.given = pattern;
    role.pattern = true;
    role.names = FrameNameSet::frames(pattern, first);
    role.files = existingFrames(role, first);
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

std::vector<FileRole> inputs(const Options& options) {
    std::vector<FileRole> roles;
    if (readsFrameFiles(options)) {
        roles.push_back(framesRole("input frame", options.input, options.first));
    } else if (isStream(options.input)) {
        roles.push_back(standardRole("standard input", 0));
    }
    if (options.command == "make-profile") return roles;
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
        roles.push_back(framesRole("frame", options.output, options.first));
    }
    for (FileRole& role : singleOutputs(options)) roles.push_back(std::move(role));
    roles.push_back(standardRole("standard output", 1));
    return roles;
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

// The block written back to the block read is the one output that may be
// an input.
bool mayBe(const FileRole& output, const FileRole& input) {
    return output.block && input.block;
}

void refuseTheSameFile(const FileRole& output, const FileRole& input) {
    for (const ExistingFile& written : output.files) {
        for (const ExistingFile& read : input.files) {
            if (written.device == read.device && written.inode == read.inode) {
                refuse(output, written.name, input, read.name);
            }
        }
    }
}

void refuseACommonName(const FileRole& output, const FileRole& input) {
    if (!output.names || !input.names) return;
    if (const auto name = output.names->commonName(*input.names)) {
        refuse(output, displayName(output, *name), input, displayName(input, *name));
    }
}

// Why a file cannot be made at path: it is a folder or a file the user may
// not write, or its folder is missing or not writable.
std::string cannotMake(const std::string& path) {
    if (std::string reason = unwritableFileReason(path); !reason.empty()) return reason;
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
    // A name without a slash is the dynamic linker's to search for.
    const std::string plugin =
        options.plugin.find('/') != std::string::npos ? options.plugin : std::string();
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

}  // namespace

void checkOutputs(const Options& options) {
    checkFilesRead(options);
    const std::vector<FileRole> read = inputs(options);
    const std::vector<FileRole> written = outputs(options);
    // Existing files first: their message names the files as they are.
    for (const FileRole& output : written) {
        for (const FileRole& input : read) {
            if (!mayBe(output, input)) refuseTheSameFile(output, input);
        }
    }
    for (const FileRole& output : written) {
        for (const FileRole& input : read) {
            if (!mayBe(output, input)) refuseACommonName(output, input);
        }
    }
    const FileRole* frames = writesFrameFiles(options) ? &written.front() : nullptr;
    for (const FileRole& output : singleOutputs(options)) {
        if (frames != nullptr && output.names->commonName(*frames->names)) {
            fail("the output " + output.what + " " + output.given +
                 " is one of the output frames " + options.output + ": refused");
        }
        if (!output.onlyIfChanged) refuseIfCannotMake(output.given);
    }
    if (frames != nullptr) {
        refuseIfCannotMake(numberedPath(options.output, options.first));
        for (const ExistingFile& file : frames->files) refuseIfCannotMake(file.name);
    }
}

}  // namespace lumora
