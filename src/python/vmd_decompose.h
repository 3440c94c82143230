#pragma once

#include <cstdint>

#include "python/binding.h"

// Variational mode decomposition into K band-limited modes and their centre
// frequencies; the transforms are NumPy's, called through the interpreter.
py::dict vmd_decompose(const f64_array& y, double alpha, double tau, std::int32_t K,
                       std::int32_t DC, std::int32_t init, double tol, std::int32_t max_iter,
                       std::uint32_t seed);
