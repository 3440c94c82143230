// mssa_decompose: copy y (N x M) time-major, validate, embed into the block
// trajectory matrix, extract up to r = min(max(rank, 1), M*L, K) triples,
// give each component the dominant frequency of its channel mean, group the
// components into trend and season, and return them with the residual.
#include "mssa/mssa_decompose.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/dominant_frequency.h"
#include "common/memory_budget.h"
#include "common/residual.h"
#include "mssa/block_trajectory.h"
#include "mssa/mssa_solvers.h"
#include "ssa/exact_solver.h"
#include "ssa/grouping.h"
#include "ssa/grouping_rule.h"

namespace {

constexpr const char* err_not_2d = "MSSA native input must be a 2D float64 array.";
constexpr const char* err_too_short = "MSSA requires length >= 4.";
constexpr const char* err_channels = "MSSA requires at least two channels.";
constexpr const char* err_window = "MSSA window must satisfy 2 <= window < len(y).";
constexpr const char* err_speed_mode = "MSSA native speed_mode must be 'exact' or 'fast'.";

constexpr const char* method_name = "MSSA_NATIVE";
constexpr const char* solver_exact = "numpy-svd";
constexpr const char* solver_fast = "power-iteration";

py::array_t<double> modes_array(const mssa_solver_output& solved, std::size_t N, std::size_t M) {
    py::array_t<double> modes = array_with_shape({static_cast<py::ssize_t>(solved.count()),
                                                  static_cast<py::ssize_t>(N),
                                                  static_cast<py::ssize_t>(M)});
    // The solver stores component i, sample t, channel ch at (i*N + t)*M + ch:
    // the row-major order of the (count, N, M) array.
    std::copy(solved.components.begin(), solved.components.end(), modes.mutable_data());
    return modes;
}

}  // namespace

py::dict mssa_decompose(const f64_array& y, std::int32_t window, std::int32_t rank,
                        const std::vector<std::int32_t>& trend_components,
                        const std::vector<std::int32_t>& season_components, double fs,
                        const py::object& primary_period, double season_freq_tol_ratio,
                        const py::object& trend_freq_threshold, const std::string& speed_mode,
                        std::int32_t power_iterations, std::uint32_t seed) {
    if (y.ndim() != 2) {
        throw std::invalid_argument(err_not_2d);
    }
    const auto N = static_cast<std::size_t>(y.shape(0));
    const auto M = static_cast<std::size_t>(y.shape(1));
    if (N < 4) {
        throw std::invalid_argument(err_too_short);
    }
    if (M < 2) {
        throw std::invalid_argument(err_channels);
    }
    if (window < 2 || static_cast<std::size_t>(window) >= N) {
        throw std::invalid_argument(err_window);
    }
    // Copied only now that the shape passed: y may be (2**40, 0), a
    // zero-byte array whose rows must not be walked. The binding made y
    // C-contiguous, so sample t of channel ch sits at t*M + ch.
    const std::vector<double> Y = values_from_array(y);

    const auto L = static_cast<std::size_t>(window);
    const std::size_t K = N - L + 1;
    const std::size_t rows = matrix_size(M, L);
    const std::size_t r = std::min({static_cast<std::size_t>(std::max(rank, 1)), rows, K});

    // Embedded before the speed-mode test: a bad mode still pays for X, and
    // only for X.
    require_memory(solver_bytes(rows, K, 1));
    const std::vector<double> X = build_block_trajectory(Y, N, M, L);
    const bool fast = speed_mode == "fast";
    if (!fast && speed_mode != "exact") {
        throw std::invalid_argument(err_speed_mode);
    }
    // The solver's matrices, its r components and their copy into "modes".
    require_memory((fast ? solver_bytes(rows, K, 2) : exact_svd_bytes(rows, K)) +
                   2.0 * static_cast<double>(r) * static_cast<double>(N * M) * sizeof(double));
    const mssa_solver_output solved =
        fast ? mssa_power_iteration(X, rows, K, r, N, M, L, power_iterations, seed)
             : mssa_numpy_svd(X, rows, K, r, N, M, L);
    const std::size_t count = solved.count();

    // Every component gets the frequency of its channel mean, whichever
    // grouping rule applies: "meta" reports them all.
    const std::size_t length = N * M;
    std::vector<double> frequencies(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::vector<double> mean = channel_mean(solved.components.data() + i * length, N, M);
        frequencies[i] = dominant_frequency(mean, fs).frequency;
    }

    grouping_lists lists{trend_components, season_components};
    if (lists.trend.empty() && lists.season.empty()) {
        lists = group_components(
            count, [&frequencies](std::size_t i) { return frequencies[i]; },
            read_grouping_rule(primary_period, season_freq_tol_ratio, trend_freq_threshold));
    }
    std::vector<double> trend = sum_components(solved.components, length, lists.trend);
    std::vector<double> season = sum_components(solved.components, length, lists.season);
    std::vector<double> residual = residual_of(Y, trend, season);

    py::dict components;
    components["modes"] = modes_array(solved, N, M);

    // Vectors become Python lists built element by element in index order.
    py::dict meta;
    meta["method"] = method_name;
    meta["window"] = window;
    meta["rank"] = r;
    meta["n_channels"] = M;
    meta["singular_values"] = solved.singular_values;
    meta["trend_components"] = lists.trend;
    meta["season_components"] = lists.season;
    meta["dominant_frequencies"] = frequencies;
    meta["native_solver"] = fast ? solver_fast : solver_exact;
    meta["speed_mode"] = speed_mode;

    return decomposition_result(array_from_matrix(std::move(trend), N, M),
                                array_from_matrix(std::move(season), N, M),
                                array_from_matrix(std::move(residual), N, M), components, meta);
}
