#include "baseline/ma_baseline_decompose.h"

#include <cstddef>
#include <utility>

#include "baseline/moving_average.h"

namespace {
constexpr const char* method_name = "MA_BASELINE_NATIVE";
}  // namespace

py::dict ma_baseline_decompose(const f64_array& y, std::int32_t trend_window,
                               const py::object& season_period) {
    const std::vector<double> series = series_from_array(y);
    const std::size_t n = series.size();

    // The window is centred, so an even request grows to the next odd width.
    std::int32_t w = trend_window >= 1 ? trend_window : 1;
    if (w % 2 == 0) {
        w += 1;  // w <= 2^31 - 2 here, so no overflow
    }

    std::vector<double> trend = centred_moving_average(series, w);
    // The detrended series becomes the residual in place once the season is known.
    std::vector<double> residual(n);
    for (std::size_t i = 0; i < n; ++i) {
        residual[i] = series[i] - trend[i];
    }

    std::vector<double> season(n, 0.0);
    py::object reported_period = py::none();
    if (!season_period.is_none()) {
        const auto p = int_from_object(season_period);
        if (p >= 1) {
            season = periodic_mean_profile(residual, p);
            reported_period = py::int_(p);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        residual[i] -= season[i];
    }

    py::dict params;
    params["trend_window"] = w;
    params["season_period"] = reported_period;
    py::dict meta;
    meta["method"] = method_name;
    meta["params"] = params;

    return decomposition_result(array_from_series(std::move(trend)),
                                array_from_series(std::move(season)),
                                array_from_series(std::move(residual)), meta);
}
