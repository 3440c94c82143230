// The components of a labelled spectrogram: each selected cluster that owns a
// cell keeps only its own cells, and the inverse transform of that masked
// spectrogram is its component. Components add into the trend or the season
// by their centroid's normalised frequency coordinate; the residual is what
// the components leave of the series.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "gabor/cluster_labels.h"
#include "gabor/stft_frames.h"

struct cluster_sums {
    std::vector<double> trend;
    std::vector<double> season;
    std::vector<double> residual;  // series - (sum of every component)
};

// Receives each component, in ascending cluster order, while it exists; the
// caller keeps what it needs of it before the next one is made.
using cluster_component_sink =
    std::function<void(std::size_t cluster, const std::vector<double>& component)>;

// `centroids` holds one row of 3 coordinates per cluster, row-major; a
// component goes to the trend when its centroid's second coordinate is at
// most trend_freq_thr (NaN goes to the season). The inverses share one set of
// factors, whole or tiled as `whole_table` says (istft_factors).
cluster_sums cluster_components(const std::vector<double>& series, const spectrogram& spectrum,
                                std::size_t n_frames, const stft_geometry& g,
                                const std::vector<double>& w, bool whole_table,
                                const cell_labels& labels,
                                const std::vector<bool>& selected,
                                const std::vector<float>& centroids, double trend_freq_thr,
                                const cluster_component_sink& keep);
