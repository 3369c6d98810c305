#pragma once

// Every file the tools' commands read by name, as a table of command x
// option x role, and the runs that put something in one role while every
// other role holds a good file: the rows of the tests that cross every
// reader with the kinds of things that may stand at a name.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "HostToolRun.h"

namespace lumora {

// One file a command reads: the option that names it and the role it plays.
// A frames option plays two roles, the clip's first frame (read by every
// thread that reads ahead and gives the clip its form) and a later one
// (read when the clip reaches it).
struct ReadInput {
    std::string tool;  // "lumora-host" or "lumora-testclip"
    std::string command;
    std::string option;
    int32_t frame = -1;  // the frame at the name; -1 for an option of one file

    bool frames() const { return frame >= 0; }
    // "render --input, frame 2"
    std::string name() const;
    // How the tool's messages name a file of the role before its name and
    // reason ("cannot load the profile ", "cannot open ").
    std::string refusal() const;
};

// The row's name, for gtest's messages.
void PrintTo(const ReadInput& input, std::ostream* out);

// Every command of both tools x every option that names a file it reads x
// every role of that option.
std::vector<ReadInput> everyReadInput();
// The rows of everyReadInput that read frames: every command's frames
// option x the clip's first frame and a later one.
std::vector<ReadInput> everyFrameInput();

// The good files of every role: a clip of four small frames, a profile and
// a stored block, in a folder.
class GoodInputs {
public:
    explicit GoodInputs(const std::filesystem::path& folder);
    std::string clip() const;  // its frame pattern
    std::filesystem::path profile() const { return folder_ / "good.dnp"; }
    std::filesystem::path block() const { return folder_ / "good.bin"; }

private:
    std::filesystem::path folder_;
};

// A run of the row's command with the good files in every role but the
// row's, whose file `place` makes in `folder` (for a frames role, at the
// frame's name in a copy of the good clip). `named` is that file's name as
// the tool's messages must give it.
struct InputRun {
    ToolInvocation invocation;
    std::string named;
};
InputRun inputRun(const ReadInput& input, const GoodInputs& good,
                  const std::filesystem::path& folder,
                  const std::function<void(const std::string& path)>& place);

}  // namespace lumora
