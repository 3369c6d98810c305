#include "host/FrameNameSet.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <vector>

#include "host/FrameFileListing.h"
#include "host/RgbFrameFiles.h"
#include "host/WholeName.h"

namespace lumora {

namespace {

std::string joined(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A name's text as the system takes it: no empty part ("a//b" is "a/b").
std::string withoutEmptyParts(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/' && (plain.empty() || plain.back() == '/')) continue;
        plain += text[i];
    }
    if (!plain.empty() && plain.back() == '/') plain.pop_back();
    return plain;
}

// What follows the number: the rest of its part as written and, where the
// number lies in a folder's name, the parts below it as the system takes
// them.
std::string afterTheNumber(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return text;
    const std::string below = withoutEmptyParts(text.substr(slash));
    return text.substr(0, slash) + (below.empty() ? "" : "/" + below);
}

}  // namespace

// The given name stands when it has no whole form: the commands refuse such
// a name (see fault()) before they compare it with anything.
std::string FrameNameSet::wholeOrGiven(const std::string& path) {
    WholeName whole = wholeName(path);
    if (!whole.fault.empty()) {
        if (fault_.empty()) fault_ = whole.fault;
        return path;
    }
    return whole.name;
}

FrameNameSet FrameNameSet::single(const std::string& path) {
    FrameNameSet set;
    set.before_ = set.wholeOrGiven(path);
    return set;
}

FrameNameSet FrameNameSet::frames(const std::string& pattern, int32_t first, int32_t last) {
    FrameNameSet set;
    const FrameField field = frameField(pattern);
    if (field.start == std::string::npos) return single(unescapePercent(pattern));
    const size_t slash = pattern.rfind('/', field.start);
    const std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    set.before_ = joined(set.wholeOrGiven(unescapePercent(folder)),
                         unescapePercent(pattern.substr(nameStart, field.start - nameStart)));
    set.zeroPadded_ = field.zeroPadded;
    set.width_ = int32_t(field.width);
    set.after_ = afterTheNumber(unescapePercent(pattern.substr(field.end)));
    set.numbered_ = true;
    set.first_ = first;
    set.last_ = last;
    set.resolveExistingNumbers(pattern);
    return set;
}

// Only a numbered name that exists (a folder, a link, a file) can lead
// elsewhere than its spelling: the folder that holds it is listed once.
void FrameNameSet::resolveExistingNumbers(const std::string& pattern) {
    const FrameField field = frameField(pattern);
    const std::string numberedPart = pattern.substr(0, pattern.find('/', field.end));
    const std::string spelling =
        std::string("%") + (zeroPadded_ ? "0" : "") + std::to_string(width_) + "d";
    const bool lastPart = numberedPart.size() == pattern.size();
    for (int32_t number : existingFrameNumbers(numberedPart, first_)) {
        if (number > last_) break;
        const std::string path = numberedPath(pattern, number);
        // A file's name (the number in the last part) leads elsewhere only
        // as a link.
        struct stat info;
        if (lastPart && ::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) continue;
        const std::string whole = wholeOrGiven(path);
        if (whole != before_ + numberedPath(spelling, number) + after_)
            resolved_.emplace_back(whole, number);
    }
    std::sort(resolved_.begin(), resolved_.end());
}

bool FrameNameSet::holdsResolved(const std::string& wholePath) const {
    const auto found =
        std::lower_bound(resolved_.begin(), resolved_.end(), std::make_pair(wholePath, INT32_MIN));
    return found != resolved_.end() && found->first == wholePath;
}

int64_t FrameNameSet::numberOf(const std::string& wholePath) const {
    if (holdsResolved(wholePath)) {
        return std::lower_bound(resolved_.begin(), resolved_.end(),
                                std::make_pair(wholePath, INT32_MIN))
            ->second;
    }
    if (!numbered_ || wholePath.size() < before_.size() + after_.size()) return 0;
    int64_t number = 0;
    for (size_t i = before_.size(); i < wholePath.size() - after_.size(); ++i) {
        const char c = wholePath[i];
        if (c >= '0' && c <= '9')
            number = std::min<int64_t>(number * 10 + (c - '0'), INT64_MAX / 10);
    }
    return number;
}

bool FrameNameSet::holds(const std::string& wholePath) const {
    if (holdsResolved(wholePath)) return true;
    FrameNameSet name;
    name.before_ = wholePath;
    return commonName(name).has_value();
}

// Whether two sets share a name, searched over the lengths their numbers
// can take: for each pair of lengths that makes names of one length, the
// characters outside both numbers must agree, a character in one number
// only is the other set's text, and the characters in both numbers are
// tried position after position, keeping for each state of the two
// spellings the least choice.
class CommonNameSearch {
public:
    CommonNameSearch(const FrameNameSet& a, const FrameNameSet& b) : sets_{&a, &b} {}

