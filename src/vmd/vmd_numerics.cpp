#include "vmd/vmd_numerics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <utility>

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

// Wiener filter of one mode around omega, from the residual F+ - S and the
// multiplier; the real denominator divides both parts.
void update_mode(complex* u, const complex_vector& f_plus, const complex_vector& S,
                 const complex_vector& lambda, const std::vector<double>& freqs, double alpha,
                 double omega) {
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        const double offset = freqs[i] - omega;
        u[i] = divided((f_plus[i] - S[i]) - scaled(lambda[i], 0.5), alpha * (offset * offset) + 1.0);
    }
}

}  // namespace

std::vector<double> mirror_extension(const std::vector<double>& f) {
    const std::size_t N = f.size();
    const std::size_t h = N / 2;
    std::vector<double> mirrored;
    mirrored.reserve(2 * N);
    for (std::size_t i = h; i-- > 0;) mirrored.push_back(f[i]);
    mirrored.insert(mirrored.end(), f.begin(), f.end());
    for (std::size_t i = N; i-- > h;) mirrored.push_back(f[i]);
    return mirrored;
}

std::vector<double> frequency_grid(std::size_t T) {
    std::vector<double> freqs(T);
    const auto length = static_cast<double>(T);
    for (std::size_t i = 0; i < T; ++i) freqs[i] = static_cast<double>(i) / length - 0.5;
    return freqs;
}

complex_vector positive_half_spectrum(const complex_vector& r) {
    const std::size_t T = r.size();
    const std::size_t half = T / 2;
    complex_vector s(T);
    for (std::size_t j = half; j < T; ++j) s[j] = r[j - half];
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
            omega[k] = std::exp((u + 0.0) * (log_half - lowest) + lowest);
        }
        std::sort(omega.begin(), omega.end());
    }
    if (p.DC != 0 && n_modes > 0) omega[0] = 0.0;
    return omega;
}

double spectrum_centre(const complex* v, const std::vector<double>& freqs) {
    double num = 0.0;
    double den = 0.0;
    for (std::size_t i = freqs.size() / 2; i < freqs.size(); ++i) {
        const double p = power(v[i]);
        num += freqs[i] * p;
        den += p;
    }
    // Written so that a NaN or infinite power sum also falls back to 0.
    if (den > centre_power_floor && std::isfinite(den)) return num / den;
    return 0.0;
}

vmd_state vmd_solve(const complex_vector& f_plus, const std::vector<double>& freqs,
                    std::size_t n_modes, std::size_t N, const vmd_parameters& p) {
    const std::size_t T = freqs.size();
    // Two generations of K' spectra of T values: K' * T is done in 64 bits and
    // a request past what a vector can address becomes std::bad_alloc.
    const std::size_t spectra = checked_count(n_modes, T, complex_vector().max_size());

    vmd_state state;
    state.u_prev.assign(spectra, complex());
    state.u_cur.assign(spectra, complex());
    state.lambda_prev.assign(T, complex());
    state.lambda_cur.assign(T, complex());
    state.omega_prev = initial_centres(n_modes, N, p);
    state.omega_cur = state.omega_prev;

    // A tol that swallows epsilon (NaN, infinite, magnitude >= 4) could never be
    // met by the change, which is at least epsilon: no iteration at all.
    if (!(p.tol + machine_epsilon > p.tol)) return state;

    const std::int64_t budget = p.max_iter >= 2 ? p.max_iter : 2;
    const auto length = static_cast<double>(T);
    complex_vector S(T);  // sum of the other modes, carried across modes and iterations

    for (;;) {
        const complex* up = state.u_prev.data();
        complex* uc = state.u_cur.data();

        // Gauss-Seidel: mode k sees modes < k of this iteration and modes > k of
        // the last one through S, but every filter uses last iteration's centres.
        const complex* last_prev = up + (n_modes - 1) * T;
        for (std::size_t i = 0; i < T; ++i) S[i] = (S[i] + last_prev[i]) - up[i];
        update_mode(uc, f_plus, S, state.lambda_prev, freqs, p.alpha, state.omega_prev[0]);
        state.omega_cur[0] = p.DC != 0 ? 0.0 : spectrum_centre(uc, freqs);
        for (std::size_t k = 1; k < n_modes; ++k) {
            const complex* before = uc + (k - 1) * T;
            const complex* old = up + k * T;
            for (std::size_t i = 0; i < T; ++i) S[i] = (S[i] + before[i]) - old[i];
            update_mode(uc + k * T, f_plus, S, state.lambda_prev, freqs, p.alpha,
                        state.omega_prev[k]);
            state.omega_cur[k] = spectrum_centre(uc + k * T, freqs);
        }

        // Dual ascent; the mode sum runs over k in index order from 0.
        complex_vector& lambda = state.lambda_cur;
        std::fill(lambda.begin(), lambda.end(), complex());
        for (std::size_t k = 0; k < n_modes; ++k) {
            const complex* u = uc + k * T;
            for (std::size_t i = 0; i < T; ++i) lambda[i] += u[i];
        }
        for (std::size_t i = 0; i < T; ++i) {
            lambda[i] = scaled(lambda[i] - f_plus[i], p.tau) + state.lambda_prev[i];
        }
        ++state.iterations;

        // Each term is divided by T before it is added; epsilon keeps the change
        // positive, so tol <= 0 always runs the full budget.
        double change = 0.0;
        for (std::size_t j = 0; j < spectra; ++j) change += power(uc[j] - up[j]) / length;
        change = std::fabs(machine_epsilon + change);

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
    complex_vector g(T);
    for (std::size_t i = half; i < T; ++i) g[i] = v[i];
    // m = 0 also replaces the zero-frequency bin by its conjugate.
    for (std::size_t m = 0; m < half; ++m) g[half - m] = std::conj(v[half + m]);
    g[0] = std::conj(g[T - 1]);
    complex_vector z(T);
    for (std::size_t j = 0; j < T; ++j) z[j] = g[(j + half) % T];
    return z;
}
