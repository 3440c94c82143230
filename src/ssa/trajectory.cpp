/*
 * Turns a series into a matrix of overlapping windows and a singular triple of such a matrix back
 * into a series. Row i, column j holds sample i + j, so each antidiagonal belongs to one time
 * step, and averaging along it undoes the embedding. The functions share no state; sign fixing and
 * size estimates serve the solvers in between.
 */
#include "ssa/trajectory.h"

#include <cmath>
#include <limits>
#include <new>

#include "common/interrupt.h"

std::size_t matrix_size(std::size_t rows, std::size_t cols) {
    const std::size_t limit = std::vector<double>().max_size();
    // Dividing the limit avoids forming rows * cols, which could wrap to a small size and pass.
    if (cols != 0 && rows > limit / cols) {
        throw std::bad_alloc();
    }
    return rows * cols;
}

std::vector<double> trajectory_matrix(const std::vector<double>& y, std::size_t L) {
    // Needs 1 <= L <= y.size(), as the subtraction is unsigned; 5 samples with L = 3 give K = 3.
    const std::size_t K = y.size() - L + 1;
    std::vector<double> X(matrix_size(L, K), 0.0);
    interrupt_meter meter;
    for (std::size_t i = 0; i < L; ++i) {
        meter.add(K);
        double* row = X.data() + i * K;
        const double* window = y.data() + i;
        for (std::size_t j = 0; j < K; ++j) {
            row[j] = window[j];
        }
    }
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
        // Offset i makes index j land on time step i + j, so n must be at least L + K - 1.
        double* __restrict sum = sums.data() + i;
        double* __restrict count = counts.data() + i;
        for (std::size_t j = 0; j < K; ++j) {
            sum[j] = scale * vp[j] + sum[j];
            count[j] += 1.0;
        }
    }
    for (std::size_t t = 0; t < n; ++t) {
        // For L = K = 3 and n = 5 the counts are 1, 2, 3, 2, 1.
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

// Multiplies in double, so huge dimensions give a large estimate instead of wrapping.
double solver_bytes(std::size_t rows, std::size_t cols, int matrices) {
    return static_cast<double>(matrices) * static_cast<double>(rows) * static_cast<double>(cols) *
           sizeof(double);
}
