#pragma once

#include "host/tools/HostCommandLine.h"

namespace lumora {

// The set-up checks of the files a command writes, made before anything is
// read or written, by every command: ends the tool with a message when an
// output is one of the files the command reads (an input frame, the
// profile, the preset, the block), by name or through a link, or when an
// output cannot be made (its folder is missing or not writable). The block
// given with --private-data may be written back to itself.
void checkOutputs(const Options& options);

}  // namespace lumora
