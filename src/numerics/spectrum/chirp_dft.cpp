// Even n first halves the work: z[t] = x[2t] + i x[2t+1] has length N = n/2,
// and X[k] follows from Z = DFT_N(z) by X[k] = E + w[k] O with
// E = (Z[k] + conj(Z[N-k])) / 2, O = (Z[k] - conj(Z[N-k])) / 2i, w[k] = e^(-2 pi i k / n).
// Odd n transforms x itself (z = x, N = n).
// Bluestein: with c[j] = e^(-i pi j^2 / N), kt = (k^2 + t^2 - (k - t)^2) / 2 gives
//   Z[k] = c[k] * sum_t (z[t] c[t]) conj(c[k - t]),
// a convolution of a[t] = z[t] c[t] (t < N) with b[j] = conj(c[j]) (|j| < N),
// computed cyclically with length m = 2^L >= 2N - 1 as
//   conv = F^-1 (F a . F b),  F the unnormalised DFT of length m.
// F is a radix-2 decimation in frequency (natural order in, bit-reversed out);
// F^-1 a decimation in time on the conjugate twiddles (bit-reversed in,
// natural out), so the pointwise product needs no permutation at all.
//
// Error bound. u = 2^-53, gamma_k = k u / (1 - k u). We take sincos to be
// accurate to 2 ulps, so each of its outputs, of magnitude <= 1, lies within
// 2u of the true value (the system library documents 1 ulp).
// - Twiddles w[j] = e^(-2 pi i j / m): only j <= m/8 go through sincos, at
//   theta = (two_pi * j) / m (one rounding, /m exact, two_pi within 0.36u
//   relative of 2 pi, theta <= pi/4: angle error <= 1.1u); the other j follow
//   by exact swaps and negations. So |w^ - w| <= mu = 1.1u + 2 sqrt(2) u < 4u.
// - Chirps: r = j^2 mod 2N in exact integers, shifted into (-N, N]; the angle
//   (pi * r) / N has two roundings and |angle| <= pi, error <= 7.4u; so
//   |c^ - c| <= mu_c = 7.4u + 2 sqrt(2) u < 11u. c[N - j] = (-1)^N c[j] is
//   used as an exact sign change.
// - One radix-2 stage maps v to A v with A = sqrt(2) * unitary. Each computed
//   output of a butterfly on (p, q) is within eta (|v_p| + |v_q|) of the exact
//   one, eta = mu + gamma_4 (sqrt(2) + mu): a complex add (u), a product by a
//   twiddle of error mu, and the standard complex product (sqrt(2) gamma_2).
//   So the stage error e has ||e||_2 <= 2 eta ||v||_2 and, summing over L
//   stages, ||F^ v - F v||_2 <= phi ||F v||_2 = phi sqrt(m) ||v||_2 with
//   phi = (1 + sqrt(2) eta)^L - 1 <= L sqrt(2) eta / (1 - L sqrt(2) eta).
//   The same holds for F^-1 before the exact scaling by 1/m.
// - Inputs: |a^[t] - a[t]| <= alpha |z[t]|, alpha = mu_c + sqrt(2) gamma_2 (1 + mu_c),
//   and ||b^ - b||_2 <= mu_c sqrt(2N - 1), ||b||_2 = sqrt(2N - 1). Hence
//   ||A^ - F a||_2 <= sqrt(m) ||z||_2 eps_a,  eps_a = alpha + phi (1 + alpha),
//   ||B^ - F b||_2 <= sqrt(m) sqrt(2N-1) eps_b, eps_b = mu_c + phi (1 + mu_c).
// - Product: P^ - P = (A^ - F a) . B^ + F a . (B^ - F b) + r with
//   |r_j| <= sqrt(2) gamma_2 |A^_j| |B^_j|. With beta >= max_j |B^_j| (measured)
//   and ||F a||_inf <= ||z||_1 <= ||x||_1:
//   ||P^ - P||_2 <= sqrt(m) [beta ||z||_2 (eps_a + sqrt(2) gamma_2 (1 + eps_a))
//                            + ||x||_1 sqrt(2N - 1) eps_b].
// - Inverse: ||conv^ - conv||_2 <= (||P^ - P||_2 + phi ||P^||_2) / sqrt(m) and
//   ||P^||_2 <= beta sqrt(m) ||z||_2 (1 + eps_a)(1 + sqrt(2) gamma_2), giving
//   E = beta ||x||_2 [eps_a + sqrt(2) gamma_2 (1 + eps_a)
//                     + phi (1 + eps_a)(1 + sqrt(2) gamma_2)]
//       + ||x||_1 sqrt(2N - 1) eps_b
//   on every |conv^[k] - conv[k]| (||z||_2 = ||x||_2).
// - Z^[k] = c^[k] conv^[k] adds |conv[k]| mu_c <= ||x||_1 mu_c and the product's
//   sqrt(2) gamma_2: E_Z = E (1 + mu_c)(1 + sqrt(2) gamma_2) + ||x||_1 alpha.
// - Even n: E and O are each within e1 = E_Z + u (||x||_1 + E_Z) of their true
//   values, both at most ||x||_1 in modulus; w[k] for k <= N/2 has an angle
//   <= pi/2 and error mu_w <= 7u (w[N-k] = -conj(w[k]) exactly), and the
//   product and the sum add sqrt(2) gamma_2 and u. The bound is written out
//   where it is evaluated.
// - Underflow: with sum |x| <= 2^500 nothing overflows; a product that
//   underflows is off by at most 2^-1075, and all of them together move an
//   output by far less than 2^-900 for n <= 2^36, which is added.
// Norms measured in floating point are inflated by (1 + 2 (n + 4) u), and each
// bound by a relative 1e-12 for the few roundings of its own evaluation.
#include "spectrum/chirp_dft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>

#include "common/constants.h"
#include "common/interrupt.h"
#include "common/lanes_sse2.h"
#include "common/memory_budget.h"
#include "common/unset_vector.h"
#include "spectrum/error_bounds.h"
#include "spectrum/radices.h"

