#include "vmd/vmd_numerics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <utility>

#include "common/interrupt.h"
#include "common/normal_source.h"
#include "common/sizes.h"

namespace {

constexpr double log_half = -0.6931471805599453;  // ln 0.5, the Nyquist end of the random start
// Below this the spectrum holds no usable power and its centre is taken as 0.
constexpr double centre_power_floor = 1e-24;

using complex = std::complex<double>;

// Componentwise, so that no complex-by-real operator of the library decides
// the rounding (one multiply or divide per part).
complex scaled(complex z, double a) { return {z.real() * a, z.imag() * a}; }
complex divided(complex z, double a) { return {z.real() / a, z.imag() / a}; }
double power(complex z) { return z.real() * z.real() + z.imag() * z.imag(); }

double centre_from_sums(double num, double den) {
    // Written so that a NaN or infinite power sum also falls back to 0.
    if (den > centre_power_floor && std::isfinite(den)) return num / den;
    return 0.0;
}

// What one mode's sweep over [begin, end) reads and writes. `before` is the
// spectrum that joins the running sum S and `old` the one that leaves it (the
// mode's own previous spectrum).
struct mode_sweep {
    complex* u;
    complex* S;
    const complex* before;
    const complex* old;
    const complex* f_plus;
    const complex* lambda_prev;
    complex* lambda_cur;
    const double* freqs;
    double alpha;
    double omega;
    double tau;
    double length;
};

// Running sums of one mode's sweep: the change over all modes, and this
// mode's power-weighted frequency and power over the upper half.
struct sweep_sums {
    double change = 0.0;
    double num = 0.0;
    double den = 0.0;
};

enum class multiplier_step { first_mode, middle_mode, last_mode, only_mode };

// One fused pass of mode k over i in [begin, end), in ascending i:
//   S <- (S + before) - old
//   u = ((F+ - S) - lambda_prev / 2) / (alpha (freqs - omega)^2 + 1)
//   the centre sums (Centre: i >= T/2), the change term |u - old|^2 / T,
//   and the mode sum of the multiplier, which starts from 0.0 at the first
//   mode and becomes (sum - F+) tau + lambda_prev at the last.
// Every quantity is formed exactly as in separate passes: the sums run over
// the same terms in the same order, only interleaved with each other.
template <bool Centre, multiplier_step Step>
void sweep(const mode_sweep& m, std::size_t begin, std::size_t end, sweep_sums& sums) {
    for (std::size_t i = begin; i < end; ++i) {
        m.S[i] = (m.S[i] + m.before[i]) - m.old[i];
        const double offset = m.freqs[i] - m.omega;
        const complex u = divided((m.f_plus[i] - m.S[i]) - scaled(m.lambda_prev[i], 0.5),
                                  m.alpha * (offset * offset) + 1.0);
        m.u[i] = u;
        if (Centre) {
            const double p = power(u);
            sums.num += m.freqs[i] * p;
            sums.den += p;
        }
        sums.change += power(u - m.old[i]) / m.length;
        if (Step == multiplier_step::first_mode || Step == multiplier_step::only_mode) {
            m.lambda_cur[i] = complex() + u;
        } else {
            m.lambda_cur[i] += u;
        }
        if (Step == multiplier_step::last_mode || Step == multiplier_step::only_mode) {
            m.lambda_cur[i] = scaled(m.lambda_cur[i] - m.f_plus[i], m.tau) + m.lambda_prev[i];
        }
    }
}

// Both halves in chunks with a poll between them: one sweep of a long
// spectrum runs for seconds. The sums run on across the chunks unchanged.
template <multiplier_step Step>
void sweep_mode(const mode_sweep& m, std::size_t begin, std::size_t half, std::size_t T,
                sweep_sums& sums, interrupt_meter& meter) {
    for_each_chunk(half - begin, 10, meter, [&](std::size_t from, std::size_t to) {
        sweep<false, Step>(m, begin + from, begin + to, sums);
    });
    for_each_chunk(T - half, 10, meter, [&](std::size_t from, std::size_t to) {
        sweep<true, Step>(m, half + from, half + to, sums);
    });
}

}  // namespace