    std::optional<std::string> find() const {
        for (size_t lengthA : lengths(*sets_[0])) {
            for (size_t lengthB : lengths(*sets_[1])) {
                if (auto name = findWith(lengthA, lengthB)) return name;
            }
        }
        return std::nullopt;
    }

private:
    // Where a set's number lies in a name of the length tried.
    struct Span {
        bool present = false;
        size_t start = 0;
        size_t length = 0;
        bool inside(size_t position) const {
            return present && position >= start && position < start + length;
        }
    };
    // A number's spelling so far: begun (past a space padding), and compared
    // with the set's first number and with its last (-1, 0, 1).
    struct Spelling {
        int begun = 0;
        int low = 0;
        int high = 0;
        int key() const { return begun * 9 + (low + 1) * 3 + (high + 1); }
    };

    static std::vector<size_t> lengths(const FrameNameSet& set) {
        if (!set.numbered_) return {0};
        if (set.last_ < set.first_) return {};
        const size_t least = size_t(std::max(set.width_, 1));
        const size_t most = std::to_string(set.last_).size();
        std::vector<size_t> all;
        for (size_t length = least; length <= std::max(least, most); ++length) {
            all.push_back(length);
        }
        return all;
    }

    static Span spanOf(const FrameNameSet& set, size_t length) {
        return {set.numbered_, set.before_.size(), set.numbered_ ? length : 0};
    }

    // The set's character at `position`, outside its number.
    static char textAt(const FrameNameSet& set, const Span& span, size_t position) {
        return position < set.before_.size() ? set.before_[position]
                                             : set.after_[position - span.start - span.length];
    }

    // A bound's digits at `length` places; empty when the bound has more
    // digits, so that every number of that length lies below it.
    static std::string boundDigits(int64_t bound, size_t length) {
        const std::string digits = std::to_string(bound);
        if (digits.size() > length) return {};
        return std::string(length - digits.size(), '0') + digits;
    }

    static int compared(int soFar, char digit, const std::string& bound, size_t index) {
        if (soFar != 0) return soFar;
        if (bound.empty()) return -1;
        return digit < bound[index] ? -1 : digit > bound[index] ? 1 : 0;
    }

    // The spelling after character c at `index` of the set's number, as
    // printf spells numbers of that length; none when it cannot be there.
    static std::optional<Spelling> next(const FrameNameSet& set, const Span& span, size_t index,
                                        char c, Spelling spelling) {
        const size_t least = size_t(std::max(set.width_, 1));
        const bool digit = c >= '0' && c <= '9';
        if (span.length > least) {
            // No padding: the first digit is not a zero.
            if (!digit || (index == 0 && c == '0')) return std::nullopt;
        } else if (!set.zeroPadded_ && least > 1 && !spelling.begun) {
            // Spaces, then a number: "   0" or "  12".
            const bool last = index + 1 == span.length;
            if (c == ' ' && last) return std::nullopt;
            if (c == '0' && !last) return std::nullopt;
            if (c != ' ' && !digit) return std::nullopt;
        } else if (!digit) {
            return std::nullopt;
        }
        if (c != ' ') spelling.begun = 1;
        const char value = c == ' ' ? '0' : c;
        spelling.low = compared(spelling.low, value, boundDigits(set.first_, span.length), index);
        spelling.high = compared(spelling.high, value, boundDigits(set.last_, span.length), index);
        return spelling;
    }

