#include "app/SelectionAnalysis.h"

#include <QStringList>

#include "app/ColourModelInfo.h"
#include "app/PXTask.h"
#include "engine/FilterEngine.h"
#include "engine/image/Image.h"
#include "imagefiles/ImageIO.h"
#include "profiles/ProfileRatings.h"

namespace lumora {

SelectionAnalysis::SelectionAnalysis() : areaImage(new Image) {}

SelectionAnalysis::~SelectionAnalysis() {
    valid = 0;
    delete areaImage;
}

Bool SelectionAnalysis::analyze(const QRect& r, PXTask* task) {
    rect = r;
    valid = 0;
    areaImage->release();
    const ImageIO& input = *task->inputImage;
    // The page is meant to analyse only selections inside the image; one
    // that is not must not be read past the planes.
    if (r.isEmpty() ||
        !input.cropTo(r.left(), r.top(), r.width(), r.height(), *areaImage, input.sampleType)) {
        return 0;
    }
    analyzeArea(*task->engine, task->profile->analysis.colourModel);
    valid = 1;
    return 1;
}

void SelectionAnalysis::analyzeArea(FilterEngine& engine, int32_t colourModel) {
    bool passed[3] = {true, true, true};
    testAreaUniformity(engine, *areaImage, passed[0], passed[1], passed[2]);
    const ColourModelInfo& info = colourModelInfoFor(colourModel);
    QStringList failing;
    for (int c = 0; c < 3; ++c) {
        uniform[c] = passed[c] ? 1 : 0;
        if (!passed[c]) failing << QString::fromLatin1(info.channels[c].shortName);
    }
    // The old list stays when every channel passed; the page reads it only
    // when the count is above 0.
    if (!failing.isEmpty()) nonUniformText = failing.join(QStringLiteral(", "));

    areaImage->detectClipping(&clipped[0], &clipped[1], &clipped[2]);
    static const char* const planeNames[3] = {"R", "G", "B"};
    QStringList clippedPlanes;
    for (int p = 0; p < 3; ++p) {
        if (clipped[p] != 0) clippedPlanes << QString::fromLatin1(planeNames[p]);
    }
    if (!clippedPlanes.isEmpty()) clippedText = clippedPlanes.join(QStringLiteral(", "));
}

void SelectionAnalysis::clear() {
    valid = 0;
    areaImage->release();
}

int SelectionAnalysis::nonUniformChannelCount() const {
    int count = 0;
    for (uint8_t u : uniform) count += u == 0 ? 1 : 0;
    return count;
}

int SelectionAnalysis::clippedChannelCount() const {
    int count = 0;
    for (uint8_t c : clipped) count += c == 1 ? 1 : 0;
    return count;
}

}  // namespace lumora
