#include "python/std_decompose.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "baseline/seasonal_trend.h"
#include "common/memory_budget.h"
#include "spectrum/dominant_frequency.h"

namespace {

constexpr const char* err_variant = "STD native kernel variant must be 'STD' or 'STDR'.";

// The variant in any mix of upper and lower case: each byte goes through
// toupper, so only letters change, and the result must be STD or STDR exactly.
std_variant parse_variant(const std::string& variant) {
    std::string upper = variant;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "STD") {
        return std_variant::STD;
    }
    if (upper == "STDR") {
        return std_variant::STDR;
    }
    throw std::invalid_argument(err_variant);
}

// The upper-cased variant followed by "_NATIVE".
const char* method_name(std_variant variant) {
    return variant == std_variant::STDR ? "STDR_NATIVE" : "STD_NATIVE";
}

py::dict std_meta(std_variant variant, std::int32_t period, std::size_t n_cycles,
                  bool incomplete_cycle) {
    py::dict meta;
    meta["method"] = method_name(variant);
    meta["period"] = period;
    meta["n_cycles"] = n_cycles;
    meta["incomplete_cycle"] = incomplete_cycle;
    return meta;
}

py::dict empty_result(std_variant variant) {
    const std::vector<double> none;
    py::dict components;
    components["dispersion"] = array_from_series(none);
    components["seasonal_shape"] = array_from_series(none);
    return decomposition_result(array_from_series(none), array_from_series(none),
                                array_from_series(none), components,
                                std_meta(variant, 0, 0, false));
}

// Peak bytes of a call on n samples besides a copy of a misaligned y. The
// period search (a copy of y and the dominant-frequency search) ends before
// the five result arrays of n values and, for STDR, the average shape of p
// values exist, so the peak is the larger of the two; the detected period is
// at most min(max_period_search, n) and at least 2.
double std_call_bytes(std::size_t n, bool detects, bool averaged, std::int32_t period_bound) {
    const double samples = static_cast<double>(n);
    const double detection =
        detects ? samples * sizeof(double) + dominant_frequency_bytes(n) : 0.0;
    const double shape = averaged ? static_cast<double>(std::min<std::int64_t>(
                                        std::max<std::int32_t>(period_bound, 2),
                                        static_cast<std::int64_t>(n)))
                                  : 0.0;
    return std::max(detection, (5.0 * samples + shape) * sizeof(double));
}

}  // namespace

py::dict std_decompose(const f64_array& y, const py::object& period, const std::string& variant,
                       std::int32_t max_period_search, double eps) {
    const std::size_t n = series_length(y);

    const std_variant kind = parse_variant(variant);
    const bool averaged = kind == std_variant::STDR;

    std::int32_t p = 0;
    const bool detects = period.is_none() && n >= 4;
    if (!period.is_none()) {
        const auto requested = int_from_object(period);  // before n is looked at
        if (n == 0) {
            return empty_result(kind);
        }
        const std::int64_t cut = std::min<std::int64_t>(requested, static_cast<std::int64_t>(n));
        p = cut < 2 ? 1 : static_cast<std::int32_t>(cut);
    } else if (n == 0) {
        return empty_result(kind);
    } else if (n < 4) {
        p = n == 1 ? 1 : static_cast<std::int32_t>(n);
    }

    require_memory("std_decompose", std_call_bytes(n, detects, averaged,
                                                   detects ? max_period_search : p) +
                                        series_samples_bytes(y));
    std::vector<double> unaligned_copy;
    const double* samples = series_samples(y, unaligned_copy);
    if (detects) {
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
        seasonal_trend_decompose(samples, n, p, eps, kind, buffers);

    py::dict components;
    if (averaged) {
        components["average_seasonal_shape"] = std::move(average_shape);
    }
    components["dispersion"] = std::move(dispersion);
    components["seasonal_shape"] = std::move(seasonal_shape);

    return decomposition_result(std::move(trend), std::move(season), std::move(residual),
                                components,
                                std_meta(kind, p, n_cycles, n % static_cast<std::size_t>(p) != 0));
}
