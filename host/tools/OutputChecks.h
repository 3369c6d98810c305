#pragma once

#include "host/tools/HostCommandLine.h"

namespace lumora {

// The set-up checks of the files a command reads and writes, made before
// anything is read or written, by every command. Every output (the frames,
// the profile made, the block saved or written back, standard output) is
// held against every input (the frames, the plug-in, the profile, the
// preset, the block, standard input): by name, whether that file exists yet
// or not, an input pattern standing for every name it makes from its first
// number on and the output frames for the numbers the run writes; and
// by file identity, through links and hard links. Every output is held
// against every other output the same way: two outputs of one run are never
// one file. An output that is an input, or another output, ends the tool
// with a message naming both; so does an output that
// cannot be made (its folder is missing or not writable) and a file option
// that is not a regular file. The block given with --private-data may be
// written back to itself. Every output that reaches a descriptor is
// judged first, by the descriptors as the run started (descriptorRefusal):
// one not given, the standard input or error, a descriptor that cannot be
// written by its name, and the standard output where it is a regular file
// or a socket, holds render's raw stream or is reached by another output
// too, are refused; else it is written there straight.
void checkOutputs(const Options& options);

// Made first by every command that takes a file option: a name that has no
// whole form (a relative name once the working folder was removed) ends
// the tool, before anything is read or written, naming the option, the name
// and why. The other checks and the run itself go by the names as given.
void checkNames(const Options& options);

// Whether the run's outputs take the standard output (a raw stream, or an
// output that reaches it by a name): the run's report then goes to
// standard error.
bool standardOutputTaken(const Options& options);

}  // namespace lumora
