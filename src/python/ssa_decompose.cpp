// ssa_decompose: embed the series (L = window, K = n - L + 1), find up to
// r = min(L, K, max(rank, 1)) singular triples with the chosen solver, group
// the elementary components into trend and season (the caller's lists, or
// group_components when both are empty), and return the sums, the residual
// (y - trend) - season and a "meta" record of the run.
#include "python/ssa_decompose.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/memory_budget.h"
#include "common/sizes.h"
#include "python/exact_solver.h"
#include "python/spectrum_driver.h"
#include "spectrum/dominant_frequency.h"
#include "ssa/arguments.h"
#include "ssa/matrix_free_power.h"
#include "ssa/trajectory.h"

namespace {

constexpr const char* err_too_short = "SSA requires series length >= 4.";
constexpr const char* err_window = "SSA window must satisfy 2 <= window < len(y).";
constexpr const char* err_speed_mode = "SSA native speed_mode must be 'exact' or 'fast'.";

constexpr const char* method_name = "SSA_NATIVE";
// The label callers and stored results know the exact path by: it names the
// exact solver's place in "meta", not its algorithm, which is NumPy's SVD. A
// label that followed the algorithm would break every reader of the key.
constexpr const char* solver_exact = "jacobi-eigen";
constexpr const char* solver_fast = "power-iteration";

// Peak bytes of an exact call for an L x K trajectory matrix (n = L + K - 1)
// and r components: the series, then the larger of the SVD (X included) with
// the room reserved for the components, and the tail, where the components
// are alive (X went with NumPy's copy of it) beside, when the grouping rule
// asks for frequencies, a component copy and its dominant-frequency search,
// or after them the three sums.
double exact_ssa_bytes(const block_geometry& g, std::size_t r, bool frequencies) {
    const std::size_t n = g.N;
    const double series = static_cast<double>(n) * sizeof(double);
    const double components = static_cast<double>(r) * series;
    const double search = frequencies ? series + dominant_frequency_bytes(n) : 0.0;
    const double tail = components + std::max(3.0 * series, search);
    return series + std::max(exact_svd_bytes(g.L, g.K) + components, tail);
}

// Peak bytes of a fast call: the series and the r components, beside the
// matrix-free solver's working arrays (it admits its deflated copy itself,
// only when that fits), then, when the grouping rule asks for frequencies, a
// component copy and its dominant-frequency search, and after them the
// three sums and their result arrays.
double fast_ssa_bytes(const block_geometry& g, std::size_t r, bool frequencies) {
    const std::size_t n = g.N;
    const double series = static_cast<double>(n) * sizeof(double);
    const double components = static_cast<double>(r) * series;
    const double search = frequencies ? series + dominant_frequency_bytes(n) : 0.0;
    return series + components +
           std::max({matrix_free_working_bytes(g, r), search, 6.0 * series});
}

}  // namespace

py::dict ssa_decompose(const f64_array& y, std::int32_t window, std::int32_t rank,
                       const std::vector<std::int32_t>& trend_components,
                       const std::vector<std::int32_t>& season_components, double fs,
                       const py::object& primary_period, double season_freq_tol_ratio,
                       const py::object& trend_freq_threshold, const std::string& speed_mode,
                       std::int32_t power_iterations, std::uint32_t seed) {
    const std::size_t n = series_length(y);
    if (!long_enough_to_embed(n)) {
        throw std::invalid_argument(err_too_short);
    }
    if (!window_fits(window, n)) {
        throw std::invalid_argument(err_window);
    }
    const solver_choice solver = parse_speed_mode(speed_mode);
    if (solver == solver_choice::unknown) {
        throw std::invalid_argument(err_speed_mode);
    }
    const bool fast = solver == solver_choice::fast;

    const block_geometry g = make_block_geometry(n, 1, static_cast<std::size_t>(window));
    const std::size_t r = requested_triples(g, rank);
    // The whole call is admitted at once, before the series is copied.
    const bool frequencies =
        trend_components.empty() && season_components.empty() && !primary_period.is_none();
    require_memory("ssa_decompose", fast ? fast_ssa_bytes(g, r, frequencies)
                                         : exact_ssa_bytes(g, r, frequencies));
    const std::vector<double> series = series_from_array(y);
    const singular_components solved =
        fast ? power_singular_triples(series, g, r, power_iterations, seed)
             : exact_singular_triples(trajectory_matrix(series, g), g, r);

    // A component's frequency is computed only if the automatic rule asks for it.
    const auto frequency_of = [&](std::size_t i) {
        const auto first = solved.components.begin() + static_cast<std::ptrdiff_t>(i * n);
        const std::vector<double> component(first, first + static_cast<std::ptrdiff_t>(n));
        return dominant_frequency(component, fs);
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
                                array_from_series(std::move(parts.residual)), std::nullopt,
                                meta);
}
