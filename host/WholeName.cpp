#include "host/WholeName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace lumora {

namespace {

// As many links as the kernel follows in one name.
constexpr int kMostLinks = 40;

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity& other) const {
        return device == other.device && inode == other.inode;
    }
};

Identity identityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino};
}

std::deque<std::string> partsOf(const std::string& path) {
    std::deque<std::string> parts;
    for (size_t start = 0; start <= path.size();) {
        const size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string joinedParts(const std::deque<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "/") + part;
    return text;
}

// A link's text, however long.
bool linkText(int folder, const std::string& name, std::string& text) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        if (length < 0) return false;
        if (size_t(length) < buffer.size()) {
            text.assign(buffer.data(), size_t(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The working folder's name, however long; empty when the system gives none.
std::string workingFolderName(int& error) {
    char* name = ::getcwd(nullptr, 0);
    error = name == nullptr ? errno : 0;
    if (name == nullptr) return {};
    std::string text = name;
    std::free(name);
    return text;
}

// Where the walk is: an open folder and its name, from the root or, when
// the working folder has no name, from the working folder.
class NameWalk {
public:
    ~NameWalk() { closeFolder(); }

    // Starts at the root (an absolute name) or at the working folder.
    bool start(const std::string& path, std::string& fault) {
        if (!path.empty() && path[0] == '/') return startAtRoot();
        folder_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat info;
        if (folder_ < 0 || ::fstat(folder_, &info) != 0) {
            fault =
                std::string("the working folder cannot be reached (") + std::strerror(errno) + ")";
            return false;
        }
        int error = 0;
        const std::string name = info.st_nlink == 0 ? std::string() : workingFolderName(error);
        if (info.st_nlink == 0 || error == ENOENT) {
            fault = std::string("the working folder was removed (") + std::strerror(ENOENT) + ")";
            return false;
        }
        fromRoot_ = !name.empty();
        if (fromRoot_) names_ = partsOf(name);
        above_.push_back(identityOf(info));
        return true;
    }

    // Walks the parts of a name; answers the parts it did not reach, which
    // are kept as written.
    std::deque<std::string> walk(std::deque<std::string> rest) {
        int links = 0;
        while (!rest.empty()) {
            const std::string part = rest.front();
            if (part == "." || part == "..") {
                if (part == ".." && !up()) break;
                rest.pop_front();
                continue;
            }
            struct stat info;
            if (::fstatat(folder_, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) break;
            if (S_ISLNK(info.st_mode)) {
                std::string target;
                if (++links > kMostLinks || !leadsSomewhere(part) ||
                    !linkText(folder_, part, target)) {
                    break;
                }
                rest.pop_front();
                if (!target.empty() && target[0] == '/' && !startAtRoot()) break;
                const std::deque<std::string> targetParts = partsOf(target);
                rest.insert(rest.begin(), targetParts.begin(), targetParts.end());
                continue;
            }
            // A file ends the walk: whatever follows it is as written.
            if (!S_ISDIR(info.st_mode)) break;
            if (!down(part, identityOf(info))) break;
            rest.pop_front();
        }
        return rest;
    }

    std::string name() const {
        std::string text = fromRoot_ ? "" : ".";
        for (size_t i = 0; i < ups_; ++i) text += "/..";
        for (const std::string& part : names_) text += "/" + part;
        return text.empty() ? "/" : text;
    }

private:
    void closeFolder() {
        if (folder_ >= 0) ::close(folder_);
        folder_ = -1;
    }

    bool startAtRoot() {
        closeFolder();
        folder_ = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        fromRoot_ = true;
        names_.clear();
        ups_ = 0;
        above_.clear();
        return folder_ >= 0;
    }

    bool leadsSomewhere(const std::string& link) const {
        struct stat info;
        return ::fstatat(folder_, link.c_str(), &info, 0) == 0;
    }

    bool moveTo(const std::string& part) {
        const int next = ::openat(folder_, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) return false;
        closeFolder();
        folder_ = next;
        return true;
    }

    // The root's parent is the root; above a working folder without a name,
    // the folders are counted, and known by their identity on the way back.
    bool up() {
        if (fromRoot_ && names_.empty()) return true;
        if (!moveTo("..")) return false;
        if (!names_.empty()) {
            names_.pop_back();
            return true;
        }
        ++ups_;
        struct stat info;
        if (above_.size() == ups_ && ::fstat(folder_, &info) == 0)
            above_.push_back(identityOf(info));
        return true;
    }

    bool down(const std::string& part, const Identity& identity) {
        if (!moveTo(part)) return false;
        const bool backDown = !fromRoot_ && names_.empty() && ups_ > 0 && ups_ <= above_.size() &&
                              above_[ups_ - 1] == identity;
        if (backDown) {
            --ups_;
        } else {
            names_.push_back(part);
        }
        return true;
    }

    int folder_ = -1;
    bool fromRoot_ = true;
    size_t ups_ = 0;                 // ".." taken above the working folder
    std::deque<std::string> names_;  // below the root, or below those ".."
    std::vector<Identity> above_;    // the working folder, then each folder above it reached
};

}  // namespace

WholeName wholeName(const std::string& path) {
    WholeName whole;
    NameWalk walk;
    if (!walk.start(path, whole.fault)) return whole;
    const std::deque<std::string> rest = walk.walk(partsOf(path));
    whole.name = walk.name();
    if (!rest.empty()) {
        whole.name += (whole.name.back() == '/' ? "" : "/") + joinedParts(rest);
    }
    return whole;
}

}  // namespace lumora
