// Error bound. u = 2^-53, gamma_k = k u / (1 - k u); sincos is taken to be
// within 2 ulps, so each part of its result, of magnitude <= 1, lies within
// 2u of the true value (the system library documents 1 ulp).
// - Constants and twiddles: e^(-2 pi i m / d) with m reduced into (-d/2, d/2],
//   so the angle (two_pi * m) / d has |angle| <= pi, two roundings and
//   two_pi's 0.36u: error <= 2.4u pi < 7.6u; with sincos, |c^ - c| <= mu =
//   11u > 7.6u + 2 sqrt(2) u.
// - A complex product by the plain formula is within sqrt(2) gamma_2 of the
//   exact product of its operands, so a product by a constant or twiddle is
//   within alpha |a| of the exact one, alpha = mu + sqrt(2) gamma_2 (1 + mu).
// - One output of a radix-2 or radix-4 pass, bounded as b_u = a_0 + sum_t
//   a_t c^[tu] would be for any radix (r - 1 complex additions, each part
//   within gamma_(r-1) of the sum of the terms' parts, so sqrt(2)
//   gamma_(r-1) times the sum of their moduli), then the twiddle product;
//   these passes add and multiply by +-1, +-i exactly and do no more
//   roundings. So every computed output is within kappa_r sum_t |a_t| of the
//   exact output of the computed inputs, with
//   kappa_r = (1 + alpha)^2 (1 + sqrt(2) gamma_(r-1)) - 1.
// - Odd radices go by symmetric pairs instead (frame_screen_kernels_body.h):
//   each part of b_u is a sum of input parts times real constants of
//   magnitude <= 1, each input part in one term, and no input part meets
//   more than k roundings on its way (a pair's sum, a product, additions).
//   Radix 3 and 5 take the doubles nearest their constants, each within u of
//   its own value (0.5 exact), with k = 3 and 5: each part lies within
//   K_r sum_t (|Re a_t| + |Im a_t|) of the exact one, K_r = (1 + u)(1 +
//   gamma_k) - 1. The larger primes take the table's constants, each part
//   within mu of its own value c: a term a c^ (1 + theta_k) differs from a c
//   by at most |a| (gamma_k + mu (1 + gamma_k)), as |c| <= 1, so K_r =
//   gamma_k + mu (1 + gamma_k), with k = h + 3 for h = (r - 1) / 2 pairs: a
//   pair's sum, its product, at most h additions into p_u (from a_0) or q_u
//   (from 0.0), and the one that joins them (spectrum/odd_radix_sums.h; the
//   sines are the negated imaginary parts of c^, exactly). Either way b_u
//   lies within 2 K_r sum_t
//   |a_t|, and the twiddle product adds alpha |b^_u| <= alpha (|b_u| +
//   2 K_r sum_t |a_t|), |b_u| <= sum_t |a_t|: kappa_r = (1 + alpha)(1 + 2 K_r) - 1.
// - A pass maps v to A v, A = sqrt(r) times a unitary matrix (a permutation,
//   DFTs of length r, unit twiddles). Its r outputs from r inputs are within
//   kappa_r sqrt(r) ||a||_2 each, so the pass's error e has
//   ||e||_2 <= r kappa_r ||v||_2 = eps_r ||A v||_2, eps_r = sqrt(r) kappa_r.
//   Over the passes, ||F^ z - F z||_2 <= (prod (1 + eps_r) - 1) ||F z||_2 and
//   ||F z||_2 = sqrt(n) ||z||_2: every output is within growth sqrt(n) ||z||_2.
// - Underflow: inputs below 2^449 in magnitude keep every intermediate value
//   below 2^490 for n < 2^32, far from overflow; a product that underflows
//   is off by at most 2^-1075, and all of them together move an output by far
//   less than underflow_allowance, which is added.
// Chirp convolution (Bluestein), n with a large prime factor: with
// c[t] = e^(-i pi t^2 / n), Z[k] = c[k] sum_t (z[t] c[t]) conj(c[k - t]), a
// convolution of a[t] = z[t] c[t] with b[j] = conj(c[j]), |j| < n, done
// cyclically at the power of two m >= 2n - 1 as F^-1 (F a . F b), F^-1 v =
// conj(F conj v) / m, each F by the passes above with growth phi.
// - Chirps: t^2 mod 2n in exact integers, reduced into (-n, n], so the angle
//   (pi r) / n is as accurate as a twiddle's: |c^ - c| <= mu.
// - Inputs: |a^[t] - a[t]| <= alpha |z[t]|; b has 2n - 1 entries of modulus
//   1, each within mu. So ||A^ - F a||_2 <= sqrt(m) ||z||_2 eps_a with
//   eps_a = alpha + phi (1 + alpha), and ||B^ - F b||_2 <= sqrt(m)
//   sqrt(2n - 1) eps_b, eps_b = mu + phi (1 + mu).
// - The filter's error as a filter of its own: B^ is the exact transform of
//   b' = F^-1 B^, with ||b' - b||_2 = ||B^ - F b||_2 / sqrt(m) <= sqrt(2n - 1)
//   eps_b, and the exact cyclic convolution with b' differs from conv by
//   at most ||a||_2 ||b' - b||_2 <= (1 + alpha) ||z||_2 sqrt(2n - 1) eps_b at
//   every k (Cauchy-Schwarz).
// - Product: P^ - F a . B^ = (A^ - F a) B^ + r, |r_j| <= sqrt(2) gamma_2
//   |A^_j| |B^_j|; with beta >= max |B^_j| (measured, raised by 4u):
//   ||P^ - F a . B^||_2 <= sqrt(m) beta ||z||_2 (eps_a + sqrt(2) gamma_2 (1 + eps_a)).
// - Inverse: conjugation is exact and so is the division by m (a power of
//   two), so the computed convolution is within (||P^ - F a . B^||_2 +
//   phi ||P^||_2) / sqrt(m) of the one with b', ||P^||_2 <= beta sqrt(m)
//   ||z||_2 (1 + eps_a)(1 + sqrt(2) gamma_2). Altogether, at every k,
//   |conv^[k] - conv[k]| <= E = beta ||z||_2 [eps_a + sqrt(2) gamma_2 (1 + eps_a)
//                               + phi (1 + eps_a)(1 + sqrt(2) gamma_2)]
//                               + (1 + alpha) ||z||_2 sqrt(2n - 1) eps_b.
// - Z^[k] = c^[k] conv^[k] adds |conv[k]| = |Z[k]| <= ||z||_1 times alpha:
//   every output is within E (1 + alpha) + alpha ||z||_1 of Z[k].
// The measured sums are raised by measured_sum_inflation, and the bound by
// a relative 1e-12 for the few roundings of its own evaluation.
#include "spectrum/frame_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/constants.h"
#include "spectrum/error_bounds.h"
#include "spectrum/radices.h"

