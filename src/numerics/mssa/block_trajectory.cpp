#include "mssa/block_trajectory.h"

#include "common/interrupt.h"
#include "common/sizes.h"
#include "spectrum/dominant_frequency.h"
#include "ssa/trajectory.h"

std::vector<double> build_block_trajectory(const std::vector<double>& Y, const block_geometry& g) {
    std::vector<double> X(matrix_size(g.rows, g.K));
    // Block ch is channel ch's Hankel matrix: row ch*L + l holds samples
    // l .. l + K - 1 of that channel, which lies in Y with stride M.
    interrupt_meter meter;  // many small channels; embed_hankel polls inside a large one
    for (std::size_t ch = 0; ch < g.M; ++ch) {
        meter.add(g.L * g.K);
        embed_hankel(Y.data() + ch, g.M, g.L, g.K, X.data() + ch * g.L * g.K);
    }
    return X;
}

void diagonal_average_channel(double s, const std::vector<double>& u_ch,
                              const std::vector<double>& v, std::size_t N, std::size_t ch,
                              std::size_t M, std::vector<double>& component) {
    // The single-channel averaging gives the same bits: its product
    // (u[i] * s) * v[j] equals (s * u[i]) * v[j], multiplication commutes.
    const std::vector<double> channel = diagonal_average(u_ch, v, N, s);
    for (std::size_t t = 0; t < N; ++t) {
        component[t * M + ch] = channel[t];
    }
}

std::vector<double> channel_mean(const double* component, std::size_t N, std::size_t M) {
    std::vector<double> mean(N);
    const double channels = static_cast<double>(M);
    for (std::size_t t = 0; t < N; ++t) {
        double sum = 0.0;
        for (std::size_t ch = 0; ch < M; ++ch) {
            sum += component[t * M + ch];
        }
        mean[t] = sum / channels;
    }
    return mean;
}

std::vector<double> component_frequencies(const std::vector<double>& components,
                                          std::size_t count, std::size_t N, std::size_t M,
                                          double fs) {
    interrupt_meter meter;
    std::vector<double> frequencies(count);
    for (std::size_t i = 0; i < count; ++i) {
        meter.add(N * M);
        const std::vector<double> mean = channel_mean(components.data() + i * N * M, N, M);
        frequencies[i] = dominant_frequency(mean, fs);
    }
    return frequencies;
}