namespace {

#include "spectrum/odd_radix_sums.h"

constexpr double twiddle_error = 4.0 * unit_roundoff;  // mu
constexpr double chirp_error = 11.0 * unit_roundoff;   // mu_c

struct split_vector {
    unset_vector<double> re;
    unset_vector<double> im;
};

unset_vector<double> zeros(std::size_t count, interrupt_meter& meter) {
    return filled_vector<double, unset_allocator<double>>(count, 0.0, meter);
}

split_vector split_zeros(std::size_t count, interrupt_meter& meter) {
    unset_vector<double> re = zeros(count, meter);
    return {std::move(re), zeros(count, meter)};
}

// For buffers whose every element is written before it is read: allocated,
// not filled.
split_vector split_unset(std::size_t count) {
    split_vector v;
    v.re.resize(count);
    v.im.resize(count);
    return v;
}

// count unset values with room for one more, reserved now: the moduli of an
// even series are written over the real parts of the spectrum, half + 1 of
// them, so that no further array is allocated (and first touched) for them.
split_vector spectrum_unset(std::size_t count) {
    split_vector v;
    v.re.reserve(count + 1);
    v.re.resize(count);
    v.im.resize(count);
    return v;
}

// Stage tables: the stage of half-size h uses w[j * m / (2h)], j < h, stored
// contiguously at offset h - 1 (m - 1 entries in all).
split_vector twiddle_tables(std::size_t m, interrupt_meter& meter) {
    const std::size_t half = m / 2;
    const std::size_t quarter = m / 4;
    const std::size_t eighth = m / 8;
    split_vector base = split_unset(half);
    const double md = static_cast<double>(m);
    for (std::size_t j = 0; j <= eighth; ++j) {
        meter.add(1);
        double s = 0.0;
        double c = 0.0;
        ::sincos((two_pi * static_cast<double>(j)) / md, &s, &c);
        base.re[j] = c;
        base.im[j] = -s;
    }
    // w[m/4 - j] = -i conj(w[j]) and w[m/4 + j] = -i w[j]: swaps and signs only.
    for (std::size_t j = eighth + 1; j <= quarter; ++j) {
        base.re[j] = -base.im[quarter - j];
        base.im[j] = -base.re[quarter - j];
    }
    for (std::size_t j = quarter + 1; j < half; ++j) {
        base.re[j] = base.im[j - quarter];
        base.im[j] = -base.re[j - quarter];
    }
    split_vector table = split_unset(m - 1);
    for (std::size_t h = 1; h <= half; h <<= 1) {
        meter.add(h);
        const std::size_t stride = half / h;
        for (std::size_t j = 0; j < h; ++j) {
            table.re[h - 1 + j] = base.re[j * stride];
            table.im[h - 1 + j] = base.im[j * stride];
        }
    }
    return table;
}

// Butterflies of one stage over a pair of half-blocks. The halves never
// overlap each other or the twiddles; __restrict lets the compiler vectorise
// on that.

// (a, b) -> (a + b, (a - b) w)
inline void dif_butterflies(double* __restrict ar, double* __restrict ai, double* __restrict br,
                            double* __restrict bi, const double* __restrict wr,
                            const double* __restrict wi, std::size_t h) {
    for (std::size_t j = 0; j < h; ++j) {
        const double dr = ar[j] - br[j];
        const double di = ai[j] - bi[j];
        ar[j] = ar[j] + br[j];
        ai[j] = ai[j] + bi[j];
        br[j] = dr * wr[j] - di * wi[j];
        bi[j] = dr * wi[j] + di * wr[j];
    }
}

// (a, b) -> (a + conj(w) b, a - conj(w) b)
inline void dit_conjugate_butterflies(double* __restrict ar, double* __restrict ai,
                                      double* __restrict br, double* __restrict bi,
                                      const double* __restrict wr, const double* __restrict wi,
                                      std::size_t h) {
    for (std::size_t j = 0; j < h; ++j) {
        const double tr = br[j] * wr[j] + bi[j] * wi[j];
        const double ti = bi[j] * wr[j] - br[j] * wi[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] = ar[j] + tr;
        ai[j] = ai[j] + ti;
    }
}

// Forward transform, natural order in, bit-reversed order out: stages of
// half-size h = m/2, m/4, ..., 1, the stage of half-size h on w[j * m / (2h)].
void forward_bit_reversed(split_vector& v, const split_vector& tw, interrupt_meter& meter) {
    const std::size_t m = v.re.size();
    double* re = v.re.data();
    double* im = v.im.data();
    for (std::size_t h = m / 2; h >= 1; h >>= 1) {
        for (std::size_t s = 0; s < m; s += 2 * h) {
            // Long half-blocks in chunks, with a poll between them.
            for (std::size_t j = 0; j < h; j += interrupt_chunk) {
                const std::size_t len = std::min(interrupt_chunk, h - j);
                meter.add(2 * len);
                dif_butterflies(re + s + j, im + s + j, re + s + h + j, im + s + h + j,
                                tw.re.data() + (h - 1) + j, tw.im.data() + (h - 1) + j, len);
            }
        }
    }
}

// Unnormalised inverse, bit-reversed order in, natural order out: the same
// stages in reverse order, half-sizes 1, 2, ..., m/2, on the conjugate twiddles.
void inverse_from_bit_reversed(split_vector& v, const split_vector& tw, interrupt_meter& meter) {
    const std::size_t m = v.re.size();
    double* re = v.re.data();
    double* im = v.im.data();
    for (std::size_t h = 1; h < m; h <<= 1) {
        for (std::size_t s = 0; s < m; s += 2 * h) {
            for (std::size_t j = 0; j < h; j += interrupt_chunk) {
                const std::size_t len = std::min(interrupt_chunk, h - j);
                meter.add(2 * len);
                dit_conjugate_butterflies(re + s + j, im + s + j, re + s + h + j, im + s + h + j,
                                          tw.re.data() + (h - 1) + j, tw.im.data() + (h - 1) + j, len);
            }
        }
    }
}

// The power of two, at least 8, that holds the cyclic convolution of two
// sequences of n values without wrap-around.
std::size_t convolution_length(std::size_t n) {
    std::size_t m = 8;
    while (m < 2 * n - 1) m <<= 1;
    return m;
}

// c[j] = e^(-i pi j^2 / n) for j < n.
split_vector chirp(std::size_t n, interrupt_meter& meter) {
    split_vector c = split_unset(n);
    const std::uint64_t two_n = 2 * static_cast<std::uint64_t>(n);
    const double nd = static_cast<double>(n);
    const double sign = (n % 2 == 0) ? 1.0 : -1.0;
    for (std::size_t j = 0; j <= n / 2; ++j) {
        meter.add(1);
        const std::uint64_t jj = j;
        const auto r = static_cast<std::int64_t>((jj * jj) % two_n);
        const std::int64_t centred = r > static_cast<std::int64_t>(n) ? r - static_cast<std::int64_t>(two_n) : r;
        double s = 0.0;
        double co = 0.0;
        ::sincos((pi * static_cast<double>(centred)) / nd, &s, &co);
        c.re[j] = co;
        c.im[j] = -s;
        if (j > 0) {
            // (n - j)^2 = n^2 - 2nj + j^2: the same angle shifted by pi n.
            c.re[n - j] = sign * co;
            c.im[n - j] = -(sign * s);
        }
    }
    return c;
}

// Z = DFT_N(z) of a complex series z of length N >= 2, natural order, with
// the bound of the file comment. norm1 >= sum |z[t]| and norm2 >= ||z||_2.
struct complex_spectrum {
    split_vector value;
    double error = 0.0;  // every |Z^[k] - Z[k]| is at most this
};

complex_spectrum chirp_transform(const split_vector& z, double norm1, double norm2,
                                 interrupt_meter& meter) {
    const std::size_t n = z.re.size();
    const std::size_t m = convolution_length(n);
    int stages = 3;
    for (std::size_t size = 8; size < m; size <<= 1) ++stages;
    // The callers' whole-call estimates include this; the check here guards
    // a caller whose estimate does not (it costs a read of /proc per transform).
    require_memory("the dominant-frequency search",
                   (6.0 * static_cast<double>(m) + 4.0 * static_cast<double>(n)) * sizeof(double));

    const split_vector tw = twiddle_tables(m, meter);
    const split_vector c = chirp(n, meter);
    split_vector a = split_zeros(m, meter);
    split_vector b = split_zeros(m, meter);
    for (std::size_t t = 0; t < n; ++t) {
        if (t % interrupt_chunk == 0) {
            meter.add(interrupt_chunk);
        }
        a.re[t] = z.re[t] * c.re[t] - z.im[t] * c.im[t];
        a.im[t] = z.re[t] * c.im[t] + z.im[t] * c.re[t];
    }
    b.re[0] = c.re[0];
    b.im[0] = -c.im[0];
    for (std::size_t j = 1; j < n; ++j) {
        if (j % interrupt_chunk == 0) {
            meter.add(interrupt_chunk);
        }
        b.re[j] = c.re[j];
        b.im[j] = -c.im[j];
        b.re[m - j] = c.re[j];
        b.im[m - j] = -c.im[j];
    }
    forward_bit_reversed(a, tw, meter);
    forward_bit_reversed(b, tw, meter);
    double beta_squared = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        if (j % interrupt_chunk == 0) {
            meter.add(interrupt_chunk);
        }
        const double br = b.re[j];
        const double bi = b.im[j];
        const double ar = a.re[j];
        const double ai = a.im[j];
        beta_squared = std::fmax(beta_squared, br * br + bi * bi);
        a.re[j] = ar * br - ai * bi;
        a.im[j] = ar * bi + ai * br;
    }
    inverse_from_bit_reversed(a, tw, meter);

