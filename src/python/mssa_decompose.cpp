// mssa_decompose: copy y (N x M) time-major, validate, embed into the block
// trajectory matrix, extract up to r = min(max(rank, 1), M*L, K) triples,
// give each component the dominant frequency of its channel mean, group the
// components into trend and season, and return them with the residual.
#include "python/mssa_decompose.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/memory_budget.h"
#include "common/sizes.h"
#include "mssa/block_trajectory.h"
#include "mssa/mssa_solvers.h"
#include "python/exact_solver.h"
#include "python/spectrum_driver.h"
#include "spectrum/dominant_frequency.h"
#include "ssa/arguments.h"

namespace {

constexpr const char* err_not_2d = "MSSA native input must be a 2D float64 array.";
constexpr const char* err_too_short = "MSSA requires length >= 4.";
constexpr const char* err_channels = "MSSA requires at least two channels.";
constexpr const char* err_window = "MSSA window must satisfy 2 <= window < len(y).";
constexpr const char* err_speed_mode = "MSSA native speed_mode must be 'exact' or 'fast'.";

constexpr const char* method_name = "MSSA_NATIVE";
constexpr const char* solver_exact = "numpy-svd";
constexpr const char* solver_fast = "power-iteration";

py::array_t<double> modes_array(const singular_components& solved, const block_geometry& g) {
    py::array_t<double> modes = array_with_shape({static_cast<py::ssize_t>(solved.count()),
                                                  static_cast<py::ssize_t>(g.N),
                                                  static_cast<py::ssize_t>(g.M)});
    // The solver stores component i, sample t, channel ch at (i*N + t)*M + ch:
    // the row-major order of the (count, N, M) array.
    std::copy(solved.components.begin(), solved.components.end(), modes.mutable_data());
    return modes;
}

// Peak bytes of an exact call besides the copy of y: the larger of the SVD
// (X included) with the room reserved for the r components, the frequency
// pass (the components, a channel mean and its dominant-frequency search),
// and the tail (the components, the three sums and "modes"). X goes with
// NumPy's copy of it, before the components are made.
double exact_mssa_bytes(const block_geometry& g, std::size_t r) {
    const double values = matrix_bytes(g.N, g.M, 1);
    const double components = static_cast<double>(r) * values;
    const double frequencies = components + static_cast<double>(g.N) * sizeof(double) +
                               dominant_frequency_bytes(g.N);
    const double tail = 2.0 * components + 3.0 * values;
    return std::max({exact_svd_bytes(g.rows, g.K) + components, frequencies, tail});
}

// The same for a fast call, whose solver never stores X: its working arrays
// (the channel-major copy of y among them) beside the components, then the
// frequency pass and the tail, where the three sums are copied into their
// result arrays beside "modes".
double fast_mssa_bytes(const block_geometry& g, std::size_t r) {
    const double values = matrix_bytes(g.N, g.M, 1);
    const double components = static_cast<double>(r) * values;
    const double frequencies = components + static_cast<double>(g.N) * sizeof(double) +
                               dominant_frequency_bytes(g.N);
    const double tail = 2.0 * components + 6.0 * values;
    return std::max({mssa_power_iteration_bytes(g, r) + components, frequencies, tail});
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
    const auto n_samples = static_cast<std::size_t>(y.shape(0));
    const auto n_channels = static_cast<std::size_t>(y.shape(1));
    if (!long_enough_to_embed(n_samples)) {
        throw std::invalid_argument(err_too_short);
    }
    if (n_channels < 2) {
        throw std::invalid_argument(err_channels);
    }
    if (!window_fits(window, n_samples)) {
        throw std::invalid_argument(err_window);
    }

    const block_geometry g =
        make_block_geometry(n_samples, n_channels, static_cast<std::size_t>(window));
    const std::size_t r = requested_triples(g, rank);

    // The whole need is checked once, before anything large is allocated:
    // the copy Y, then the solver's arrays, its r components and their copy
    // into "modes". The exact solver embeds X (and NumPy copies it); the fast
    // one never stores X. The speed mode is refused only after the
    // embedding's place in the sequence, so a mode that is neither is still
    // charged for Y and X: a block matrix too large for memory answers
    // MemoryError before the mode's ValueError, as it always has.
    const solver_choice solver = parse_speed_mode(speed_mode);
    const double copy_need = matrix_bytes(g.N, g.M, 1);
    if (solver == solver_choice::unknown) {
        require_memory("mssa_decompose", copy_need + matrix_bytes(g.rows, g.K, 1));
        throw std::invalid_argument(err_speed_mode);
    }
    const bool fast = solver == solver_choice::fast;
    require_memory("mssa_decompose",
                   copy_need + (fast ? fast_mssa_bytes(g, r) : exact_mssa_bytes(g, r)));
    // Copied only now that the shape passed: y may be (2**40, 0), a
    // zero-byte array whose rows must not be walked. The binding made y
    // C-contiguous, so sample t of channel ch sits at t*M + ch.
    const std::vector<double> Y = values_from_array(y);
    const singular_components solved =
        fast ? mssa_power_iteration(Y, g, r, power_iterations, seed)
             : mssa_numpy_svd(build_block_trajectory(Y, g), g, r);
    const std::size_t count = solved.count();

    // Every component gets the frequency of its channel mean, whichever
    // grouping rule applies: "meta" reports them all.
    const std::size_t length = g.N * g.M;
    const std::vector<double> frequencies =
        component_frequencies(solved.components, count, g.N, g.M, fs);
    grouped_sums parts = group_and_sum(
        solved, length, Y, trend_components, season_components,
        [&frequencies](std::size_t i) { return frequencies[i]; }, primary_period,
        season_freq_tol_ratio, trend_freq_threshold);

    py::dict components;
    components["modes"] = modes_array(solved, g);

    // Vectors become Python lists built element by element in index order.
    py::dict meta;
    meta["method"] = method_name;
    meta["window"] = window;
    meta["rank"] = r;
    meta["n_channels"] = g.M;
    add_grouping_meta(meta, solved.singular_values, parts.lists);
    meta["dominant_frequencies"] = frequencies;
    add_solver_meta(meta, fast ? solver_fast : solver_exact, speed_mode);

    return decomposition_result(array_from_matrix(std::move(parts.trend), g.N, g.M),
                                array_from_matrix(std::move(parts.season), g.N, g.M),
                                array_from_matrix(std::move(parts.residual), g.N, g.M),
                                components, meta);
}
