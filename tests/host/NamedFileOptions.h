#pragma once

// Every option of the tools that takes a file's name, read from the tools'
// own tables of options: the one list the tests that give names go by.

#include <string>
#include <vector>

namespace lumora {

struct NamedFileOption {
    std::string tool;      // "lumora-host", "lumora-testclip"
    std::string command;   // "render"
    std::string option;    // "--save-private-data"
    bool frames = false;   // a frame pattern rather than one file's name
    bool written = false;  // the command writes it (else it reads it)
};

// By tool, command and the command's order of options. A value word the
// list does not know (a new option) fails the test that asks.
std::vector<NamedFileOption> namedFileOptions();

}  // namespace lumora
