/*
 * Computes the coefficients of a smooth curve through given points and evaluates it at any
 * position. build must run first; evaluate then picks the segment and works out its polynomial
 * from the stored arrays.
 */
#include "ui/editor/CubicSpline.h"

#include <algorithm>
#include <vector>

namespace lumora {

// The knots must be strictly increasing, since the distances between them are divisors.
void CubicSpline::build(const double* knots, const double* values, int n) {
    n_ = std::max(n, 0);
    x_.assign(knots, knots + n_);
    a_.assign(values, values + n_);
    b_.assign(n_, 0.0);
    c_.assign(n_, 0.0);
    d_.assign(n_, 0.0);
    if (n_ < 2) return;

    // Tridiagonal system for the second derivatives M of the inner knots,
    // solved by one forward sweep and back substitution.
    std::vector<double> q(n_, 0.0);
    std::vector<double> u(n_, 0.0);
    for (int i = 1; i <= n_ - 2; ++i) {
        const double hPrev = x_[i] - x_[i - 1];
        const double h = x_[i + 1] - x_[i];
        const double lambda = h / (hPrev + h);
        const double mu = 1.0 - lambda;
        const double r =
            6.0 * ((a_[i + 1] - a_[i]) / h - (a_[i] - a_[i - 1]) / hPrev) / (hPrev + h);
        const double p = mu * q[i - 1] + 2.0;
        q[i] = -lambda / p;
        u[i] = (r - mu * u[i - 1]) / p;
    }
    double next = 0.0;  // M of knot i + 1; M of the last knot is 0
    for (int i = n_ - 2; i >= 0; --i) {
        // M is 0 at the first knot too. q and u express each inner M through the one to its right,
        // so this sweep has to run backwards.
        const double m = i == 0 ? 0.0 : q[i] * next + u[i];
        const double h = x_[i + 1] - x_[i];
        d_[i] = (next - m) / h / 6.0;
        c_[i] = m / 2.0;
        b_[i] = (a_[i + 1] - a_[i]) / h - (h * d_[i] + c_[i]) * h;
        next = m;
    }
}

int CubicSpline::segmentAt(double x) const {
    const int j = int(std::lower_bound(x_.begin(), x_.end(), x) - x_.begin());
    // With knots 0, 10, 20: x = 10 gives j = 1 and segment 0; x = 25 gives j = 3, cut to segment
    // 1.
    return std::min(std::max(j - 1, 0), n_ - 2);
}

double CubicSpline::evaluate(double x) const {
    if (n_ == 0) return 0.0;
    if (n_ == 1) return a_[0];
    const int i = segmentAt(x);
    const double t = x - x_[i];
    return ((d_[i] * t + c_[i]) * t + b_[i]) * t + a_[i];
}

}  // namespace lumora
