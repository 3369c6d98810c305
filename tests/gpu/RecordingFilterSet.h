/*
 * Lets a test read back the geometry chosen for filter launches without a GPU at work. Every
 * kernel override forwards its grid and block to one recorder, which appends them to a public list
 * in call order, while views, scalars and counts are dropped. No data is touched, so output
 * buffers keep their contents and the handles in the views can be arbitrary. The list is shared by
 * all kernels and grows until the test clears it. The two methods that launch no kernel leave it
 * alone.
 */
#pragma once

// A filter kernel set that launches nothing and notes each launch's kernel
// name, grid and block, for the launch-geometry tests.

#include <string>
#include <vector>

#include "gpu/FilterKernelSet.h"

namespace lumora::test {

// The override keyword turns a changed signature in the base class into a compile error here
// instead of a launch that goes unnoted. A kernel added to the base needs its own override that
// calls note() with its exact name.
class RecordingFilterSet : public FilterKernelSet {
public:
    // Filled by position from the brace list in note(). Grid and block have the same type, so
    // reordering them here without changing note() would compile and swap the two in every test.
    struct Launch {
        std::string kernel;
        KernelDim3 grid;
        KernelDim3 block;
    };
    // Entry 0 is the oldest launch. Appending can move the storage, so a reference to an entry
    // must not be kept across a further launch, and clearing the list ends all such references.
    std::vector<Launch> launches;

    // The name is copied into a string, so tests compare its text and not a pointer. Nothing
    // checks the literal against the calling method: a wrong one compiles and shows up only as a
    // launch under another name.
    void note(const char* name, Dim g, Dim b) { launches.push_back({name, g, b}); }

