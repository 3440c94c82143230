#include "baseline/moving_average.h"

#include <algorithm>
#include <vector>

#include "common/interrupt.h"

namespace {

// trend[k] = (P[hi] - P[lo]) / w with P[0] = 0, P[j + 1] = P[j] + y[j],
// hi = min(k + h + 1, n), lo = max(k - h, 0). Both ends of the window move by
// one sample per k, so P[hi] and P[lo] are two running sums of the same
// recurrence: the same additions in the same order as a stored prefix array,
// hence the same bits, without the array. Each detrended value goes straight
// to `detrended` and to on_detrended(value).
template <class OnDetrended>
void centred_moving_average(const double* y, std::size_t n, std::int32_t w, double* trend,
                            double* detrended, OnDetrended on_detrended) {
    if (w <= 1) {
        for (std::size_t k = 0; k < n; ++k) {
            trend[k] = y[k];
            detrended[k] = y[k] - trend[k];
            on_detrended(detrended[k]);
        }
        return;
    }
    const auto h = static_cast<std::size_t>(w - 1) / 2;
    const auto width = static_cast<double>(w);
    const std::size_t lead = std::min(h, n);
    double upper = 0.0;  // P[hi]
    double lower = 0.0;  // P[lo]
    for (std::size_t j = 0; j < lead; ++j) upper += y[j];
    for (std::size_t k = 0; k < n; ++k) {
        if (k < n - lead) upper += y[k + h];  // k + h < n
        if (k > h) lower += y[k - h - 1];
        trend[k] = (upper - lower) / width;
        detrended[k] = y[k] - trend[k];
        on_detrended(detrended[k]);
    }
}

}  // namespace

void moving_average_baseline(const double* y, std::size_t n, std::int32_t w, std::int32_t p,
                             double* trend, double* season, double* residual) {
    // The residual buffer holds the detrended series until the season is known.
    if (p < 1 || n == 0) {
        centred_moving_average(y, n, w, trend, residual, [](double) {});
        // residual = detrended - 0.0, which is the detrended value itself.
        std::fill(season, season + n, 0.0);
        return;
    }

    // Phases at or beyond n never receive a sample, so min(p, n) of them suffice.
    // The phase runs alongside the sample instead of i % phases: a division per
    // sample costs more than the whole sum. Each phase sums its samples in order.
    const std::size_t phases = std::min(static_cast<std::size_t>(p), n);
    std::vector<double> profile(phases, 0.0);
    std::size_t phase = 0;
    centred_moving_average(y, n, w, trend, residual, [&](double detrended) {
        profile[phase] += detrended;
        phase = phase + 1 == phases ? 0 : phase + 1;
    });
    // Phase k holds every sample i = k (mod phases): n / phases of them, one
    // more for the first n % phases phases.
    const std::size_t rounds = n / phases;
    const std::size_t longer = n % phases;
    for (std::size_t k = 0; k < phases; ++k) {
        profile[k] /= static_cast<double>(rounds + (k < longer ? 1 : 0));
    }

    // The mean over all n samples, summed in index order exactly as the season
    // it is taken from, so that the season sums to zero up to one rounding.
    double total = 0.0;
    phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
        total += profile[phase];
        phase = phase + 1 == phases ? 0 : phase + 1;
    }
    const double mean = total / static_cast<double>(n);
    for (double& value : profile) value -= mean;

    poll_interrupt();  // between passes over the series
    phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
        season[i] = profile[phase];
        residual[i] -= season[i];
        phase = phase + 1 == phases ? 0 : phase + 1;
    }
}