    // Z[k] = c[k] conv[k]; the scaling by 1/m is exact (a power of two).
    complex_spectrum out{spectrum_unset(n), 0.0};
    const double inv_m = 1.0 / static_cast<double>(m);
    for (std::size_t k = 0; k < n; ++k) {
        if (k % interrupt_chunk == 0) {
            meter.add(interrupt_chunk);
        }
        const double re = a.re[k] * inv_m;
        const double im = a.im[k] * inv_m;
        out.value.re[k] = re * c.re[k] - im * c.im[k];
        out.value.im[k] = re * c.im[k] + im * c.re[k];
    }

    const double beta = std::sqrt(beta_squared) * (1.0 + modulus_relative_error);
    const double eta = twiddle_error + gamma_of(4.0) * (sqrt2 + twiddle_error);
    const double stage_sum = static_cast<double>(stages) * sqrt2 * eta;
    const double phi = stage_sum / (1.0 - stage_sum);
    const double product = sqrt2 * gamma_of(2.0);
    const double alpha = chirp_error + product * (1.0 + chirp_error);
    const double eps_a = alpha + phi * (1.0 + alpha);
    const double eps_b = chirp_error + phi * (1.0 + chirp_error);
    const double nd = static_cast<double>(n);
    const double conv_error =
        beta * norm2 * (eps_a + product * (1.0 + eps_a) + phi * (1.0 + eps_a) * (1.0 + product)) +
        norm1 * std::sqrt(2.0 * nd - 1.0) * eps_b;
    const double error = conv_error * (1.0 + chirp_error) * (1.0 + product) + norm1 * alpha;
    out.error = error * (1.0 + bound_evaluation_slack) + underflow_allowance;
    return out;
}

