// Reading the grouping parameters that arrive as Python objects.
#pragma once

#include "python/binding.h"
#include "ssa/grouping.h"

// Called only when the grouping is automatic. Converts primary_period when it
// is not None, and trend_freq_threshold only when both are not None, each with
// pybind11's float conversion (a RuntimeError for an object that is not a
// number): a value the rule does not use is never looked at.
grouping_rule read_grouping_rule(const py::object& primary_period, double season_freq_tol_ratio,
                                 const py::object& trend_freq_threshold);
