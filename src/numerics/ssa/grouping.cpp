/*
 * Sorts component indices into trend and season, then turns the lists into series. With a period,
 * grouping tests each component's frequency against two bounds and fills empty lists afterwards;
 * without one it goes by position and never asks for a frequency. The caller passes the resulting
 * lists to the summing function and both sums to the residual, so a component in neither list
 * stays in the residual.
 */
#include "ssa/grouping.h"

#include <algorithm>
#include <cmath>

#include "common/interrupt.h"

namespace {

constexpr double bound_floor = 1e-8;
constexpr double period_trend_share = 0.25;  // default trend bound: f0 / 4
constexpr double absolute_trend_bound = 0.05;

// max(bound, 1e-8), except that a NaN bound stays NaN and so matches nothing
// (std::max(1e-8, NaN) would quietly give 1e-8).
double floored(double bound) { return std::isnan(bound) ? bound : std::max(bound, bound_floor); }

grouping_lists positional_lists(std::size_t m) {
    grouping_lists lists;
    for (std::int32_t i = 0; i < 2 && static_cast<std::size_t>(i) < m; ++i) {
        lists.trend.push_back(i);
    }
    for (std::int32_t i = 2; i < 4 && static_cast<std::size_t>(i) < m; ++i) {
        lists.season.push_back(i);
    }
    return lists;
}

// Needs m of at least 1, since index 0 goes into the trend unchecked. The season can still end
// empty: with m = 2 and trend 0, 1 no index is left.
void apply_fallbacks(std::size_t m, grouping_lists& lists) {
    if (lists.trend.empty()) {
        lists.trend.push_back(0);
    }
    if (lists.season.empty()) {
        for (std::size_t j = 0; j < m; ++j) {
            const auto index = static_cast<std::int32_t>(j);
            if (std::find(lists.trend.begin(), lists.trend.end(), index) == lists.trend.end()) {
                lists.season.push_back(index);
                break;
            }
        }
    }
}

}  // namespace

grouping_lists group_components(std::size_t m,
                                const std::function<double(std::size_t)>& frequency_of,
                                const grouping_rule& rule) {
    if (!rule.primary_period) {
        return positional_lists(m);
    }
    const double period = *rule.primary_period;
    const double f0 = 1.0 / period;
    // An infinite period gives f0 = 0 and a NaN one fails both tests: the
    // period is then unusable and only the trend bound applies.
    const bool period_usable = period > 0.0 && f0 > 0.0;
    const double default_bound = period_usable ? period_trend_share * f0 : absolute_trend_bound;
    const double trend_bound = floored(rule.trend_freq_threshold.value_or(default_bound));
    const double season_tol = floored(rule.season_freq_tol_ratio * f0);

    grouping_lists lists;
    // Leaves before the fallbacks, which would list component 0 although there is none.
    if (m == 0) {
        return lists;
    }
    for (std::size_t i = 0; i < m; ++i) {
        const double f = frequency_of(i);
        const auto index = static_cast<std::int32_t>(i);
        // The trend test comes first, so a component within both bounds counts as trend only. With
        // period 12 and ratio 0.25, f0 is about 0.0833 and both bounds about 0.0208: f = 0.01 is
        // trend, 0.08 is season, and 0.04 joins neither list.
        if (f <= trend_bound) {
            lists.trend.push_back(index);
        } else if (period_usable && std::fabs(f - f0) <= season_tol) {
            lists.season.push_back(index);
        }
    }
    apply_fallbacks(m, lists);
    return lists;
}

std::vector<double> sum_components(const std::vector<double>& components, std::size_t length,
                                   const std::vector<std::int32_t>& indices) {
    interrupt_meter meter;
    std::vector<double> sum = filled_vector(length, 0.0, meter);
    if (length == 0) {
        return sum;
    }
    // Whole components only: the division drops an incomplete tail, and the return above keeps a
    // zero length from reaching it.
    const std::size_t count = components.size() / length;
    for (const std::int32_t index : indices) {
        meter.add(1);  // also a long list of skipped indices polls
        if (index < 0 || static_cast<std::size_t>(index) >= count) {
            continue;
        }
        const double* component = components.data() + static_cast<std::size_t>(index) * length;
        for_each_chunk(length, 1, meter, [&](std::size_t begin, std::size_t end) {
            for (std::size_t t = begin; t < end; ++t) {
                sum[t] += component[t];
            }
        });
    }
    return sum;
}

std::vector<double> residual_of(const std::vector<double>& y, const std::vector<double>& trend,
                                const std::vector<double>& season) {
    interrupt_meter meter;
    std::vector<double> residual = filled_vector(y.size(), 0.0, meter);
    for_each_chunk(y.size(), 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // Subtracting trend + season in one step could round differently in the last bits.
            residual[i] = (y[i] - trend[i]) - season[i];
        }
    });
    return residual;
}
