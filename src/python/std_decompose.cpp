#include "python/std_decompose.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "baseline/seasonal_trend.h"

namespace {

constexpr const char* err_variant = "STD native kernel variant must be 'STD' or 'STDR'.";

// The method string is the upper-cased variant followed by this suffix.
constexpr const char* method_suffix = "_NATIVE";

py::dict std_meta(const std::string& upper_variant, std::int32_t period, std::size_t n_cycles,
                  bool incomplete_cycle) {
    py::dict meta;
    meta["method"] = upper_variant + method_suffix;
    meta["period"] = period;
    meta["n_cycles"] = n_cycles;
    meta["incomplete_cycle"] = incomplete_cycle;
    return meta;
}

py::dict empty_result(const std::string& upper_variant) {
    const std::vector<double> none;
    py::dict components;
    components["dispersion"] = array_from_series(none);
    components["seasonal_shape"] = array_from_series(none);
    return decomposition_result(array_from_series(none), array_from_series(none),
                                array_from_series(none), components,
                                std_meta(upper_variant, 0, 0, false));
}

}  // namespace

py::dict std_decompose(const f64_array& y, const py::object& period, const std::string& variant,
                       std::int32_t max_period_search, double eps) {
    std::vector<double> unaligned_copy;
    const double* samples = series_samples(y, unaligned_copy);
    const auto n = static_cast<std::size_t>(y.shape(0));

    std::string upper = variant;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper != "STD" && upper != "STDR") {
        throw std::invalid_argument(err_variant);
    }
    const bool averaged = upper == "STDR";

    std::int32_t p = 0;
    if (!period.is_none()) {
        const auto requested = int_from_object(period);  // before n is looked at
        if (n == 0) {
            return empty_result(upper);
        }
        const std::int64_t cut = std::min<std::int64_t>(requested, static_cast<std::int64_t>(n));
        p = cut < 2 ? 1 : static_cast<std::int32_t>(cut);
    } else if (n == 0) {
        return empty_result(upper);
    } else if (n < 4) {
        p = n == 1 ? 1 : static_cast<std::int32_t>(n);
    } else {
        p = detect_period(std::vector<double>(samples, samples + n), max_period_search);
    }

    // The kernel writes straight into the result arrays: for long series each
    // extra buffer costs as much as the arithmetic (fresh pages to fault in,
    // then a copy), and NumPy backs large arrays with huge pages.
    const auto length = static_cast<py::ssize_t>(n);
    py::array_t<double> trend(length), season(length), residual(length);
    py::array_t<double> dispersion(length), seasonal_shape(length);
    py::array_t<double> average_shape(averaged ? static_cast<py::ssize_t>(p) : 0);
    const seasonal_trend_buffers buffers{trend.mutable_data(),      season.mutable_data(),
                                         residual.mutable_data(),   dispersion.mutable_data(),
                                         seasonal_shape.mutable_data(),
                                         average_shape.mutable_data()};
    const std::size_t n_cycles =
        seasonal_trend_decompose(samples, n, p, eps, averaged, buffers);

    py::dict components;
    if (averaged) {
        components["average_seasonal_shape"] = std::move(average_shape);
    }
    components["dispersion"] = std::move(dispersion);
    components["seasonal_shape"] = std::move(seasonal_shape);

    return decomposition_result(std::move(trend), std::move(season), std::move(residual),
                                components,
                                std_meta(upper, p, n_cycles, n % static_cast<std::size_t>(p) != 0));
}
