// Variational mode decomposition on a centred spectrum, without Python.
// The series f (even length N) is mirrored to 2N = T samples; its spectrum,
// shifted so that zero frequency sits at T/2, keeps only the positive half F+.
// K' modes u_k with centres omega_k are refined by a Gauss-Seidel sweep of
// Wiener filters u_k = (F+ - S - lambda/2) / (alpha (f - omega_k)^2 + 1),
// a power-weighted mean frequency per mode, and a dual ascent on lambda.
// Frequencies are in cycles per sample: freqs[i] = i / T - 0.5.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/constants.h"

struct vmd_parameters {
    double alpha;           // bandwidth penalty of each mode's filter
    double tau;             // dual ascent step (0 keeps lambda at zero)
    std::int32_t DC;        // nonzero: mode 0 held at frequency 0
    std::int32_t init;      // 1 evenly spaced, 2 seeded log-uniform, else all zero
    double tol;             // stop once the change of the spectra is <= tol
    std::int32_t max_iter;  // at most max(max_iter, 2) - 1 iterations
    std::uint32_t seed;     // generator seed for init = 2
};

// Two generations of the iterated quantities; `u_cur`, `omega_cur` hold the
// last computed one (the initial state when no iteration ran). Mode k's
// spectrum occupies [k * T, (k + 1) * T) of u_prev / u_cur.
struct vmd_state {
    complex_vector u_prev, u_cur;
    complex_vector lambda_prev, lambda_cur;
    std::vector<double> omega_prev, omega_cur;
    std::int64_t iterations = 0;
};

// f[h-1] ... f[0], f[0] ... f[N-1], f[N-1] ... f[h] with h = N / 2 (N even).
std::vector<double> mirror_extension(const std::vector<double>& f);

// freqs[i] = i / T - 0.5: zero frequency at T/2, the top bin at 0.5 - 1/T.
std::vector<double> frequency_grid(std::size_t T);

// Shift the unscaled DFT r by half a period (s[j] = r[(j + T/2) mod T]) and
// zero the negative frequencies s[0 .. T/2 - 1].
complex_vector positive_half_spectrum(const complex_vector& r);

// The K' starting centre frequencies for series length N.
std::vector<double> initial_centres(std::size_t n_modes, std::size_t N, const vmd_parameters& p);

// Allocates the state (std::bad_alloc when K' * T cannot be held), sets the
// initial centres and iterates until a stopping rule fires. The centre of a
// mode is the power-weighted mean of freqs over the upper half T/2 .. T-1 of
// its spectrum; 0.0 when the power sum is not above 1e-24 or is not finite.
vmd_state vmd_solve(const complex_vector& f_plus, const std::vector<double>& freqs,
                    std::size_t n_modes, std::size_t N, const vmd_parameters& p);

// The full-spectrum input of the inverse transform for one mode spectrum v:
// the upper half mirrored onto the lower by conjugation, then shifted back.
complex_vector hermitian_unshifted(const std::complex<double>* v, std::size_t T);