// Lengths with no large prime factor (radix_plan) are transformed directly
// by a mixed-radix Stockham decimation in frequency (natural order in and
// out), with no convolution. Stages of radix r = 4, then 2, 3, 5, 7, ... as
// they divide the remaining length l (s = N / l the number of interleaved
// subsequences): for p < l / r and q < s,
//   a_j = v[q + s (p + j l / r)], b_k = sum_j a_j e^(-2 pi i j k / r),
//   v'[q + s (r p + k)] = b_k w[p k N / l],  w[j] = e^(-2 pi i j / N).
// The radix-4 and radix-2 butterflies use only sums and differences; odd
// radices pair j with r - j: b_k = a_0 + sum_j (a_j + a_(r-j)) cos(2 pi j k / r)
// - i (a_j - a_(r-j)) sin(2 pi j k / r), and b_(r-k) with the sine's sign
// flipped.
//
// Error bound, for radix-only lengths (u = 2^-53, gamma_k = k u / (1 - k u)):
// - w[j]: sincos at (two_pi * j) / N, angle <= pi, two roundings and two_pi
//   within 0.36u relative: angle error <= 7.5u; the remaining j follow by
//   exact swaps, negations and conjugation (only j <= N/2 are stored). With sincos within 2u, each
//   twiddle and each butterfly constant cos, sin(2 pi m / r), m <= r/2, lies
//   within mu = 11u of its true value.
// - A butterfly output component is a0 plus at most r - 1 products of a sum
//   or difference of two inputs by a constant, each term passing at most
//   r + 1 roundings: its error is at most (mu + gamma_(r+1) (1 + mu)) times
//   the sum of the terms' magnitudes, itself at most 2 sum_j |a_j|; so
//   |b^_k - b_k| <= beta_r sum_j |a_j|, beta_r = 2 sqrt(2) (mu + gamma_(r+1) (1 + mu))
//   (far above what the exact-constant radix 2 and 4 need). The twiddle
//   product adds |b_k| (mu + sqrt(2) gamma_2 (1 + mu)), |b_k| <= sum_j |a_j|:
//   each output within eta_r sum_j |a_j|,
//   eta_r = mu + sqrt(2) gamma_2 (1 + mu) + beta_r (1 + mu)(1 + sqrt(2) gamma_2).
// - A stage maps v to A v, A = sqrt(r) * unitary; its r outputs from a group
//   of r inputs err by at most sqrt(r) eta_r sum_j |a_j| <= r eta_r ||a||_2 in
//   2-norm, so ||e||_2 <= sqrt(r) eta_r ||A v||_2, and over the stages
//   ||Z^ - Z||_2 <= phi ||Z||_2 = phi sqrt(N) ||z||_2,
//   phi = prod (1 + sqrt(r) eta_r) - 1 (the same argument as for radix 2).
//   Every |Z^[k] - Z[k]| is at most that 2-norm.
// - Underflow: as for the convolution, all products that underflow move an
//   output by far less than 2^-900, which is added.

// Odd prime radices above 5 run with R known only at run time, each output
// of a butterfly by (R - 1) / 2 products per input pair, so a stage costs
// about R operations per value, against about 30 (m / N) log2 m for the
// chirp convolution's transforms of length m (measured on this code: at
// N = 4,084 radix 1,021 took 0.93 ms and the convolution 0.56 ms).
constexpr std::size_t convolution_cost_per_stage_value = 30;

// The radices of N: 4 while it divides, then 2 and the odd primes in
// ascending order; empty when the stages would cost more than the chirp
// convolution (a large prime factor).
std::vector<std::size_t> radix_plan(std::size_t n) {
    const std::size_t length = n;
    std::vector<std::size_t> plan = transform_radices(n);
    // Sum of radices times N against 30 m log2 m, in doubles: exact below
    // 2^53, and beyond a rounding only tips the choice between two
    // transforms that both carry their bound.
    const std::size_t m = convolution_length(length);
    std::size_t log2_m = 0;
    while ((std::size_t{1} << log2_m) < m) ++log2_m;
    std::size_t radix_sum = 0;
    for (const std::size_t r : plan) radix_sum += r;
    if (static_cast<double>(radix_sum) * static_cast<double>(length) >
        static_cast<double>(convolution_cost_per_stage_value * m * log2_m)) {
        plan.clear();
    }
    return plan;
}

constexpr double radix_twiddle_error = 11.0 * unit_roundoff;  // mu

// w[j] = e^(-2 pi i j / n) for j <= n/2; the others are conj(w[n - j]).
split_vector unit_roots(std::size_t n, interrupt_meter& meter) {
    const std::size_t half = n / 2;
    split_vector w = split_unset(half + 1);
    const double nd = static_cast<double>(n);
    const auto root = [&](std::size_t j) {
        double s = 0.0;
        double c = 0.0;
        ::sincos((two_pi * static_cast<double>(j)) / nd, &s, &c);
        w.re[j] = c;
        w.im[j] = -s;
    };
    if (n % 8 == 0) {
        const std::size_t quarter = n / 4;
        for (std::size_t j = 0; j <= n / 8; ++j) {
            meter.add(1);
            root(j);
        }
        // w[N/4 - j] = -i conj(w[j]), w[N/4 + j] = -i w[j].
        for (std::size_t j = n / 8 + 1; j <= quarter; ++j) {
            w.re[j] = -w.im[quarter - j];
            w.im[j] = -w.re[quarter - j];
        }
        for (std::size_t j = quarter + 1; j <= half; ++j) {
            w.re[j] = w.im[j - quarter];
            w.im[j] = -w.re[j - quarter];
        }
    } else {
        for (std::size_t j = 0; j <= half; ++j) {
            meter.add(1);
            root(j);
        }
    }
    return w;
}

// One value per lane, for the tail of a row and the stages with one
// subsequence.
struct scalar_lane {
    using reg = double;
    static reg load(const double* p) { return *p; }
    static void store(double* p, reg x) { *p = x; }
    static reg splat(double x) { return x; }
    static reg add(reg a, reg b) { return a + b; }
    static reg sub(reg a, reg b) { return a - b; }
    static reg mul(reg a, reg b) { return a * b; }
};

