#pragma once

#include <cstdint>

#include "python/binding.h"

// Components from a nearest-centroid model of the Gabor spectrogram's cells:
// each non-empty selected cluster's masked spectrogram, inverted; trend and
// season by the centroid's frequency coordinate, and the residual.
py::dict gabor_cluster_decompose(const f64_array& x, const f32_array& centroids,
                                 const f32_array& mu, const f32_array& sigma,
                                 std::int32_t win_len, std::int32_t hop, std::int32_t n_fft,
                                 const f64_array& window, truth_value use_log_amp,
                                 std::int32_t max_clusters, double trend_freq_thr);
