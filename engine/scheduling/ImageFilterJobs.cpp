#include "engine/scheduling/ImageFilterJobs.h"

#include <memory>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/image/Image.h"
#include "engine/image/ImageConversions.h"
#include "engine/scheduling/TileTree.h"
#include "engine/spatial/SpatialStage.h"

namespace lumora {

namespace {

// Band value 0 as band images store it (4 x band + 127.5).
constexpr float kZeroBand = 127.5f;

bool tooSmallToFilter(const Image& image) {
    return image.width < kMinimumFilterSize || image.height < kMinimumFilterSize;
}

void configureWholeImage(DynamicTileTree& tree, const Image& image,
                         const FilterSettings& settings) {
    tree.configure(image.width, image.height, kSpatialTileSize, kSpatialTileSize,
                   spatialTileBorder(settings), 0, 0, image.width, image.height, false);
}

void fillPlanes(Image& image, float value) {
    // One float row, read again for every row of the plane (source stride 0).
    const std::vector<float> row(size_t(image.width), value);
    for (int p = 0; p < 3; ++p) {
        convertSampleRows(row.data(), stFloat, 0, image.planes[p], image.sampleType,
                          image.width * image.bytesPerSample, image.width, image.height);
    }
}

// The planes of a pass that can write every colour pixel itself: the
// destination with the source's layout, its fourth plane copied.
void createForPass(const Image& source, Image& destination, SampleType type) {
    const bool withFourthPlane = source.planes[3] != nullptr;
    destination.create(source.width, source.height, type, source.singleBuffer != 0, withFourthPlane,
                       false);
    if (withFourthPlane) {
        convertSampleRows(source.planes[3], source.sampleType, source.width * source.bytesPerSample,
                          destination.planes[3], type, source.width * destination.bytesPerSample,
                          source.width, source.height);
    }
}

}  // namespace

bool FilterEngine::filterImage(const Image& source, Image& destination, SampleType type) {
    if (tooSmallToFilter(source)) {
        source.cropTo(0, 0, source.width, source.height, destination, type);
        return true;
    }
    abortFlag.store(0);
    buildNoiseTables(1.0f, 1.0f, 1.0f);
    deriveParameters(0.0f);
    if (!profileCanFilter()) {
        source.cropTo(0, 0, source.width, source.height, destination, type);
        return true;
    }
    const auto stacks = std::make_unique<GrowingMemoryStack[]>(kMaxThreads);
    DynamicTileTree tree;
    configureWholeImage(tree, source, *filterSettings);
    // The unfiltered copy stays wherever an abort leaves tiles undone.
    source.cropTo(0, 0, source.width, source.height, destination, type);
    resetProgress();
    SpatialPassArguments arguments;
    arguments.source = &source;
    arguments.destination = &destination;
    return runSpatialPass(*this, arguments, tree, stacks.get());
}

bool FilterEngine::filterImageWithExtras(const Image& source, Image& destination, SampleType type,
                                         Image* bandImage1, Image* bandImage2, Image* bandImage3) {
    if (tooSmallToFilter(source)) return false;
    abortFlag.store(0);
    buildNoiseTables(1.0f, 1.0f, 1.0f);
    deriveParameters(0.0f);
    Image* const bandImages[3] = {bandImage1, bandImage2, bandImage3};
    for (Image* band : bandImages) {
        if (band != nullptr) band->create(source.width, source.height, type, false, false, false);
    }
    if (!profileCanFilter()) {
        // Passed through: the picture unfiltered, every band image empty.
        source.cropTo(0, 0, source.width, source.height, destination, type);
        for (Image* band : bandImages) {
            if (band != nullptr) fillPlanes(*band, kZeroBand);
        }
        return true;
    }
    const auto stacks = std::make_unique<GrowingMemoryStack[]>(kMaxThreads);
    DynamicTileTree tree;
    configureWholeImage(tree, source, *filterSettings);
    createForPass(source, destination, type);
    resetProgress();
    SpatialPassArguments arguments;
    arguments.source = &source;
    arguments.destination = &destination;
    for (int c = 0; c < 3; ++c) arguments.bandImages[c] = bandImages[c];
    return runSpatialPass(*this, arguments, tree, stacks.get());
}

}  // namespace lumora