    static bool accepted(const Spelling& spelling) {
        return spelling.low >= 0 && spelling.high <= 0;
    }

    std::optional<std::string> findWith(size_t lengthA, size_t lengthB) const {
        const FrameNameSet& a = *sets_[0];
        const FrameNameSet& b = *sets_[1];
        const size_t size = a.before_.size() + lengthA + a.after_.size();
        if (size != b.before_.size() + lengthB + b.after_.size()) return std::nullopt;
        const Span spanA = spanOf(a, lengthA);
        const Span spanB = spanOf(b, lengthB);
        std::string name(size, '\0');
        std::vector<size_t> shared;
        for (size_t i = 0; i < size; ++i) {
            const bool inA = spanA.inside(i), inB = spanB.inside(i);
            if (inA && inB) {
                shared.push_back(i);
            } else if (inA) {
                name[i] = textAt(b, spanB, i);
            } else if (inB) {
                name[i] = textAt(a, spanA, i);
            } else if (textAt(a, spanA, i) != textAt(b, spanB, i)) {
                return std::nullopt;
            } else {
                name[i] = textAt(a, spanA, i);
            }
        }
        // The states reached so far, each with the least characters chosen
        // at the shared positions before it.
        struct Reached {
            Spelling spellingA, spellingB;
            std::string chosen;
        };
        Spelling startA, startB;
        std::map<int, Reached> reached{{0, {startA, startB, {}}}};
        for (size_t i = 0; i < size; ++i) {
            const bool inA = spanA.inside(i), inB = spanB.inside(i);
            if (!inA && !inB) continue;
            std::map<int, Reached> after;
            const std::string choices =
                inA && inB ? std::string(" 0123456789") : std::string(1, name[i]);
            for (const auto& entry : reached) {
                for (char c : choices) {
                    Reached step = entry.second;
                    if (inA) {
                        const auto s = next(a, spanA, i - spanA.start, c, step.spellingA);
                        if (!s) continue;
                        step.spellingA = *s;
                    }
                    if (inB) {
                        const auto s = next(b, spanB, i - spanB.start, c, step.spellingB);
                        if (!s) continue;
                        step.spellingB = *s;
                    }
                    if (inA && inB) step.chosen += c;
                    const int key = step.spellingA.key() * 27 + step.spellingB.key();
                    auto found = after.find(key);
                    if (found == after.end() || step.chosen < found->second.chosen) {
                        after[key] = step;
                    }
                }
            }
            reached = std::move(after);
            if (reached.empty()) return std::nullopt;
        }
        const Reached* best = nullptr;
        for (const auto& entry : reached) {
            if (accepted(entry.second.spellingA) && accepted(entry.second.spellingB) &&
                (best == nullptr || entry.second.chosen < best->chosen)) {
                best = &entry.second;
            }
        }
        if (best == nullptr) return std::nullopt;
        for (size_t k = 0; k < shared.size(); ++k) name[shared[k]] = best->chosen[k];
        return name;
    }

    const FrameNameSet* sets_[2];
};

std::optional<std::string> FrameNameSet::commonName(const FrameNameSet& other) const {
    if (auto name = CommonNameSearch(*this, other).find()) return name;
    for (const auto& name : resolved_) {
        if (other.holds(name.first)) return name.first;
    }
    for (const auto& name : other.resolved_) {
        if (holds(name.first)) return name.first;
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> firstSharedFrame(const std::string& a,
                                                                    const std::string& b,
                                                                    int32_t count) {
    const FrameNameSet namesOfA = FrameNameSet::frames(a, 0, count - 1);
    const FrameNameSet namesOfB = FrameNameSet::frames(b, 0, count - 1);
    const auto name = namesOfA.commonName(namesOfB);
    if (!name) return std::nullopt;
    return std::make_pair(numberedPath(a, int32_t(namesOfA.numberOf(*name))),
                          numberedPath(b, int32_t(namesOfB.numberOf(*name))));
}

}  // namespace lumora
