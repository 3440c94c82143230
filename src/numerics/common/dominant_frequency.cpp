// X[k] = sum_t x[t] e^(-2 pi i k t / n), summed term by term for a bin:
//   step = (two_pi * k) / n, angle = t * step, re += cos * x[t], im -= x[t] * sin,
//   power = re^2 + im^2, ascending t from 0.0.
// The search screens every bin with a transform whose error is bounded
// (common/chirp_dft.h) and sums directly only the bins whose power may reach
// the largest one, in ascending k with the strict comparison.
//
// How far the direct power can lie from |X[k]|^2 (u = 2^-53, S0 = sum |x[t]|,
// S1 = sum t |x[t]|, sincos within 2u of the true values):
// - angle: step carries two roundings and two_pi's 0.36u, t * step one more,
//   so |angle^ - 2 pi k t / n| <= 3.4u * 2 pi k t / n <= 4u * t * step;
//   |e^(-i angle^) - e^(-i angle)| <= |angle^ - angle|.
// - each term: sincos adds 2 sqrt(2) u and the product sqrt(2) u, times |x[t]|;
// - n - 1 sequential additions in each of re and im: sqrt(2) gamma_(n-1) (1+u) S0.
// So |X^[k] - X[k]| <= delta_k = 4u step S1 + sqrt(2) (3u + gamma_n (1 + u)) S0,
// and the computed power lies in [(1-u)^2 (|X[k]| - delta_k)^2, (1+u)^2 (|X[k]| + delta_k)^2].
// With the screened modulus M[k] and its error E (plus 4u M[k]), |X[k]| lies
// within R_k = E + 4u M[k] of M[k], and the direct power of bin k within
//   lo_k = (M[k] - R_k - delta_k)^2 (1 - 1e-12),  hi_k = (M[k] + R_k + delta_k)^2 (1 + 1e-12)
// (the 1e-12 absorbs (1 +- u)^2 and the roundings of these few operations).
// The winner's power is at least max_k lo_k, so a bin with hi_k below that
// can neither win nor tie; every other bin is a candidate.
#include "common/dominant_frequency.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/chirp_dft.h"
#include "common/interrupt.h"
#include "common/constants.h"
#include "common/error_bounds.h"

namespace {

// Outside these magnitudes the screening's bounds could overflow or be
// swamped by underflow; such series are summed directly.
constexpr double largest_screened_sum = 0x1p500;
constexpr double smallest_screened_peak = 0x1p-400;
// Screening pays off only while the candidates are a minority of the bins.
constexpr std::size_t candidate_share_divisor = 2;

double bin_frequency(std::size_t k, double fs, std::size_t n) {
    return (static_cast<double>(k) * fs) / static_cast<double>(n);
}

}  // namespace

double direct_bin_power(const std::vector<double>& x, std::size_t k) {
    const std::size_t n = x.size();
    const double step = (two_pi * static_cast<double>(k)) / static_cast<double>(n);
    double re = 0.0;
    double im = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        double s = 0.0;
        double c = 0.0;
        ::sincos(static_cast<double>(t) * step, &s, &c);
        re = re + c * x[t];
        im = im - x[t] * s;
    }
    return re * re + im * im;
}

spectral_peak dominant_frequency_direct(const std::vector<double>& x, double fs) {
    const std::size_t n = x.size();
    if (n < 4 || fs <= 0.0) {
        return {0.0, 0.0};
    }
    // Power -1 so the first bin always replaces it, even an all-zero series.
    spectral_peak best{0.0, -1.0};
    interrupt_meter meter;
    for (std::size_t k = 1; k <= n / 2; ++k) {
        meter.add(n);
        const double power = direct_bin_power(x, k);
        // Strictly greater: on ties the lowest bin wins; NaN never replaces.
        if (power > best.power) {
            best = {bin_frequency(k, fs, n), power};
        }
    }
    return best;
}

spectral_peak dominant_frequency(const std::vector<double>& x, double fs) {
    const std::size_t n = x.size();
    if (n < 4 || fs <= 0.0) {
        return {0.0, 0.0};
    }
    double sum_abs = 0.0;
    double weighted_sum_abs = 0.0;
    double max_abs = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        if (std::isnan(x[t])) {
            // Every power is NaN and no comparison succeeds.
            return {0.0, -1.0};
        }
        const double a = std::fabs(x[t]);
        sum_abs += a;
        weighted_sum_abs += static_cast<double>(t) * a;
        max_abs = std::max(max_abs, a);
    }
    if (sum_abs == 0.0) {
        // Every product is a zero and every sum +0.0: each power is +0.0 and
        // the first bin wins.
        return {bin_frequency(1, fs, n), 0.0};
    }
    // An infinite sample makes sum_abs infinite and takes the direct path.
    if (std::isnan(fs) || n > max_chirp_dft_length || !(sum_abs <= largest_screened_sum) ||
        max_abs < smallest_screened_peak) {
        return dominant_frequency_direct(x, fs);
    }

    const dft_moduli screen = chirp_dft_moduli(x);
    const double nd = static_cast<double>(n);
    const double inflate = measured_sum_inflation(n);
    const double s0 = sum_abs * inflate;
    const double s1 = weighted_sum_abs * inflate;
    const double gamma_n = gamma_of(nd);
    const double summation = sqrt2 * (3.0 * unit_roundoff + gamma_n * (1.0 + unit_roundoff)) * s0;

    const std::size_t bins = n / 2;
    std::vector<double> upper(bins + 1, 0.0);
    double best_lower = 0.0;
    for (std::size_t k = 1; k <= bins; ++k) {
        const double step = (two_pi * static_cast<double>(k)) / nd;
        const double delta = 4.0 * unit_roundoff * step * s1 + summation;
        const double modulus = screen.modulus[k];
        const double radius = (screen.error + modulus_relative_error * modulus + delta) * (1.0 + bound_evaluation_slack) +
                              underflow_allowance;
        const double low = std::max(modulus - radius, 0.0);
        const double high = modulus + radius;
        best_lower = std::max(best_lower, low * low * (1.0 - bound_evaluation_slack));
        upper[k] = high * high * (1.0 + bound_evaluation_slack);
    }
    std::vector<std::size_t> candidates;
    for (std::size_t k = 1; k <= bins; ++k) {
        if (upper[k] >= best_lower) {
            candidates.push_back(k);
        }
    }
    if (candidates.size() > bins / candidate_share_divisor) {
        return dominant_frequency_direct(x, fs);
    }
    // best_after[i]: the largest upper bound among candidates i, i + 1, ...
    std::vector<double> best_after(candidates.size() + 1, 0.0);
    for (std::size_t i = candidates.size(); i-- > 0;) {
        best_after[i] = std::max(best_after[i + 1], upper[candidates[i]]);
    }
    spectral_peak best{0.0, -1.0};
    interrupt_meter meter;
    for (std::size_t i = 0; i < candidates.size() && best_after[i] > best.power; ++i) {
        meter.add(n);
        const std::size_t k = candidates[i];
        const double power = direct_bin_power(x, k);
        if (power > best.power) {
            best = {bin_frequency(k, fs, n), power};
        }
    }
    return best;
}

double dominant_frequency_bytes(std::size_t n) {
    if (n < 4 || n > max_chirp_dft_length) {
        return 0.0;
    }
    return chirp_dft_bytes(n) + static_cast<double>(n / 2 + 1) * sizeof(double);
}
