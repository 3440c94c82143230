#include "python/ma_baseline_decompose.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "baseline/moving_average.h"
#include "common/memory_budget.h"

namespace {
constexpr const char* method_name = "MA_BASELINE_NATIVE";
}  // namespace

py::dict ma_baseline_decompose(const f64_array& y, std::int32_t trend_window,
                               const py::object& season_period) {
    const std::size_t n = series_length(y);

    // The window is centred, so an even request grows to the next odd width.
    std::int32_t w = trend_window >= 1 ? trend_window : 1;
    if (w % 2 == 0) {
        w += 1;  // w <= 2^31 - 2 here, so no overflow
    }

    std::int32_t p = 0;  // below 1: no season
    py::object reported_period = py::none();
    if (!season_period.is_none()) {
        p = int_from_object(season_period);
        if (p >= 1) {
            reported_period = py::int_(p);
        }
    }

    // The whole call: the three result arrays, the phase profile and a copy
    // of y only when it is misaligned.
    const std::size_t phases = p >= 1 ? std::min(static_cast<std::size_t>(p), n) : 0;
    require_memory("ma_baseline_decompose",
                   (3.0 * static_cast<double>(n) + static_cast<double>(phases)) * sizeof(double) +
                       series_samples_bytes(y));
    std::vector<double> unaligned_copy;
    const double* samples = series_samples(y, unaligned_copy);

    // The kernel writes straight into the three result arrays: for long series
    // each extra buffer costs as much as the arithmetic (fresh pages to fault
    // in, then a copy), and NumPy backs large arrays with huge pages.
    py::array_t<double> trend(static_cast<py::ssize_t>(n));
    py::array_t<double> season(static_cast<py::ssize_t>(n));
    py::array_t<double> residual(static_cast<py::ssize_t>(n));
    moving_average_baseline(samples, n, w, p, trend.mutable_data(),
                            season.mutable_data(), residual.mutable_data());

    py::dict params;
    params["trend_window"] = w;
    params["season_period"] = reported_period;
    py::dict meta;
    meta["method"] = method_name;
    meta["params"] = params;

    return decomposition_result(std::move(trend), std::move(season), std::move(residual),
                                std::nullopt, meta);
}
