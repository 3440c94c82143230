// The steps that ssa_decompose and mssa_decompose share around their solvers:
// the group-and-sum tail and the "meta" entries both write (their argument
// checks are in ssa/arguments.h). The multichannel driver reaches them through
// this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "python/binding.h"
#include "ssa/grouping.h"
#include "ssa/trajectory.h"

struct grouped_sums {
    grouping_lists lists;  // the lists actually used
    std::vector<double> trend;
    std::vector<double> season;
    std::vector<double> residual;  // (y - trend) - season
};

// The caller's lists when either is non-empty; otherwise group_components over
// the solved components, reading primary_period and trend_freq_threshold only
// now (after the solver ran) and only as far as the rule uses them. Then the
// sums of the listed components, `length` values each, and the residual
// against y, which has the same layout.
grouped_sums group_and_sum(const singular_components& solved, std::size_t length,
                           const std::vector<double>& y,
                           const std::vector<std::int32_t>& trend_components,
                           const std::vector<std::int32_t>& season_components,
                           const std::function<double(std::size_t)>& frequency_of,
                           const py::object& primary_period, double season_freq_tol_ratio,
                           const py::object& trend_freq_threshold);

// "singular_values", "trend_components", "season_components": the entries both
// drivers write after their size entries, as Python lists in index order.
void add_grouping_meta(py::dict& meta, const std::vector<double>& singular_values,
                       const grouping_lists& lists);

// "native_solver" and "speed_mode" (as passed): the last two entries of "meta".
void add_solver_meta(py::dict& meta, const char* native_solver, const std::string& speed_mode);
