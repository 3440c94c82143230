// X[k] = sum_t x[t] e^(-2 pi i k t / n), summed term by term for a bin:
//   step = (two_pi * k) / n, angle = t * step, re += cos * x[t], im -= x[t] * sin,
//   power = re^2 + im^2, ascending t from 0.0.
// The search screens every bin with a transform whose error is bounded
// (spectrum/chirp_dft.h) and sums directly only the bins whose power may reach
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
#include "spectrum/dominant_frequency.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "common/constants.h"
#include "common/interrupt.h"
#include "spectrum/chirp_dft.h"
#include "spectrum/error_bounds.h"

namespace {

// Outside these magnitudes the screening's bounds could overflow or be
// swamped by underflow; such series are screened scaled by a power of two.
constexpr double largest_screened_sum = 0x1p500;
constexpr double smallest_screened_peak = 0x1p-400;

double bin_frequency(std::size_t k, double fs, std::size_t n) {
    return (static_cast<double>(k) * fs) / static_cast<double>(n);
}

}  // namespace

double direct_bin_power(const std::vector<double>& x, std::size_t k) {
    const std::size_t n = x.size();
    const double step = (two_pi * static_cast<double>(k)) / static_cast<double>(n);
    double re = 0.0;
    double im = 0.0;
    // One bin of a long series runs for seconds: polled between chunks.
    interrupt_meter meter;
    for_each_chunk(n, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            double s = 0.0;
            double c = 0.0;
            ::sincos(static_cast<double>(t) * step, &s, &c);
            re = re + c * x[t];
            im = im - x[t] * s;
        }
    });
    return re * re + im * im;
}

namespace {

// The strongest bin by the direct sum at every bin k = 1 .. n/2 (n >= 4),
// with its power; bin 0 and power -1 when every power is NaN.
struct bin_power {
    std::size_t bin;
    double power;
};

bin_power direct_search(const std::vector<double>& x) {
    const std::size_t n = x.size();
    // Power -1 so the first bin always replaces it, even an all-zero series.
    bin_power best{0, -1.0};
    interrupt_meter meter;
    for (std::size_t k = 1; k <= n / 2; ++k) {
        meter.add(n);
        const double power = direct_bin_power(x, k);
        // Strictly greater: on ties the lowest bin wins; NaN never replaces.
        if (power > best.power) {
            best = {k, power};
        }
    }
    return best;
}

}  // namespace

spectral_peak dominant_frequency_direct(const std::vector<double>& x, double fs) {
    const std::size_t n = x.size();
    if (n < 4 || fs <= 0.0) {
        return {0.0, 0.0};
    }
    const bin_power best = direct_search(x);
    return {best.bin == 0 ? 0.0 : bin_frequency(best.bin, fs, n), best.power};
}

namespace {

// The direct power of any bin of a finite series, summed over its nonzero
// samples alone when they are at most half of them (a series of events, an
// impulse). A sample that is +0 or -0 makes both of its products a zero:
// adding one leaves a nonzero partial sum as it is and a zero one zero, of
// either sign, so re and im come out as over the nonzero samples alone but
// for the sign of a zero, which their squares erase. Each kept term is
// formed with the same angle, sincos and operations as in direct_bin_power.
class direct_powers {
public:
    explicit direct_powers(const std::vector<double>& x) : x_(x) {
        interrupt_meter meter;
        std::size_t nonzero = 0;
        for_each_chunk(x.size(), 1, meter, [&](std::size_t begin, std::size_t end) {
            for (std::size_t t = begin; t < end; ++t) {
                nonzero += x[t] != 0.0 ? 1 : 0;
            }
        });
        sparse_ = 2 * nonzero <= x.size();
        if (sparse_) {
            at_.reserve(nonzero);
            value_.reserve(nonzero);
            for_each_chunk(x.size(), 1, meter, [&](std::size_t begin, std::size_t end) {
                for (std::size_t t = begin; t < end; ++t) {
                    if (x[t] != 0.0) {
                        at_.push_back(t);
                        value_.push_back(x[t]);
                    }
                }
            });
        }
    }

