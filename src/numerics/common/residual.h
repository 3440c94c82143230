#pragma once

#include <cstddef>
#include <vector>

#include "common/interrupt.h"

// residual[i] = (y[i] - trend[i]) - season[i]: the trend is taken out first.
// All three vectors have the same length.
inline std::vector<double> residual_of(const std::vector<double>& y,
                                       const std::vector<double>& trend,
                                       const std::vector<double>& season) {
    interrupt_meter meter;
    std::vector<double> residual = filled_vector(y.size(), 0.0, meter);
    for_each_chunk(y.size(), 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            residual[i] = (y[i] - trend[i]) - season[i];
        }
    });
    return residual;
}
