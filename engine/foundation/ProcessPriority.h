#pragma once

namespace lumora {

// Nested raise of the process priority to the high class (used while
// benchmarking). Each raise needs one restore; the class saved at the first
// raise comes back at the last restore, unless someone changed the class
// away from high in between.
void raiseProcessPriority();
void restoreProcessPriority();

}  // namespace lumora
