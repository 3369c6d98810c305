#include "engine/temporal/NeighbourExclusion.h"

#include <algorithm>

#include "engine/image/Image.h"

namespace lumora {

namespace {

// A neighbour is an outlier when its measure exceeds this many times the
// mean of the better half.
constexpr int64_t kOutlierFactor = 4;
// The previous frame differs this many times more than the next one at a cut.
constexpr int64_t kSceneChangeFactor = 4;

bool bothNearestHave(const MotionMeasures* measures, int64_t level) {
    return measures[0][level] >= 0 && measures[1][level] >= 0;
}

void excludeByContent(uint32_t currentHash, const uint32_t* hashes, int64_t n, uint8_t* excluded) {
    for (int64_t j = 0; j < n; ++j) {
        if (hashes[j] == currentHash || hashes[j] == Image::kUnknownHash) excluded[j] = 1;
    }
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t k = j + 1; k < n; ++k) {
            if (hashes[k] == hashes[j]) excluded[k] = 1;
        }
    }
}

// Mean of the smaller half of the positive values (at least one of them);
// 0 when there is none.
int64_t meanOfBetterHalf(int64_t* values, int64_t n) {
    std::sort(values, values + n);
    const int64_t positives = std::count_if(values, values + n, [](int64_t v) { return v > 0; });
    const int64_t half = positives / 2;
    int64_t sum = 0;
    int64_t count = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (values[i] <= 0) continue;
        sum += values[i];
        ++count;
        if (count >= half) break;
    }
    return count > 0 ? sum / count : 0;
}

void excludeOutliers(const MotionMeasures* measures, int64_t n, uint8_t* excluded) {
    for (int64_t level = 0; level < kMaxMotionLevels && bothNearestHave(measures, level); ++level) {
        int64_t values[kMaxMotionNeighbours];
        for (int64_t j = 0; j < n; ++j) values[j] = excluded[j] != 0 ? 0 : measures[j][level];
        const int64_t mean = meanOfBetterHalf(values, n);
        if (mean <= 0) continue;
        for (int64_t j = 0; j < n; ++j) {
            if (measures[j][level] > kOutlierFactor * mean) excluded[j] = 1;
        }
    }
}

}  // namespace

void excludeNeighbours(uint32_t currentHash, const uint32_t* neighbourHashes,
                       int64_t neighbourCount, const MotionMeasures* measures, uint8_t* excluded) {
    const int64_t n = std::min<int64_t>(neighbourCount, kMaxMotionNeighbours);
    std::fill_n(excluded, n, uint8_t(0));
    excludeByContent(currentHash, neighbourHashes, n, excluded);
    if (n >= 2) excludeOutliers(measures, n, excluded);
}

bool detectSceneChange(const MotionMeasures* measures) {
    for (int64_t level = 0; level < kMaxMotionLevels; ++level) {
        if (!bothNearestHave(measures, level)) return false;
        if (measures[1][level] > kSceneChangeFactor * measures[0][level]) return true;
    }
    return false;
}

}  // namespace lumora