namespace {

constexpr double root_error = 11.0 * unit_roundoff;  // mu

// e^(-2 pi i m / d), as (re, im), through an angle of at most pi.
void unit_root(std::uint64_t m, std::uint64_t d, double* out) {
    m %= d;
    const double signed_m = 2 * m > d ? -static_cast<double>(d - m) : static_cast<double>(m);
    double s = 0.0;
    double c = 0.0;
    ::sincos((two_pi * signed_m) / static_cast<double>(d), &s, &c);
    out[0] = c;
    out[1] = -s;
}

double product_error() { return root_error + sqrt2 * gamma_of(2.0) * (1.0 + root_error); }  // alpha

// Odd radices from 7 on go through odd_radix_sums (frame_screen_kernels_body.h).
bool odd_pass(std::size_t r) { return r >= 7; }

double pass_growth(std::size_t r) {
    const double alpha = product_error();
    double kappa =
        (1.0 + alpha) * (1.0 + alpha) * (1.0 + sqrt2 * gamma_of(static_cast<double>(r - 1))) - 1.0;
    if (r == 3 || r == 5) {
        const double k = (1.0 + unit_roundoff) * (1.0 + gamma_of(r == 3 ? 3.0 : 5.0)) - 1.0;
        kappa = (1.0 + alpha) * (1.0 + 2.0 * k) - 1.0;
    } else if (odd_pass(r)) {
        const double g = gamma_of(static_cast<double>(r / 2 + 3));
        const double k = g + root_error * (1.0 + g);
        kappa = (1.0 + alpha) * (1.0 + 2.0 * k) - 1.0;
    }
    return std::sqrt(static_cast<double>(r)) * kappa;
}

// Doubles of the tables of the pass of radix r and sub-length sub: twiddles,
// constants, and an odd pass's cosines and sines.
std::size_t pass_table_size(std::size_t r, std::size_t sub) {
    return 2 * (r - 1) * sub + 2 * r + (odd_pass(r) ? 2 * r : 0);
}

std::size_t radix_sum(std::size_t n) {
    std::size_t sum = 0;
    for (const std::size_t r : transform_radices(n)) sum += r;
    return sum;
}

// The convolution's length, a power of two >= 2n - 1.
std::size_t chirp_length(std::size_t n) {
    std::size_t m = 1;
    while (m < 2 * n - 1) m <<= 1;
    return m;
}

// Whether the chirp convolution costs less than passes over n itself: two
// transforms of length m and three products per element against n times
// the sum of n's radices.
bool use_chirp(std::size_t n) {
    const std::size_t m = chirp_length(n);
    return 2 * m * radix_sum(m) + 3 * m < n * radix_sum(n);
}

// The scratch registers are aligned for every instruction set's loads: 64
// bytes, the widest register.
constexpr std::size_t scratch_alignment = 64 / sizeof(double);

// Doubles of the scratch of the largest odd pass, with room to align it
// (zero without one).
std::size_t odd_scratch_size(std::size_t length) {
    std::size_t registers = 0;
    for (const std::size_t r : transform_radices(length)) {
        if (odd_pass(r)) registers = std::max(registers, odd_scratch_registers(r));
    }
    return registers == 0 ? 0 : registers * screen_lanes + scratch_alignment;
}

std::size_t passes_table_size(std::size_t length) {
    const std::vector<std::size_t> radices = transform_radices(length);
    std::size_t size = 0;
    for (std::size_t m = length, i = 0; i < radices.size(); m /= radices[i], ++i) {
        size += pass_table_size(radices[i], m / radices[i]);
    }
    return size;
}

// The passes over `length` into plan.passes and plan.tables.
void make_passes(frame_screen_plan& plan, std::size_t length) {
    const std::vector<std::size_t> radices = transform_radices(length);
    plan.length = length;
    plan.tables.resize(passes_table_size(length));
    plan.scratch.resize(odd_scratch_size(length));
    double* scratch = plan.scratch.data();
    while (reinterpret_cast<std::uintptr_t>(scratch) % (scratch_alignment * sizeof(double)) != 0) {
        ++scratch;
    }
    double growth = 1.0;
    std::size_t at = 0;
    std::size_t stride = 1;
    for (std::size_t m = length, i = 0; i < radices.size(); m /= radices[i], ++i) {
        const std::size_t r = radices[i];
        const std::size_t sub = m / r;
        double* twiddles = plan.tables.data() + at;
        for (std::size_t q = 0; q < sub; ++q) {
            for (std::size_t u = 1; u < r; ++u) {
                unit_root(std::uint64_t{q} * u, m, twiddles + 2 * (q * (r - 1) + u - 1));
            }
        }
        double* constants = twiddles + 2 * (r - 1) * sub;
        for (std::size_t v = 0; v < r; ++v) unit_root(v, r, constants + 2 * v);
        if (odd_pass(r)) {
            for (std::size_t v = 0; v < r; ++v) {
                constants[2 * r + v] = constants[2 * v];
                constants[3 * r + v] = -constants[2 * v + 1];
            }
        }
        plan.passes.push_back(
            {r, sub, stride, twiddles, constants, odd_pass(r) ? scratch : nullptr});
        at += pass_table_size(r, sub);
        stride *= r;
        growth *= 1.0 + pass_growth(r);
    }
    plan.growth = growth - 1.0;
}

// The passes over `data`, `length` elements, through `work`: returns the
// one of the two that holds the result (the passes alternate between them).
double* run_passes(const frame_screen_plan& plan, double* data, double* work,
                   interrupt_meter& meter) {
    double* in = data;
    double* out = work;
    for (const screen_pass& pass : plan.passes) {
        meter.add(std::uint64_t{plan.length} * pass.radix * screen_lanes / 4);
        plan.kernels->pass(pass, in, out);
        std::swap(in, out);
    }
    return in;
}

constexpr std::size_t element_size = 2 * screen_lanes;

// Every lane of element `at` times the scalar (cr, ci), the plain formula;
// conjugated first when `conjugate`.
inline void scale_element(double* at, double cr, double ci, bool conjugate) {
    for (std::size_t l = 0; l < screen_lanes; ++l) {
        const double re = at[l];
        const double im = conjugate ? -at[screen_lanes + l] : at[screen_lanes + l];
        at[l] = re * cr - im * ci;
        at[screen_lanes + l] = re * ci + im * cr;
    }
}

}  // namespace

