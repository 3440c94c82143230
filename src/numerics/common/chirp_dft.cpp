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
#include "common/chirp_dft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>

#include "common/constants.h"
#include "common/error_bounds.h"
#include "common/interrupt.h"
#include "common/memory_budget.h"

namespace {

constexpr double twiddle_error = 4.0 * unit_roundoff;  // mu
constexpr double chirp_error = 11.0 * unit_roundoff;   // mu_c

struct split_vector {
    std::vector<double> re;
    std::vector<double> im;
};

std::vector<double> zeros(std::size_t count, interrupt_meter& meter) {
    return filled_vector(count, 0.0, meter);
}

split_vector split_zeros(std::size_t count, interrupt_meter& meter) {
    std::vector<double> re = zeros(count, meter);
    return {std::move(re), zeros(count, meter)};
}

// Stage tables: the stage of half-size h uses w[j * m / (2h)], j < h, stored
// contiguously at offset h - 1 (m - 1 entries in all).
split_vector twiddle_tables(std::size_t m, interrupt_meter& meter) {
    const std::size_t half = m / 2;
    const std::size_t quarter = m / 4;
    const std::size_t eighth = m / 8;
    split_vector base = split_zeros(half, meter);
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
    split_vector table = split_zeros(m - 1, meter);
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
        meter.add(2 * m);
        for (std::size_t s = 0; s < m; s += 2 * h) {
            dif_butterflies(re + s, im + s, re + s + h, im + s + h, tw.re.data() + (h - 1),
                            tw.im.data() + (h - 1), h);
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
        meter.add(2 * m);
        for (std::size_t s = 0; s < m; s += 2 * h) {
            dit_conjugate_butterflies(re + s, im + s, re + s + h, im + s + h,
                                      tw.re.data() + (h - 1), tw.im.data() + (h - 1), h);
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
    split_vector c = split_zeros(n, meter);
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
        a.re[t] = z.re[t] * c.re[t] - z.im[t] * c.im[t];
        a.im[t] = z.re[t] * c.im[t] + z.im[t] * c.re[t];
    }
    b.re[0] = c.re[0];
    b.im[0] = -c.im[0];
    for (std::size_t j = 1; j < n; ++j) {
        b.re[j] = c.re[j];
        b.im[j] = -c.im[j];
        b.re[m - j] = c.re[j];
        b.im[m - j] = -c.im[j];
    }
    forward_bit_reversed(a, tw, meter);
    forward_bit_reversed(b, tw, meter);
    double beta_squared = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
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
    complex_spectrum out{split_zeros(n, meter), 0.0};
    const double inv_m = 1.0 / static_cast<double>(m);
    for (std::size_t k = 0; k < n; ++k) {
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

}  // namespace

dft_moduli chirp_dft_moduli(const std::vector<double>& x, int scale) {
    const std::size_t n = x.size();
    // y[t] = x[t] 2^scale; scale 0 reads x itself.
    const auto y = [&x, scale](std::size_t t) { return scale == 0 ? x[t] : std::ldexp(x[t], scale); };
    double sum_abs = 0.0;
    double sum_sq = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        const double v = y(t);
        sum_abs += std::fabs(v);
        sum_sq += v * v;
    }
    const double inflate = measured_sum_inflation(n);
    const double norm1 = sum_abs * inflate;
    const double norm2 = std::sqrt(sum_sq * inflate) * inflate;
    // Samples of a scaled-down series that underflowed: y is within n 2^-1075
    // of x 2^scale in the 1-norm, so every output within that, under 2^-900.
    const double scaling_allowance = scale < 0 ? underflow_allowance : 0.0;

    // Polled per sine-cosine pair and once per transform stage:
    // a series of 10^7 samples is screened for seconds.
    interrupt_meter meter;
    dft_moduli out;
    out.modulus.resize(n / 2 + 1);
    if (n % 2 != 0) {
        split_vector z = split_zeros(n, meter);
        for (std::size_t t = 0; t < n; ++t) {
            z.re[t] = y(t);
        }
        const complex_spectrum spectrum = chirp_transform(z, norm1, norm2, meter);
        for (std::size_t k = 0; k <= n / 2; ++k) {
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
    const std::size_t half = n / 2;
    split_vector z = split_zeros(half, meter);
    for (std::size_t t = 0; t < half; ++t) {
        z.re[t] = y(2 * t);
        z.im[t] = y(2 * t + 1);
    }
    const complex_spectrum spectrum = chirp_transform(z, norm1, norm2, meter);
    z = split_vector{};
    const std::vector<double>& zr = spectrum.value.re;
    const std::vector<double>& zi = spectrum.value.im;
    const double nd = static_cast<double>(n);
    // X[k] and X[N-k] from the pair Z[k], Z[N-k] (indices mod N); w[N-k] = -conj(w[k]),
    // so only k <= N/2 needs sincos, at angles <= pi/2.
    for (std::size_t k = 0; 2 * k <= half; ++k) {
        meter.add(1);
        const std::size_t p = k % half;
        const std::size_t q = (half - k) % half;
        const double er = (zr[p] + zr[q]) * 0.5;
        const double ei = (zi[p] - zi[q]) * 0.5;
        const double or_ = (zi[p] + zi[q]) * 0.5;
        const double oi = (zr[q] - zr[p]) * 0.5;
        double s = 0.0;
        double co = 0.0;
        ::sincos((two_pi * static_cast<double>(k)) / nd, &s, &co);
        const double wr = co;
        const double wi = -s;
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
    // the twiddle w has error mu_w <= 7u (angle <= pi/2); the product and the sum add
    // sqrt(2) gamma_2 and u.
    const double product = sqrt2 * gamma_of(2.0);
    const double half_error = spectrum.error + unit_roundoff * (norm1 + spectrum.error);
    const double w_error = 7.0 * unit_roundoff;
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
    const double m = static_cast<double>(convolution_length(length));
    return (2.0 * l + 6.0 * m + 4.0 * l) * sizeof(double);
}
