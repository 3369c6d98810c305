#include "support/SyntheticNoise.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <tuple>

#include "engine/image/ColourModelConverter.h"
#include "engine/image/Image.h"
#include "engine/image/ImageConversions.h"
#include "engine/spatial/DirectionalLineFilter.h"

namespace lumora {
namespace testing_support {

namespace {

constexpr int kLevels = 4;

struct Direction {
    float angle;
    int cross;
    int second;  // -1: none
};

// The direction table of the band attenuation, sets 1 and 2 (set 1 is the
// first four rows with half-length 3; set 2 all eight with half-length 4).
const Direction kDirections[8] = {
    {0.0f, 1, -1},      {1.5707964f, 0, -1}, {0.7853982f, 3, -1}, {2.3561945f, 2, -1},
    {0.4636476f, 1, 0}, {2.0344439f, 0, 1},  {1.1071488f, 0, 1},  {2.6779451f, 1, 0},
};

struct Level {
    int64_t width, height;
    Plane samples;
};

Plane line(const Plane& x, int64_t w, int64_t h, float angle, int64_t half) {
    DirectionalLineFilter filter;
    setupDirectionalLineFilter(filter, w, h, angle);
    Plane out(x.size());
    applyDirectionalLineFilter(filter, x.data(), out.data(), half);
    return out;
}

Plane box(const Plane& x, int64_t w, int64_t h, int64_t half) {
    return line(line(x, w, h, 0.0f, half), w, h, 1.5707964f, half);
}

Plane rms(const Plane& x, int64_t w, int64_t h, int64_t half) {
    Plane squares(x.size());
    for (size_t i = 0; i < x.size(); ++i) squares[i] = x[i] * x[i];
    Plane out = box(squares, w, h, half);
    for (float& v : out) v = std::sqrt(std::fabs(v));
    return out;
}

Level decimate(const Plane& x, int64_t w, int64_t h) {
    Level next{w / 2, h / 2, {}};
    next.samples.resize(size_t(next.width * next.height));
    for (int64_t r = 0; r < next.height; ++r) {
        for (int64_t c = 0; c < next.width; ++c) {
            const float* s = &x[size_t(2 * r * w + 2 * c)];
            next.samples[size_t(r * next.width + c)] = (s[0] + s[1] + s[w] + s[w + 1]) * 0.25f;
        }
    }
    return next;
}

// 3/4-1/4 interpolation with repeated borders up to w x h.
Plane expand(const Level& coarse, int64_t w, int64_t h) {
    auto at = [&](int64_t r, int64_t c) {
        r = std::clamp<int64_t>(r, 0, coarse.height - 1);
        c = std::clamp<int64_t>(c, 0, coarse.width - 1);
        return coarse.samples[size_t(r * coarse.width + c)];
    };
    Plane out(size_t(w * h));
    for (int64_t y = 0; y < h; ++y) {
        const int64_t r = std::min(y / 2, coarse.height - 1);
        const int64_t rn = (y >= 2 * coarse.height) ? r : (y % 2 == 0 ? r - 1 : r + 1);
        for (int64_t x = 0; x < w; ++x) {
            const int64_t c = std::min(x / 2, coarse.width - 1);
            const int64_t cn = (x >= 2 * coarse.width) ? c : (x % 2 == 0 ? c - 1 : c + 1);
            const float near = 0.75f * at(r, c) + 0.25f * at(r, cn);
            const float far = 0.75f * at(rn, c) + 0.25f * at(rn, cn);
            out[size_t(y * w + x)] = 0.75f * near + 0.25f * far;
        }
    }
    return out;
}

// The inner part of a level: a margin of up to maxMargin samples dropped.
Plane inner(const Plane& x, int64_t w, int64_t h, int64_t maxMargin, int64_t minSize) {
    const int64_t top = std::min(maxMargin, (h - std::min(h, minSize)) / 2);
    const int64_t left = std::min(maxMargin, (w - std::min(w, minSize)) / 2);
    Plane out;
    for (int64_t r = top; r < h - top; ++r) {
        for (int64_t c = left; c < w - left; ++c) out.push_back(x[size_t(r * w + c)]);
    }
    return out;
}

float quantile99(Plane values) {
    const size_t k = size_t(0.99 * double(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + long(k), values.end());
    return values[k];
}

float mean(const Plane& values) {
    double sum = 0.0;
    for (float v : values) sum += v;
    return float(sum / double(values.size()));
}

float shrink(float x, float y, float q) {
    return x / std::max(1.0f, std::fabs(y) / q);
}

void measureDirections(const Plane& band, int64_t w, int64_t h, int set, int level,
                       PlaneStatistics& out) {
    const int count = set == 1 ? 4 : 8;
    const int64_t half = set == 1 ? 3 : 4;
    const float q = out[PlaneStatistics::bandPeakWord(level)] * 0.5f * 1.6f;
    std::vector<Plane> responses(static_cast<size_t>(count));
    std::vector<Plane> strengths(static_cast<size_t>(count));
    for (int d = 0; d < count; ++d) {
        const Direction& dir = kDirections[d];
        const Plane along = line(band, w, h, dir.angle, half);
        Plane t(band.size());
        for (size_t i = 0; i < band.size(); ++i) t[i] = shrink(band[i], band[i] - along[i], q);
        Plane g = line(t, w, h, dir.angle, half);
        if (dir.second >= 0) g = line(g, w, h, kDirections[dir.second].angle, 1);
        Plane squares(g.size());
        for (size_t i = 0; i < g.size(); ++i) squares[i] = g[i] * g[i];
        Plane m = line(squares, w, h, kDirections[dir.cross].angle, 1);
        for (float& v : m) v = std::sqrt(std::fabs(v));
        const float peak = quantile99(inner(m, w, h, 4, 4)) + 0.000001f;
        out[PlaneStatistics::directionalPeakWord(set, level, d)] = peak;
        for (float& v : m) v /= peak;
        responses[size_t(d)] = std::move(g);
        strengths[size_t(d)] = std::move(m);
    }
    Plane residual(band.size());
    for (size_t i = 0; i < band.size(); ++i) {
        int best = 0;
        for (int d = 1; d < count; ++d) {
            if (strengths[size_t(d)][i] >= strengths[size_t(best)][i]) best = d;
        }
        residual[i] = band[i] - responses[size_t(best)][i];
    }
    out[PlaneStatistics::residualPeakWord(set, level)] =
        quantile99(inner(rms(residual, w, h, 1), w, h, 3, 4)) + 0.000001f;
    out[PlaneStatistics::coarseResidualPeakWord(set, level)] =
        quantile99(inner(rms(residual, w, h, 4), w, h, 3, 4)) + 0.000001f;
}

}  // namespace

PlaneStatistics measurePlaneStatistics(const float* plane, int64_t width, int64_t height) {
    PlaneStatistics out;
    std::fill(std::begin(out.values), std::end(out.values), -1.0f);
    Level current{width, height, Plane(plane, plane + width * height)};
    for (int level = 0; level < kLevels; ++level) {
        const int64_t w = current.width, h = current.height;
        Level next = decimate(box(current.samples, w, h, 1), w, h);
        const Plane up = expand(next, w, h);
        Plane band(current.samples.size());
        for (size_t i = 0; i < band.size(); ++i) band[i] = current.samples[i] - up[i];
        const Plane amplitude = inner(rms(band, w, h, 1), w, h, 3, 4);
        out[PlaneStatistics::bandMeanWord(level)] = mean(amplitude) + 0.000001f;
        out[PlaneStatistics::bandPeakWord(level)] = quantile99(amplitude) + 0.000001f;
        measureDirections(band, w, h, 1, level, out);
        measureDirections(band, w, h, 2, level, out);
        current = std::move(next);
    }
    return out;
}

namespace {

NoiseProfile measureSyntheticNoiseProfile(int32_t colourModel, const float sigma[3], bool grey) {
    constexpr int64_t kSize = 128;
    RgbPlanes flat{kSize, kSize, {}};
    for (Plane& p : flat.planes) p.assign(size_t(kSize * kSize), 128.0f);
    RgbPlanes noisy = addGaussianNoise(flat, sigma, 12345);
    if (grey) noisy.planes[1] = noisy.planes[2] = noisy.planes[0];

    NoiseProfile profile;
    profile.analysis.colourModel = colourModel;
    Plane model[3];
    for (Plane& p : model) p.resize(size_t(kSize * kSize));
    colourModelConverters.forward[colourModel](noisy.planes[0].data(), noisy.planes[1].data(),
                                               noisy.planes[2].data(), model[0].data(),
                                               model[1].data(), model[2].data(), kSize * kSize);
    for (int p = 0; p < 3; ++p) {
        profile.analysis.planeStats[p] =
            measurePlaneStatistics(noisy.planes[p].data(), kSize, kSize);
        profile.analysis.planeStats[3 + p] = measurePlaneStatistics(model[p].data(), kSize, kSize);
        profile.analysis.planeMeans[p] = 128.0f;
    }
    profile.analysis.built = 1;
    profile.updateChecksum();
    return profile;
}

}  // namespace

NoiseProfile makeSyntheticNoiseProfile(int32_t colourModel, const float sigma[3], bool grey) {
    using Key = std::tuple<int32_t, float, float, float, bool>;
    static std::mutex lock;
    static std::map<Key, NoiseProfile> measured;
    const Key key{colourModel, sigma[0], sigma[1], sigma[2], grey};
    std::lock_guard<std::mutex> guard(lock);
    auto found = measured.find(key);
    if (found == measured.end()) {
        found = measured.emplace(key, measureSyntheticNoiseProfile(colourModel, sigma, grey)).first;
    }
    return found->second;
}

RgbPlanes addGaussianNoise(const RgbPlanes& clean, const float sigma[3], uint32_t seed) {
    std::mt19937 rng(seed);
    RgbPlanes out = clean;
    for (int p = 0; p < 3; ++p) {
        std::normal_distribution<float> noise(0.0f, sigma[p]);
        for (float& v : out.planes[p]) v += noise(rng);
    }
    return out;
}

void storePlanes(const RgbPlanes& planes, SampleType type, Image& out, bool grey) {
    out.create(planes.width, planes.height, type, grey, false, false);
    const int count = grey ? 1 : 3;
    for (int p = 0; p < count; ++p) {
        storeFloatRows(planes.planes[p].data(), planes.width * 4, out.planes[p], type,
                       planes.width * out.bytesPerSample, planes.width, planes.height);
    }
    out.contentHash = Image::kUnknownHash;
}

RgbPlanes loadPlanes(const Image& image) {
    RgbPlanes out{image.width, image.height, {}};
    for (int p = 0; p < 3; ++p) {
        out.planes[p].resize(size_t(image.width * image.height));
        convertSampleRows(image.planes[p], image.sampleType, image.width * image.bytesPerSample,
                          out.planes[p].data(), stFloat, image.width * 4, image.width,
                          image.height);
    }
    return out;
}

double psnr(const RgbPlanes& image, const RgbPlanes& reference) {
    double sum = 0.0;
    size_t count = 0;
    for (int p = 0; p < 3; ++p) {
        for (size_t i = 0; i < image.planes[p].size(); ++i) {
            const double d = double(image.planes[p][i]) - double(reference.planes[p][i]);
            sum += d * d;
        }
        count += image.planes[p].size();
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

double planeDeviation(const RgbPlanes& image, int p) {
    const Plane& plane = image.planes[p];
    double sum = 0.0, squares = 0.0;
    for (float v : plane) {
        sum += v;
        squares += double(v) * v;
    }
    const double n = double(plane.size());
    return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

}  // namespace testing_support
}  // namespace lumora
