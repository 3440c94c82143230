/*
 * Builds a grouping_rule from Python arguments, leaving a field as default-constructed when its
 * argument is None.
 */
#include "python/grouping_rule.h"

grouping_rule read_grouping_rule(const py::object& primary_period, double season_freq_tol_ratio,
                                 const py::object& trend_freq_threshold) {
    grouping_rule rule;
    rule.season_freq_tol_ratio = season_freq_tol_ratio;
    // The tolerance is set before this early return, so it is kept.
    if (primary_period.is_none()) {
        return rule;
    }
    rule.primary_period = primary_period.cast<double>();
    if (!trend_freq_threshold.is_none()) {
        rule.trend_freq_threshold = trend_freq_threshold.cast<double>();
    }
    return rule;
}