    void zeroFillInt4(Dim g, Dim b, View, int32_t) override { note("zeroFillInt4", g, b); }
    void zeroFillInt(Dim g, Dim b, View, int32_t) override { note("zeroFillInt", g, b); }
    void convertUint8x4ToFloat4(Dim g, Dim b, View, View, int32_t) override {
        note("convertUint8x4ToFloat4", g, b);
    }
    void convertUint16x4ToFloat4(Dim g, Dim b, View, View, int32_t) override {
        note("convertUint16x4ToFloat4", g, b);
    }
    void convertFloat4ToUint8x4(Dim g, Dim b, View, View, int32_t) override {
        note("convertFloat4ToUint8x4", g, b);
    }
    void convertFloat4ToUint16x4(Dim g, Dim b, View, View, int32_t) override {
        note("convertFloat4ToUint16x4", g, b);
    }
    // The 64-bit value and both integers are dropped, so a test can check the geometry of this
    // kernel but not the arguments it was given.
    void convertFloatToUint8Dithered(Dim g, Dim b, View, View, uint64_t, int32_t,
                                     int32_t) override {
        note("convertFloatToUint8Dithered", g, b);
    }
    void convertFloatToUint16Dithered(Dim g, Dim b, View, View, uint64_t, int32_t,
                                      int32_t) override {
        note("convertFloatToUint16Dithered", g, b);
    }
    void copyPlanes(Dim g, Dim b, View, View, View, View, View, View, int32_t) override {
        note("copyPlanes", g, b);
    }
    void rgbToLumaChroma601Planes(Dim g, Dim b, View, View, View, View, View, View,
                                  int32_t) override {
        note("rgbToLumaChroma601Planes", g, b);
    }
    void rgbToLuma601Plane(Dim g, Dim b, View, View, View, View, int32_t) override {
        note("rgbToLuma601Plane", g, b);
    }
    void lumaChroma601ToRgbPlanes(Dim g, Dim b, View, View, View, View, View, View,
                                  int32_t) override {
        note("lumaChroma601ToRgbPlanes", g, b);
    }
    void rgbToMeanChromaPlanes(Dim g, Dim b, View, View, View, View, View, View, int32_t) override {
        note("rgbToMeanChromaPlanes", g, b);
    }
    void rgbToMeanPlane(Dim g, Dim b, View, View, View, View, int32_t) override {
        note("rgbToMeanPlane", g, b);
    }
    void meanChromaToRgbPlanes(Dim g, Dim b, View, View, View, View, View, View, int32_t) override {
        note("meanChromaToRgbPlanes", g, b);
    }
    // The float pointer is neither read nor kept. The caller's array need not outlive the call,
    // and its contents can't be checked through this set.
    void computeNoiseMaps(Dim g, Dim b, View, View, View, View, View, View, const float*, int32_t,
                          int32_t) override {
        note("computeNoiseMaps", g, b);
    }
    void absArray(Dim g, Dim b, View, View, int32_t) override { note("absArray", g, b); }
    void addArrays(Dim g, Dim b, View, View, View, int32_t) override { note("addArrays", g, b); }
    // Takes the same parameters as addArrays, so the recorded name is what tells a test whether
    // the Vec4 kernel or the plain one was picked. The same holds for the other Vec4 pairs below.
    void addArraysVec4(Dim g, Dim b, View, View, View, int32_t) override {
        note("addArraysVec4", g, b);
    }
    void addScaledArrays(Dim g, Dim b, View, View, View, float, int32_t) override {
        note("addScaledArrays", g, b);
    }
    void addScaledArraysVec4(Dim g, Dim b, View, View, View, float, int32_t) override {
        note("addScaledArraysVec4", g, b);
    }
    void divideArraysRegularized(Dim g, Dim b, View, View, View, float, int32_t) override {
        note("divideArraysRegularized", g, b);
    }
    void divideArraysRegularizedVec4(Dim g, Dim b, View, View, View, float, int32_t) override {
        note("divideArraysRegularizedVec4", g, b);
    }
    void fillArray(Dim g, Dim b, View, float, int32_t) override { note("fillArray", g, b); }
    void fillArrayVec4(Dim g, Dim b, View, float, int32_t) override { note("fillArrayVec4", g, b); }
    void reciprocalSqrtAbsArray(Dim g, Dim b, View, View, int32_t) override {
        note("reciprocalSqrtAbsArray", g, b);
    }
    void scaleOffsetArray(Dim g, Dim b, View, View, float, float, int32_t) override {
        note("scaleOffsetArray", g, b);
    }
    void scaleOffsetArrayVec4(Dim g, Dim b, View, View, float, float, int32_t) override {
        note("scaleOffsetArrayVec4", g, b);
    }
    void multiplyAddArrays(Dim g, Dim b, View, View, View, View, int32_t) override {
        note("multiplyAddArrays", g, b);
    }
    void multiplyAddArraysVec4(Dim g, Dim b, View, View, View, View, int32_t) override {
        note("multiplyAddArraysVec4", g, b);
    }
    void scaleArray(Dim g, Dim b, View, View, float, int32_t) override { note("scaleArray", g, b); }
    void scaleArrayVec4(Dim g, Dim b, View, View, float, int32_t) override {
        note("scaleArrayVec4", g, b);
    }
    void multiplyArrays(Dim g, Dim b, View, View, View, int32_t) override {
        note("multiplyArrays", g, b);
    }
    void multiplyArraysVec4(Dim g, Dim b, View, View, View, int32_t) override {
        note("multiplyArraysVec4", g, b);
    }
    void sqrtAbsArray(Dim g, Dim b, View, View, int32_t) override { note("sqrtAbsArray", g, b); }
    void scaledSqrtAbsArray(Dim g, Dim b, View, View, float, int32_t) override {
        note("scaledSqrtAbsArray", g, b);
    }
    void reciprocalArray(Dim g, Dim b, View, View, int32_t) override {
        note("reciprocalArray", g, b);
    }
    void scaleOffsetClampArray(Dim g, Dim b, View, View, float, float, float, float,
                               int32_t) override {
        note("scaleOffsetClampArray", g, b);
    }
    void squareArray(Dim g, Dim b, View, View, int32_t) override { note("squareArray", g, b); }
    void subtractArrays(Dim g, Dim b, View, View, View, int32_t) override {
        note("subtractArrays", g, b);
    }
    void subtractArraysVec4(Dim g, Dim b, View, View, View, int32_t) override {
        note("subtractArraysVec4", g, b);
    }
    void shrinkAboveThresholdArrays(Dim g, Dim b, View, View, View, float, int32_t) override {
        note("shrinkAboveThresholdArrays", g, b);
    }
    void combineArraysWithScalar(Dim g, Dim b, View, View, View, float, int32_t) override {
        note("combineArraysWithScalar", g, b);
    }
    void reduce2x2Mean(Dim g, Dim b, View, View, int32_t, int32_t) override {
        note("reduce2x2Mean", g, b);
    }
    void expand2xBilinear(Dim g, Dim b, View, View, int32_t, int32_t, int32_t, int32_t) override {
        note("expand2xBilinear", g, b);
    }
    void expandIndexMap2xUint8(Dim g, Dim b, View, View, int32_t, int32_t, int32_t,
                               int32_t) override {
        note("expandIndexMap2xUint8", g, b);
    }
    // Has the same parameter list as the Uint8 kernel above, as do the later Uint8 and Int32
    // pairs. The compiler can't catch a mixed-up literal in one of them, so the names need care
    // when a pair is copied.
    void expandIndexMap2xInt32(Dim g, Dim b, View, View, int32_t, int32_t, int32_t,
                               int32_t) override {
        note("expandIndexMap2xInt32", g, b);
    }
    void boxMeanColumnsPlain(Dim g, Dim b, View, View, int32_t, int32_t, int32_t) override {
        note("boxMeanColumnsPlain", g, b);
    }
    // Takes one integer more than the plain column kernel. It is dropped with the rest, so a test
    // can see only what shows in the kernel name, grid and block.
    void boxMeanColumnsTiled(Dim g, Dim b, View, View, int32_t, int32_t, int32_t,
                             int32_t) override {
        note("boxMeanColumnsTiled", g, b);
    }
    void boxMeanColumnsTiledVec4(Dim g, Dim b, View, View, int32_t, int32_t, int32_t,
                                 int32_t) override {
        note("boxMeanColumnsTiledVec4", g, b);
    }
    void boxMeanColumnsLocal(Dim g, Dim b, View, View, int32_t, int32_t, int32_t,
                             int32_t) override {
        note("boxMeanColumnsLocal", g, b);
    }
    void boxMeanRowsPlain(Dim g, Dim b, View, View, int32_t, int32_t, int32_t) override {
        note("boxMeanRowsPlain", g, b);
    }
    void boxMeanRowsLocal(Dim g, Dim b, View, View, int32_t, int32_t, int32_t) override {
        note("boxMeanRowsLocal", g, b);
    }
    void boxMeanRowsRadius1(Dim g, Dim b, View, View, int32_t, int32_t) override {
        note("boxMeanRowsRadius1", g, b);
    }
    void lineMeanAtAngle(Dim g, Dim b, View, View, int32_t, int32_t, int32_t, float) override {
        note("lineMeanAtAngle", g, b);
    }
    // Takes integers alone, where lineMeanAtAngle ends in a float. The recorded name shows which
    // of the two ran, but not the line it was asked to follow.
    void lineMeanAtAngleStepped(Dim g, Dim b, View, View, int32_t, int32_t, int32_t, int32_t,
                                int32_t, int32_t, int32_t) override {
        note("lineMeanAtAngleStepped", g, b);
    }
    void maxOverPlanesUint8Index(Dim g, Dim b, View, View, View, int32_t, int32_t,
                                 int32_t) override {
        note("maxOverPlanesUint8Index", g, b);
    }
    void maxOverPlanesInt32Index(Dim g, Dim b, View, View, View, int32_t, int32_t,
                                 int32_t) override {
        note("maxOverPlanesInt32Index", g, b);
    }
    void gatherByUint8Index(Dim g, Dim b, View, View, View, int32_t, int32_t) override {
        note("gatherByUint8Index", g, b);
    }
    void gatherByInt32Index(Dim g, Dim b, View, View, View, int32_t, int32_t) override {
        note("gatherByInt32Index", g, b);
    }
    void mergeCoarserChoiceUint8Index(Dim g, Dim b, View, View, View, View, View, int32_t,
                                      int32_t) override {
        note("mergeCoarserChoiceUint8Index", g, b);
    }
    void mergeCoarserChoiceInt32Index(Dim g, Dim b, View, View, View, View, View, int32_t,
                                      int32_t) override {
        note("mergeCoarserChoiceInt32Index", g, b);
    }
    // No kernels are built here, so there are no group sizes to report. The result is null and not
    // an array of zeros, so code that is handed this set must test the pointer before indexing it.
    const uint64_t* maxWorkGroupSize() override { return nullptr; }
    // Accepts the table without copying it or noting the call. The list thus holds kernel launches
    // alone, and an upload does not shift the positions or the count a test relies on.
    void uploadConstantTable(const void*, int32_t, uint64_t) override {}
};

}  // namespace lumora::test
