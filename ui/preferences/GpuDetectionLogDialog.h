#pragma once

class QWidget;

namespace lumora {

// Shows the text of the last GPU detection in a modal dialog. When the last
// OpenCL start-up did not survive (decided once per process), the dialog
// offers to probe OpenCL again at the next start; Close stores that choice,
// Escape stores nothing.
void runGpuDetectionLogDialog(QWidget* parent);

}  // namespace lumora
