/*
 * Scans the DFT bins one by one, correlating the series with a cosine and a sine at each and
 * keeping the strongest. The cost is O(n^2) time with constant extra memory.
 */
#include "common/dominant_frequency.h"

#include <cmath>
#include <cstddef>

spectral_peak dominant_frequency(const std::vector<double>& x, double fs) {
    const std::size_t n = x.size();
    if (n < 4 || fs <= 0.0) {
        return {0.0, 0.0};
    }
    const double nd = static_cast<double>(n);
    // Power -1 so the first bin always replaces it, even an all-zero series.
    spectral_peak best{0.0, -1.0};
    // Starting at 1 leaves out the constant bin, so a large mean cannot win.
    for (std::size_t k = 1; k <= n / 2; ++k) {
        const double step = (6.283185307179586 * static_cast<double>(k)) / nd;
        double re = 0.0;
        double im = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            double s = 0.0;
            double c = 0.0;
            ::sincos(static_cast<double>(t) * step, &s, &c);
            re = re + c * x[t];
            im = im - x[t] * s;
        }
        const double power = re * re + im * im;
        // False for a NaN power, which therefore never replaces the best bin.
        if (power > best.power) {
            best = {(static_cast<double>(k) * fs) / nd, power};
        }
    }
    return best;
}
