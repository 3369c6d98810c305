#include "host/ProfileMaking.h"

#include "engine/FilterEngine.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "host/HostFrameConversion.h"
#include "profiles/ProfileBuilding.h"
#include "profiles/UniformAreaSearch.h"

namespace lumora {

namespace {

const char* areaMessage(int areaResult) {
    switch (areaResult) {
        case uaFound:
            return "uniform area found";
        case uaSmallArea:
            return "the best uniform area is small";
        case uaNotUniform:
            return "the best area does not look like noise everywhere";
        default:
            return "no uniform area found";
    }
}

}  // namespace

ProfileMakingResult makeProfileFromFrame(const HostFrameBuffer& frame, NoiseProfile& profile) {
    detectProcessorCores();
    Image image;
    imageFromHostFrame(frame, image);
    FilterEngine engine;
    engine.setNoiseProfile(&profile);
    ProfileMakingResult result;
    result.areaResult =
        findUniformArea(&engine, &image, 0, &result.x, &result.y, &result.width, &result.height);
    result.message = areaMessage(result.areaResult);
    if (result.areaResult == uaNotFound) return result;
    Image area;
    if (!image.cropTo(result.x, result.y, result.width, result.height, area, image.sampleType)) {
        result.message = "the area lies outside the frame";
        return result;
    }
    result.built = buildNoiseProfile(engine, area, true);
    if (!result.built) result.message += "; the profile could not be built";
    return result;
}

}  // namespace lumora
