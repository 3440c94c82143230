#pragma once

#include <cstddef>
#include <vector>

struct spectral_peak {
    double frequency;  // k * fs / n, in cycles per unit of time
    double power;      // |X[k]|^2, unnormalised
};

// The strongest bin of x by the direct DFT power |X[k]|^2 over k = 1 .. n/2
// (direct_bin_power): the first maximum wins (strict comparison), so equal
// powers keep the lower k. Returns 0 for n < 4 and when every power is NaN.
// Finite series are screened in O(n log n) (scaled by a power of two when
// their magnitudes are extreme) and only the bins that may hold the maximum
// are summed directly, none when one bin alone can; series with infinite
// samples are settled from those samples' terms alone. The answer is bit for
// bit that of dominant_frequency_direct. Still summed at many bins: spectra
// whose bins cannot be told apart (a constant series; an impulse, whose sums
// run over its nonzero samples alone), finite series whose sum of magnitudes
// exceeds 2^1023 with no bin whose power surely overflows, and, per bin, the
// samples before the first infinite one when their magnitudes sum above
// 2^1022.
std::size_t dominant_bin(const std::vector<double>& x);

// That bin's frequency k * fs / n, in cycles per unit of time; 0 for n < 4,
// fs <= 0 or no bin.
double dominant_frequency(const std::vector<double>& x, double fs);

// Peak bytes dominant_bin may hold for n samples besides x: the
// screening's transform and its moduli, which become the bins' upper
// bounds. What follows the transform takes less: the upper bounds with the
// candidate lists (24 bytes a bin at most) and the nonzero samples of a
// mostly-zero series (16 bytes each, at most n/2 of them), or the list of
// infinite samples' positions, which the transform is not run beside. The
// direct path holds nothing.
double dominant_frequency_bytes(std::size_t n);

// The direct sum at every bin, the reference the screened search reproduces:
// the first strongest bin's frequency and power; {0, 0} for n < 4 or fs <= 0,
// {0, -1} when every power is NaN.
spectral_peak dominant_frequency_direct(const std::vector<double>& x, double fs);

// |X[k]|^2 by the direct sum for one bin, 1 <= k <= n/2: the function both
// searches evaluate, so a bin they share gets the same bits.
double direct_bin_power(const std::vector<double>& x, std::size_t k);
