#include "KernelSetDispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>
#include <type_traits>

namespace lumora::test {

namespace {

// Hands out the arguments of a list one operation parameter at a time.
class ArgumentCursor {
public:
    explicit ArgumentCursor(const std::vector<SetArgument>& arguments) : arguments_(arguments) {}

    template <class P>
    P take() {
        if constexpr (std::is_same_v<P, GpuBufferView>) {
            GpuBufferView view;
            view.buffer = next('b').buffer;
            view.elementOffset = next('i').i;
            return view;
        } else if constexpr (std::is_same_v<P, uint64_t>) {
            return next('b').buffer;
        } else if constexpr (std::is_same_v<P, int32_t>) {
            return next('i').i;
        } else if constexpr (std::is_same_v<P, float>) {
            return next('f').f;
        } else {
            static_assert(std::is_same_v<P, const float*>);
            for (float& w : weights_) w = next('f').f;
            return weights_;
        }
    }
    bool finished() const { return at_ == arguments_.size(); }

private:
    const SetArgument& next(char kind) {
        static const SetArgument none{'?'};
        if (at_ >= arguments_.size()) {
            ADD_FAILURE() << "too few arguments";
            return none;
        }
        const SetArgument& a = arguments_[at_++];
        EXPECT_EQ(a.kind, kind) << "argument " << at_ - 1;
        return a;
    }