    // Samples summed per bin, for the interrupt meter.
    std::size_t terms() const { return sparse_ ? at_.size() : x_.size(); }

    double operator()(std::size_t k) const {
        if (!sparse_) {
            return direct_bin_power(x_, k);
        }
        const std::size_t n = x_.size();
        const double step = (two_pi * static_cast<double>(k)) / static_cast<double>(n);
        double re = 0.0;
        double im = 0.0;
        interrupt_meter meter;
        for_each_chunk(at_.size(), 1, meter, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                double sn = 0.0;
                double c = 0.0;
                ::sincos(static_cast<double>(at_[i]) * step, &sn, &c);
                re = re + c * value_[i];
                im = im - value_[i] * sn;
            }
        });
        return re * re + im * im;
    }

private:
    const std::vector<double>& x_;
    bool sparse_ = false;
    std::vector<std::size_t> at_;
    std::vector<double> value_;
};

// Largest magnitude, sum of magnitudes and sum of t |x[t]|, for the bounds
// (a NaN sample makes the sum NaN and leaves the largest; an infinite one
// makes both +inf). Summed in four interleaved partial sums, so that the
// additions do not wait on one another: the bounds' inflation covers any
// order of summation.
struct magnitude_sums {
    double max_abs;
    double sum_abs;
    double weighted_sum_abs;
};

template <class Sample>
magnitude_sums sum_magnitudes(std::size_t n, interrupt_meter& meter, Sample sample) {
    double max_part[4] = {0.0, 0.0, 0.0, 0.0};
    double sum_part[4] = {0.0, 0.0, 0.0, 0.0};
    double weighted_part[4] = {0.0, 0.0, 0.0, 0.0};
    for_each_chunk(n, 1, meter, [&](std::size_t begin, std::size_t end) {
        std::size_t t = begin;
        for (; t + 4 <= end; t += 4) {
            for (std::size_t j = 0; j < 4; ++j) {
                const double a = std::fabs(sample(t + j));
                max_part[j] = std::max(max_part[j], a);
                sum_part[j] += a;
                weighted_part[j] += static_cast<double>(t + j) * a;
            }
        }
        for (; t < end; ++t) {
            const double a = std::fabs(sample(t));
            max_part[0] = std::max(max_part[0], a);
            sum_part[0] += a;
            weighted_part[0] += static_cast<double>(t) * a;
        }
    });
    return {std::max(std::max(max_part[0], max_part[1]), std::max(max_part[2], max_part[3])),
            (sum_part[0] + sum_part[1]) + (sum_part[2] + sum_part[3]),
            (weighted_part[0] + weighted_part[1]) + (weighted_part[2] + weighted_part[3])};
}

