#pragma once

// A seam that lets tests count pyramid builds and make them fail inside the
// motion threads; not for production code.
namespace lumora {

class Image;

// Called by MotionState::getPyramid before it fills a slot for image, on the
// thread that builds it; null (the default) calls nothing.
using PyramidBuildProbe = void (*)(const Image& image);
void setPyramidBuildProbeForTesting(PyramidBuildProbe probe);

}  // namespace lumora
