#include "gabor/cluster_labels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "common/interrupt.h"

namespace {

// Scales at or below this magnitude (or NaN) would blow a feature up; such a
// feature is left unscaled instead. Compared in single precision.
constexpr float scale_floor = 1e-12f;

float feature_scale(float sigma) { return std::fabs(sigma) > scale_floor ? sigma : 1.0f; }

// Position of index i among count positions, in [0, 1]; 0 for a single one.
float unit_position(std::size_t i, std::size_t count) {
    return count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
}

}  // namespace

cell_labels label_cells(const spectrogram& spectrum, std::size_t n_frames, std::size_t bins,
                        const std::vector<float>& centroids, const std::array<float, 3>& mu,
                        const std::array<float, 3>& sigma, bool use_log_amp) {
    const std::size_t n_clusters = centroids.size() / 3;
    const std::array<float, 3> scale = {feature_scale(sigma[0]), feature_scale(sigma[1]),
                                         feature_scale(sigma[2])};
    cell_labels result{std::vector<std::int32_t>(n_frames * bins),
                       std::vector<double>(n_clusters, 0.0),
                       std::vector<std::size_t>(n_clusters, 0)};
    interrupt_meter meter;
    for (std::size_t t = 0; t < n_frames; ++t) {
        meter.add(bins * n_clusters);
        const float z0 = (unit_position(t, n_frames) - mu[0]) / scale[0];
        for (std::size_t k = 0; k < bins; ++k) {
            const std::size_t cell = t * bins + k;
            const float a = std::abs(spectrum[cell]);
            const float amplitude = use_log_amp ? std::log1p(a) : a;
            const std::array<float, 3> z = {z0, (unit_position(k, bins) - mu[1]) / scale[1],
                                            (amplitude - mu[2]) / scale[2]};
            // First strictly smaller distance wins: ties keep the lower index,
            // NaN never wins, and all-NaN distances leave label 0.
            double best = std::numeric_limits<double>::infinity();
            std::size_t label = 0;
            for (std::size_t j = 0; j < n_clusters; ++j) {
                double distance = 0.0;
                for (std::size_t i = 0; i < 3; ++i) {
                    const auto d = static_cast<double>(z[i] - centroids[j * 3 + i]);
                    distance += d * d;
                }
                if (distance < best) {
                    best = distance;
                    label = j;
                }
            }
            result.label[cell] = static_cast<std::int32_t>(label);
            // Energy from the raw amplitude, also when the feature is log(1 + a).
            const auto raw = static_cast<double>(a);
            result.energy[label] += raw * raw;
            ++result.cells[label];
        }
    }
    return result;
}

std::vector<bool> select_clusters(const std::vector<double>& energy, std::int32_t max_clusters) {
    const std::size_t n_clusters = energy.size();
    if (max_clusters < 0 || static_cast<std::size_t>(max_clusters) >= n_clusters) {
        return std::vector<bool>(n_clusters, true);
    }
    // Descending energy with NaN last, as a strict weak ordering: a NaN sample
    // makes its cluster's energy NaN, and NaN compared with > is no ordering
    // at all. Stable, so equal energies keep ascending index order.
    std::vector<std::size_t> order(n_clusters);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&energy](std::size_t a, std::size_t b) {
        return !std::isnan(energy[a]) && (std::isnan(energy[b]) || energy[a] > energy[b]);
    });
    std::vector<bool> selected(n_clusters, false);
    for (std::size_t r = 0; r < static_cast<std::size_t>(max_clusters); ++r) {
        selected[order[r]] = true;
    }
    return selected;
}
