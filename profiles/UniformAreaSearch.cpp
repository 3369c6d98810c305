#include "profiles/UniformAreaSearch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/Malloc.h"
#include "engine/image/ColourModelConverter.h"
#include "engine/image/Image.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/spatial/DirectionalLineFilter.h"
#include "engine/spatial/PyramidLayout.h"
#include "profiles/ProfileRatings.h"

namespace lumora {

namespace {

constexpr uint64_t kBandEnergyTag = 0x42454E47;  // "BENG"
constexpr uint64_t kAreaSearchTag = 0x41534348;  // "ASCH"
constexpr float kPi = 3.14159265f;
constexpr float kStatisticsOffset = 0.000001f;
constexpr float kPeakFraction = 0.99f;
constexpr int kPeakReversals = 8;
// Far more probes than finite values need (no value exceeds sqrt(n) x their
// rms, and after each of the eight turns the walk crosses back within two
// probes); a safety net only.
constexpr int kMaxPeakProbes = 100000;
constexpr int kVariationSteps = 8;
constexpr float kUnpicked = 10000.0f;

constexpr int64_t kMaxMapCells = 262144;
constexpr int64_t kLargestArea = 256;
constexpr int64_t kFullArea = 128;
constexpr int64_t kSmallestArea = 64;
constexpr int64_t kSearchBrightnessBins = 16;
constexpr int64_t kPicksPerBin = 4;
constexpr int64_t kCandidates = kSearchBrightnessBins * kPicksPerBin;

// ---- Plane helpers ----

// Box mean of half-length rx along rows, then ry along columns; the ends
// mirror. `scratch` receives the row pass.
void boxMean(const float* src, float* scratch, float* dst, int64_t width, int64_t height,
             int64_t rx, int64_t ry) {
    DirectionalLineFilter filter;
    setupDirectionalLineFilter(filter, width, height, 0.0f);
    applyDirectionalLineFilter(filter, src, scratch, rx);
    setupDirectionalLineFilter(filter, width, height, kPi / 2);
    applyDirectionalLineFilter(filter, scratch, dst, ry);
}

// Margin dropped at each end of a side of s samples: none up to 9, 3 from 14.
int64_t innerMargin(int64_t s) {
    return std::min<int64_t>(3, (s - std::min<int64_t>(s, 8)) / 2);
}

float meanOf(const float* values, int64_t n) {
    float mean = 0.0f;
    rowMean(values, &mean, n);
    return mean;
}

// The 99 % level of the values, found by stepping from their rms: the step
// turns and halves each time the count below the probe crosses the target,
// and the search ends on the exact count or at the eighth turn. The caller
// passes finite values, so the probe count stays far below the bound.
float steppedPeak(const float* values, int64_t n, float rms) {
    if (rms == 0.0f) return 0.0f;
    const int64_t target = static_cast<int64_t>(kPeakFraction * float(n));
    float q = rms;
    float step = rms;
    int reversals = 0;
    for (int probe = 0; probe < kMaxPeakProbes; ++probe) {
        q += step;
        int64_t below = 0;
        rowCountBelow(values, q, &below, n);
        if (below == target) break;
        if ((below > target && step > 0.0f) || (below < target && step < 0.0f)) {
            step = -step / 2.0f;
            if (++reversals >= kPeakReversals) break;
        }
    }
    return q;
}

// Relative spread of the amplitudes around their mean m, after k successive
// 2 x 2 averagings. `values` is overwritten; `scratch` holds as many samples.
void measureAmplitudeVariation(float* values, float* scratch, int64_t width, int64_t height,
                               float m, PlaneStatistics& out, int level) {
    if (m == 0.0f) return;
    float* g = values;
    float* coarser = scratch;
    for (int k = 0; k < kVariationSteps && width * height >= 4; ++k) {
        float deviation = 0.0f;
        rowRmsDeviation(g, m, &deviation, width * height);
        out[PlaneStatistics::amplitudeVariationWord(level, k)] = deviation / m;
        decimateRows2x2(g, coarser, width, height);
        width /= 2;
        height /= 2;
        std::swap(g, coarser);
    }
}

// Fills the words of one level from its amplitude plane; false when the
// amplitudes are not finite, leaving the level unmeasured.
bool measureLevelAmplitudes(float* amplitude, float* dense, int64_t width, int64_t height,
                            PlaneStatistics& out, int level) {
    const LevelWindow inner{innerMargin(height), innerMargin(width), width - 2 * innerMargin(width),
                            height - 2 * innerMargin(height)};
    const int64_t n = inner.columns * inner.rows;
    if (n <= 0) return false;
    copyPlaneRect(amplitude, width, inner, dense, sizeof(float));
    const float mean = meanOf(dense, n);
    float rms = 0.0f;
    rowRmsDeviation(dense, 0.0f, &rms, n);
    if (!std::isfinite(mean) || !std::isfinite(rms)) return false;
    out[PlaneStatistics::bandMeanWord(level)] = mean + kStatisticsOffset;
    out[PlaneStatistics::bandPeakWord(level)] = steppedPeak(dense, n, rms) + kStatisticsOffset;
    measureAmplitudeVariation(dense, amplitude, inner.columns, inner.rows, mean, out, level);
    return true;
}

// ---- Candidate search ----

// The interior cell with the smallest non-uniformity below the start value;
// of equal values the one met first scanning up from the bottom row and
// leftwards within a row. False when there is none.
bool findQuietestCell(const float* nonUniformity, int64_t cols, int64_t rows, int64_t rx,
                      int64_t ry, int64_t* bestX, int64_t* bestY) {
    double best = kUnpicked;
    bool found = false;
    for (int64_t y = rows - ry - 1; y >= ry; --y) {
        for (int64_t x = cols - rx - 1; x >= rx; --x) {
            const double v = nonUniformity[y * cols + x];
            if (v < best) {
                best = v;
                *bestX = x;
                *bestY = y;
                found = true;
            }
        }
    }
    return found;
}

void blockRect(float* plane, int64_t cols, int64_t rows, int64_t x, int64_t y, int64_t rx,
               int64_t ry) {
    const int64_t top = std::max<int64_t>(y - ry, 0);
    const int64_t bottom = std::min(y + ry, rows - 1);
    const int64_t left = std::max<int64_t>(x - rx, 0);
    const int64_t right = std::min(x + rx, cols - 1);
    for (int64_t r = top; r <= bottom; ++r) {
        std::fill(plane + r * cols + left, plane + r * cols + right + 1, kUnpicked);
    }
}

int64_t brightnessBinOf(float mean, int64_t bins) {
    const float position = float(bins) * (1.0f / 256.0f) * mean;
    if (!(position >= 0.0f)) return 0;
    if (position >= float(bins - 1)) return bins - 1;
    return static_cast<int64_t>(position);
}

// Takes every cell whose window brightness falls into the full bin out of the search.
void closeBrightnessBin(float* nonUniformity, const float* windowMean, int64_t cells, int64_t bin,
                        int64_t bins) {
    const float lo = bin == 0 ? -FLT_MAX : float(bin) * 256.0f / float(bins);
    const float hi = bin == bins - 1 ? FLT_MAX : float(bin + 1) * 256.0f / float(bins);
    for (int64_t i = 0; i < cells; ++i) {
        if (windowMean[i] >= lo && windowMean[i] <= hi) nonUniformity[i] = kUnpicked;
    }
}

// Non-finite cells (from NaN or infinite float samples) would spread through
// the running sums of the box means over whole rows and columns. They are
// set to 0 in finiteMap and marked 1 in unusable; true when there are any.
bool separateNonFiniteCells(const float* map, float* finiteMap, float* unusable, int64_t cells) {
    bool any = false;
    for (int64_t i = 0; i < cells; ++i) {
        const bool finite = std::isfinite(map[i]);
        finiteMap[i] = finite ? map[i] : 0.0f;
        unusable[i] = finite ? 0.0f : 1.0f;
        any = any || !finite;
    }
    return any;
}

// Takes every cell whose measurement reaches an unusable cell (within rx
// columns and ry rows) out of the search, so no candidate area holds one.
void excludeWindowsReaching(float* unusable, float* scratch, float* nonUniformity, int64_t cols,
                            int64_t rows, int64_t rx, int64_t ry) {
    boxMean(unusable, scratch, unusable, cols, rows, rx, ry);
    // One unusable cell in the window gives at least 1 / window size.
    const float threshold = 0.5f / float((2 * rx + 1) * (2 * ry + 1));
    for (int64_t i = 0; i < cols * rows; ++i) {
        if (unusable[i] > threshold) nonUniformity[i] = kUnpicked;
    }
}

// An owned block of floats from the tracked allocator.
class TrackedFloats {
public:
    explicit TrackedFloats(int64_t count)
        : data_(static_cast<float*>(
              Malloc(std::max<int64_t>(count, 1) * int64_t(sizeof(float)), kAreaSearchTag))) {}
    ~TrackedFloats() { Free(data_); }
    TrackedFloats(const TrackedFloats&) = delete;
    TrackedFloats& operator=(const TrackedFloats&) = delete;
    float* get() const { return data_; }

private:
    float* data_;
};

// ---- findUniformArea steps ----

struct SearchGrid {
    int64_t blockSize;
    int64_t cols;
    int64_t rows;
};

// Blocks of 8 pixels, grown until the map holds at most 262,144 cells.
SearchGrid chooseSearchGrid(int64_t width, int64_t height) {
    SearchGrid grid{8, width / 8, height / 8};
    while (grid.cols * grid.rows > kMaxMapCells && grid.cols > 4 && grid.rows > 4) {
        ++grid.blockSize;
        grid.cols = width / grid.blockSize;
        grid.rows = height / grid.blockSize;
    }
    return grid;
}

template <typename Sample>
void computeBlockMeansDirect(const Sample* plane, float* map, int64_t width, const SearchGrid& g) {
    const float scale = 1.0f / float(g.blockSize * g.blockSize);
    for (int64_t r = 0; r < g.rows; ++r) {
        for (int64_t c = 0; c < g.cols; ++c) {
            double sum = 0.0;
            for (int64_t y = 0; y < g.blockSize; ++y) {
                const Sample* row = plane + (r * g.blockSize + y) * width + c * g.blockSize;
                for (int64_t x = 0; x < g.blockSize; ++x) sum += row[x];
            }
            map[r * g.cols + c] = float(sum) * scale;
        }
    }
}

void computeFrameBlockMeans(const Image& frame, int plane, float* map, const SearchGrid& g) {
    switch (frame.sampleType) {
        case stUInt8:
            computeBlockMeansDirect(static_cast<const uint8_t*>(frame.planes[plane]), map,
                                    frame.width, g);
            break;
        case stUInt16:
            computeBlockMeans16(static_cast<const uint16_t*>(frame.planes[plane]), map, frame.width,
                                frame.height, g.blockSize);
            break;
        case stFloat:
            computeBlockMeansDirect(static_cast<const float*>(frame.planes[plane]), map,
                                    frame.width, g);
            break;
    }
}

int32_t searchColourModel(const FilterEngine* engine) {
    const NoiseProfile* profile = engine ? engine->currentProfile : nullptr;
    const int32_t model = profile ? profile->analysis.colourModel : int32_t(cmLumaRec601);
    return model >= cmRgb && model <= cmLumaMean ? model : cmLumaRec601;
}

struct BestArea {
    float score = kUnpicked;
    bool found = false;
    bool good = false;
    int64_t x = 0;
    int64_t y = 0;
    int64_t side = 0;
};

// Measures one candidate square; false when it is clipped or lies outside.
// u receives the weighted uniformity of each model channel.
bool measureCandidate(const Image& frame, int64_t x0, int64_t y0, int64_t side, int32_t model,
                      float* const (&planes)[3], float (&u)[3]) {
    Image area;
    if (!frame.cropTo(x0, y0, side, side, area, frame.sampleType)) return false;
    uint8_t clipped[3] = {0, 0, 0};
    area.detectClipping(&clipped[0], &clipped[1], &clipped[2]);
    if (clipped[0] || clipped[1] || clipped[2]) return false;
    area.toFloatPlanes(planes[0], planes[1], planes[2]);
    colourModelConverters.forward[model](planes[0], planes[1], planes[2], planes[0], planes[1],
                                         planes[2], side * side);
    const int64_t levels = areaSizeClass(side, side);
    for (int k = 0; k < 3; ++k) {
        PlaneStatistics stats;
        measureBandEnergy(planes[k], side, side, &stats, levels);
        const bool lumaLike = lumaLikeChannels[model][k] != 0;
        u[k] = statisticsUniformity(stats, lumaLike);
        if (!lumaLike) u[k] = 0.5f * u[k] + 0.5f;
    }
    return true;
}

void searchPass(const Image& frame, const float* map, const SearchGrid& g, int64_t side,
                int32_t model, float* const (&planes)[3], BestArea& best) {
    const float cellsPerSide = float(side) / float(g.blockSize);
    const auto j = static_cast<int64_t>((cellsPerSide - 1.0f) * 0.5f + 1.0f);
    int64_t xs[kCandidates];
    int64_t ys[kCandidates];
    float means[kCandidates];
    float scores[kCandidates];
    scanBlockNoise(map, g.cols, g.rows, j, j, kSearchBrightnessBins, kPicksPerBin, xs, ys, means,
                   scores);
    const int64_t areaSide = std::min({g.blockSize * (2 * j + 1), kLargestArea, side});
    const int64_t offset = g.blockSize * j;
    const float sizeFactor = side < kFullArea ? 2.0f : 1.0f;
    for (int64_t i = 0; i < kCandidates && scores[i] >= 0.0f; ++i) {
        const int64_t x0 = g.blockSize * xs[i] - offset;
        const int64_t y0 = g.blockSize * ys[i] - offset;
        float u[3];
        if (!measureCandidate(frame, x0, y0, areaSide, model, planes, u)) continue;
        const float score = uniformAreaCandidateScore(means[i], scores[i], sizeFactor, u);
        if (score < best.score) {
            best =
                BestArea{score, true, u[0] > 0.5f && u[1] > 0.5f && u[2] > 0.5f, x0, y0, areaSide};
        }
    }
}

}  // namespace

float uniformAreaCandidateScore(float brightness, float nonUniformity, float sizeFactor,
                                const float (&u)[3]) {
    const float extremes = (brightness < 8.0f || brightness > 248.0f) ? 2.0f : 1.0f;
    return (1.0f + 0.008f * std::fabs(brightness - 128.0f)) * sizeFactor * extremes *
           nonUniformity / ((u[0] + 0.5f) * (u[1] + 0.5f) * (u[2] + 0.5f) + 0.25f);
}

void measureBandEnergy(const float* plane, int64_t width, int64_t height, PlaneStatistics* out,
                       int64_t levels) {
    std::fill(out->values, out->values + PlaneStatistics::kWords, -1.0f);
    const int64_t size = std::max<int64_t>(width * height, 0);
    if (levels <= 0 || size == 0) return;
    const int64_t bytes = size * int64_t(sizeof(float));
    GrowingMemoryStack stack;
    MemoryStackFrame frame(&stack);
    float* next[2] = {nullptr, nullptr};
    float* work = nullptr;
    float* amplitude = nullptr;
    frame.push(kBandEnergyTag, {HostPart(next[0], bytes), HostPart(next[1], bytes),
                                HostPart(work, bytes), HostPart(amplitude, bytes)});

    const float* current = plane;
    int64_t w = width;
    int64_t h = height;
    for (int level = 0; level < std::min<int64_t>(levels, 4) && w > 0 && h > 0; ++level) {
        float* lower = next[level % 2];
        const int64_t n = w * h;
        boxMean(current, work, amplitude, w, h, 1, 1);
        decimateRows2x2(amplitude, lower, w, h);
        expandLevel2x(lower, work, w / 2, h / 2, uint8_t(w % 2), uint8_t(h % 2));
        subtractRows(current, work, amplitude, n);  // the band
        rowSquare(amplitude, amplitude, n);
        boxMean(amplitude, work, amplitude, w, h, 1, 1);
        rowSqrtAbs(amplitude, amplitude, n);
        if (!measureLevelAmplitudes(amplitude, work, w, h, *out, level)) return;
        current = lower;
        w /= 2;
        h /= 2;
    }
}

void scanBlockNoise(const float* map, int64_t cols, int64_t rows, int64_t rx, int64_t ry,
                    int64_t bins, int64_t perBin, int64_t* xs, int64_t* ys, float* means,
                    float* scores) {
    const int64_t cells = cols * rows;
    const int64_t picks = bins * perBin;
    int64_t picked = 0;
    if (cells > 0 && bins > 0) {
        TrackedFloats finiteMap(cells);
        TrackedFloats unusable(cells);
        const bool anyUnusable =
            separateNonFiniteCells(map, finiteMap.get(), unusable.get(), cells);
        TrackedFloats lowPass(cells);
        TrackedFloats nonUniformity(cells);
        TrackedFloats windowMean(cells);
        TrackedFloats scratch(cells);
        const int64_t u = std::max<int64_t>((rx + ry) / 4, 1);
        boxMean(finiteMap.get(), scratch.get(), lowPass.get(), cols, rows, u, u);
        subtractRows(finiteMap.get(), lowPass.get(), lowPass.get(), cells);
        rowSquare(lowPass.get(), lowPass.get(), cells);
        boxMean(lowPass.get(), scratch.get(), nonUniformity.get(), cols, rows, rx, ry);
        rowSqrtAbs(nonUniformity.get(), nonUniformity.get(), cells);
        boxMean(finiteMap.get(), scratch.get(), windowMean.get(), cols, rows, rx, ry);
        if (anyUnusable) {
            excludeWindowsReaching(unusable.get(), scratch.get(), nonUniformity.get(), cols, rows,
                                   rx + u, ry + u);
        }

        std::vector<int64_t> counters(static_cast<size_t>(bins), 0);
        for (; picked < picks; ++picked) {
            int64_t x = 0;
            int64_t y = 0;
            if (!findQuietestCell(nonUniformity.get(), cols, rows, rx, ry, &x, &y)) break;
            xs[picked] = x;
            ys[picked] = y;
            scores[picked] = nonUniformity.get()[y * cols + x];
            means[picked] = windowMean.get()[y * cols + x];
            blockRect(nonUniformity.get(), cols, rows, x, y, rx, ry);
            const int64_t bin = brightnessBinOf(means[picked], bins);
            if (++counters[bin] >= perBin) {
                closeBrightnessBin(nonUniformity.get(), windowMean.get(), cells, bin, bins);
            }
        }
    }
    for (int64_t i = picked; i < picks; ++i) {
        xs[i] = -1;
        ys[i] = -1;
        means[i] = -1.0f;
        scores[i] = -1.0f;
    }
}

void computeBlockMeans16(const uint16_t* plane, float* map, int64_t width, int64_t height,
                         int64_t b) {
    const int64_t cols = width / b;
    const int64_t rows = height / b;
    const float scale = 1.0f / float(b * b);
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            int64_t sum = 0;
            for (int64_t y = 0; y < b; ++y) {
                const uint16_t* row = plane + (r * b + y) * width + c * b;
                for (int64_t x = 0; x < b; ++x) sum += row[x];
            }
            map[r * cols + c] = float(sum) * scale / 257.0f;
        }
    }
}

