#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Cycle-by-cycle decomposition: each cycle of `period` samples (the last one
// may be shorter) is described by its mean (trend), the norm of its centred
// values (dispersion) and those values scaled to unit norm (shape); the season
// is shape * dispersion and the residual (y - trend) - season.

// STD keeps each cycle's own shape; STDR gives every cycle the mean shape
// over all cycles, so the season is one pattern scaled by each dispersion.
enum class std_variant { STD, STDR };

// Where the results go: caller-provided buffers of n values each (the result
// arrays themselves), and for the averaged variant `average_shape` of period
// values (unused otherwise).
struct seasonal_trend_buffers {
    double* trend;
    double* season;
    double* residual;
    double* dispersion;
    double* seasonal_shape;
    double* average_shape;
};

// Period from the strongest DFT bin, 1/f rounded half away from zero and cut to
// [2, min(max_period_search, n)]; n/4 (cut likewise) when no power is comparable
// because the series holds NaN or infinities. n >= 4.
std::int32_t detect_period(const std::vector<double>& y, std::int32_t max_period_search);

// 1 <= period <= n, n >= 1. A cycle whose dispersion is not above eps (NaN
// included) is flat: dispersion 0 and a zero shape. Returns the number of
// cycles.
std::size_t seasonal_trend_decompose(const double* y, std::size_t n, std::int32_t period,
                                     double eps, std_variant variant,
                                     const seasonal_trend_buffers& out);