bool screen_pays(std::size_t n) {
    if (n < 16) return false;
    const std::size_t m = chirp_length(n);
    const std::size_t cost = use_chirp(n) ? 2 * m * radix_sum(m) + 3 * m : n * radix_sum(n);
    // A pass's products run side by side in lanes as the direct sums' do;
    // measured, the screening pays from about half their count.
    return 2 * cost <= n * n;
}

frame_screen_plan make_frame_screen_plan(std::size_t n) {
    frame_screen_plan plan;
    plan.n = n;
    plan.kernels = &select_frame_screen_kernels();
    if (!use_chirp(n)) {
        make_passes(plan, n);
        return plan;
    }
    const std::size_t m = chirp_length(n);
    make_passes(plan, m);
    plan.chirp.resize(2 * n);
    for (std::size_t t = 0; t < n; ++t) {
        // e^(-i pi t^2 / n) = e^(-2 pi i (t^2 mod 2n) / 2n).
        unit_root((std::uint64_t{t} * t) % (2 * std::uint64_t{n}), 2 * std::uint64_t{n},
                  plan.chirp.data() + 2 * t);
    }
    // The filter's transform, with the filter in every lane (all lanes are
    // transformed alike; lane 0 is kept).
    std::vector<double> data(m * element_size, 0.0);
    std::vector<double> work(m * element_size);
    const auto put = [&](std::size_t j, std::size_t t) {
        for (std::size_t l = 0; l < screen_lanes; ++l) {
            data[j * element_size + l] = plan.chirp[2 * t];
            data[j * element_size + screen_lanes + l] = -plan.chirp[2 * t + 1];
        }
    };
    put(0, 0);
    for (std::size_t t = 1; t < n; ++t) {
        put(t, t);
        put(m - t, t);
    }
    interrupt_meter meter;
    const double* transformed = run_passes(plan, data.data(), work.data(), meter);
    plan.filter.resize(2 * m);
    double peak = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        const double re = transformed[j * element_size];
        const double im = transformed[j * element_size + screen_lanes];
        plan.filter[2 * j] = re;
        plan.filter[2 * j + 1] = im;
        peak = std::max(peak, std::sqrt(re * re + im * im));
    }
    plan.filter_peak = peak * (1.0 + 4.0 * unit_roundoff);
    return plan;
}

