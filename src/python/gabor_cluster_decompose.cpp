#include "python/gabor_cluster_decompose.h"

#include <algorithm>
#include <utility>
#include <stdexcept>
#include <string>

#include "common/memory_budget.h"
#include "gabor/cluster_components.h"
#include "gabor/cluster_labels.h"
#include "python/gabor_arguments.h"
#include "gabor/stft_frames.h"

namespace {
constexpr const char* err_centroids_shape = "Gabor centroids must have shape (n_clusters, 3).";
constexpr const char* err_feature_shape = "Gabor mu and sigma must have shape (3,).";
constexpr const char* err_no_centroids = "Gabor model must contain at least one centroid.";

constexpr const char* method_name = "GABOR_CLUSTER_NATIVE";

bool is_feature_vector(const f32_array& a) { return a.ndim() == 1 && a.shape(0) == 3; }

std::array<float, 3> feature_values(const f32_array& a) {
    const std::vector<float> r = values_from_array(a);
    return {r[0], r[1], r[2]};
}

// Peak bytes of one call: per cell the spectrogram, its label and the masked
// copy; per sample the copy of x, the trend, season and total sums, the
// overlap-add weights, the residual and every component kept for the result
// (the three sums are adopted by their arrays, not copied); per cluster the
// model row, its energy, cell count, rank order and flag; and the window. The
// frame buffers of the forward and the inverse transforms come on top, one
// after the other.
double cluster_call_bytes(std::size_t n_cells, std::size_t n, std::size_t n_clusters,
                          std::size_t max_components, const stft_geometry& g) {
    const double cells = static_cast<double>(n_cells);
    const double samples = static_cast<double>(n);
    const double per_cluster = 3.0 * sizeof(float) + sizeof(double) + 2.0 * sizeof(std::size_t) + 1.0;
    return cells * (2.0 * sizeof(std::complex<float>) + sizeof(std::int32_t)) +
           samples * sizeof(double) * (6.0 + static_cast<double>(max_components)) +
           static_cast<double>(n_clusters) * per_cluster +
           static_cast<double>(g.win_len) * sizeof(double);
}
}  // namespace

py::dict gabor_cluster_decompose(const f64_array& x, const f32_array& centroids,
                                 const f32_array& mu, const f32_array& sigma,
                                 std::int32_t win_len, std::int32_t hop, std::int32_t n_fft,
                                 const f64_array& window, truth_value use_log_amp,
                                 std::int32_t max_clusters, double trend_freq_thr) {
    const std::size_t n = series_length(x);
    if (centroids.ndim() != 2 || centroids.shape(1) != 3) {
        throw std::invalid_argument(err_centroids_shape);
    }
    if (!is_feature_vector(mu) || !is_feature_vector(sigma)) {
        throw std::invalid_argument(err_feature_shape);
    }
    const auto n_clusters = static_cast<std::size_t>(centroids.shape(0));
    if (n_clusters < 1) {
        throw std::invalid_argument(err_no_centroids);
    }
    const stft_geometry g = checked_stft_geometry(win_len, hop, n_fft);
    check_window_array(window, win_len);

    const std::size_t n_frames = stft_frame_count(n, g);
    const std::size_t bins = stft_bin_count(g.n_fft);
    // Only clusters that own a cell yield a component.
    const std::size_t max_components =
        std::min({n_clusters, n_frames * bins,
                  max_clusters < 0 ? n_clusters : static_cast<std::size_t>(max_clusters)});
    const double own_bytes = cluster_call_bytes(n_frames * bins, n, n_clusters, max_components, g);
    // Every component reads the same factors: a whole table is built once
    // for them all when it fits as a speed buffer, else each inverse builds
    // its tiles again.
    const bool whole_table = istft_table_fits(g, own_bytes);
    require_memory("gabor_cluster_decompose",
                   own_bytes +
                       std::max(stft_forward_bytes(g), istft_working_bytes(g, whole_table)));
    const std::vector<double> series = series_from_array(x);
    const std::vector<double> w = window_from_array(window);

    // Row j holds centroid j: the C-contiguous (n_clusters, 3) layout.
    const std::vector<float> model = values_from_array(centroids);

    const spectrogram spectrum = stft_frames(series, g, w);
    const cell_labels labels = label_cells(spectrum, n_frames, bins, model, feature_values(mu),
                                           feature_values(sigma), use_log_amp);
    const std::vector<bool> selected = select_clusters(labels.energy, max_clusters);

    py::dict components;
    py::list used;
    cluster_sums sums = cluster_components(
        series, spectrum, n_frames, g, w, whole_table, labels, selected, model, trend_freq_thr,
        [&](std::size_t i, const std::vector<double>& component) {
            components[py::str("Cluster_" + std::to_string(i))] = array_from_series(component);
            used.append(py::int_(i));
        });

    py::dict meta;
    meta["method"] = method_name;
    meta["n_clusters"] = py::int_(n_clusters);
    meta["used_clusters"] = used;
    meta["max_clusters"] = max_clusters < 0 ? py::object(py::none()) : py::int_(max_clusters);

    return decomposition_result(array_from_series(std::move(sums.trend)),
                                array_from_series(std::move(sums.season)),
                                array_from_series(std::move(sums.residual)), components, meta);
}
