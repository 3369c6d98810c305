#pragma once

// Plain double-precision versions of the pyramid operations, written from
// their definitions, that the optimised kernels are checked against.

#include <cstdint>
#include <vector>

namespace lumora::reference {

using Plane = std::vector<double>;

// Position i of a line of `length` samples mirrored at both ends without
// repeating the edge sample.
inline int64_t mirror(int64_t i, int64_t length) {
    if (length == 1) return 0;
    const int64_t period = 2 * (length - 1);
    i %= period;
    if (i < 0) i += period;
    return i < length ? i : period - i;
}

// Separable (2h + 1) x (2h + 1) box mean, rows first, borders mirrored.
inline Plane boxMean(const Plane& x, int64_t w, int64_t h, int64_t half) {
    Plane rows(x.size());
    Plane out(x.size());
    const double weight = 1.0 / double(2 * half + 1);
    for (int64_t r = 0; r < h; ++r) {
        for (int64_t c = 0; c < w; ++c) {
            double sum = 0;
            for (int64_t k = -half; k <= half; ++k) sum += x[r * w + mirror(c + k, w)];
            rows[r * w + c] = sum * weight;
        }
    }
    for (int64_t r = 0; r < h; ++r) {
        for (int64_t c = 0; c < w; ++c) {
            double sum = 0;
            for (int64_t k = -half; k <= half; ++k) sum += rows[mirror(r + k, h) * w + c];
            out[r * w + c] = sum * weight;
        }
    }
    return out;
}

inline Plane decimate(const Plane& x, int64_t w, int64_t h) {
    const int64_t hw = w / 2;
    const int64_t hh = h / 2;
    Plane out(size_t(hw * hh));
    for (int64_t r = 0; r < hh; ++r) {
        for (int64_t c = 0; c < hw; ++c) {
            out[r * hw + c] = 0.25 * (x[2 * r * w + 2 * c] + x[(2 * r + 1) * w + 2 * c] +
                                      x[2 * r * w + 2 * c + 1] + x[(2 * r + 1) * w + 2 * c + 1]);
        }
    }
    return out;
}

// Output sample 2i = 3/4 x(i) + 1/4 x(i - 1), 2i + 1 = 3/4 x(i) + 1/4 x(i + 1),
// ends repeated, an odd extra sample repeating the one before it.
inline std::vector<double> expandLine(const std::vector<double>& x, bool odd) {
    const int64_t n = int64_t(x.size());
    std::vector<double> out;
    for (int64_t i = 0; i < n; ++i) {
        out.push_back(0.75 * x[i] + 0.25 * x[i > 0 ? i - 1 : 0]);
        out.push_back(0.75 * x[i] + 0.25 * x[i + 1 < n ? i + 1 : n - 1]);
    }
    if (odd) out.push_back(out.back());
    return out;
}

inline Plane expand(const Plane& x, int64_t w, int64_t h, bool oddWidth, bool oddHeight) {
    const int64_t ow = 2 * w + (oddWidth ? 1 : 0);
    const int64_t oh = 2 * h + (oddHeight ? 1 : 0);
    Plane rows(size_t(ow * h));
    for (int64_t r = 0; r < h; ++r) {
        const std::vector<double> line(x.begin() + r * w, x.begin() + (r + 1) * w);
        const std::vector<double> wide = expandLine(line, oddWidth);
        std::copy(wide.begin(), wide.end(), rows.begin() + r * ow);
    }
    Plane out(size_t(ow * oh));
    for (int64_t c = 0; c < ow; ++c) {
        std::vector<double> column;
        for (int64_t r = 0; r < h; ++r) column.push_back(rows[r * ow + c]);
        const std::vector<double> tall = expandLine(column, oddHeight);
        for (int64_t r = 0; r < oh; ++r) out[r * ow + c] = tall[r];
    }
    return out;
}

}  // namespace lumora::reference
