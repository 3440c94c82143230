#pragma once

#include <cstddef>
#include <vector>

#include "common/unset_vector.h"

// Moduli of the DFT X[k] = sum_t x[t] e^(-2 pi i k t / n) of a real series of
// any length n, for k = 0 .. n/2: a complex transform of length n/2 (even n,
// samples packed in pairs) or n, by mixed-radix stages when that length has
// no large prime factor, else by Bluestein's chirp convolution over
// power-of-two transforms; every twiddle is evaluated to within a few units
// of roundoff. The result carries a rigorous bound on its error, so a caller
// can screen the bins and keep only those that may hold the maximum.
struct dft_moduli {
    unset_vector<double> modulus;  // computed |X[k]|, k = 0 .. n/2
    // For every k: | |X[k]| - modulus[k] | <= error + modulus_relative_error * modulus[k]
    double error = 0.0;
};

// The rounding of sqrt(re^2 + im^2) that forms each modulus (about 2.5 u).
inline constexpr double modulus_relative_error = 0x1p-51;  // 4 u

// The series transformed is y[t] = x[t] * 2^scale, formed as each sample is
// read (ldexp, exact unless a sample of a scaled-down series underflows; each
// such sample moves y by at most 2^-1075, and all of them together move every
// output by far less than 2^-900, which is added to `error`).
// Preconditions, checked by the caller: 4 <= n <= max_chirp_dft_length, every
// sample finite, sum |y[t]| <= 2^500 and max |y[t]| >= 2^-400, so that no
// intermediate value overflows and underflow contributes at most a fixed
// absolute amount, included in `error`.
inline constexpr std::size_t max_chirp_dft_length = std::size_t{1} << 36;

dft_moduli chirp_dft_moduli(const std::vector<double>& x, int scale = 0);

// Peak bytes chirp_dft_moduli holds for n samples besides x and its result:
// the complex input of the transform's length l (x and zeros for odd n, the
// even/odd pair packed into n/2 values for even n), then either the
// mixed-radix stages' second buffer and half table of roots (lengths with
// no large prime factor; about 5n) or, for the convolution of power-of-two
// length m >= 2l - 1, the twiddle tables, a and b (six vectors of m doubles)
// and the chirp and the spectrum (2l values each; under 16n).
double chirp_dft_bytes(std::size_t n);
