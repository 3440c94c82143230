#include "mssa/block_trajectory.h"

#include <algorithm>

#include "common/interrupt.h"
#include "ssa/trajectory.h"

std::vector<double> build_block_trajectory(const std::vector<double>& Y, std::size_t N,
                                           std::size_t M, std::size_t L) {
    const std::size_t K = N - L + 1;
    const std::size_t rows = matrix_size(M, L);
    std::vector<double> X(matrix_size(rows, K));
    // Block ch is channel ch's Hankel matrix: row ch*L + l holds samples
    // l .. l + K - 1 of that channel.
    interrupt_meter meter;
    for (std::size_t ch = 0; ch < M; ++ch) {
        for (std::size_t l = 0; l < L; ++l) {
            meter.add(K);
            double* row = X.data() + (ch * L + l) * K;
            for (std::size_t k = 0; k < K; ++k) {
                row[k] = Y[(k + l) * M + ch];
            }
        }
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
