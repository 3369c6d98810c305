// The motion kernel program: compiled by nvcc into one cubin per
// architecture, and flattened into the OpenCL program source at build time
// (every quoted include is inlined in order).
#include "KernelLanguage.inc"
#include "MotionBorderKernels.inc"
#include "MotionDecisionKernels.inc"
#include "MotionErrorKernels.inc"
#include "MotionLevelKernels.inc"
