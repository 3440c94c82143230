#include "baseline/seasonal_trend.h"

#include <algorithm>
#include <cmath>

#include "common/dominant_frequency.h"
#include "common/interrupt.h"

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

seasonal_trend seasonal_trend_decompose(const std::vector<double>& y, std::int32_t period,
                                        double eps, bool average_shapes) {
    const std::size_t n = y.size();
    const auto p = static_cast<std::size_t>(period);
    seasonal_trend out;
    out.trend.assign(n, 0.0);
    out.dispersion.assign(n, 0.0);
    out.seasonal_shape.assign(n, 0.0);
    out.season.assign(n, 0.0);
    out.n_cycles = (n + p - 1) / p;
    poll_interrupt();  // between period detection and the passes over the series

    for (std::size_t start = 0; start < n; start += p) {
        const std::size_t end = std::min(start + p, n);
        const double m = static_cast<double>(end - start);
        double sum = 0.0;
        for (std::size_t j = start; j < end; ++j) {
            sum += y[j];
        }
        const double mean = sum / m;
        double ss = 0.0;
        for (std::size_t j = start; j < end; ++j) {
            const double e = y[j] - mean;
            ss += e * e;
        }
        double d = std::sqrt(ss);
        const bool flat = !(d > eps);  // a NaN dispersion is flat too
        if (flat) {
            d = 0.0;
        }
        for (std::size_t j = start; j < end; ++j) {
            const double shape = flat ? 0.0 : (y[j] - mean) / d;
            out.trend[j] = mean;
            out.dispersion[j] = d;
            out.seasonal_shape[j] = shape;
            out.season[j] = shape * d;
        }
    }

    if (average_shapes) {
        // Cycles start at multiples of p, so position i of a cycle is phase j mod p.
        // Flat cycles count with their zero shapes. p <= n, so every phase has a count.
        std::vector<double> counts(p, 0.0);
        out.average_shape.assign(p, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            out.average_shape[j % p] += out.seasonal_shape[j];
            counts[j % p] += 1.0;
        }
        for (std::size_t i = 0; i < p; ++i) {
            if (counts[i] > 0.0) {
                out.average_shape[i] /= counts[i];
            }
        }
        for (std::size_t j = 0; j < n; ++j) {
            out.seasonal_shape[j] = out.average_shape[j % p];
            out.season[j] = out.average_shape[j % p] * out.dispersion[j];
        }
    }
    return out;
}
