#include "baseline/seasonal_trend.h"

#include <algorithm>
#include <cmath>

#include "common/interrupt.h"
#include "spectrum/dominant_frequency.h"

std::int32_t detect_period(const std::vector<double>& y, std::int32_t max_period_search) {
    const auto n = static_cast<std::int64_t>(y.size());
    const double f = dominant_frequency(y, 1.0);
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

// Mean and dispersion of G consecutive cycles of m samples each, the first at
// y[0]; each sum runs from 0.0 in index order within its own cycle. Cycles
// side by side change no cycle's order, they only let G sequential sums run
// at once instead of one after another.
template <std::size_t G>
void measure_cycles(const double* y, std::size_t m, double eps, interrupt_meter& meter,
                    cycle_level* levels) {
    double sum[G] = {};
    for_each_chunk(m, G, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            for (std::size_t c = 0; c < G; ++c) sum[c] += y[c * m + j];
        }
    });
    double mean[G];
    for (std::size_t c = 0; c < G; ++c) mean[c] = sum[c] / static_cast<double>(m);
    double ss[G] = {};
    for_each_chunk(m, G, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            for (std::size_t c = 0; c < G; ++c) {
                const double e = y[c * m + j] - mean[c];
                ss[c] += e * e;
            }
        }
    });
    for (std::size_t c = 0; c < G; ++c) {
        const double d = std::sqrt(ss[c]);
        const bool flat = !(d > eps);  // a NaN dispersion is flat too
        levels[c] = {mean[c], flat ? 0.0 : d, flat};
    }
}

// visit(start, end, level) for every cycle in order, the full ones measured
// four at a time. Long cycles are measured in polled chunks; visit polls
// within a cycle through the same meter.
template <class Visit>
void for_each_cycle(const double* y, std::size_t n, std::size_t p, double eps,
                    interrupt_meter& meter, Visit visit) {
    constexpr std::size_t group = 4;
    cycle_level levels[group];
    std::size_t start = 0;
    for (; n - start >= group * p; start += group * p) {
        measure_cycles<group>(y + start, p, eps, meter, levels);
        for (std::size_t c = 0; c < group; ++c) visit(start + c * p, start + (c + 1) * p, levels[c]);
    }
    for (; start < n; start += p) {
        const std::size_t end = std::min(start + p, n);
        measure_cycles<1>(y + start, end - start, eps, meter, levels);
        visit(start, end, levels[0]);
    }
}

double cycle_shape(double y, const cycle_level& level) {
    return level.flat ? 0.0 : (y - level.mean) / level.dispersion;
}

// The level outputs of the samples [start, end) of one cycle.
void write_level(std::size_t start, std::size_t end, const cycle_level& level,
                 const seasonal_trend_buffers& out, interrupt_meter& meter) {
    for_each_chunk(end - start, 2, meter, [&](std::size_t begin, std::size_t stop) {
        std::fill(out.trend + start + begin, out.trend + start + stop, level.mean);
        std::fill(out.dispersion + start + begin, out.dispersion + start + stop, level.dispersion);
    });
}

// The shape outputs of the samples [start, end) of one cycle with the given
// mean and dispersion d, from its shape values shape[0 .. end - start - 1]
// (which may already sit in the seasonal-shape output). One short loop per
// output: each is a plain vector loop over a cycle that is still in cache.
void write_shape(const double* y, std::size_t start, std::size_t end, double mean, double d,
                 const double* shape, const seasonal_trend_buffers& out, interrupt_meter& meter) {
    const bool copies = shape != out.seasonal_shape + start;
    double* season = out.season + start;
    double* residual = out.residual + start;
    const double* samples = y + start;
    for_each_chunk(end - start, 3, meter, [&](std::size_t begin, std::size_t stop) {
        if (copies) std::copy(shape + begin, shape + stop, out.seasonal_shape + start + begin);
        for (std::size_t i = begin; i < stop; ++i) season[i] = shape[i] * d;
        for (std::size_t i = begin; i < stop; ++i) residual[i] = (samples[i] - mean) - season[i];
    });
}

}  // namespace

std::size_t seasonal_trend_decompose(const double* y, std::size_t n, std::int32_t period,
                                     double eps, std_variant variant,
                                     const seasonal_trend_buffers& out) {
    const auto p = static_cast<std::size_t>(period);
    const std::size_t n_cycles = (n + p - 1) / p;
    poll_interrupt();  // between period detection and the passes over the series
    interrupt_meter meter;

    if (variant == std_variant::STD) {
        // One pass: each cycle is measured, then written while it is still in cache.
        for_each_cycle(y, n, p, eps, meter, [&](std::size_t start, std::size_t end,
                                                const cycle_level& level) {
            double* shape = out.seasonal_shape + start;
            for_each_chunk(end - start, 1, meter, [&](std::size_t begin, std::size_t stop) {
                for (std::size_t j = start + begin; j < start + stop; ++j) {
                    shape[j - start] = cycle_shape(y[j], level);
                }
            });
            write_level(start, end, level, out, meter);
            write_shape(y, start, end, level.mean, level.dispersion, shape, out, meter);
        });
        return n_cycles;
    }

    // Averaged shapes. Position i of a cycle is phase i; flat cycles count with
    // their zero shapes, and the sum per phase runs over the cycles in order.
    // The trend and dispersion outputs keep each cycle's level for the second pass.
    double* average = out.average_shape;
    for_each_chunk(p, 1, meter, [&](std::size_t begin, std::size_t end) {
        std::fill(average + begin, average + end, 0.0);
    });
    for_each_cycle(y, n, p, eps, meter, [&](std::size_t start, std::size_t end,
                                            const cycle_level& level) {
        write_level(start, end, level, out, meter);
        for_each_chunk(end - start, 1, meter, [&](std::size_t begin, std::size_t stop) {
            for (std::size_t j = start + begin; j < start + stop; ++j) {
                average[j - start] += cycle_shape(y[j], level);
            }
        });
    });
    // Phase i occurs in every full cycle and, for i < n % p, in the short last
    // one. p <= n, so every phase has a count.
    const std::size_t full_cycles = n / p;
    const std::size_t short_length = n % p;
    for_each_chunk(p, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            average[i] /= static_cast<double>(full_cycles + (i < short_length ? 1 : 0));
        }
    });
    for (std::size_t start = 0; start < n; start += p) {
        write_shape(y, start, std::min(start + p, n), out.trend[start], out.dispersion[start],
                    average, out, meter);
    }
    return n_cycles;
}
