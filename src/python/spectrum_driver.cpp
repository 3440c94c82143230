#include "python/spectrum_driver.h"

#include <stdexcept>

#include "common/residual.h"
#include "python/grouping_rule.h"

namespace {

// Below this no window leaves two columns and two rows.
constexpr std::size_t min_series_length = 4;

}  // namespace

void check_series_length(std::size_t n_samples, const char* err_too_short) {
    if (n_samples < min_series_length) {
        throw std::invalid_argument(err_too_short);
    }
}

void check_window(std::int32_t window, std::size_t n_samples, const char* err_window) {
    if (window < 2 || static_cast<std::size_t>(window) >= n_samples) {
        throw std::invalid_argument(err_window);
    }
}

bool is_fast_mode(const std::string& speed_mode, const char* err_speed_mode) {
    const bool fast = speed_mode == "fast";
    if (!fast && speed_mode != "exact") {
        throw std::invalid_argument(err_speed_mode);
    }
    return fast;
}

grouped_sums group_and_sum(const singular_components& solved, std::size_t length,
                           const std::vector<double>& y,
                           const std::vector<std::int32_t>& trend_components,
                           const std::vector<std::int32_t>& season_components,
                           const std::function<double(std::size_t)>& frequency_of,
                           const py::object& primary_period, double season_freq_tol_ratio,
                           const py::object& trend_freq_threshold) {
    grouped_sums out;
    out.lists = {trend_components, season_components};
    if (out.lists.trend.empty() && out.lists.season.empty()) {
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
