/*
 * Shared tail of the SSA drivers: settles which components form trend and season, sums them, takes
 * the residual and records the outcome in "meta". The lists chosen in group_and_sum travel in its
 * result, so add_grouping_meta can report automatic choices too.
 */
#include "python/spectrum_driver.h"

#include "python/grouping_rule.h"

grouped_sums group_and_sum(const singular_components& solved, std::size_t length,
                           const std::vector<double>& y,
                           const std::vector<std::int32_t>& trend_components,
                           const std::vector<std::int32_t>& season_components,
                           const std::function<double(std::size_t)>& frequency_of,
                           const py::object& primary_period, double season_freq_tol_ratio,
                           const py::object& trend_freq_threshold) {
    grouped_sums out;
    out.lists = {trend_components, season_components};
    // One non-empty list is enough to skip the automatic rule: trend {0} with an empty season
    // leaves season without components.
    if (out.lists.trend.empty() && out.lists.season.empty()) {
        // The rule is read while the arguments are evaluated, so a bad primary_period raises
        // before frequency_of is ever called.
        out.lists = group_components(
            solved.count(), frequency_of,
            read_grouping_rule(primary_period, season_freq_tol_ratio, trend_freq_threshold));
    }
    out.trend = sum_components(solved.components, length, out.lists.trend);
    out.season = sum_components(solved.components, length, out.lists.season);
    out.residual = residual_of(y, out.trend, out.season);
    return out;
}

void add_grouping_meta(py::dict& meta, const std::vector<double>& singular_values,
                       const grouping_lists& lists) {
    meta["singular_values"] = py::cast(singular_values);
    meta["trend_components"] = py::cast(lists.trend);
    meta["season_components"] = py::cast(lists.season);
}

void add_solver_meta(py::dict& meta, const char* native_solver, const std::string& speed_mode) {
    meta["native_solver"] = native_solver;
    meta["speed_mode"] = speed_mode;
}
