#pragma once

#include "engine/temporal/BlockMotionSearch.h"

// A seam that lets tests make a block search fail inside its worker threads;
// not for production code.
namespace lumora {

// Called by searchBlocks before each block, on the thread that searches it;
// null (the default) calls nothing.
using BlockSearchProbe = void (*)(const MotionBlock& block);
void setBlockSearchProbeForTesting(BlockSearchProbe probe);

}  // namespace lumora