std::vector<double> mirror_extension(const std::vector<double>& f) {
    const std::size_t N = f.size();
    const std::size_t h = N / 2;
    interrupt_meter meter;
    std::vector<double> mirrored = filled_vector(2 * N, 0.0, meter);
    for_each_chunk(h, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) mirrored[i] = f[h - 1 - i];
    });
    for_each_chunk(N, 1, meter, [&](std::size_t begin, std::size_t end) {
        std::copy(f.begin() + static_cast<std::ptrdiff_t>(begin),
                  f.begin() + static_cast<std::ptrdiff_t>(end), mirrored.begin() + static_cast<std::ptrdiff_t>(h + begin));
    });
    for_each_chunk(N - h, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) mirrored[h + N + i] = f[N - 1 - i];
    });
    return mirrored;
}

std::vector<double> frequency_grid(std::size_t T) {
    interrupt_meter meter;
    std::vector<double> freqs = filled_vector(T, 0.0, meter);
    const auto length = static_cast<double>(T);
    for_each_chunk(T, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) freqs[i] = static_cast<double>(i) / length - 0.5;
    });
    return freqs;
}

complex_vector positive_half_spectrum(const complex_vector& r) {
    const std::size_t T = r.size();
    const std::size_t half = T / 2;
    interrupt_meter meter;
    complex_vector s = filled_vector(T, complex(), meter);
    for_each_chunk(T - half, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = half + begin; j < half + end; ++j) s[j] = r[j - half];
    });
    return s;
}

std::vector<double> initial_centres(std::size_t n_modes, std::size_t N, const vmd_parameters& p) {
    std::vector<double> omega(n_modes, 0.0);
    const auto modes = static_cast<double>(n_modes);
    if (p.init == 1) {
        for (std::size_t k = 0; k < n_modes; ++k) omega[k] = (static_cast<double>(k) * 0.5) / modes;
    } else if (p.init == 2) {
        // Log-uniform between one cycle per series (1/N) and 0.5, then ascending.
        std::mt19937 engine(p.seed);
        const double lowest = std::log(1.0 / static_cast<double>(N));
        for (std::size_t k = 0; k < n_modes; ++k) {
            const double u = uniform_draw(engine);
            // (u + 0.0) keeps the stated formula term for term. It is u itself
            // for every draw (only -0.0 would change, and a draw in [0, 1) is
            // never -0.0), so removing it would change no bits, and keeping it
            // costs none.
            omega[k] = std::exp((u + 0.0) * (log_half - lowest) + lowest);
        }
        std::sort(omega.begin(), omega.end());
    }
    if (p.DC != 0 && n_modes > 0) omega[0] = 0.0;
    return omega;
}

