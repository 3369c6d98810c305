#pragma once

namespace lumora {

class PXTask;

// Whether the task's worker is building, fine-tuning or automatically making
// the profile. Its result replaces the task's profile when it finishes, so
// profile edits and loads wait until then.
bool profileWorkerRunning(const PXTask* task);

}  // namespace lumora
