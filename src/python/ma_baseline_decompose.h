#pragma once

#include <cstdint>

#include "python/binding.h"

// Centred moving-average trend, optional periodic mean season, residual.
py::dict ma_baseline_decompose(const f64_array& y, std::int32_t trend_window,
                               const py::object& season_period);
