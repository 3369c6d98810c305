#pragma once

#include <cstdint>

#include "ui/preferences/ProcessingResources.h"

namespace lumora {

// The order in which the best-combination search tries combinations of C CPU
// threads (the core limit) and the subsets of D GPU devices: CPU only with
// 1 .. C threads; GPU only for every subset of at most C devices in the order
// of a base-two counter whose digit d is device d ({0}, {1}, {0, 1}, {2},
// ...); then, for each such subset S in the same order, CPU and GPU with
// |S| .. C threads.

// Number of trials: C + sum over i = 1 .. min(D, C) of (C + 2 - i) x binomial(D, i).
uint64_t combinationCount(uint64_t coreLimit, int deviceCount);

// The first combination: CPU only, one thread, no device enabled, not GPU
// only; every other field of base is kept.
ProcessingResources firstCombination(const PerformanceSettings& base);

// Moves to the next combination; the last one stays as it is.
void advanceCombination(ProcessingResources& combination, uint64_t coreLimit);

}  // namespace lumora
