/*
 * Both routines gather running sums in one linear pass and turn them into an output of the input's
 * length in a second, polling for an interrupt in between. The moving average yields a trend; the
 * periodic profile folds a series onto its phases and yields a zero-mean season. Neither keeps
 * state between calls.
 */
#include "baseline/moving_average.h"

#include <algorithm>
#include <cstddef>

#include "common/interrupt.h"

std::vector<double> centred_moving_average(const std::vector<double>& y, std::int32_t w) {
    const std::size_t n = y.size();
    if (n == 0 || w <= 1) {
        return y;
    }
    std::vector<double> prefix(n + 1);
    prefix[0] = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        prefix[j + 1] = prefix[j] + y[j];
    }
    const std::size_t h = static_cast<std::size_t>(w - 1) / 2;
    const double width = static_cast<double>(w);
    std::vector<double> trend(n);
    poll_interrupt();  // between passes over the series
    for (std::size_t k = 0; k < n; ++k) {
        // The window is [lo, hi) cut to the series. With n = 5 and w = 3, h is 1, so k = 0 gives
        // lo = 0, hi = 2 and trend[0] = (y[0] + y[1]) / 3.
        const std::size_t hi = std::min(k + h + 1, n);
        const std::size_t lo = k > h ? k - h : 0;
        trend[k] = (prefix[hi] - prefix[lo]) / width;
    }
    return trend;
}

std::vector<double> periodic_mean_profile(const std::vector<double>& x, std::int32_t p) {
    const std::size_t n = x.size();
    const std::size_t phases = std::min(static_cast<std::size_t>(p), n);
    std::vector<double> sums(phases, 0.0);
    std::vector<std::int64_t> counts(phases, 0);
    // The phase runs alongside i instead of i % phases: a division per sample
    // costs more than the whole sum.
    for (std::size_t i = 0, phase = 0; i < n; ++i) {
        sums[phase] += x[i];
        counts[phase] += 1;
        phase = phase + 1 == phases ? 0 : phase + 1;
    }
    std::vector<double> season(n);
    poll_interrupt();  // between passes over the series
    for (std::size_t i = 0, phase = 0; i < n; ++i) {
        // No count is zero: phases <= n, so the first pass reached each phase.
        season[i] = sums[phase] / static_cast<double>(counts[phase]);
        phase = phase + 1 == phases ? 0 : phase + 1;
    }
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        total += season[i];
    }
    // Averaged over samples, not phases: x = {1, 2, 5} with p = 2 gives season {3, 2, 3} and mean
    // 8/3.
    const double mean = n > 0 ? total / static_cast<double>(n) : 0.0;
    for (double& s : season) {
        s -= mean;
    }
    return season;
}