// One butterfly of radix R per lane, on `L::width` neighbouring subsequences
// q (inputs at in + j * stride, outputs at o + k * s): every lane performs
// exactly the scalar operations in the same order (no fused multiply-add),
// so the two-lane and one-lane paths give the same bits.
// The sums b_k, before the twiddles.
template <std::size_t R, class L>
inline void radix_sums(const double* __restrict vr, const double* __restrict vi, std::size_t in,
                       std::size_t stride, const double* cr, const double* sr, typename L::reg* br,
                       typename L::reg* bi) {
    using reg = typename L::reg;
    if constexpr (R == 4) {
        const reg a0r = L::load(vr + in);
        const reg a0i = L::load(vi + in);
        const reg a1r = L::load(vr + in + stride);
        const reg a1i = L::load(vi + in + stride);
        const reg a2r = L::load(vr + in + 2 * stride);
        const reg a2i = L::load(vi + in + 2 * stride);
        const reg a3r = L::load(vr + in + 3 * stride);
        const reg a3i = L::load(vi + in + 3 * stride);
        const reg t0r = L::add(a0r, a2r);
        const reg t0i = L::add(a0i, a2i);
        const reg t1r = L::sub(a0r, a2r);
        const reg t1i = L::sub(a0i, a2i);
        const reg t2r = L::add(a1r, a3r);
        const reg t2i = L::add(a1i, a3i);
        const reg t3r = L::sub(a1r, a3r);
        const reg t3i = L::sub(a1i, a3i);
        br[0] = L::add(t0r, t2r);
        bi[0] = L::add(t0i, t2i);
        br[2] = L::sub(t0r, t2r);
        bi[2] = L::sub(t0i, t2i);
        br[1] = L::add(t1r, t3i);
        bi[1] = L::sub(t1i, t3r);
        br[3] = L::sub(t1r, t3i);
        bi[3] = L::add(t1i, t3r);
    } else if constexpr (R == 2) {
        const reg a0r = L::load(vr + in);
        const reg a0i = L::load(vi + in);
        const reg a1r = L::load(vr + in + stride);
        const reg a1i = L::load(vi + in + stride);
        br[0] = L::add(a0r, a1r);
        bi[0] = L::add(a0i, a1i);
        br[1] = L::sub(a0r, a1r);
        bi[1] = L::sub(a0i, a1i);
    } else {
        reg work[4 * (R / 2 + 1)];
        odd_radix_sums<L>(vr, vi, in, stride, R, cr, sr, work, br, bi);
    }
}

// The butterfly's outputs: b_0 as it is, b_k times the twiddle w[k].
template <class L>
inline void store_twiddled(double* __restrict yr, double* __restrict yi, std::size_t o, std::size_t s,
                           std::size_t R, const typename L::reg* br, const typename L::reg* bi,
                           const double* wr, const double* wi) {
    using reg = typename L::reg;
    L::store(yr + o, br[0]);
    L::store(yi + o, bi[0]);
    for (std::size_t k = 1; k < R; ++k) {
        const reg twr = L::splat(wr[k]);
        const reg twi = L::splat(wi[k]);
        L::store(yr + o + s * k, L::sub(L::mul(br[k], twr), L::mul(bi[k], twi)));
        L::store(yi + o + s * k, L::add(L::mul(br[k], twi), L::mul(bi[k], twr)));
    }
}

template <std::size_t R, class L>
inline void radix_butterfly(const double* __restrict vr, const double* __restrict vi, double* __restrict yr,
                            double* __restrict yi, std::size_t in, std::size_t o, std::size_t stride,
                            std::size_t s, const double* wr, const double* wi, const double* cr,
                            const double* sr) {
    using reg = typename L::reg;
    reg br[R];
    reg bi[R];
    radix_sums<R, L>(vr, vi, in, stride, cr, sr, br, bi);
    store_twiddled<L>(yr, yi, o, s, R, br, bi, wr, wi);
}

// cos and sin of 2 pi j / R for an odd radix R: sincos for j <= R / 2, the
// rest by symmetry; entry 0 stays as the caller set it.
void odd_radix_constants(std::size_t R, double* cr, double* sr) {
    for (std::size_t j = 1; j <= R / 2; ++j) {
        double sn = 0.0;
        double cs = 0.0;
        ::sincos((two_pi * static_cast<double>(j)) / static_cast<double>(R), &sn, &cs);
        cr[j] = cs;
        sr[j] = sn;
        cr[R - j] = cs;
        sr[R - j] = -sn;
    }
}

// The twiddles w[p k N / l] of one butterfly, k = 1 .. R - 1, from the half
// table of roots of `order` (p_step = p N / l in units of that order).
void stage_twiddles(const split_vector& w, std::size_t R, std::size_t p_step, std::size_t order, double* wr,
                    double* wi) {
    for (std::size_t k = 1; k < R; ++k) {
        const std::size_t j = p_step * k;
        if (j <= order / 2) {
            wr[k] = w.re[j];
            wi[k] = w.im[j];
        } else {
            wr[k] = w.re[order - j];
            wi[k] = -w.im[order - j];
        }
    }
}

