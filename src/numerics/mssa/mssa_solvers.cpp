#include "mssa/mssa_solvers.h"

#include <algorithm>

#include "common/sizes.h"
#include "ssa/power_iteration.h"

triple_sink channel_components(const block_geometry& g, singular_components& out) {
    return [g, &out](double sigma, const std::vector<double>& u, const std::vector<double>& v) {
        std::vector<double> component(matrix_size(g.N, g.M), 0.0);
        std::vector<double> u_ch(g.L);
        for (std::size_t ch = 0; ch < g.M; ++ch) {
            std::copy(u.begin() + static_cast<std::ptrdiff_t>(ch * g.L),
                      u.begin() + static_cast<std::ptrdiff_t>((ch + 1) * g.L), u_ch.begin());
            diagonal_average_channel(sigma, u_ch, v, g.N, ch, g.M, component);
        }
        out.append(component, sigma);
    };
}

singular_components mssa_power_iteration(const std::vector<double>& X, const block_geometry& g,
                                         std::size_t r, std::int32_t power_iterations,
                                         std::uint32_t seed) {
    // The shared deflation subtracts v[j] * (u[i] * sigma), the same bits as
    // (sigma * u[i]) * v[j]: multiplication commutes.
    singular_components out;
    out.reserve(r, g.N * g.M);
    power_triples(X, g.rows, g.K, r, power_iterations, seed, channel_components(g, out));
    return out;
}
