#include "ssa/trajectory.h"

#include <cmath>

#include "common/interrupt.h"
#include "common/sizes.h"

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

std::vector<double> trajectory_matrix(const std::vector<double>& y, std::size_t L) {
    const std::size_t K = y.size() - L + 1;
    std::vector<double> X(matrix_size(L, K), 0.0);
    embed_hankel(y.data(), 1, L, K, X.data());
    return X;
}

std::vector<double> diagonal_average(const std::vector<double>& u, const std::vector<double>& v,
                                     std::size_t n, double sigma) {
    std::vector<double> sums(n, 0.0);
    std::vector<double> counts(n, 0.0);
    const std::size_t K = v.size();
    const double* __restrict vp = v.data();
    interrupt_meter meter;
    for (std::size_t i = 0; i < u.size(); ++i) {
        meter.add(K);
        // Group as (u[i] * sigma) * v[j]; regrouping the product changes rounding.
        const double scale = u[i] * sigma;
        double* __restrict sum = sums.data() + i;
        double* __restrict count = counts.data() + i;
        for (std::size_t j = 0; j < K; ++j) {
            sum[j] = scale * vp[j] + sum[j];
            count[j] += 1.0;
        }
    }
    for (std::size_t t = 0; t < n; ++t) {
        if (counts[t] > 0.0) {
            sums[t] = sums[t] / counts[t];
        }
    }
    return sums;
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