// One stage of radix R over length-l subsequences, from v into out.
template <std::size_t R>
void radix_stage(const split_vector& v, split_vector& out, const split_vector& w, std::size_t step,
                 std::size_t l, interrupt_meter& meter) {
    const std::size_t n = v.re.size();
    const std::size_t s = n / l;
    const std::size_t m = l / R;
    const std::size_t stride = s * m;
    const std::size_t tw_step = (n / l) * step;
    const std::size_t order = n * step;  // w holds the roots of this order
    const double* __restrict vr = v.re.data();
    const double* __restrict vi = v.im.data();
    double* __restrict yr = out.re.data();
    double* __restrict yi = out.im.data();
    double cr[R] = {};
    double sr[R] = {};
    if constexpr (R % 2 != 0) {
        odd_radix_constants(R, cr, sr);
    }
    const auto twiddles = [&](std::size_t p, double* wr, double* wi) {
        stage_twiddles(w, R, p * tw_step, order, wr, wi);
    };
    std::size_t p_begin = 0;
    if (s == 1) {
        // One subsequence: the butterflies of p and p + 1 share a register
        // (inputs p + j m, neighbours; outputs R p + k, stored lane by lane).
        for (; p_begin + 2 <= m; p_begin += 2) {
            if (p_begin % interrupt_chunk == 0) {
                meter.add(R * interrupt_chunk);
            }
            double w0r[R];
            double w0i[R];
            double w1r[R];
            double w1i[R];
            twiddles(p_begin, w0r, w0i);
            twiddles(p_begin + 1, w1r, w1i);
            __m128d br[R];
            __m128d bi[R];
            radix_sums<R, sse2_lanes>(vr, vi, p_begin, stride, cr, sr, br, bi);
            const std::size_t o = R * p_begin;
            _mm_storel_pd(yr + o, br[0]);
            _mm_storel_pd(yi + o, bi[0]);
            _mm_storeh_pd(yr + o + R, br[0]);
            _mm_storeh_pd(yi + o + R, bi[0]);
            for (std::size_t k = 1; k < R; ++k) {
                const __m128d twr = _mm_set_pd(w1r[k], w0r[k]);
                const __m128d twi = _mm_set_pd(w1i[k], w0i[k]);
                const __m128d outr = _mm_sub_pd(_mm_mul_pd(br[k], twr), _mm_mul_pd(bi[k], twi));
                const __m128d outi = _mm_add_pd(_mm_mul_pd(br[k], twi), _mm_mul_pd(bi[k], twr));
                _mm_storel_pd(yr + o + k, outr);
                _mm_storel_pd(yi + o + k, outi);
                _mm_storeh_pd(yr + o + R + k, outr);
                _mm_storeh_pd(yi + o + R + k, outi);
            }
        }
    }
    for (std::size_t p = p_begin; p < m; ++p) {
        double wr[R];
        double wi[R];
        twiddles(p, wr, wi);
        // Polled per chunk of butterflies: the last stages run one p over
        // the whole length.
        for (std::size_t q_begin = 0; q_begin < s; q_begin += interrupt_chunk) {
            const std::size_t q_end = std::min(s, q_begin + interrupt_chunk);
            meter.add(R * (q_end - q_begin));
            std::size_t q = q_begin;
            // Two neighbouring subsequences per SSE2 register.
            for (; q + sse2_lanes::width <= q_end; q += sse2_lanes::width) {
                radix_butterfly<R, sse2_lanes>(vr, vi, yr, yi, q + s * p, q + s * R * p, stride, s, wr, wi, cr, sr);
            }
            for (; q < q_end; ++q) {
                radix_butterfly<R, scalar_lane>(vr, vi, yr, yi, q + s * p, q + s * R * p, stride, s, wr, wi, cr, sr);
            }
        }
    }
}

// One butterfly of an odd radix R above 5, known at run time: `work` holds
// 4 (R / 2 + 1) + 2 R registers (the pair sums, then the b_k).
template <class L>
void odd_radix_butterfly(const double* __restrict vr, const double* __restrict vi, double* __restrict yr,
                         double* __restrict yi, std::size_t in, std::size_t o, std::size_t stride, std::size_t s,
                         std::size_t R, const double* wr, const double* wi, const double* cr, const double* sr,
                         typename L::reg* work) {
    typename L::reg* br = work + 4 * (R / 2 + 1);
    typename L::reg* bi = br + R;
    odd_radix_sums<L>(vr, vi, in, stride, R, cr, sr, work, br, bi);
    store_twiddled<L>(yr, yi, o, s, R, br, bi, wr, wi);
}

// An SSE2 register as an element of a std::vector (which would drop the
// vector type's attributes from a template argument), aligned as it is.
struct lane_pair {
    __m128d value;
};
static_assert(sizeof(lane_pair) == sizeof(__m128d), "pairs are read as an array of registers");

void odd_radix_stage(const split_vector& v, split_vector& out, const split_vector& w, std::size_t step,
                     std::size_t l, std::size_t R, interrupt_meter& meter) {
    const std::size_t n = v.re.size();
    const std::size_t s = n / l;
    const std::size_t m = l / R;
    const std::size_t stride = s * m;
    const std::size_t tw_step = (n / l) * step;
    const std::size_t order = n * step;
    const std::size_t h = R / 2;
    std::vector<double> cr(R, 0.0);
    std::vector<double> sr(R, 0.0);
    odd_radix_constants(R, cr.data(), sr.data());
    std::vector<double> wr(R, 0.0);
    std::vector<double> wi(R, 0.0);
    // The pair sums and differences, then the sums b_k.
    std::vector<lane_pair> pairs(4 * (h + 1) + 2 * R);
    std::vector<double> singles(4 * (h + 1) + 2 * R);
    const double* __restrict vr = v.re.data();
    const double* __restrict vi = v.im.data();
    double* __restrict yr = out.re.data();
    double* __restrict yi = out.im.data();
    for (std::size_t p = 0; p < m; ++p) {
        stage_twiddles(w, R, p * tw_step, order, wr.data(), wi.data());
        for (std::size_t q_begin = 0; q_begin < s; q_begin += interrupt_chunk) {
            const std::size_t q_end = std::min(s, q_begin + interrupt_chunk);
            meter.add(R * (h + 1) * (q_end - q_begin));
            std::size_t q = q_begin;
            for (; q + sse2_lanes::width <= q_end; q += sse2_lanes::width) {
                odd_radix_butterfly<sse2_lanes>(vr, vi, yr, yi, q + s * p, q + s * R * p, stride, s, R, wr.data(),
                                                wi.data(), cr.data(), sr.data(), &pairs.data()->value);
            }
            for (; q < q_end; ++q) {
                odd_radix_butterfly<scalar_lane>(vr, vi, yr, yi, q + s * p, q + s * R * p, stride, s, R, wr.data(),
                                                 wi.data(), cr.data(), sr.data(), singles.data());
            }
        }
    }
}

