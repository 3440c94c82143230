#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Cycle-by-cycle decomposition: each cycle of `period` samples (the last one
// may be shorter) is described by its mean (trend), the norm of its centred
// values (dispersion) and those values scaled to unit norm (shape).
struct seasonal_trend {
    std::vector<double> trend;
    std::vector<double> dispersion;
    std::vector<double> seasonal_shape;
    std::vector<double> season;
    std::vector<double> average_shape;  // one value per phase; filled by the averaged variant only
    std::size_t n_cycles = 0;
};

// Period from the strongest DFT bin, 1/f rounded half away from zero and cut to
// [2, min(max_period_search, n)]; n/4 (cut likewise) when no power is comparable
// because the series holds NaN or infinities. n >= 4.
std::int32_t detect_period(const std::vector<double>& y, std::int32_t max_period_search);

// 1 <= period <= n, y non-empty. A cycle whose dispersion is not above eps (NaN
// included) is flat: dispersion 0 and a zero shape. With average_shapes every
// cycle uses the mean shape over all cycles instead of its own.
seasonal_trend seasonal_trend_decompose(const std::vector<double>& y, std::int32_t period,
                                        double eps, bool average_shapes);