int findUniformArea(FilterEngine* engine, const Image* frame, uint8_t mode, int64_t* x, int64_t* y,
                    int64_t* width, int64_t* height) {
    if (engine) engine->abortFlag.store(0);
    if (!frame->planes[0] || !frame->planes[1] || !frame->planes[2]) return uaNotFound;
    const SearchGrid grid = chooseSearchGrid(frame->width, frame->height);
    if (grid.cols == 0 || grid.rows == 0) return uaNotFound;
    int64_t side = kFullArea;
    if (mode == 1) {
        side = static_cast<int64_t>(0.18f * float(frame->width));
        if (side < kFullArea) return uaNotFound;
    } else if (frame->width < kFullArea || frame->height < kFullArea) {
        return uaNotFound;
    }

    const int64_t cells = grid.cols * grid.rows;
    TrackedFloats map(cells);
    {
        TrackedFloats planeMaps[3] = {TrackedFloats(cells), TrackedFloats(cells),
                                      TrackedFloats(cells)};
        for (int p = 0; p < 3; ++p) computeFrameBlockMeans(*frame, p, planeMaps[p].get(), grid);
        for (int64_t i = 0; i < cells; ++i) {
            map.get()[i] =
                (planeMaps[0].get()[i] + planeMaps[1].get()[i] + planeMaps[2].get()[i]) / 3.0f;
        }
    }
    TrackedFloats areaPlanes[3] = {TrackedFloats(kLargestArea * kLargestArea),
                                   TrackedFloats(kLargestArea * kLargestArea),
                                   TrackedFloats(kLargestArea * kLargestArea)};
    float* const planes[3] = {areaPlanes[0].get(), areaPlanes[1].get(), areaPlanes[2].get()};
    const int32_t model = searchColourModel(engine);

    BestArea best;
    for (;;) {
        searchPass(*frame, map.get(), grid, side, model, planes, best);
        side /= 2;
        if (mode == 1 || side < kSmallestArea) break;
    }
    if (!best.found) return uaNotFound;
    *x = best.x;
    *y = best.y;
    *width = best.side;
    *height = best.side;
    if (!best.good) return uaNotUniform;
    return best.side < kFullArea ? uaSmallArea : uaFound;
}

}  // namespace lumora
