// Module entry and the table of the module's functions, in registration order.
// PYBIND11_MODULE provides the interpreter version check and multi-phase
// initialisation; no slot declares the module free of the interpreter lock.
// The table sits above the families: it includes every entry, and nothing
// includes it.
#include <cstdint>
#include <vector>

#include "python/binding.h"

#include "python/ma_baseline_decompose.h"
#include "python/std_decompose.h"
#include "python/gabor_cluster_decompose.h"
#include "python/gabor_stft.h"
#include "python/mssa_decompose.h"
#include "python/ssa_decompose.h"
#include "python/vmd_decompose.h"

using namespace pybind11::literals;

PYBIND11_MODULE(_kelvor_native, m) {
    m.doc() = "Native C++ kernels for Kelvor.";

    m.def("ssa_decompose", &ssa_decompose, "y"_a, "window"_a, "rank"_a,
          "trend_components"_a = std::vector<std::int32_t>{},
          "season_components"_a = std::vector<std::int32_t>{}, "fs"_a = 1.0,
          "primary_period"_a = py::none(), "season_freq_tol_ratio"_a = 0.25,
          "trend_freq_threshold"_a = py::none(), "speed_mode"_a = "exact",
          "power_iterations"_a = 12, "seed"_a = 42u);

    m.def("std_decompose", &std_decompose, "y"_a, "period"_a = py::none(), "variant"_a = "STD",
          "max_period_search"_a = 128, "eps"_a = 1e-12);

    m.def("ma_baseline_decompose", &ma_baseline_decompose, "y"_a, "trend_window"_a,
          "season_period"_a = py::none());

    m.def("mssa_decompose", &mssa_decompose, "y"_a, "window"_a, "rank"_a,
          "trend_components"_a = std::vector<std::int32_t>{},
          "season_components"_a = std::vector<std::int32_t>{}, "fs"_a = 1.0,
          "primary_period"_a = py::none(), "season_freq_tol_ratio"_a = 0.25,
          "trend_freq_threshold"_a = py::none(), "speed_mode"_a = "exact",
          "power_iterations"_a = 12, "seed"_a = 42u);

    m.def("vmd_decompose", &vmd_decompose, "y"_a, "alpha"_a, "tau"_a, "K"_a, "DC"_a, "init"_a,
          "tol"_a, "max_iter"_a = 500, "seed"_a = 42u);

    m.def("gabor_stft_rfft", &gabor_stft_rfft, "x"_a, "win_len"_a, "hop"_a, "n_fft"_a, "window"_a);

    m.def("gabor_istft_rfft", &gabor_istft_rfft, "Z"_a, "win_len"_a, "hop"_a, "n_fft"_a,
          "window"_a, "length"_a);

    m.def("gabor_cluster_decompose", &gabor_cluster_decompose, "x"_a, "centroids"_a, "mu"_a,
          "sigma"_a, "win_len"_a, "hop"_a, "n_fft"_a, "window"_a, "use_log_amp"_a,
          "max_clusters"_a = -1, "trend_freq_thr"_a = 0.08);
}
