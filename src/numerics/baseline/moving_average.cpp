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
// to `detrended` and to on_detrended(value). The callback is a small value
// that each chunk works on as a local copy, so its state stays in registers.
template <class OnDetrended>
void centred_moving_average(const double* y, std::size_t n, std::int32_t w, double* trend,
                            double* detrended, interrupt_meter& meter, OnDetrended& on_detrended) {
    if (w <= 1) {
        for_each_chunk(n, 1, meter, [&](std::size_t begin, std::size_t end) {
            OnDetrended local = on_detrended;
            for (std::size_t k = begin; k < end; ++k) {
                trend[k] = y[k];
                detrended[k] = y[k] - trend[k];
                local(detrended[k]);
            }
            on_detrended = local;
        });
        return;
    }
    const auto h = static_cast<std::size_t>(w - 1) / 2;
    const auto width = static_cast<double>(w);
    const std::size_t lead = std::min(h, n);
    double upper = 0.0;  // P[hi]
    double lower = 0.0;  // P[lo]
    for_each_chunk(lead, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) upper += y[j];
    });
    for_each_chunk(n, 1, meter, [&](std::size_t begin, std::size_t end) {
        // Local copies: the compiler keeps them in registers through the loop.
        double up = upper;
        double lo = lower;
        OnDetrended local = on_detrended;
        for (std::size_t k = begin; k < end; ++k) {
            if (k < n - lead) up += y[k + h];  // k + h < n
            if (k > h) lo += y[k - h - 1];
            trend[k] = (up - lo) / width;
            detrended[k] = y[k] - trend[k];
            local(detrended[k]);
        }
        upper = up;
        lower = lo;
        on_detrended = local;
    });
}

// Adds each detrended value to the sum of its phase, the phases in turn.
struct phase_sums {
    double* profile;
    std::size_t phases;
    std::size_t phase;
    void operator()(double detrended) {
        profile[phase] += detrended;
        phase = phase + 1 == phases ? 0 : phase + 1;
    }
};

struct no_season {
    void operator()(double) const {}
};

}  // namespace

void moving_average_baseline(const double* y, std::size_t n, std::int32_t w, std::int32_t p,
                             double* trend, double* season, double* residual) {
    // Every pass over the series or the phases runs in polled chunks.
    interrupt_meter meter;
    // The residual buffer holds the detrended series until the season is known.
    if (p < 1 || n == 0) {
        no_season ignore;
        centred_moving_average(y, n, w, trend, residual, meter, ignore);
        // residual = detrended - 0.0, which is the detrended value itself.
        for_each_chunk(n, 1, meter, [&](std::size_t begin, std::size_t end) {
            std::fill(season + begin, season + end, 0.0);
        });
        return;
    }

    // Phases at or beyond n never receive a sample, so min(p, n) of them suffice.
    // The phase runs alongside the sample instead of i % phases: a division per
    // sample costs more than the whole sum. Each phase sums its samples in order.
    const std::size_t phases = std::min(static_cast<std::size_t>(p), n);
    std::vector<double> profile = filled_vector(phases, 0.0, meter);
    phase_sums sums{profile.data(), phases, 0};
    centred_moving_average(y, n, w, trend, residual, meter, sums);
    // Phase k holds every sample i = k (mod phases): n / phases of them, one
    // more for the first n % phases phases.
    const std::size_t rounds = n / phases;
    const std::size_t longer = n % phases;
    for_each_chunk(phases, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            profile[k] /= static_cast<double>(rounds + (k < longer ? 1 : 0));
        }
    });

    // The mean over all n samples, summed in index order exactly as the season
    // it is taken from, so that the season sums to zero up to one rounding.
    double total = 0.0;
    std::size_t phase = 0;
    for_each_chunk(n, 1, meter, [&](std::size_t begin, std::size_t end) {
        double sum = total;
        std::size_t at = phase;
        for (std::size_t i = begin; i < end; ++i) {
            sum += profile[at];
            at = at + 1 == phases ? 0 : at + 1;
        }
        total = sum;
        phase = at;
    });
    const double mean = total / static_cast<double>(n);
    for_each_chunk(phases, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) profile[k] -= mean;
    });

    phase = 0;
    for_each_chunk(n, 1, meter, [&](std::size_t begin, std::size_t end) {
        std::size_t at = phase;
        for (std::size_t i = begin; i < end; ++i) {
            season[i] = profile[at];
            residual[i] -= season[i];
            at = at + 1 == phases ? 0 : at + 1;
        }
        phase = at;
    });
}