std::size_t screen_work_elements(const frame_screen_plan& plan) {
    return plan.chirp.empty() ? plan.n : 2 * plan.length;
}

const double* screen_transform(const frame_screen_plan& plan, double* data, double* work,
                               interrupt_meter& meter) {
    if (plan.chirp.empty()) return run_passes(plan, data, work, meter);
    const std::size_t n = plan.n;
    const std::size_t m = plan.length;
    double* a = work;
    double* spare = work + m * element_size;
    for (std::size_t t = 0; t < n; ++t) {
        double* at = a + t * element_size;
        std::copy(data + t * element_size, data + (t + 1) * element_size, at);
        scale_element(at, plan.chirp[2 * t], plan.chirp[2 * t + 1], false);
    }
    std::fill(a + n * element_size, a + m * element_size, 0.0);
    double* product = run_passes(plan, a, spare, meter);
    // conj(A B), transformed again: m times the convolution, conjugated.
    for (std::size_t j = 0; j < m; ++j) {
        double* at = product + j * element_size;
        scale_element(at, plan.filter[2 * j], plan.filter[2 * j + 1], false);
        for (std::size_t l = 0; l < screen_lanes; ++l) at[screen_lanes + l] = -at[screen_lanes + l];
    }
    const double* conv = run_passes(plan, product, product == a ? spare : a, meter);
    const double inverse_m = 1.0 / static_cast<double>(m);
    for (std::size_t k = 0; k < n; ++k) {
        double* at = data + k * element_size;
        const double* c = conv + k * element_size;
        for (std::size_t l = 0; l < screen_lanes; ++l) {
            at[l] = c[l] * inverse_m;
            at[screen_lanes + l] = c[screen_lanes + l] * inverse_m;
        }
        scale_element(at, plan.chirp[2 * k], plan.chirp[2 * k + 1], true);
    }
    meter.add(std::uint64_t{4} * m * screen_lanes);
    return data;
}

double screen_output_error(const frame_screen_plan& plan, double sum_squares,
                           double sum_magnitudes, std::size_t terms) {
    const double inflation = measured_sum_inflation(terms);
    const double phi = plan.growth;
    double bound = 0.0;
    if (plan.chirp.empty()) {
        bound = phi * std::sqrt(static_cast<double>(plan.n) * sum_squares * inflation);
    } else {
        const double alpha = product_error();
        const double g2 = sqrt2 * gamma_of(2.0);
        const double eps_a = alpha + phi * (1.0 + alpha);
        const double eps_b = root_error + phi * (1.0 + root_error);
        const double norm2 = std::sqrt(sum_squares * inflation);
        const double norm1 = sum_magnitudes * inflation;
        const double conv = plan.filter_peak * norm2 *
                                (eps_a + g2 * (1.0 + eps_a) + phi * (1.0 + eps_a) * (1.0 + g2)) +
                            (1.0 + alpha) * norm2 *
                                std::sqrt(2.0 * static_cast<double>(plan.n) - 1.0) * eps_b;
        bound = conv * (1.0 + alpha) + alpha * norm1;
    }
    return bound * (1.0 + bound_evaluation_slack) + underflow_allowance;
}

double frame_screen_bytes(std::size_t n) {
    const bool chirp = use_chirp(n);
    const std::size_t length = chirp ? chirp_length(n) : n;
    const std::size_t work = chirp ? 2 * length : n;
    double doubles = static_cast<double>((n + work) * element_size + passes_table_size(length) +
                                         odd_scratch_size(length));
    if (chirp) doubles += 2.0 * static_cast<double>(n + length);
    return doubles * sizeof(double) +
           static_cast<double>(transform_radices(length).size() * sizeof(screen_pass));
}
