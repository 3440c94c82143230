// Grouping of elementary components into trend and season, their sums and
// the residual.
//
// Without a primary period the lists are positional (trend 0, 1; season 2, 3,
// cut to the m components). With a usable period P (P > 0, f0 = 1/P > 0) a
// component of dominant frequency f goes to the trend when f <= thr (default
// f0 / 4) and else to the season when |f - f0| <= ratio * f0; with an unusable
// one only the trend test applies (default thr 0.05). Bounds are floored at
// 1e-8; a NaN bound matches nothing. Fallbacks then fill an empty trend with 0
// and an empty season with the first index not in the trend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct grouping_lists {
    std::vector<std::int32_t> trend;
    std::vector<std::int32_t> season;
};

// The caller's grouping parameters, already read as numbers. primary_period
// empty selects the positional rule (and trend_freq_threshold is not used).
struct grouping_rule {
    std::optional<double> primary_period;
    double season_freq_tol_ratio = 0.25;
    std::optional<double> trend_freq_threshold;
};

// frequency_of(i) gives component i's dominant frequency; the rule asks for
// each one at most once, in index order, and only under the frequency rules.
grouping_lists group_components(std::size_t m,
                                const std::function<double(std::size_t)>& frequency_of,
                                const grouping_rule& rule);

// Sum of the listed components of `length` values each, stored one after
// another in `components` (count = components.size() / length). List order is
// kept, repeats add twice, indices outside 0 .. count - 1 are skipped.
std::vector<double> sum_components(const std::vector<double>& components, std::size_t length,
                                   const std::vector<std::int32_t>& indices);

// residual[i] = (y[i] - trend[i]) - season[i]: the trend is taken out first.
// All three vectors have the same length.
std::vector<double> residual_of(const std::vector<double>& y, const std::vector<double>& trend,
                                const std::vector<double>& season);