// e^(-2 pi i j / N) = w[j * step] from the table of roots of order
// step * N (unit_roots), which holds the first half.
complex_spectrum radix_transform(split_vector v, const std::vector<std::size_t>& plan, double norm2,
                                 const split_vector& roots, std::size_t step, interrupt_meter& meter) {
    const std::size_t n = v.re.size();
    split_vector out = spectrum_unset(n);
    std::size_t l = n;
    const double mu = radix_twiddle_error;
    const double product = sqrt2 * gamma_of(2.0);
    double growth = 1.0;
    for (const std::size_t r : plan) {
        switch (r) {
            case 4: radix_stage<4>(v, out, roots, step, l, meter); break;
            case 2: radix_stage<2>(v, out, roots, step, l, meter); break;
            case 3: radix_stage<3>(v, out, roots, step, l, meter); break;
            case 5: radix_stage<5>(v, out, roots, step, l, meter); break;
            default: odd_radix_stage(v, out, roots, step, l, r, meter); break;
        }
        std::swap(v, out);
        l /= r;
        const double rd = static_cast<double>(r);
        const double butterfly = 2.0 * sqrt2 * (mu + gamma_of(rd + 1.0) * (1.0 + mu));
        const double eta = mu + product * (1.0 + mu) + butterfly * (1.0 + mu) * (1.0 + product);
        growth *= 1.0 + std::sqrt(rd) * (1.0 + bound_evaluation_slack) * eta;
    }
    const double phi = (growth - 1.0) * (1.0 + bound_evaluation_slack);
    const double error = phi * std::sqrt(static_cast<double>(n)) * (1.0 + bound_evaluation_slack) * norm2;
    return {std::move(v), error * (1.0 + bound_evaluation_slack) + underflow_allowance};
}

// Z = DFT_N(z): the mixed-radix stages when N has a plan (roots then holds
// the roots of order step * N), else the convolution.
complex_spectrum complex_dft(split_vector z, double norm1, double norm2, const std::vector<std::size_t>& plan,
                             const split_vector& roots, std::size_t step, interrupt_meter& meter) {
    if (!plan.empty()) {
        return radix_transform(std::move(z), plan, norm2, roots, step, meter);
    }
    return chirp_transform(z, norm1, norm2, meter);
}

}  // namespace

