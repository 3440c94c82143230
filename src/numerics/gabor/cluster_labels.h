// Nearest-centroid labelling of spectrogram cells. Cell (t, k) of a
// frames x bins spectrogram X has the features f = (t / (frames - 1),
// k / (bins - 1), amplitude), amplitude = |X| or log(1 + |X|), normalised as
// z = (f - mu) / scale, all in single precision; its label is the centroid c_j
// with the smallest sum_i (z_i - c_j[i])^2, evaluated in double.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gabor/stft_frames.h"

struct cell_labels {
    std::vector<std::int32_t> label;  // one per cell, row-major like the spectrogram
    std::vector<double> energy;       // per cluster: sum of |X|^2 over its cells
    std::vector<std::size_t> cells;   // per cluster: number of cells
};

// `centroids` holds K rows of 3 coordinates (K >= 1), row-major.
cell_labels label_cells(const spectrogram& spectrum, std::size_t n_frames, std::size_t bins,
                        const std::vector<float>& centroids, const std::array<float, 3>& mu,
                        const std::array<float, 3>& sigma, bool use_log_amp);

// One flag per cluster: all set when max_clusters < 0 or >= K, otherwise the
// max_clusters clusters of highest energy.
std::vector<bool> select_clusters(const std::vector<double>& energy, std::int32_t max_clusters);
