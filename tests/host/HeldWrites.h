#pragma once

// Every `write` of a tool waits for the test's word (a seccomp filter hands
// it over); one chosen write is held, and the test ends the tool, or lets it
// go on, while it waits. The moment is certain, not timed: a frame held
// part-written stays so until the tool reacts.

#include <linux/seccomp.h>

#include <functional>
#include <string>

namespace lumora {

class HeldWrites {
public:
    // In the tool's process before exec: every write from here on waits for
    // the listener, which goes to the test through `channel`.
    static void install(int channel);

    // The listener the tool's process sent through `channel`; -1 when none.
    static int receive(int channel);

    // Which write to hold, given the file it writes into (as /proc names
    // it), its size before the write and the first bytes written.
    using Choice =
        std::function<bool(const std::string& file, long long size, const std::string& bytes)>;

    // Lets every write through until the chosen one, which stays held (in
    // *held). False when the tool ended first.
    static bool holdFirstWrite(int listener, const Choice& choice, seccomp_notif* held = nullptr);

    // The first write into a temporary file that already holds bytes: a
    // frame, profile or block part-written.
    static bool holdFirstWriteIntoAPartFrame(int listener, seccomp_notif* held = nullptr);

    // The held write goes on, and so does every later one until the tool
    // ends.
    static void letEveryWriteThrough(int listener, const seccomp_notif& held);

    // The held write goes on, into a pipe nobody reads instead of its file:
    // the kernel answers it with EPIPE and SIGPIPE, as for a reader gone.
    static void continueIntoAClosedPipe(int listener, const seccomp_notif& held);
};

}  // namespace lumora
