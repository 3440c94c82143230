#include "mssa/mssa_solvers.h"

#include <algorithm>

#include "mssa/block_trajectory.h"
#include "ssa/exact_solver.h"
#include "ssa/power_iteration.h"

namespace {

// Orients (u, v), then rebuilds the component channel by channel: channel ch
// uses the segment u[ch*L .. ch*L + L - 1] and the shared v.
void keep_triple(double sigma, std::vector<double>& u, std::vector<double>& v, std::size_t N,
                 std::size_t M, std::size_t L, mssa_solver_output& out) {
    orient_singular_pair(u, v);
    std::vector<double> component(matrix_size(N, M), 0.0);
    std::vector<double> u_ch(L);
    for (std::size_t ch = 0; ch < M; ++ch) {
        std::copy(u.begin() + static_cast<std::ptrdiff_t>(ch * L),
                  u.begin() + static_cast<std::ptrdiff_t>((ch + 1) * L), u_ch.begin());
        diagonal_average_channel(sigma, u_ch, v, N, ch, M, component);
    }
    out.components.insert(out.components.end(), component.begin(), component.end());
    out.singular_values.push_back(sigma);
}

}  // namespace

mssa_solver_output mssa_numpy_svd(const std::vector<double>& X, std::size_t rows, std::size_t K,
                                  std::size_t r, std::size_t N, std::size_t M, std::size_t L) {
    const numpy_svd_result svd = numpy_thin_svd(X, rows, K, "MSSA");
    const std::size_t limit = readable_triples(svd, rows, K, r);
    const auto s = svd.s.unchecked<1>();
    mssa_solver_output out;
    std::vector<double> u(rows);
    std::vector<double> v(K);
    for (std::size_t i = 0; i < limit; ++i) {
        const double sigma = s(static_cast<py::ssize_t>(i));
        // Skip, don't stop: a NaN singular value drops its own triple only.
        if (!keeps_singular_value(sigma)) {
            continue;
        }
        copy_singular_pair(svd, i, u, v);
        keep_triple(sigma, u, v, N, M, L, out);
    }
    return out;
}

mssa_solver_output mssa_power_iteration(const std::vector<double>& X, std::size_t rows,
                                        std::size_t K, std::size_t r, std::size_t N,
                                        std::size_t M, std::size_t L,
                                        std::int32_t power_iterations, std::uint32_t seed) {
    std::vector<double> A = X;
    // One generator for the whole call: with K odd, the cached normal of one
    // start vector opens the next.
    normal_source source(seed);
    mssa_solver_output out;
    out.singular_values.reserve(r);
    std::vector<double> u(rows);
    std::vector<double> v(K);
    for (std::size_t q = 0; q < r; ++q) {
        random_start_vector(source, v);
        const double sigma = power_sweeps(A, power_iterations, u, v);
        if (!continues_power_search(sigma)) {
            break;
        }
        keep_triple(sigma, u, v, N, M, L, out);
        // Deflate with the oriented pair. The shared update subtracts
        // v[j] * (u[i] * sigma), the same bits as (sigma * u[i]) * v[j].
        deflate(A, u, v, sigma);
    }
    return out;
}
