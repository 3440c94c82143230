#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "python/binding.h"

// Singular spectrum analysis of one series into trend, season and residual,
// with NumPy's SVD ("exact") or seeded power iteration ("fast").
py::dict ssa_decompose(const f64_array& y, std::int32_t window, std::int32_t rank,
                       const std::vector<std::int32_t>& trend_components,
                       const std::vector<std::int32_t>& season_components, double fs,
                       const py::object& primary_period, double season_freq_tol_ratio,
                       const py::object& trend_freq_threshold, const std::string& speed_mode,
                       std::int32_t power_iterations, std::uint32_t seed);
