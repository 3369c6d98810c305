#pragma once

#include <cstdint>

namespace lumora {

// The one-byte boolean of the task model's signal and slot signatures.
// Connections spell it out ("profileChanged(PXTask*,Bool,Bool,Bool,Bool,Bool)"),
// so it stays a named type of its own in those signatures.
typedef uint8_t Bool;

// Registers Bool, the task pointers and LEThread::Funcs for queued signals.
// Safe to call any number of times, from the user-interface thread.
void registerTaskMetaTypes();

}  // namespace lumora
