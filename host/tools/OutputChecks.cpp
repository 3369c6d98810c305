#include "host/tools/OutputChecks.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/RgbFrameFiles.h"
#include "host/tools/RenderFrameInput.h"

namespace lumora {

namespace {

struct FileRead {
    std::string what;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

struct FileWritten {
    std::string what;
    std::string path;
    bool isBlock = false;  // may be the block read
    // Written only when the window's Apply changes the block: a folder that
    // cannot take it is no reason to refuse opening the window.
    bool onlyIfChanged = false;
};

// The file behind a name: the same (device, inode) is the same file,
// whatever names and links lead to it.
bool identify(const std::string& path, dev_t& device, ino_t& inode) {
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
    device = info.st_dev;
    inode = info.st_ino;
    return true;
}

// The name with its folder's links and dots resolved; a name that does not
// exist yet is compared by it.
std::string canonicalName(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (::realpath(folder.c_str(), resolved) == nullptr) return path;
    return std::string(resolved) + "/" + name;
}

bool commandWritesFrames(const Options& options) {
    return options.command == "render" && !options.output.empty() && !isStream(options.output) &&
           isFramePattern(options.output);
}

bool readsFrameFiles(const Options& options) {
    return !options.input.empty() && !isStream(options.input) && isFramePattern(options.input);
}

void addRead(std::vector<FileRead>& files, const std::string& what, const std::string& path) {
    FileRead file{what, path};
    if (identify(path, file.device, file.inode)) files.push_back(file);
}

std::vector<FileRead> filesRead(const Options& options) {
    std::vector<FileRead> files;
    if (readsFrameFiles(options)) {
        for (int32_t n = options.first;; ++n) {
            const std::string path = numberedPath(options.input, n);
            if (!fileExists(path)) break;
            addRead(files, "input frame", path);
        }
    }
    if (options.command != "make-profile") {
        addRead(files, "profile", options.profile);
        addRead(files, "preset", options.preset);
        addRead(files, "block", options.privateData);
    }
    return files;
}

std::vector<FileWritten> singleFilesWritten(const Options& options) {
    std::vector<FileWritten> files;
    if (options.command == "make-profile" && !options.output.empty()) {
        files.push_back({"profile", options.output});
    } else if (!options.savePrivateData.empty()) {
        files.push_back({"block", options.savePrivateData, true});
    } else if (options.command == "configure" && !options.privateData.empty()) {
        files.push_back({"block", options.privateData, true, true});
    }
    return files;
}

// The output frames: one per input frame, or for a stream those that exist
// already from the first number on.
std::vector<std::string> framesWritten(const Options& options) {
    std::vector<std::string> frames;
    if (!commandWritesFrames(options)) return frames;
    const bool counted = readsFrameFiles(options);
    for (int32_t n = options.first;; ++n) {
        const std::string path = numberedPath(options.output, n);
        if (counted ? !fileExists(numberedPath(options.input, n)) : !fileExists(path)) break;
        frames.push_back(path);
    }
    return frames;
}

void refuseIfRead(const std::string& what, const std::string& path, bool isBlock,
                  const std::vector<FileRead>& reads) {
    dev_t device = 0;
    ino_t inode = 0;
    if (!identify(path, device, inode)) return;
    for (const FileRead& read : reads) {
        if (read.device != device || read.inode != inode) continue;
        if (isBlock && read.what == "block") continue;
        fail("the output " + what + " " + path + " is the " + read.what + " " + read.path +
             ": refused, it would be overwritten while it is read");
    }
}

// Whether the frames pattern names the file (by its canonical name).
bool patternNames(const Options& options, const std::string& path) {
    if (!commandWritesFrames(options)) return false;
    const std::string name = canonicalName(path);
    for (const std::string& frame : framesWritten(options)) {
        if (canonicalName(frame) == name) return true;
    }
    // A frame not yet written: the one of the same number.
    const std::string first = canonicalName(numberedPath(options.output, options.first));
    const size_t slash = first.rfind('/');
    if (slash == std::string::npos || name.compare(0, slash + 1, first, 0, slash + 1) != 0) {
        return false;
    }
    const std::string fileName = name.substr(slash + 1);
    for (size_t i = 0; i < fileName.size(); ++i) {
        if (fileName[i] < '0' || fileName[i] > '9') continue;
        size_t end = i;
        while (end < fileName.size() && end - i < 10 && fileName[end] >= '0' &&
               fileName[end] <= '9')
            ++end;
        const long long number = std::atoll(fileName.substr(i, end - i).c_str());
        if (number <= INT32_MAX &&
            canonicalName(numberedPath(options.output, int32_t(number))) == name) {
            return true;
        }
    }
    return false;
}

// Why a file cannot be made at path: its folder is missing or not writable,
// or an existing file that is no regular one cannot be written.
std::string cannotMake(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return ::access(path.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
}

void refuseIfCannotMake(const std::string& path) {
    const std::string reason = cannotMake(path);
    if (!reason.empty()) fail("cannot write " + path + ": " + reason);
}

}  // namespace

void checkOutputs(const Options& options) {
    const std::vector<FileRead> reads = filesRead(options);
    for (const std::string& frame : framesWritten(options)) {
        refuseIfRead("frame", frame, false, reads);
    }
    for (const FileWritten& file : singleFilesWritten(options)) {
        refuseIfRead(file.what, file.path, file.isBlock, reads);
        if (patternNames(options, file.path)) {
            fail("the output " + file.what + " " + file.path + " is one of the output frames " +
                 options.output + ": refused");
        }
        if (!file.onlyIfChanged) refuseIfCannotMake(file.path);
    }
    if (commandWritesFrames(options))
        refuseIfCannotMake(numberedPath(options.output, options.first));
}

}  // namespace lumora