vmd_state vmd_solve(const complex_vector& f_plus, const std::vector<double>& freqs,
                    std::size_t n_modes, std::size_t N, const vmd_parameters& p) {
    const std::size_t T = freqs.size();
    // Two generations of K' spectra of T values: K' * T is done in 64 bits and
    // a request past what a vector can address becomes std::bad_alloc.
    const std::size_t spectra = checked_count(n_modes, T, complex_vector().max_size());

    // The fills and the sweeps poll through one meter, charged 10 units per
    // spectrum value swept.
    interrupt_meter meter;
    vmd_state state;
    state.u_prev = filled_vector(spectra, complex(), meter);
    state.u_cur = filled_vector(spectra, complex(), meter);
    state.lambda_prev = filled_vector(T, complex(), meter);
    state.lambda_cur = filled_vector(T, complex(), meter);
    state.omega_prev = initial_centres(n_modes, N, p);
    state.omega_cur = state.omega_prev;

    // A tol that swallows epsilon (NaN, infinite, magnitude >= 4) could never be
    // met by the change, which is at least epsilon: no iteration at all.
    if (!(p.tol + machine_epsilon > p.tol)) return state;

    const std::int64_t budget = p.max_iter >= 2 ? p.max_iter : 2;
    const std::size_t half = T / 2;
    const auto length = static_cast<double>(T);
    // The sum of the other modes, carried across modes and iterations.
    complex_vector S = filled_vector(T, complex(), meter);

    // The negative-frequency half of every iterated spectrum starts at zero and,
    // with a finite alpha >= 0 and a finite tau, stays zero (of either sign):
    // F+ is zero there, every filter denominator is at least 1, and tau times a
    // zero is a zero. Such zeros add nothing to the change (their squares are
    // +0) and never reach a centre or a mode, which read only the upper half.
    // Other parameters can breed NaN or infinities there, so then the sweep
    // covers the whole spectrum.
    const bool lower_half_stays_zero =
        std::isfinite(p.alpha) && p.alpha >= 0.0 && std::isfinite(p.tau);
    const std::size_t begin = lower_half_stays_zero ? half : 0;

    for (;;) {
        const complex* up = state.u_prev.data();
        complex* uc = state.u_cur.data();
        sweep_sums sums;  // the change runs on across modes, the centre sums restart

        // Gauss-Seidel: mode k sees modes < k of this iteration and modes > k of
        // the last one through S, but every filter uses last iteration's centres.
        for (std::size_t k = 0; k < n_modes; ++k) {
            const mode_sweep m{uc + k * T,
                               S.data(),
                               k == 0 ? up + (n_modes - 1) * T : uc + (k - 1) * T,
                               up + k * T,
                               f_plus.data(),
                               state.lambda_prev.data(),
                               state.lambda_cur.data(),
                               freqs.data(),
                               p.alpha,
                               state.omega_prev[k],
                               p.tau,
                               length};
            sums.num = 0.0;
            sums.den = 0.0;
            if (n_modes == 1) {
                sweep_mode<multiplier_step::only_mode>(m, begin, half, T, sums, meter);
            } else if (k == 0) {
                sweep_mode<multiplier_step::first_mode>(m, begin, half, T, sums, meter);
            } else if (k + 1 < n_modes) {
                sweep_mode<multiplier_step::middle_mode>(m, begin, half, T, sums, meter);
            } else {
                sweep_mode<multiplier_step::last_mode>(m, begin, half, T, sums, meter);
            }
            state.omega_cur[k] = k == 0 && p.DC != 0 ? 0.0 : centre_from_sums(sums.num, sums.den);
        }
        ++state.iterations;

        // Epsilon keeps the change positive, so tol <= 0 always runs the full budget.
        const double change = std::fabs(machine_epsilon + sums.change);

        // Negated test: a NaN change stops as well.
        if (!(change > p.tol) || state.iterations >= budget - 1) break;
        std::swap(state.u_prev, state.u_cur);
        std::swap(state.lambda_prev, state.lambda_cur);
        std::swap(state.omega_prev, state.omega_cur);
    }
    return state;
}

complex_vector hermitian_unshifted(const complex* v, std::size_t T) {
    const std::size_t half = T / 2;
    interrupt_meter meter;
    complex_vector g = filled_vector(T, complex(), meter);
    for_each_chunk(T - half, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = half + begin; i < half + end; ++i) g[i] = v[i];
    });
    // m = 0 also replaces the zero-frequency bin by its conjugate.
    for_each_chunk(half, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t m = begin; m < end; ++m) g[half - m] = std::conj(v[half + m]);
    });
    g[0] = std::conj(g[T - 1]);
    complex_vector z = filled_vector(T, complex(), meter);
    for_each_chunk(T, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) z[j] = g[(j + half) % T];
    });
    return z;
}
