#pragma once

#include <stdint.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumora {

// Every name a file option may make: one name, or every name a frame
// pattern makes for the numbers a run uses, whether that file exists yet or
// not. Names are compared in their whole form (see WholeName): the folder's
// links and dots resolved (as far as the folder exists). Where the number
// lies in a folder's name ("shot%03d/f.ppm"), what follows it is resolved
// in each numbered folder that exists; where none exists, the name is as
// the system would take it (no empty part). The work is bounded by the
// entries of the folder that holds the number, whatever the numbers.
class FrameNameSet {
public:
    // The one name `path`.
    static FrameNameSet single(const std::string& path);
    // The names of the frame pattern (see isFramePattern) for the numbers
    // from `first` to `last`.
    static FrameNameSet frames(const std::string& pattern, int32_t first, int32_t last = INT32_MAX);

    // A name both sets hold, when there is one: for two patterns, one of
    // the shortest numbers, or a name a numbered folder resolves to.
    std::optional<std::string> commonName(const FrameNameSet& other) const;
    // Whether the set holds a name already in whole form (a folder's
    // entry, for example), taken as it is.
    bool holds(const std::string& wholePath) const;
    // The number of a name the set holds (0 for a set of one name).
    int64_t numberOf(const std::string& wholePath) const;

    // The set's names in their whole form: text before the number, the
    // number's spelling, text after it.
    const std::string& before() const { return before_; }
    const std::string& after() const { return after_; }
    bool numbered() const { return numbered_; }
    // Why the names have no whole form (the working folder was removed);
    // empty when they have one. The set then holds the names as given.
    const std::string& fault() const { return fault_; }

private:
    std::string wholeOrGiven(const std::string& path);
    void resolveExistingNumbers(const std::string& pattern);
    bool holdsResolved(const std::string& wholePath) const;

    std::string before_;
    std::string after_;
    bool numbered_ = false;
    int32_t first_ = 0;
    int32_t last_ = INT32_MAX;
    int32_t width_ = 0;        // the conversion's least width
    bool zeroPadded_ = false;  // %0Nd rather than %Nd
    std::string fault_;
    // The whole names, in order, of the numbers whose numbered name exists,
    // where they differ from the name spelled from before_ and after_.
    std::vector<std::pair<std::string, int32_t>> resolved_;

    friend class CommonNameSearch;
};

// A name two frame patterns both make for numbers below `count` (one of
// the shortest numbers, or a name a numbered folder resolves to), each
// spelled as its own pattern makes it (`a`'s first), when there is one.
std::optional<std::pair<std::string, std::string>> firstSharedFrame(const std::string& a,
                                                                    const std::string& b,
                                                                    int32_t count);

}  // namespace lumora
