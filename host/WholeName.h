#pragma once

#include <string>

namespace lumora {

// A name made whole, so that two names of one file are one text: the
// folders on the way resolved as the system resolves them (links followed,
// dots taken), walking open folders, so that no length limits it. The part
// that does not exist yet is appended as written, and so is a link that
// leads nowhere (the writer replaces such a link); an existing name ends
// with its last link followed.
//
// A relative name starts at the working folder's name. Where the working
// folder exists but the system cannot name it (a folder above it
// unreadable), relative names stay relative: they begin with "./" and are
// still compared with one another. Where the working folder was removed, a
// relative name reaches nothing and has no whole form: `fault` says why.
struct WholeName {
    std::string name;   // empty when there is a fault
    std::string fault;  // "the working folder was removed (No such file or directory)"
};

WholeName wholeName(const std::string& path);

}  // namespace lumora
