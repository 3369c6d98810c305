#include "bench/BenchProfile.h"

#include "profiles/BlockStatistics.h"

namespace lumora {

NoiseProfile benchProfile() {
    const float bandPeaks[4] = {9.0f, 2.2f, 1.0f, 0.45f};
    NoiseProfile profile;
    profile.analysis.colourModel = cmLumaRec601;
    for (PlaneStatistics& s : profile.analysis.planeStats) {
        for (int L = 0; L < 4; ++L) {
            s[PlaneStatistics::bandMeanWord(L)] = 0.6f * bandPeaks[L];
            s[PlaneStatistics::bandPeakWord(L)] = bandPeaks[L];
            for (int D = 1; D < 3; ++D) {
                for (int d = 0; d < 8; ++d) {
                    s[PlaneStatistics::directionalPeakWord(D, L, d)] = 0.35f * bandPeaks[L];
                }
                s[PlaneStatistics::residualPeakWord(D, L)] = 0.93f * bandPeaks[L];
                s[PlaneStatistics::coarseResidualPeakWord(D, L)] = 0.3f * bandPeaks[L];
            }
        }
    }
    for (BlockStatistics& b : profile.analysis.blockStats) b = calibrationFloor();
    profile.analysis.built = 1;
    profile.updateChecksum();
    return profile;
}

}  // namespace lumora
