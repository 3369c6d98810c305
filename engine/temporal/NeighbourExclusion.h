#pragma once

#include <cstdint>

#include "engine/temporal/MotionCompensator.h"

namespace lumora {

// Which neighbours of a window the temporal pass leaves out, from their
// content hashes and motion measures (neighbours in window order: next 1,
// previous 1, next 2, previous 2, ...; measures[j][L] the mean best block SAD
// of neighbour j at motion level L, negative where missing). Excluded are:
// neighbours of unknown content or showing the current frame again, the
// later of two neighbours with equal content, and at every level that the
// next and the previous frame both have, the neighbours whose measure is
// more than four times the mean of the better half of the others.
void excludeNeighbours(uint32_t currentHash, const uint32_t* neighbourHashes,
                       int64_t neighbourCount, const MotionMeasures* measures, uint8_t* excluded);

// True when, at the finest level where the next and the previous frame both
// have a measure that tells them apart, the previous frame differs more than
// four times as much as the next one: a cut between them.
bool detectSceneChange(const MotionMeasures* measures);

}  // namespace lumora
