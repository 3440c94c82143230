#include "baseline/seasonal_trend.h"

#include <algorithm>
#include <cmath>

#include "common/dominant_frequency.h"

std::int32_t detect_period(const std::vector<double>& y, std::int32_t max_period_search) {
    const auto n = static_cast<std::int64_t>(y.size());
    const double f = dominant_frequency(y, 1.0).frequency;
    std::int64_t period = 0;
    if (f > 1e-12) {
        // f >= 1/n, so the rounded period lies in [1, n].
        const std::int64_t rounded = std::llround(1.0 / f);
        period = std::min({rounded, static_cast<std::int64_t>(max_period_search), n});
    } else {
        period = std::min(n / 4, static_cast<std::int64_t>(max_period_search));
    }
    return static_cast<std::int32_t>(std::max<std::int64_t>(2, period));
}

namespace {

struct cycle_level {
    double mean;
    double dispersion;  // 0 for a flat cycle
    bool flat;
};

// Mean and dispersion of the m samples of one cycle, each sum from 0.0 in
// index order.
cycle_level measure_cycle(const double* y, std::size_t m, double eps) {
    double sum = 0.0;
    for (std::size_t j = 0; j < m; ++j) sum += y[j];
    const double mean = sum / static_cast<double>(m);
    double ss = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        const double e = y[j] - mean;
        ss += e * e;
    }
    const double d = std::sqrt(ss);
    const bool flat = !(d > eps);  // a NaN dispersion is flat too
    return {mean, flat ? 0.0 : d, flat};
}

double cycle_shape(double y, const cycle_level& level) {
    return level.flat ? 0.0 : (y - level.mean) / level.dispersion;
}

// Every output of the samples [start, end) of one cycle from its level and
// shape_of(j), the shape value of sample j.
template <class ShapeOf>
void write_cycle(const double* y, std::size_t start, std::size_t end, const cycle_level& level,
                 ShapeOf shape_of, const seasonal_trend_buffers& out) {
    for (std::size_t j = start; j < end; ++j) {
        const double s = shape_of(j);
        const double season = s * level.dispersion;
        out.trend[j] = level.mean;
        out.dispersion[j] = level.dispersion;
        out.seasonal_shape[j] = s;
        out.season[j] = season;
        out.residual[j] = (y[j] - level.mean) - season;
    }
}

}  // namespace

std::size_t seasonal_trend_decompose(const double* y, std::size_t n, std::int32_t period,
                                     double eps, bool average_shapes,
                                     const seasonal_trend_buffers& out) {
    const auto p = static_cast<std::size_t>(period);
    const std::size_t n_cycles = (n + p - 1) / p;

    if (!average_shapes) {
        // One pass: each cycle is measured, then written while it is still in cache.
        for (std::size_t start = 0; start < n; start += p) {
            const std::size_t end = std::min(start + p, n);
            const cycle_level level = measure_cycle(y + start, end - start, eps);
            write_cycle(y, start, end, level,
                        [&](std::size_t j) { return cycle_shape(y[j], level); }, out);
        }
        return n_cycles;
    }

    // Averaged shapes. Position i of a cycle is phase i; flat cycles count with
    // their zero shapes, and the sum per phase runs over the cycles in order.
    std::vector<cycle_level> levels;
    levels.reserve(n_cycles);
    double* average = out.average_shape;
    std::fill(average, average + p, 0.0);
    for (std::size_t start = 0; start < n; start += p) {
        const std::size_t end = std::min(start + p, n);
        levels.push_back(measure_cycle(y + start, end - start, eps));
        for (std::size_t j = start; j < end; ++j) average[j - start] += cycle_shape(y[j], levels.back());
    }
    // Phase i occurs in every full cycle and, for i < n % p, in the short last
    // one. p <= n, so every phase has a count.
    const std::size_t full_cycles = n / p;
    const std::size_t short_length = n % p;
    for (std::size_t i = 0; i < p; ++i) {
        average[i] /= static_cast<double>(full_cycles + (i < short_length ? 1 : 0));
    }
    for (std::size_t c = 0; c < n_cycles; ++c) {
        const std::size_t start = c * p;
        write_cycle(y, start, std::min(start + p, n), levels[c],
                    [&](std::size_t j) { return average[j - start]; }, out);
    }
    return n_cycles;
}
