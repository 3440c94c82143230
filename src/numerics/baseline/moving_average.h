#pragma once

#include <cstddef>
#include <cstdint>

// Moving-average baseline of y[0 .. n-1], written into three caller-provided
// buffers of n values each (the result arrays themselves, so nothing is copied
// on the way out):
//   trend     centred moving average of odd width w with the series taken as
//             zero beyond its ends: every value is divided by w, also where the
//             window runs past an end (NumPy's convolve in "same" mode with w
//             weights of 1/w). w <= 1 copies y.
//   season    mean of y - trend per phase i mod p, centred so that it sums to
//             zero over the n samples (each phase weighs by how often it
//             occurs); all zeros when p < 1.
//   residual  (y - trend) - season.
// O(n + min(p, n)) time; the only work memory is min(p, n) phase values.
void moving_average_baseline(const double* y, std::size_t n, std::int32_t w, std::int32_t p,
                             double* trend, double* season, double* residual);
