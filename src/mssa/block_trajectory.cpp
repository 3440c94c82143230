#include "mssa/block_trajectory.h"

#include <algorithm>

#include "ssa/trajectory.h"

std::vector<double> build_block_trajectory(const std::vector<double>& Y, std::size_t N,
                                           std::size_t M, std::size_t L) {
    const std::size_t K = N - L + 1;
    const std::size_t block_size = matrix_size(L, K);
    std::vector<double> X(matrix_size(M, block_size));
    std::vector<double> channel(N);
    for (std::size_t ch = 0; ch < M; ++ch) {
        for (std::size_t t = 0; t < N; ++t) {
            channel[t] = Y[t * M + ch];
        }
        const std::vector<double> block = trajectory_matrix(channel, L);
        std::copy(block.begin(), block.end(),
                  X.begin() + static_cast<std::ptrdiff_t>(ch * block_size));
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
