// The filter kernel program: compiled by nvcc into one cubin per
// architecture, and flattened into the OpenCL program source at build time
// (every quoted include is inlined in order).
#include "KernelLanguage.inc"
#include "BufferClearKernels.inc"
#include "SampleConversionKernels.inc"
#include "ColourModelKernels.inc"
#include "NoiseMapKernels.inc"
#include "ElementWiseKernels.inc"
#include "PyramidKernels.inc"
#include "BoxMeanKernels.inc"
#include "LineMeanKernels.inc"
#include "PlaneSelectionKernels.inc"
