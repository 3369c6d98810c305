#pragma once

#include "engine/NoiseProfile.h"

namespace lumora {

// A built profile whose statistics have the size a profile measured on noise
// of standard deviation about 10 holds, with the block tolerances of pure
// noise. The filter's speed does not depend on the exact values.
NoiseProfile benchProfile();

}  // namespace lumora