dft_moduli chirp_dft_moduli(const std::vector<double>& x, int scale) {
    const std::size_t n = x.size();
    // y[t] = x[t] 2^scale; scale 0 reads x itself.
    const power_of_two_scaling scaled(scale);
    const auto y = [&x, scale, scaled](std::size_t t) { return scale == 0 ? x[t] : scaled(x[t]); };
    // Polled per sine-cosine pair, per chunk of samples and per butterfly
    // group: a series of 10^9 samples is screened for seconds.
    interrupt_meter meter;
    double sum_abs = 0.0;
    double sum_sq = 0.0;
    // Even n: z[t] = x[2t] + i x[2t+1], packed in the same pass that sums the
    // norms.
    const std::size_t half = n / 2;
    split_vector z;
    if (n % 2 == 0) {
        z = spectrum_unset(half);  // room for the moduli, written over the spectrum
        double* __restrict zr = z.re.data();
        double* __restrict zi = z.im.data();
        const auto pack = [&](auto&& sample) {
            // Four local partial sums, so that they stay in registers and the
            // additions do not wait on one another (the inflation of the
            // norms covers any order of summation).
            double abs_part[4] = {0.0, 0.0, 0.0, 0.0};
            double square_part[4] = {0.0, 0.0, 0.0, 0.0};
            for_each_chunk(half, 2, meter, [&](std::size_t begin, std::size_t end) {
                std::size_t t = begin;
                for (; t + 2 <= end; t += 2) {
                    for (std::size_t j = 0; j < 2; ++j) {
                        const double even = sample(2 * (t + j));
                        const double odd = sample(2 * (t + j) + 1);
                        abs_part[2 * j] += std::fabs(even);
                        square_part[2 * j] += even * even;
                        abs_part[2 * j + 1] += std::fabs(odd);
                        square_part[2 * j + 1] += odd * odd;
                        zr[t + j] = even;
                        zi[t + j] = odd;
                    }
                }
                for (; t < end; ++t) {
                    const double even = sample(2 * t);
                    const double odd = sample(2 * t + 1);
                    abs_part[0] += std::fabs(even);
                    square_part[0] += even * even;
                    abs_part[1] += std::fabs(odd);
                    square_part[1] += odd * odd;
                    zr[t] = even;
                    zi[t] = odd;
                }
            });
            sum_abs = (abs_part[0] + abs_part[1]) + (abs_part[2] + abs_part[3]);
            sum_sq = (square_part[0] + square_part[1]) + (square_part[2] + square_part[3]);
        };
        if (scale == 0) {
            pack([&x](std::size_t t) { return x[t]; });
        } else {
            pack([&x, scaled](std::size_t t) { return scaled(x[t]); });
        }
    } else {
        for (std::size_t t = 0; t < n; ++t) {
            if (t % interrupt_chunk == 0) {
                meter.add(interrupt_chunk);
            }
            const double v = y(t);
            sum_abs += std::fabs(v);
            sum_sq += v * v;
        }
    }
    const double inflate = measured_sum_inflation(n);
    const double norm1 = sum_abs * inflate;
    const double norm2 = std::sqrt(sum_sq * inflate) * inflate;
    // Samples of a scaled-down series that underflowed: y is within n 2^-1075
    // of x 2^scale in the 1-norm, so every output within that, under 2^-900.
    const double scaling_allowance = scale < 0 ? underflow_allowance : 0.0;

    dft_moduli out;
    if (n % 2 != 0) {
        out.modulus.resize(n / 2 + 1);
        z = split_zeros(n, meter);
        for (std::size_t t = 0; t < n; ++t) {
            if (t % interrupt_chunk == 0) {
                meter.add(interrupt_chunk);
            }
            z.re[t] = y(t);
        }
        const std::vector<std::size_t> plan = radix_plan(n);
        const split_vector roots = plan.empty() ? split_vector{} : unit_roots(n, meter);
        const complex_spectrum spectrum = complex_dft(std::move(z), norm1, norm2, plan, roots, 1, meter);
        for (std::size_t k = 0; k <= n / 2; ++k) {
            if (k % interrupt_chunk == 0) {
                meter.add(interrupt_chunk);
            }
            const double re = spectrum.value.re[k];
            const double im = spectrum.value.im[k];
            out.modulus[k] = std::sqrt(re * re + im * im);
        }
        out.error = spectrum.error + scaling_allowance;
        return out;
    }

    // Even n: z[t] = x[2t] + i x[2t+1] has half the length, and with N = n/2,
    // E = DFT_N(even samples) = (Z[k] + conj(Z[N-k])) / 2,
    // O = DFT_N(odd samples)  = (Z[k] - conj(Z[N-k])) / 2i,
    // X[k] = E + w[k] O, w[k] = e^(-2 pi i k / n), for k = 0 .. N.
    // With a plan for N, one table of the roots of order n serves both the
    // stages (every second root) and the twiddles w[k] below.
    const std::vector<std::size_t> plan = radix_plan(half);
    const split_vector roots = plan.empty() ? split_vector{} : unit_roots(n, meter);
    complex_spectrum spectrum = complex_dft(std::move(z), norm1, norm2, plan, roots, 2, meter);
    // The moduli replace the real parts: iteration k reads Z at k and N - k
    // (mod N) and writes only modulus[k] and modulus[N - k], so every value
    // is read before it is overwritten; modulus[N] is the spare slot
    // reserved with the spectrum (no reallocation).
    out.modulus = std::move(spectrum.value.re);
    out.modulus.resize(half + 1);
    const unset_vector<double>& zr = out.modulus;
    const unset_vector<double>& zi = spectrum.value.im;
    const double nd = static_cast<double>(n);
    // X[k] and X[N-k] from the pair Z[k], Z[N-k] (indices mod N); w[N-k] = -conj(w[k]),
    // so only k <= N/2 needs sincos, at angles <= pi/2.
    for (std::size_t k = 0; 2 * k <= half; ++k) {
        meter.add(1);
        // k and N - k mod N, without a division (k < N here).
        const std::size_t p = k;
        const std::size_t q = k == 0 ? 0 : half - k;
        const double er = (zr[p] + zr[q]) * 0.5;
        const double ei = (zi[p] - zi[q]) * 0.5;
        const double or_ = (zi[p] + zi[q]) * 0.5;
        const double oi = (zr[q] - zr[p]) * 0.5;
        double wr = 0.0;
        double wi = 0.0;
        if (plan.empty()) {
            double s = 0.0;
            double co = 0.0;
            ::sincos((two_pi * static_cast<double>(k)) / nd, &s, &co);
            wr = co;
            wi = -s;
        } else {
            wr = roots.re[k];
            wi = roots.im[k];
        }
        // k: E + w O
        const double xr = er + (wr * or_ - wi * oi);
        const double xi = ei + (wr * oi + wi * or_);
        out.modulus[k] = std::sqrt(xr * xr + xi * xi);
        // N - k: the pair swapped gives E' = conj(E) and O' = conj(O) exactly,
        // and w[N-k] = -conj(w[k]) exactly.
        const double wr2 = -wr;
        const double wi2 = wi;
        const double oi2 = -oi;
        const double yr = er + (wr2 * or_ - wi2 * oi2);
        const double yi = -ei + (wr2 * oi2 + wi2 * or_);
        out.modulus[half - k] = std::sqrt(yr * yr + yi * yi);
    }
    // Each of E and O is off by at most e1 = E_Z + u (norm1 + E_Z); |E|, |O| <= norm1;
    // the twiddle w has error mu_w <= 7u (sincos at an angle <= pi/2) or 11u
    // (the table of roots); the product and the sum add sqrt(2) gamma_2 and u.
    const double product = sqrt2 * gamma_of(2.0);
    const double half_error = spectrum.error + unit_roundoff * (norm1 + spectrum.error);
    const double w_error = 11.0 * unit_roundoff;
    const double bound = half_error + w_error * (norm1 + half_error) + half_error +
                         product * (1.0 + w_error) * (norm1 + half_error) +
                         unit_roundoff * 2.0 * (1.0 + w_error) * (1.0 + product) * (norm1 + half_error);
    out.error = bound * (1.0 + bound_evaluation_slack) + underflow_allowance + scaling_allowance;
    return out;
}

double chirp_dft_bytes(std::size_t n) {
    // The transform length and the input: x beside zeros, or the packed pairs.
    const std::size_t length = n % 2 != 0 ? n : n / 2;
    const double l = static_cast<double>(length);
    const std::vector<std::size_t> plan = radix_plan(length);
    if (!plan.empty()) {
        // The input and the stages' second buffer, 2l values each, the half
        // table of roots of order n and, for a radix R above 5, its
        // constants and twiddles (4R) and pair sums (12 (R/2 + 1)).
        const double largest = static_cast<double>(*std::max_element(plan.begin(), plan.end()));
        const double odd_radix = largest > 5.0 ? 4.0 * largest + 12.0 * (std::floor(largest / 2.0) + 1.0) : 0.0;
        return (4.0 * l + static_cast<double>(n) + 2.0 + odd_radix) * sizeof(double);
    }
    const double m = static_cast<double>(convolution_length(length));
    return (2.0 * l + 6.0 * m + 4.0 * l) * sizeof(double);
}
