#pragma once

#include <vector>

namespace lumora {

// A natural cubic spline (second derivative 0 at both ends) through n knots.
// On segment i, from knot i to knot i + 1, it is
// a_i + b_i t + c_i t^2 + d_i t^3 with t = x - x_i.
class CubicSpline {
public:
    // Reallocates the five arrays for n knots; below two knots only the
    // arrays exist and no coefficient is computed.
    void build(const double* knots, const double* values, int n);
    // Left of the first knot the first segment continues, right of the last
    // knot the last one. With a single knot its value; without knots 0.
    double evaluate(double x) const;
    int count() const { return n_; }

private:
    int segmentAt(double x) const;

    int n_ = 0;
    std::vector<double> x_;
    std::vector<double> a_;
    std::vector<double> b_;
    std::vector<double> c_;
    std::vector<double> d_;
};

}  // namespace lumora
