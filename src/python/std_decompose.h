#pragma once

#include <cstdint>
#include <string>

#include "python/binding.h"

// Seasonal-trend decomposition, variants "STD" and "STDR" (any letter case);
// period None detects it from the strongest frequency.
py::dict std_decompose(const f64_array& y, const py::object& period, const std::string& variant,
                       std::int32_t max_period_search, double eps);
