// Numbers several kernels share, written once so that every kernel rounds
// with the same digits.
#pragma once

#include <complex>
#include <vector>

// The doubles nearest 2 pi and pi (two_pi = 2 * pi exactly); every angle in the
// module is formed from these, so its rounding is the same in every kernel.
inline constexpr double two_pi = 6.283185307179586;
inline constexpr double pi = 3.141592653589793;

// Unit roundoff u = 2^-53 of round-to-nearest doubles, and the machine epsilon
// 2u = 2^-52, the gap between 1.0 and the next double.
inline constexpr double unit_roundoff = 0x1p-53;
inline constexpr double machine_epsilon = 0x1p-52;

// A contiguous sequence of complex values with double-precision parts.
using complex_vector = std::vector<std::complex<double>>;
