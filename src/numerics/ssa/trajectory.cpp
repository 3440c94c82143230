#include "ssa/trajectory.h"

#include <algorithm>
#include <cmath>

#include "common/interrupt.h"
#include "common/sizes.h"
#include "ssa/hankel_kernels.h"

block_geometry make_block_geometry(std::size_t N, std::size_t M, std::size_t L) {
    return {N, M, L, N - L + 1, matrix_size(M, L)};
}

std::size_t requested_triples(const block_geometry& g, std::int32_t rank) {
    return std::min({static_cast<std::size_t>(std::max(rank, 1)), g.rows, g.K});
}

void embed_hankel(const double* first, std::size_t stride, std::size_t L, std::size_t K,
                  double* X) {
    interrupt_meter meter;
    for (std::size_t i = 0; i < L; ++i) {
        meter.add(K);
        double* row = X + i * K;
        const double* window = first + i * stride;
        for (std::size_t j = 0; j < K; ++j) {
            row[j] = window[j * stride];
        }
    }
}

std::vector<double> trajectory_matrix(const std::vector<double>& y, const block_geometry& g) {
    std::vector<double> X(matrix_size(g.L, g.K), 0.0);
    embed_hankel(y.data(), 1, g.L, g.K, X.data());
    return X;
}

std::vector<double> diagonal_average(const std::vector<double>& u, const std::vector<double>& v,
                                     std::size_t n, double sigma) {
    const hankel_kernels& kernels = select_hankel_kernels();
    // Grouped as (u[i] * sigma) * v[j]; regrouping the product changes rounding.
    std::vector<double> scaled(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) {
        scaled[i] = u[i] * sigma;
    }
    std::vector<double> means(n);
    // Each anti-diagonal sums its rows in ascending order from 0.0 and is
    // divided by its number of terms, min(t + 1, L, K, n - t), the same exact
    // integer that adding 1.0 once per term gives.
    const std::size_t per_sample = std::max<std::size_t>(1, std::min(u.size(), v.size()));
    const std::size_t range = std::max<std::size_t>(1, (std::size_t{1} << 18) / per_sample);
    interrupt_meter meter;
    for (std::size_t t0 = 0; t0 < n; t0 += range) {
        const std::size_t t1 = std::min(n, t0 + range);
        kernels.diagonal_means(scaled.data(), u.size(), v.data(), v.size(), means.data(), t0, t1);
        meter.add(per_sample * (t1 - t0));
    }
    return means;
}

void orient_singular_pair(std::vector<double>& u, std::vector<double>& v) {
    // Strictly greater: ties keep the lowest index, and a NaN never wins.
    std::size_t pivot = 0;
    double best = 0.0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (std::fabs(u[i]) > best) {
            pivot = i;
            best = std::fabs(u[i]);
        }
    }
    // Flip u and v together: sigma * u * v^T is unchanged, only the sign of u
    // becomes reproducible across solvers and runs.
    if (!u.empty() && u[pivot] < 0.0) {
        for (double& x : u) x = -x;
        for (double& x : v) x = -x;
    }
}
