#include "ssa/power_iteration.h"

#include <cmath>
#include <stdexcept>

#include "common/constants.h"
#include "common/interrupt.h"

namespace {

constexpr double norm_floor = machine_epsilon;  // 2^-52
constexpr double sigma_floor = 1e-10;
constexpr std::int32_t min_sweeps = 2;

constexpr const char* err_dot_sizes = "dot: vector size mismatch.";

}  // namespace

void normalize_vector(std::vector<double>& x) {
    double squares = 0.0;
    for (double value : x) {
        squares += value * value;
    }
    const double norm = std::sqrt(squares);
    // A (near-)zero vector is left as it is: not scaled, zeroed or redrawn.
    if (norm > norm_floor) {
        for (double& value : x) {
            value /= norm;
        }
    }
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        // A caller's bug, not a refused input: logic_error reaches Python as
        // RuntimeError, never as the ValueError of a bad argument.
        throw std::logic_error(err_dot_sizes);
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

void matrix_vector(const std::vector<double>& D, const std::vector<double>& v,
                   std::vector<double>& out, interrupt_meter& meter) {
    const std::size_t cols = v.size();
    const std::size_t rows = out.size();
    const double* __restrict vp = v.data();
    // Every row sums its own products in ascending column order; four rows at a
    // time only interleave those independent sums, so the bits do not change.
    std::size_t i = 0;
    for (; i + 4 <= rows; i += 4) {
        meter.add(4 * cols);
        const double* __restrict r0 = D.data() + i * cols;
        const double* __restrict r1 = r0 + cols;
        const double* __restrict r2 = r1 + cols;
        const double* __restrict r3 = r2 + cols;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (std::size_t j = 0; j < cols; ++j) {
            s0 += r0[j] * vp[j];
            s1 += r1[j] * vp[j];
            s2 += r2[j] * vp[j];
            s3 += r3[j] * vp[j];
        }
        out[i] = s0;
        out[i + 1] = s1;
        out[i + 2] = s2;
        out[i + 3] = s3;
    }
    for (; i < rows; ++i) {
        meter.add(cols);
        const double* __restrict row = D.data() + i * cols;
        double sum = 0.0;
        for (std::size_t j = 0; j < cols; ++j) {
            sum += row[j] * vp[j];
        }
        out[i] = sum;
    }
}

void transposed_matrix_vector(const std::vector<double>& D, const std::vector<double>& u,
                              std::vector<double>& out, interrupt_meter& meter) {
    const std::size_t cols = out.size();
    double* __restrict acc = out.data();
    for (std::size_t j = 0; j < cols; ++j) {
        acc[j] = 0.0;
    }
    for (std::size_t i = 0; i < u.size(); ++i) {
        meter.add(cols);
        const double* __restrict row = D.data() + i * cols;
        const double weight = u[i];
        for (std::size_t j = 0; j < cols; ++j) {
            acc[j] += row[j] * weight;
        }
    }
}

void random_start_vector(normal_source& source, std::vector<double>& v) {
    for (double& value : v) {
        value = normal_draw(source);
    }
    normalize_vector(v);
}

std::int32_t power_sweep_count(std::int32_t power_iterations) {
    // A fixed number of sweeps, no convergence test: the work and the result
    // depend on the arguments only.
    return power_iterations >= min_sweeps ? power_iterations : min_sweeps;
}

bool continues_power_search(double sigma) {
    return std::isfinite(sigma) && std::fabs(sigma) > sigma_floor;
}

void deflate(std::vector<double>& D, const std::vector<double>& u, const std::vector<double>& v,
             double sigma, interrupt_meter& meter) {
    const std::size_t cols = v.size();
    const double* __restrict vp = v.data();
    for (std::size_t i = 0; i < u.size(); ++i) {
        meter.add(cols);
        double* __restrict row = D.data() + i * cols;
        const double a = u[i] * sigma;
        for (std::size_t j = 0; j < cols; ++j) {
            row[j] = row[j] - vp[j] * a;
        }
    }
}