    const std::vector<SetArgument>& arguments_;
    size_t at_ = 0;
    float weights_[9] = {};
};

template <class Set>
using Launcher = std::function<void(Set&, KernelDim3, KernelDim3, ArgumentCursor&)>;

template <class Set, class... P>
Launcher<Set> bind(void (Set::*operation)(KernelDim3, KernelDim3, P...)) {
    return [operation](Set& set, KernelDim3 grid, KernelDim3 block, ArgumentCursor& cursor) {
        // Braced initialisation takes the arguments left to right.
        std::tuple<std::decay_t<P>...> values{cursor.template take<std::decay_t<P>>()...};
        std::apply([&](auto&... v) { (set.*operation)(grid, block, v...); }, values);
    };
}

#define LAUNCHER(Set, name) \
    { #name, bind(&Set::name) }

const std::map<std::string, Launcher<FilterKernelSet>>& filterLaunchers() {
    using S = FilterKernelSet;
    static const std::map<std::string, Launcher<S>> table = {
        LAUNCHER(S, zeroFillInt4),
        LAUNCHER(S, zeroFillInt),
        LAUNCHER(S, convertUint8x4ToFloat4),
        LAUNCHER(S, convertUint16x4ToFloat4),
        LAUNCHER(S, convertFloat4ToUint8x4),
        LAUNCHER(S, convertFloat4ToUint16x4),
        LAUNCHER(S, convertFloatToUint8Dithered),
        LAUNCHER(S, convertFloatToUint16Dithered),
        LAUNCHER(S, copyPlanes),
        LAUNCHER(S, rgbToLumaChroma601Planes),
        LAUNCHER(S, rgbToLuma601Plane),
        LAUNCHER(S, lumaChroma601ToRgbPlanes),
        LAUNCHER(S, rgbToMeanChromaPlanes),
        LAUNCHER(S, rgbToMeanPlane),
        LAUNCHER(S, meanChromaToRgbPlanes),
        LAUNCHER(S, computeNoiseMaps),
        LAUNCHER(S, absArray),
        LAUNCHER(S, addArrays),
        LAUNCHER(S, addArraysVec4),
        LAUNCHER(S, addScaledArrays),
        LAUNCHER(S, addScaledArraysVec4),
        LAUNCHER(S, divideArraysRegularized),
        LAUNCHER(S, divideArraysRegularizedVec4),
        LAUNCHER(S, fillArray),
        LAUNCHER(S, fillArrayVec4),
        LAUNCHER(S, reciprocalSqrtAbsArray),
        LAUNCHER(S, scaleOffsetArray),
        LAUNCHER(S, scaleOffsetArrayVec4),
        LAUNCHER(S, multiplyAddArrays),
        LAUNCHER(S, multiplyAddArraysVec4),
        LAUNCHER(S, scaleArray),
        LAUNCHER(S, scaleArrayVec4),
        LAUNCHER(S, multiplyArrays),
        LAUNCHER(S, multiplyArraysVec4),
        LAUNCHER(S, sqrtAbsArray),
        LAUNCHER(S, scaledSqrtAbsArray),
        LAUNCHER(S, reciprocalArray),
        LAUNCHER(S, scaleOffsetClampArray),
        LAUNCHER(S, squareArray),
        LAUNCHER(S, subtractArrays),
        LAUNCHER(S, subtractArraysVec4),
        LAUNCHER(S, shrinkAboveThresholdArrays),
        LAUNCHER(S, combineArraysWithScalar),
        LAUNCHER(S, reduce2x2Mean),
        LAUNCHER(S, expand2xBilinear),
        LAUNCHER(S, expandIndexMap2xUint8),
        LAUNCHER(S, expandIndexMap2xInt32),
        LAUNCHER(S, boxMeanColumnsPlain),
        LAUNCHER(S, boxMeanColumnsTiled),
        LAUNCHER(S, boxMeanColumnsTiledVec4),
        LAUNCHER(S, boxMeanColumnsLocal),
        LAUNCHER(S, boxMeanRowsPlain),
        LAUNCHER(S, boxMeanRowsLocal),
        LAUNCHER(S, boxMeanRowsRadius1),
        LAUNCHER(S, lineMeanAtAngle),
        LAUNCHER(S, lineMeanAtAngleStepped),
        LAUNCHER(S, maxOverPlanesUint8Index),
        LAUNCHER(S, maxOverPlanesInt32Index),
        LAUNCHER(S, gatherByUint8Index),
        LAUNCHER(S, gatherByInt32Index),
        LAUNCHER(S, mergeCoarserChoiceUint8Index),
        LAUNCHER(S, mergeCoarserChoiceInt32Index),
    };
    return table;
}

const std::map<std::string, Launcher<MotionKernelSet>>& motionLaunchers() {
    using S = MotionKernelSet;
    static const std::map<std::string, Launcher<S>> table = {
        LAUNCHER(S, uint8PlaneToPlane),
        LAUNCHER(S, mirrorBorderRows),
        LAUNCHER(S, mirrorBorderColumns),
        LAUNCHER(S, initBlockSearch),
        LAUNCHER(S, initWideBlockSearch),
        LAUNCHER(S, blockSad16),
        LAUNCHER(S, blockSad32),
        LAUNCHER(S, neighbourSads16),
        LAUNCHER(S, neighbourSads16Variant),
        LAUNCHER(S, neighbourSads32),
        LAUNCHER(S, neighbourSads32Variant),
        LAUNCHER(S, selectBestNeighbour),
        LAUNCHER(S, candidateSads16),
        LAUNCHER(S, selectBestCandidate),
        LAUNCHER(S, mergeCandidateSearch),
        LAUNCHER(S, storeBlockResults),
        LAUNCHER(S, sumValidErrors),
        LAUNCHER(S, propagateToFinerLevel),
    };
    return table;
}

template <class Set>
bool launchWith(const std::map<std::string, Launcher<Set>>& table, Set& set,
                const std::string& name, KernelDim3 grid, KernelDim3 block,
                const std::vector<SetArgument>& arguments) {
    const auto found = table.find(name);
    if (found == table.end()) return false;
    ArgumentCursor cursor(arguments);
    found->second(set, grid, block, cursor);
    EXPECT_TRUE(cursor.finished()) << name << ": arguments left over";
    return true;
}

}  // namespace

bool launchByName(FilterKernelSet& set, const std::string& name, KernelDim3 grid, KernelDim3 block,
                  const std::vector<SetArgument>& arguments) {
    return launchWith(filterLaunchers(), set, name, grid, block, arguments);
}

bool launchByName(MotionKernelSet& set, const std::string& name, KernelDim3 grid, KernelDim3 block,
                  const std::vector<SetArgument>& arguments) {
    return launchWith(motionLaunchers(), set, name, grid, block, arguments);
}

std::vector<SetArgument> madeUpArguments(const std::string& letters) {
    std::vector<SetArgument> arguments;
    for (size_t i = 0; i < letters.size(); ++i) {
        SetArgument a{letters[i] == 'b' ? 'b' : letters[i] == 'f' ? 'f' : 'i'};
        a.buffer = 0x1000 + i;
        a.i = int32_t(100 + i);
        a.f = float(i) + 0.5f;
        arguments.push_back(a);
    }
    return arguments;
}

}  // namespace lumora::test
