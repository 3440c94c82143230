#include "mssa/mssa_solvers.h"

#include <algorithm>

#include "mssa/block_trajectory.h"
#include "ssa/exact_solver.h"
#include "ssa/power_iteration.h"

namespace {

// Rebuilds a multichannel component from an oriented triple, channel by
// channel: channel ch uses the segment u[ch*L .. ch*L + L - 1] and the shared v.
triple_sink channel_components(std::size_t N, std::size_t M, std::size_t L,
                               mssa_solver_output& out) {
    return [N, M, L, &out](double sigma, const std::vector<double>& u,
                           const std::vector<double>& v) {
        std::vector<double> component(matrix_size(N, M), 0.0);
        std::vector<double> u_ch(L);
        for (std::size_t ch = 0; ch < M; ++ch) {
            std::copy(u.begin() + static_cast<std::ptrdiff_t>(ch * L),
                      u.begin() + static_cast<std::ptrdiff_t>((ch + 1) * L), u_ch.begin());
            diagonal_average_channel(sigma, u_ch, v, N, ch, M, component);
        }
        out.append(component, sigma);
    };
}

}  // namespace

mssa_solver_output mssa_numpy_svd(const std::vector<double>& X, std::size_t rows, std::size_t K,
                                  std::size_t r, std::size_t N, std::size_t M, std::size_t L) {
    mssa_solver_output out;
    out.reserve(r, N * M);
    exact_triples(X, rows, K, r, "MSSA", channel_components(N, M, L, out));
    return out;
}

mssa_solver_output mssa_power_iteration(const std::vector<double>& X, std::size_t rows,
                                        std::size_t K, std::size_t r, std::size_t N,
                                        std::size_t M, std::size_t L,
                                        std::int32_t power_iterations, std::uint32_t seed) {
    // The shared deflation subtracts v[j] * (u[i] * sigma), the same bits as
    // (sigma * u[i]) * v[j]: multiplication commutes.
    mssa_solver_output out;
    out.reserve(r, N * M);
    power_triples(X, rows, K, r, power_iterations, seed, channel_components(N, M, L, out));
    return out;
}