// Series with at least one infinite sample and no NaN.
//
// For bin k the direct sum runs re = re + c_t x[t], im = im - x[t] s_t. A
// product with a finite sample is finite (|c_t|, |s_t| <= 1); a product with
// an infinite one is +-inf, or NaN where the sine or cosine is exactly 0
// (t = 0 gives angle +0 and s_0 = +0, so an infinite x[0] makes im NaN at
// every bin). Let t0 be the first infinite sample. Up to t0 the sums hold
// only finite terms; when sum |x[t]|, t < t0, is at most 2^1022 their partial
// sums stay finite, whatever their values (|partial| <= (1 + gamma_n) sum
// |x[t]|). From t0 on each sum is +-inf or NaN, and adding a finite term
// leaves it unchanged: inf + finite = inf, NaN + finite = NaN. So each sum's
// final value is that of a finite start plus the infinite terms alone, and
// for those the order does not matter: the result is NaN if any term is NaN
// or both signs occur, else the common infinity. The power re^2 + im^2 is
// then NaN if either is NaN, else +inf (re is infinite from t0 on, as is
// im). NaN never wins and the first +inf wins outright, so the answer is the
// first bin whose infinite terms agree in sign in both sums, with power +inf,
// or none at all.
//
// The terms are formed with the direct sum's own angle and sincos, so a sine
// or cosine that is exactly 0 gives NaN here as there. The sample whose term
// made the last bin NaN is tried first at the next bin: a disagreement is
// usually found within two samples. When the finite prefix may overflow
// (samples above 2^1022 before t0) its sums are formed term by term per bin,
// as the direct sum does, so the start value carries its own infinity.
std::size_t infinite_sample_search(const std::vector<double>& x, const std::vector<std::size_t>& infinite) {
    const std::size_t n = x.size();
    const std::size_t first = infinite.front();
    if (first == 0) {
        return 0;
    }
    double prefix_abs = 0.0;
    for (std::size_t t = 0; t < first; ++t) {
        prefix_abs += std::fabs(x[t]);
    }
    const bool prefix_finite = prefix_abs * measured_sum_inflation(n) <= 0x1p1022;
    interrupt_meter meter;
    std::size_t breaker = 0;  // position in `infinite` that broke the last bin
    for (std::size_t k = 1; k <= n / 2; ++k) {
        const double step = (two_pi * static_cast<double>(k)) / static_cast<double>(n);
        double re = 0.0;
        double im = 0.0;
        if (!prefix_finite) {
            meter.add(first);
            for (std::size_t t = 0; t < first; ++t) {
                double s = 0.0;
                double c = 0.0;
                ::sincos(static_cast<double>(t) * step, &s, &c);
                re = re + c * x[t];
                im = im - x[t] * s;
            }
        }
        const auto add = [&](std::size_t i) {
            const std::size_t t = infinite[i];
            double s = 0.0;
            double c = 0.0;
            ::sincos(static_cast<double>(t) * step, &s, &c);
            re = re + c * x[t];
            im = im - x[t] * s;
            return std::isnan(re) || std::isnan(im);
        };
        bool nan = add(breaker);
        for (std::size_t i = 0; i < infinite.size() && !nan; ++i) {
            meter.add(1);
            if (i != breaker && add(i)) {
                breaker = i;
                nan = true;
            }
        }
        meter.add(1);
        if (!nan) {
            return k;
        }
    }
    return 0;
}

}  // namespace

