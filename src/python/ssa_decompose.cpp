// ssa_decompose: embed the series (L = window, K = n - L + 1), find up to
// r = min(L, K, max(rank, 1)) singular triples with the chosen solver, group
// the elementary components into trend and season (the caller's lists, or
// group_components when both are empty), and return the sums, the residual
// (y - trend) - season and a "meta" record of the run.
#include "python/ssa_decompose.h"

#include <algorithm>
#include <utility>

#include "common/dominant_frequency.h"
#include "common/memory_budget.h"
#include "common/sizes.h"
#include "python/exact_solver.h"
#include "ssa/power_iteration.h"
#include "python/spectrum_driver.h"
#include "ssa/trajectory.h"

namespace {

constexpr const char* err_too_short = "SSA requires series length >= 4.";
constexpr const char* err_window = "SSA window must satisfy 2 <= window < len(y).";
constexpr const char* err_speed_mode = "SSA native speed_mode must be 'exact' or 'fast'.";

constexpr const char* method_name = "SSA_NATIVE";
constexpr const char* solver_exact = "jacobi-eigen";
constexpr const char* solver_fast = "power-iteration";

}  // namespace

py::dict ssa_decompose(const f64_array& y, std::int32_t window, std::int32_t rank,
                       const std::vector<std::int32_t>& trend_components,
                       const std::vector<std::int32_t>& season_components, double fs,
                       const py::object& primary_period, double season_freq_tol_ratio,
                       const py::object& trend_freq_threshold, const std::string& speed_mode,
                       std::int32_t power_iterations, std::uint32_t seed) {
    const std::vector<double> series = series_from_array(y);
    const std::size_t n = series.size();
    check_series_length(n, err_too_short);
    check_window(window, n, err_window);
    const bool fast = is_fast_mode(speed_mode, err_speed_mode);

    const auto L = static_cast<std::size_t>(window);
    const std::size_t K = n - L + 1;
    const std::size_t r = std::min({L, K, static_cast<std::size_t>(std::max(rank, 1))});
    // The solver's matrices (the fast one holds X and its deflated copy) and
    // its r components of n values.
    require_memory((fast ? matrix_bytes(L, K, 2) : exact_svd_bytes(L, K)) +
                   static_cast<double>(r) * static_cast<double>(n) * sizeof(double));
    const std::vector<double> X = trajectory_matrix(series, L);
    const singular_components solved =
        fast ? power_singular_triples(X, L, K, r, n, power_iterations, seed)
             : exact_singular_triples(X, L, K, n, r);

    // A component's frequency is computed only if the automatic rule asks for it.
    const auto frequency_of = [&](std::size_t i) {
        const auto first = solved.components.begin() + static_cast<std::ptrdiff_t>(i * n);
        const std::vector<double> component(first, first + static_cast<std::ptrdiff_t>(n));
        return dominant_frequency(component, fs).frequency;
    };
    grouped_sums parts =
        group_and_sum(solved, n, series, trend_components, season_components, frequency_of,
                      primary_period, season_freq_tol_ratio, trend_freq_threshold);

    py::dict meta;
    meta["method"] = method_name;
    meta["window"] = window;
    meta["rank"] = rank;
    meta["components"] = solved.count();
    add_grouping_meta(meta, solved.singular_values, parts.lists);
    add_solver_meta(meta, fast ? solver_fast : solver_exact, speed_mode);

    return decomposition_result(array_from_series(std::move(parts.trend)),
                                array_from_series(std::move(parts.season)),
                                array_from_series(std::move(parts.residual)), meta);
}
