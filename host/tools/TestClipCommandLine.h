#pragma once

#include <string>

#include "host/CommandOptionTable.h"

namespace lumora {

// Every command of lumora-testclip with the options it uses: the usage is
// written from it, and each command refuses every other option.
const CommandOptionTable& testClipOptionTable();

// The tool's help text.
const std::string& testClipUsage();

}  // namespace lumora
