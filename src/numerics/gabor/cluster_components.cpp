/*
 * Splits a series into trend, season and residual by inverting one masked spectrogram per selected
 * cluster. Each pass refills a shared mask buffer, inverts it with shared weights and factors,
 * adds the component to two running sums, then hands it to the sink. The residual comes last, once
 * the total is complete.
 */
#include "gabor/cluster_components.h"

#include <complex>

#include "common/interrupt.h"

cluster_sums cluster_components(const std::vector<double>& series, const spectrogram& spectrum,
                                std::size_t n_frames, const stft_geometry& g,
                                const std::vector<double>& w, bool whole_table,
                                const cell_labels& labels,
                                const std::vector<bool>& selected,
                                const std::vector<float>& centroids, double trend_freq_thr,
                                const cluster_component_sink& keep) {
    const std::size_t n = series.size();
    // Every pass below runs over the series or the cells in polled chunks.
    interrupt_meter meter;
    cluster_sums out;
    out.trend = filled_vector(n, 0.0, meter);
    out.season = filled_vector(n, 0.0, meter);
    std::vector<double> total = filled_vector(n, 0.0, meter);
    // Every cluster's spectrogram has the same geometry, so one denominator
    // and one table of factors serve them all.
    const unset_vector<double> weights = overlap_add_weights(n_frames, g, w, n);
    direct_inverse_factors factors = istft_factors(g, whole_table);
    spectrogram masked = filled_vector(spectrum.size(), std::complex<float>(), meter);
    for (std::size_t i = 0; i < selected.size(); ++i) {
        // A cluster without cells would mask everything to zero, so it costs no inverse and the
        // sink gets no call for it. What unselected clusters hold stays in the residual.
        if (!selected[i] || labels.cells[i] == 0) {
            continue;
        }
        // Writes every cell, zeros included, so nothing of the previous cluster's mask survives in
        // the reused buffer.
        for_each_chunk(spectrum.size(), 1, meter, [&](std::size_t begin, std::size_t end) {
            for (std::size_t cell = begin; cell < end; ++cell) {
                const bool own = static_cast<std::size_t>(labels.label[cell]) == i;
                masked[cell] = own ? spectrum[cell] : std::complex<float>(0.0f, 0.0f);
            }
        });
        // The centroid is widened to double before the comparison: a stored 0.1f is about
        // 0.1000000015, so with a threshold of 0.1 it goes to the season.
        const std::vector<double> component =
            istft_overlap_add(masked.data(), n_frames, g, w, weights, factors);
        // The stored, normalised coordinate decides; NaN fails <= and goes
        // to the season.
        std::vector<double>& part =
            static_cast<double>(centroids[i * 3 + 1]) <= trend_freq_thr ? out.trend : out.season;
        for_each_chunk(n, 2, meter, [&](std::size_t begin, std::size_t end) {
            for (std::size_t t = begin; t < end; ++t) {
                part[t] += component[t];
                total[t] += component[t];
            }
        });
        keep(i, component);
    }

    out.residual.resize(n);
    // Uses the total added up in cluster order; trend + season could round differently.
    for_each_chunk(n, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            out.residual[t] = series[t] - total[t];
        }
    });
    return out;
}
