#include "host/FrameFileListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "engine/foundation/GivenDescriptors.h"
#include "host/RgbFrameFiles.h"

namespace lumora {

namespace {

// The one name of a pattern's path that holds its number ("shot%03d" of
// "clip/shot%03d/f.ppm"), and the folder it lies in.
struct NumberedName {
    std::string folder;  // as the pattern spells it, "%%" read as "%"
    std::string name;    // as the pattern spells it, conversion and "%%" kept
    std::string before;  // the name's text before the number
    std::string after;   // and after it
};

NumberedName numberedName(const std::string& pattern, size_t conversion) {
    const size_t slash = pattern.rfind('/', conversion);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t end = std::min(pattern.find('/', conversion), pattern.size());
    NumberedName numbered;
    numbered.folder = slash == std::string::npos ? "." : unescapePercent(pattern.substr(0, start));
    numbered.name = pattern.substr(start, end - start);
    const size_t at = conversion - start;
    numbered.before = unescapePercent(numbered.name.substr(0, at));
    numbered.after = unescapePercent(numbered.name.substr(numbered.name.find('d', at) + 1));
    return numbered;
}

// The number of `entry` when the numbered name spells it from `first` on.
std::optional<int32_t> numberOf(const NumberedName& numbered, const std::string& entry,
                                int32_t first) {
    const std::string& before = numbered.before;
    const std::string& after = numbered.after;
    if (entry.size() <= before.size() + after.size() || entry.compare(0, before.size(), before) ||
        entry.compare(entry.size() - after.size(), after.size(), after)) {
        return std::nullopt;
    }
    const size_t end = entry.size() - after.size();
    size_t i = before.size();
    while (i < end && entry[i] == ' ') ++i;
    if (i == end) return std::nullopt;
    int64_t number = 0;
    for (; i < end; ++i) {
        if (entry[i] < '0' || entry[i] > '9') return std::nullopt;
        number = std::min<int64_t>(number * 10 + (entry[i] - '0'), int64_t(INT32_MAX) + 1);
    }
    if (number < first || number > INT32_MAX) return std::nullopt;
    // Only the pattern's own spelling is its name: "0012" for %04d, not "12".
    if (numberedPath(numbered.name, int32_t(number)) != entry) return std::nullopt;
    return int32_t(number);
}

// Whatever stands at the name: a file of any kind, or a link, also one
// that leads nowhere. The readers say why one cannot be read as a frame. A
// descriptor the run was not given is no frame, whatever the run has
// opened at its number since.
bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && descriptorNotGivenReason(path).empty();
}

std::vector<int32_t> walkedNumbers(const std::string& pattern, int32_t first) {
    std::vector<int32_t> numbers;
    for (int64_t n = first; n <= INT32_MAX && exists(numberedPath(pattern, int32_t(n))); ++n) {
        numbers.push_back(int32_t(n));
    }
    return numbers;
}

}  // namespace

std::vector<int32_t> existingFrameNumbers(const std::string& pattern, int32_t first) {
    const size_t conversion = conversionStart(pattern);
    if (conversion == std::string::npos) return {};
    const NumberedName numbered = numberedName(pattern, conversion);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(numbered.folder.c_str()), &::closedir);
    if (!dir) return walkedNumbers(pattern, first);
    std::vector<int32_t> numbers;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::optional<int32_t> number = numberOf(numbered, entry->d_name, first);
        // Where the number lies in a folder's name, that folder must hold
        // the rest of the name.
        if (number && exists(numberedPath(pattern, *number))) numbers.push_back(*number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

int32_t lastFrameNumber(const std::string& pattern, int32_t first) {
    int64_t next = first;
    for (int32_t number : existingFrameNumbers(pattern, first)) {
        if (number != next) break;
        ++next;
    }
    return next > first ? int32_t(next - 1) : first;
}

int32_t numberedFrameCount(const std::string& pattern, int32_t first, std::string& error) {
    const std::vector<int32_t> numbers = existingFrameNumbers(pattern, first);
    int32_t count = 0;
    // The first fault in the order of the frames: a frame the readers would
    // refuse, or a gap.
    for (; size_t(count) < numbers.size() && numbers[size_t(count)] == int64_t(first) + count;
         ++count) {
        error = frameFileFault(numberedPath(pattern, numbers[size_t(count)]));
        if (!error.empty()) return -1;
    }
    if (count > 0 && size_t(count) == numbers.size()) return count;
    // Below the next number found: no overflow.
    error = "missing frame file " + numberedPath(pattern, first + count);
    if (numbers.empty()) error += " (no file of the sequence found)";
    return -1;
}

}  // namespace lumora
