#pragma once

#include <QRect>
#include <QString>
#include <cstdint>

#include "app/TaskTypes.h"

namespace lumora {

class FilterEngine;
class Image;
class PXTask;

// Judges a selection of the task's input image for building a noise profile
// from it: which channels of the profile's colour model are not uniform
// enough and which of the R, G, B planes are clipped, with the channel names
// ready for the warnings next to the selection. Runs synchronously on the
// user-interface thread whenever the selection changes.
struct SelectionAnalysis {
    SelectionAnalysis();
    ~SelectionAnalysis();
    SelectionAnalysis(const SelectionAnalysis&) = delete;
    SelectionAnalysis& operator=(const SelectionAnalysis&) = delete;

    // False, leaving the results invalid, for an empty rectangle or one that
    // does not lie inside the input image.
    Bool analyze(const QRect& r, PXTask* task);
    void clear();
    int nonUniformChannelCount() const;
    int clippedChannelCount() const;

    QRect rect;
    Image* areaImage;  // owned: the cut of the input image at rect
    uint8_t uniform[3] = {1, 1, 1};
    QString nonUniformText;  // short names of the failing channels, ", " between
    uint8_t clipped[3] = {0, 0, 0};
    QString clippedText;  // "R", "G", "B" of the clipped planes, ", " between
    uint8_t valid = 0;

private:
    void analyzeArea(FilterEngine& engine, int32_t colourModel);
};

}  // namespace lumora