// Finite series whose largest magnitude lies outside [2^-400, 2^500 / n]
// are screened as y = x 2^s, s = -ilogb(max |x|), so max |y| lies in [1, 2).
// The scaling is exact but for samples of a scaled-down series that
// underflow, which chirp_dft_moduli accounts for. The direct sums still run
// on x, and their arithmetic is not scale-invariant, so the bounds below
// carry what underflow and overflow do to them, all in units of 2^s (powers
// in units of 2^2s):
// - underflow: fl(a b) = a b (1 + e) + d with |d| <= 2^-1075 (sums are exact
//   when they underflow), so the 2n products of re and im move X^[k] by at
//   most nu = sqrt(2) n 2^-1075, and the two squares and their sum move the
//   power by at most omega = 3 * 2^-1075 beyond its relative (1 +- u)^2;
// - overflow: while sum |x| <= 2^1023 / (1 + gamma_n) no partial sum
//   overflows (|c|, |s| <= 1), the bound on X^[k] holds and the power is
//   fl(fl(re^2) + fl(im^2)) of |X^[k]|^2 = re^2 + im^2: +inf when
//   |X^[k]|^2 (1 - u) >= 2^1024, finite when |X^[k]|^2 <= 2^1023. A partial
//   sum that overflows stays +-inf (the terms are finite, so no NaN arises)
//   and makes the power +inf; with sum |x| above that, any bin may do so.
// - the power is exactly +0 when |X^[k]| <= 2^-538: both squares are below
//   half the smallest subnormal and round to +0. A bin k > 1 with power +0
//   cannot beat bin 1, whose power is never NaN here and so at least +0.
// Since the first +inf power wins, bins are first settled for overflow: the
// first bin whose lower bound overflows wins, without its own sum, unless an
// earlier bin, whose upper bound reaches 2^1023, overflows in its direct
// sum. When none does, every power is finite and the usual candidates are
// summed directly.
std::size_t dominant_bin(const std::vector<double>& x) {
    const std::size_t n = x.size();
    if (n < 4) {
        return 0;
    }
    interrupt_meter meter;
    magnitude_sums sums = sum_magnitudes(n, meter, [&x](std::size_t t) { return x[t]; });
    const double max_abs = sums.max_abs;
    // The magnitudes are never negative, so their sum is NaN only through a
    // NaN sample: then every power is NaN and no comparison succeeds.
    if (std::isnan(sums.sum_abs)) {
        return 0;
    }
    if (std::isinf(max_abs)) {
        std::vector<std::size_t> infinite;
        for (std::size_t t = 0; t < n; ++t) {
            if (std::isinf(x[t])) {
                infinite.push_back(t);
            }
        }
        return infinite_sample_search(x, infinite);
    }
    if (max_abs == 0.0) {
        // Every product is a zero and every sum +0.0: each power is +0.0 and
        // the first bin wins.
        return 1;
    }
    if (n > max_chirp_dft_length) {
        return direct_search(x).bin;
    }
    const double nd = static_cast<double>(n);
    const double inflate = measured_sum_inflation(n);
    int scale = 0;
    if (max_abs < smallest_screened_peak || !(max_abs * nd <= largest_screened_sum)) {
        scale = -std::ilogb(max_abs);
    }
    if (scale != 0) {
        const power_of_two_scaling scaled(scale);
        sums = sum_magnitudes(n, meter, [&x, scaled](std::size_t t) { return scaled(x[t]); });
    }
    const double sum_abs = sums.sum_abs;
    const double weighted_sum_abs = sums.weighted_sum_abs;

    dft_moduli screen = chirp_dft_moduli(x, scale);
    // Scaled samples that underflowed: each is off by at most 2^-1075, t of
    // them by at most n 2^-1075 in the weighted sum; under 2^-900 together.
    const double scaling_allowance = scale < 0 ? underflow_allowance : 0.0;
    const double s0 = sum_abs * inflate + scaling_allowance;
    const double s1 = weighted_sum_abs * inflate + scaling_allowance;
    const double gamma_n = gamma_of(nd);
    const double summation = sqrt2 * (3.0 * unit_roundoff + gamma_n * (1.0 + unit_roundoff)) * s0;
    // nu and omega in units of 2^s and 2^2s, never below what the scaled
    // evaluation's own underflow could hide.
    const double nu = std::max(std::ldexp(sqrt2 * nd, scale - 1075), underflow_allowance);
    const double omega = std::max(std::ldexp(3.0, 2 * scale - 1075), 0x1p-1073);
    const double zero_power_modulus = std::ldexp(1.0, scale - 538) * (1.0 - bound_evaluation_slack);

    // The direct sum's step (two_pi * k) / n, two roundings, is at most
    // k * step_unit: step_unit's own two roundings leave it above
    // (1 + 5u) two_pi / n.
    const double step_unit = (two_pi / nd) * (1.0 + 8.0 * unit_roundoff);
    const double delta_per_bin = 4.0 * unit_roundoff * step_unit * s1;

    const std::size_t bins = n / 2;
    // Each bin's upper bound replaces its modulus, which nothing reads again.
    unset_vector<double>& upper = screen.modulus;
    double best_lower = 0.0;
    std::size_t sure_overflow = 0;  // first bin whose power surely overflows
    bool may_overflow = false;
    const double overflow_power = scale < 0 ? std::ldexp(1.0, 1024 + 2 * scale) * (1.0 + 0x1p-40) : 0.0;
    const double finite_power = scale < 0 ? std::ldexp(1.0, 1023 + 2 * scale) : 0.0;
    // In chunks with a poll between them, and with the running values in
    // locals: a call inside the loop would keep them in memory.
    const double fixed_radius = screen.error;
    for_each_chunk(bins, 1, meter, [&](std::size_t begin, std::size_t end) {
        double chunk_best = best_lower;
        std::size_t chunk_sure = sure_overflow;
        bool chunk_may = may_overflow;
        for (std::size_t k = begin + 1; k <= end; ++k) {
            const double delta = delta_per_bin * static_cast<double>(k) + summation;
            const double modulus = upper[k];
            const double radius =
                (fixed_radius + modulus_relative_error * modulus + delta) * (1.0 + bound_evaluation_slack) +
                underflow_allowance + nu;
            const double low = std::max(modulus - radius, 0.0);
            const double high = modulus + radius;
            const double lower = low * low * (1.0 - bound_evaluation_slack) - omega;
            chunk_best = std::max(chunk_best, lower);
            const double up =
                k > 1 && high <= zero_power_modulus ? -1.0 : high * high * (1.0 + bound_evaluation_slack) + omega;
            upper[k] = up;
            if (scale < 0) {
                if (chunk_sure == 0 && lower >= overflow_power) {
                    chunk_sure = k;
                }
                chunk_may = chunk_may || up > finite_power;
            }
        }
        best_lower = chunk_best;
        sure_overflow = chunk_sure;
        may_overflow = chunk_may;
    });
    const bool partial_overflow =
        scale < 0 && !(s0 * (1.0 + gamma_n) * (1.0 + bound_evaluation_slack) <= std::ldexp(1.0, 1023 + scale));
    // The direct sums, set up on first use.
    std::optional<direct_powers> powers;
    const auto summed = [&]() -> const direct_powers& {
        if (!powers) {
            powers.emplace(x);
        }
        return *powers;
    };
    if (partial_overflow || may_overflow || sure_overflow != 0) {
        if (partial_overflow && sure_overflow == 0) {
            // Any bin may overflow in its partial sums and none surely does:
            // every bin is summed.
            return direct_search(x).bin;
        }
        // The sure bin needs no sum: its power is +inf whether or not a
        // partial sum overflows, since one that does not keeps the bound.
        const std::size_t last = sure_overflow != 0 ? sure_overflow : bins;
        for (std::size_t k = 1; k <= last; ++k) {
            if (k == sure_overflow) {
                return k;
            }
            if (partial_overflow || upper[k] > finite_power) {
                meter.add(summed().terms());
                const double power = summed()(k);
                if (std::isinf(power)) {
                    return k;
                }
            }
        }
        // No bin overflows: every power is finite and the bounds hold.
    }
    std::vector<std::size_t> candidates;
    for (std::size_t k = 1; k <= bins; ++k) {
        if (upper[k] >= best_lower) {
            candidates.push_back(k);
        }
    }
    // The winner is a candidate, and some bin's power is a number (bin 1's
    // is at least +0 here), so a lone candidate wins without its sum.
    if (candidates.size() == 1) {
        return candidates.front();
    }
    // best_after[i]: the largest upper bound among candidates i, i + 1, ...
    std::vector<double> best_after(candidates.size() + 1, -1.0);
    for (std::size_t i = candidates.size(); i-- > 0;) {
        best_after[i] = std::max(best_after[i + 1], upper[candidates[i]]);
    }
    bin_power best{0, -1.0};
    // best.power in units of 2^2s, rounded down where the scaling may round.
    double best_scaled = -1.0;
    for (std::size_t i = 0; i < candidates.size() && best_after[i] > best_scaled; ++i) {
        meter.add(summed().terms());
        const std::size_t k = candidates[i];
        const double power = summed()(k);
        if (power > best.power) {
            best = {k, power};
            best_scaled = scale == 0 ? power : std::ldexp(power, 2 * scale) * (1.0 - bound_evaluation_slack) - 0x1p-1074;
        }
    }
    return best.bin;
}

double dominant_frequency(const std::vector<double>& x, double fs) {
    // A NaN fs makes every frequency NaN but leaves the powers and the chosen
    // bin as they are, so it takes the same path as any other fs.
    if (x.size() < 4 || fs <= 0.0) {
        return 0.0;
    }
    const std::size_t k = dominant_bin(x);
    return k == 0 ? 0.0 : bin_frequency(k, fs, x.size());
}

double dominant_frequency_bytes(std::size_t n) {
    if (n < 4 || n > max_chirp_dft_length) {
        return 0.0;
    }
    return chirp_dft_bytes(n) + static_cast<double>(n / 2 + 1) * sizeof(double);
}
