#pragma once

// Scalar references of the device kernels, written from the kernels'
// definitions and independent of the device code and of the engine's
// optimised rows.

#include <cmath>
#include <cstdint>
#include <vector>

namespace lumora::test::ref {

inline int mirror(int i, int n) {
    return i < 0 ? -i : (i > n - 1 ? 2 * (n - 1) - i : i);
}

// Box mean of a w x h plane along rows (alongRows) or columns.
inline std::vector<float> boxMean(const std::vector<float>& in, int w, int h, int r,
                                  bool alongRows) {
    std::vector<float> out(size_t(w) * h);
    const float weight = 1.0f / float(2 * r + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int k = -r; k <= r; ++k)
                sum += alongRows ? in[size_t(y) * w + mirror(x + k, w)]
                                 : in[size_t(mirror(y + k, h)) * w + x];
            out[size_t(y) * w + x] = float(sum) * weight;
        }
    return out;
}

// Mean along the digital lines of the given slope (see the line kernels),
// found by walking every line from its first sample.
inline std::vector<float> lineMean(const std::vector<float>& in, int w, int h, int r, float slope) {
    const bool shallow = std::fabs(slope) <= 1.0f, mirrored = slope < 0;
    const float step = shallow ? std::fabs(slope) : 1.0f / std::fabs(slope);
    const int length = shallow ? w : h, extent = shallow ? h : w;
    std::vector<int> offsets(length);
    for (int k = 0; k < length; ++k) offsets[k] = int(std::nearbyint(float(k) * step + 0.25f));
    std::vector<float> out(size_t(w) * h, NAN);
    for (int origin = -offsets.back(); origin < extent; ++origin) {
        std::vector<size_t> samples;
        for (int k = 0; k < length; ++k) {
            const int across = origin + offsets[k];
            if (across < 0 || across >= extent) continue;
            const int along = mirrored ? length - 1 - k : k;
            samples.push_back(shallow ? size_t(across) * w + along : size_t(along) * w + across);
        }
        const int count = int(samples.size());
        for (int i = 0; i < count; ++i) {
            int lo = i - r < 0 ? 0 : i - r, hi = i + r > count - 1 ? count - 1 : i + r;
            if (count <= 2 * r) lo = 0, hi = count - 1;
            double sum = 0;
            for (int j = lo; j <= hi; ++j) sum += in[samples[j]];
            out[samples[i]] = float(sum / (hi - lo + 1));
        }
    }
    return out;
}

inline std::vector<float> reduce2x2(const std::vector<float>& in, int w, int h) {
    const int ow = w / 2, oh = h / 2;
    std::vector<float> out(size_t(ow) * oh);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            const float* p = &in[size_t(2 * y) * w + 2 * x];
            out[size_t(y) * ow + x] = ((p[0] + p[w]) + (p[1] + p[w + 1])) * 0.25f;
        }
    return out;
}

// Bilinear doubling written as the separable definition: rows first.
inline std::vector<float> expand2x(const std::vector<float>& in, int w, int h, int oddW, int oddH) {
    const int pw = 2 * w + oddW, ph = 2 * h + oddH;
    std::vector<float> rows(size_t(h) * 2 * w), out(size_t(pw) * ph);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float* s = &in[size_t(y) * w];
            rows[size_t(y) * 2 * w + 2 * x] = 0.25f * s[x > 0 ? x - 1 : 0] + 0.75f * s[x];
            rows[size_t(y) * 2 * w + 2 * x + 1] =
                0.25f * s[x + 1 < w ? x + 1 : w - 1] + 0.75f * s[x];
        }
    for (int oy = 0; oy < 2 * h; ++oy) {
        const int y = oy / 2;
        const int other = oy % 2 == 0 ? (y > 0 ? y - 1 : 0) : (y + 1 < h ? y + 1 : h - 1);
        for (int ox = 0; ox < 2 * w; ++ox)
            out[size_t(oy) * pw + ox] =
                0.75f * rows[size_t(y) * 2 * w + ox] + 0.25f * rows[size_t(other) * 2 * w + ox];
        if (oddW) out[size_t(oy) * pw + 2 * w] = out[size_t(oy) * pw + 2 * w - 1];
    }
    if (oddH)
        for (int ox = 0; ox < pw; ++ox)
            out[size_t(2 * h) * pw + ox] = out[size_t(2 * h - 1) * pw + ox];
    return out;
}

template <class T>
std::vector<T> expandIndex(const std::vector<T>& in, int w, int h, int oddW, int oddH) {
    const int pw = 2 * w + oddW, ph = 2 * h + oddH;
    std::vector<T> out(size_t(pw) * ph);
    for (int oy = 0; oy < ph; ++oy)
        for (int ox = 0; ox < pw; ++ox) {
            const int x = ox / 2 < w ? ox / 2 : w - 1, y = oy / 2 < h ? oy / 2 : h - 1;
            out[size_t(oy) * pw + ox] = in[size_t(y) * w + x];
        }
    return out;
}

// The dithered stores lay the 16,384-entry dither table over the plane as 64
// rows of 256 entries, repeated in both directions.
inline float ditherAt(const float* table, int x, int y) {
    return table[(y % 64) * 256 + x % 256];
}

// clamp(rint(v + d), 0, 255).
inline uint8_t ditheredByte(float v, float d) {
    const float r = std::nearbyint(v + d);
    return uint8_t(r < 0.0f ? 0.0f : (r > 255.0f ? 255.0f : r));
}

// clamp(floor((rint(v x 1028) + e - 1) / 4), 0, 65535), where the entry
// d = (k - 63) / 256 gives e = the top two bits of the 7-bit k.
inline uint16_t ditheredWord(float v, float d) {
    const int e = (int(std::lround(d * 256.0f)) + 63) / 32;
    const double fourTimes = double(std::nearbyint(v * 1028.0f)) + e - 1;
    const double word = std::floor(fourTimes / 4.0);
    return uint16_t(word < 0.0 ? 0.0 : (word > 65535.0 ? 65535.0 : word));
}

}  // namespace lumora::test::ref
