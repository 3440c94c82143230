#pragma once

#include <vector>

struct spectral_peak {
    double frequency;  // k * fs / n, in cycles per unit of time
    double power;      // |X[k]|^2, unnormalised
};

// Strongest positive frequency of x by a direct DFT over k = 1 .. n/2.
// The first maximum wins (strict comparison), so equal powers keep the lower k.
// Returns {0, 0} for n < 4 or fs <= 0, and {0, -1} when every power is NaN.
spectral_peak dominant_frequency(const std::vector<double>& x, double fs);
