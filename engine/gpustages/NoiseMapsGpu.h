#pragma once

#include <cstdint>

namespace lumora {

class FilterEngine;

// Uploads the engine's three brightness-indexed noise tables (4 bands x 257
// floats each) as constant tables 0, 1 and 2 of the calling thread's GPU
// slot. FilterEngine::computeNoiseMapsGpu reads them; upload them once per
// stage call, before its first noise maps. Throws GPUError on failure.
void uploadNoiseTablesGpu(const FilterEngine& engine);

// The nine weights of the noise-map kernel for one band: weights[3 c + m] is
// the share of RGB channel c's variance in model channel m.
void noiseMapKernelWeights(const FilterEngine& engine, int64_t band, float (&weights)[9]);

}  // namespace lumora
