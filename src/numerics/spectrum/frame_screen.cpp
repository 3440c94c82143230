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
// - One output of a radix-r pass: b_u = a_0 + sum_t a_t c^[tu] (r - 1
//   complex additions, each part within gamma_(r-1) of the sum of the terms'
//   parts, so sqrt(2) gamma_(r-1) times the sum of their moduli), then the
//   twiddle product. The radix-2 and radix-4 passes add and multiply by +-1,
//   +-i exactly and do no more roundings. So every computed output is within
//   kappa_r sum_t |a_t| of the exact output of the computed inputs, with
//   kappa_r = (1 + alpha)^2 (1 + sqrt(2) gamma_(r-1)) - 1.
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
// The measured sum of squares is raised by measured_sum_inflation, and the
// bound by a relative 1e-12 for the few roundings of its own evaluation.
#include "spectrum/frame_screen.h"

#include <cmath>
#include <cstdint>

#include "common/constants.h"
#include "spectrum/error_bounds.h"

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

double pass_growth(std::size_t r) {
    const double alpha = root_error + sqrt2 * gamma_of(2.0) * (1.0 + root_error);
    const double kappa =
        (1.0 + alpha) * (1.0 + alpha) * (1.0 + sqrt2 * gamma_of(static_cast<double>(r - 1))) - 1.0;
    return std::sqrt(static_cast<double>(r)) * kappa;
}

// Doubles of the tables of the pass of radix r and sub-length sub.
std::size_t pass_table_size(std::size_t r, std::size_t sub) { return 2 * (r - 1) * sub + 2 * r; }

}  // namespace

std::vector<std::size_t> screen_radices(std::size_t n) {
    std::vector<std::size_t> radices;
    while (n % 4 == 0) {
        radices.push_back(4);
        n /= 4;
    }
    if (n % 2 == 0) {
        radices.push_back(2);
        n /= 2;
    }
    for (std::size_t p = 3; n > 1; p += 2) {
        if (p > n / p) p = n;  // what is left is prime
        while (n % p == 0) {
            radices.push_back(p);
            n /= p;
        }
    }
    return radices;
}

bool screen_pays(std::size_t n) {
    if (n < 16) return false;
    std::size_t sum = 0;
    for (const std::size_t r : screen_radices(n)) sum += r;
    return 8 * sum <= n;
}

frame_screen_plan make_frame_screen_plan(std::size_t n) {
    frame_screen_plan plan;
    plan.n = n;
    plan.kernels = &select_frame_screen_kernels();
    const std::vector<std::size_t> radices = screen_radices(n);
    std::size_t size = 0;
    for (std::size_t m = n, i = 0; i < radices.size(); m /= radices[i], ++i) {
        size += pass_table_size(radices[i], m / radices[i]);
    }
    plan.tables.resize(size);
    double growth = 1.0;
    std::size_t at = 0;
    std::size_t stride = 1;
    for (std::size_t m = n, i = 0; i < radices.size(); m /= radices[i], ++i) {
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
        plan.passes.push_back({r, sub, stride, twiddles, constants});
        at += pass_table_size(r, sub);
        stride *= r;
        growth *= 1.0 + pass_growth(r);
    }
    plan.growth = growth - 1.0;
    return plan;
}

void screen_transform(const frame_screen_plan& plan, double* data, double* work,
                      interrupt_meter& meter) {
    double* in = data;
    double* out = work;
    for (const screen_pass& pass : plan.passes) {
        meter.add(std::uint64_t{plan.n} * pass.radix * screen_lanes / 4);
        plan.kernels->pass(pass, in, out);
        std::swap(in, out);
    }
    if (in != data) {
        const std::size_t values = plan.n * 2 * screen_lanes;
        for (std::size_t i = 0; i < values; ++i) data[i] = in[i];
    }
}

double screen_output_error(const frame_screen_plan& plan, double sum_squares, std::size_t terms) {
    const double norm = std::sqrt(static_cast<double>(plan.n) * sum_squares *
                                  measured_sum_inflation(terms));
    return plan.growth * norm * (1.0 + bound_evaluation_slack) + underflow_allowance;
}

double frame_screen_bytes(std::size_t n) {
    const std::vector<std::size_t> radices = screen_radices(n);
    double doubles = 2.0 * static_cast<double>(n) * 2.0 * screen_lanes;
    for (std::size_t m = n, i = 0; i < radices.size(); m /= radices[i], ++i) {
        doubles += static_cast<double>(pass_table_size(radices[i], m / radices[i]));
    }
    return doubles * sizeof(double) + static_cast<double>(radices.size() * sizeof(screen_pass));
}
