#pragma once

#include "ui/viewer/SignalBool.h"

namespace lumora {

// Registers Bool, the task pointers and LEThread::Funcs for queued signals.
// Safe to call any number of times, from the user-interface thread.
void registerTaskMetaTypes();

}  // namespace lumora
