// libFuzzer target: the listing of a frame pattern's existing files against
// the pattern's name set. The input spells a pattern (text around a %d, %Nd
// or %0Nd conversion, the number in a file's or a folder's name), a first
// number and the names of files to make: names the pattern makes, names of
// other spellings, any text. Every name made is listed exactly when the set
// holds it, every number listed names an existing file the set holds, and
// the sequence's count agrees with the listing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "host/FrameFileListing.h"
#include "host/FrameNameSet.h"
#include "host/RgbFrameFiles.h"
#include "tests/fuzz/FuzzFolder.h"

namespace {

namespace fs = std::filesystem;

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    int32_t number() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | next();
        return int32_t(value & 0x7fffffff);
    }
    // Text of the characters that meet numbers: digits, a space, a letter.
    std::string text() {
        static const char kAlphabet[] = "0123456789 a_";
        std::string text;
        for (int length = next() % 4; length > 0; --length) {
            text += kAlphabet[next() % (sizeof kAlphabet - 1)];
        }
        return text;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

std::string conversion(Bytes& bytes) {
    const uint8_t kind = bytes.next();
    const int width = kind % 13;
    if (width == 0) return "%d";
    return (kind & 0x80 ? "%0" : "%") + std::to_string(width) + "d";
}

const fs::path& folder() {
    return lumora::fuzz::fuzzFolder("frame-listing-fuzz");
}

void make(const std::string& path) {
    std::error_code ignored;
    fs::create_directories(fs::path(path).parent_path(), ignored);
    std::ofstream(path) << "x";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumora;
    Bytes bytes(data, size);
    const bool inFolder = bytes.next() & 1;
    const std::string before = bytes.text();
    const std::string after = bytes.text();
    const auto spelled = [&](const std::string& number) {
        return (folder() /
                (inFolder ? "s" + before + number + after + "/f" : "f" + before + number + after))
            .string();
    };
    const std::string pattern = spelled(conversion(bytes));
    const int32_t first = bytes.next() & 1 ? bytes.number() : bytes.next();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder())) fs::remove_all(entry, ignored);
    std::vector<std::string> made;
    while (!bytes.empty() && made.size() < 16) {
        const uint8_t how = bytes.next() % 3;
        const int32_t n =
            bytes.next() & 1
                ? bytes.number()
                : int32_t(std::min<int64_t>(int64_t(first) + bytes.next() % 8, INT32_MAX));
        if (how == 0) made.push_back(numberedPath(pattern, std::max(n, 0)));
        if (how == 1) made.push_back(numberedPath(spelled(conversion(bytes)), std::max(n, 0)));
        if (how == 2) made.push_back(spelled(bytes.text()));
        make(made.back());
    }
    const FrameNameSet set = FrameNameSet::frames(pattern, first);
    const std::vector<int32_t> listed = existingFrameNumbers(pattern, first);
    std::set<std::string> listedNames;
    for (int32_t n : listed) {
        const std::string name = numberedPath(pattern, n);
        struct stat info;
        if (n < first || ::stat(name.c_str(), &info) != 0 || !set.holds(name)) std::abort();
        listedNames.insert(name);
    }
    if (!std::is_sorted(listed.begin(), listed.end())) std::abort();
    for (const std::string& name : made) {
        struct stat info;
        if (::stat(name.c_str(), &info) != 0) continue;
        if ((listedNames.count(name) > 0) != set.holds(name)) std::abort();
    }
    std::string error;
    const int32_t count = numberedFrameCount(pattern, first, error);
    bool whole = !listed.empty();
    for (size_t i = 0; i < listed.size(); ++i) whole = whole && listed[i] == int64_t(first) + i;
    if ((count >= 0) != whole || (whole && size_t(count) != listed.size())) std::abort();
    return 0;
}
