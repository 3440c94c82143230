#pragma once

#include <cstddef>
#include <vector>

// residual[i] = (y[i] - trend[i]) - season[i]: the trend is taken out first.
// All three vectors have the same length.
inline std::vector<double> residual_of(const std::vector<double>& y,
                                       const std::vector<double>& trend,
                                       const std::vector<double>& season) {
    std::vector<double> residual(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        residual[i] = (y[i] - trend[i]) - season[i];
    }
    return residual;
}
