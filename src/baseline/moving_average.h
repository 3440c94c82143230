#pragma once

#include <cstdint>
#include <vector>

// Centred moving average of odd width w with the series taken as zero beyond
// its ends: every value is divided by w, also where the window runs past an
// end (NumPy's convolve in "same" mode with w weights of 1/w). O(n) through
// prefix sums summed in index order.
std::vector<double> centred_moving_average(const std::vector<double>& y, std::int32_t w);

// Mean of x per phase i mod p, then centred so that it sums to zero over the
// n samples (each phase weighs by how often it occurs). p >= 1. Phases at or
// beyond n never receive a sample, so at most min(p, n) of them are kept.
std::vector<double> periodic_mean_profile(const std::vector<double>& x, std::int32_t p);
