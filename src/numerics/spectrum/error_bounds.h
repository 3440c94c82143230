// The pieces of the rounding-error bounds that the screening transform
// (chirp_dft) and the screened search (dominant_frequency) both evaluate,
// written once so that the two bounds are built from the same numbers.
// u is unit_roundoff, 2^-53.
#pragma once

#include <cmath>
#include <cstddef>

#include "common/constants.h"

// The double nearest sqrt(2); it lies above sqrt(2), so bounds stay bounds.
inline constexpr double sqrt2 = 1.4142135623730951;

// Products that underflow are off by at most 2^-1075 each; together they move
// any output by far less than this for series of up to 2^36 samples.
inline constexpr double underflow_allowance = 0x1p-900;

// Relative allowance, added to a bound, for the few roundings of evaluating
// the bound itself.
inline constexpr double bound_evaluation_slack = 1e-12;

// gamma_k = k u / (1 - k u): the relative error of k successive roundings.
inline double gamma_of(double k) { return k * unit_roundoff / (1.0 - k * unit_roundoff); }

// Factor by which a norm or sum of n terms measured in floating point is
// raised to bound the exact one: 1 + 2 (n + 4) u.
inline double measured_sum_inflation(std::size_t n) {
    return 1.0 + 2.0 * (static_cast<double>(n) + 4.0) * unit_roundoff;
}

// x * 2^scale rounded once, as ldexp gives it, by plain products, for
// scale >= -1074: 2^scale when it is a double (a subnormal power included),
// else two factors whose first product is exact (scaling a subnormal up
// stays exact while it fits). The search's scales lie in [-1023, 1074].
struct power_of_two_scaling {
    double first = 1.0;
    double second = 1.0;
    explicit power_of_two_scaling(int scale) {
        if (scale > 1023) {
            first = 0x1p1023;
            second = std::ldexp(1.0, scale - 1023);
        } else {
            first = std::ldexp(1.0, scale);
        }
    }
    double operator()(double x) const { return (x * first) * second; }
};
