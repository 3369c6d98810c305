#pragma once

#include <QString>
#include <memory>

#include "engine/image/Image.h"

namespace lumora::testing {

// An 8-bit colour picture of the given size: soft colour gradients with a
// grid of small squares in the primaries and grey steps, so that zoom
// levels and channels can be told apart on a screenshot.
std::unique_ptr<Image> makePicture(int width, int height);

// Where screenshots for review go; made when missing.
QString artefactFile(const QString& fileName);

}  // namespace lumora::testing
