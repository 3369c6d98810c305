#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace lumora {

// Where a write of a path ends up, links followed only as the kernel's
// protected-symlinks rule lets them be followed, whatever the system's own
// setting: a link is followed when it is the writer's own (the effective
// user's), when the folder that holds it is not both sticky and writable by
// all, or when the link's owner owns that folder. Another user's link in a
// shared folder such as /tmp is refused, so that no one can make the writer
// replace a file of their choosing. Each link of a chain is judged in its
// own folder; the folders on the way to a name are followed as the kernel
// follows them (its rule is about the name's own links).
//
// The folder the file ends up in is held open: the file, its temporary file
// and the rename stay in the folder that was judged, and the temporary
// file's name never makes a path longer than the one given.
struct WriteDestination {
    WriteDestination() = default;
    ~WriteDestination();
    WriteDestination(const WriteDestination&) = delete;
    WriteDestination& operator=(const WriteDestination&) = delete;
    WriteDestination& operator=(WriteDestination&& other) noexcept;

    int folder = -1;         // open with O_PATH; -1 before a destination is found
    std::string folderPath;  // that folder as a path ("" for the working folder)
    std::string name;        // the file's name in it
    bool exists = false;     // info is the file's (no link)
    struct stat info {};
    // The name is a link of /proc to an open file that has no name to
    // follow (a process's descriptor of a pipe or a terminal): the file is
    // written through the link, the kernel following it.
    bool followedByKernel = false;
    // A link of /proc to a process's descriptor was followed on the way
    // (or by the kernel): a FIFO reached so is opened only where a process
    // reads it, as whoever gave the descriptor may have no reader left.
    bool atDescriptor = false;
    // Why a link was not followed, naming it and its owner; empty otherwise.
    std::string refusal;
};

// Finds where a write of `path` ends up: 0, or the system's error number
// (EACCES for a link that is not followed, with destination.refusal saying
// why). A chain that ends at nothing leaves its first link to be replaced
// by the new file, as before, unless it ends at a link of /proc to an open
// file (/dev/stdout of a pipe).
int findWriteDestination(const std::string& path, WriteDestination& destination);

// Holds the links among `paths` that lead nowhere now, as a run begins: the
// writer then replaces such a link with the file it writes, never writing
// through it, whatever the link leads to by then (another output the run
// wrote since). Other names are passed over.
void holdLinksLeadingNowhere(const std::vector<std::string>& paths);

// The writer's own words for why it did not write `path` to the
// destination found: the link it did not follow, or the name too long;
// empty for the system's other reasons.
std::string writersOwnReason(const std::string& path, const WriteDestination& destination);

// Why `path` is longer than the writer takes, which is what the system
// takes: "longer than a path can be" (PATH_MAX bytes or more) or "longer
// than a file name can be" (a name in it longer than NAME_MAX); empty when
// it fits.
std::string nameLengthFault(const std::string& path);

// Why the writer would refuse `path` before it writes anything: a name too
// long, a folder on the way missing or not a folder, a link it does not
// follow; empty when it would go on to write.
std::string writeRefusalReason(const std::string& path);

// Why the folder a file at `path` goes into cannot take it, naming the
// folder: the first folder on the way that does not exist ("the folder "F"
// does not exist") or is something else ("\"F\" is not a folder"), or the
// folder itself when the writer may not make files in it ("the folder "F"
// cannot be written"); empty when the folders on the way are no fault. The
// folders are followed as the kernel follows them.
std::string folderOnTheWayFault(const std::string& path);

// Why the writer does not follow a link on the way to `path`; empty when it
// follows every one there is.
std::string refusedLinkReason(const std::string& path);

// The reason a write of `path` failed with `errorNumber`, as the writer
// says it: the link it did not follow or the name too long, else the
// system's reason.
std::string writeFailureReason(const std::string& path, int errorNumber);

}  // namespace lumora
