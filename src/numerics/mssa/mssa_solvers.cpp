/*
 * Extracts components of a multichannel series by power iteration without building the block
 * matrix here. The samples are regrouped by channel and handed to the matrix-free solver along
 * with a sink. For each triple it receives, the sink rebuilds one component channel by channel and
 * appends it to the result.
 */
#include "mssa/mssa_solvers.h"

#include <algorithm>

#include "common/interrupt.h"
#include "common/sizes.h"
#include "ssa/matrix_free_power.h"

// The sink copies g but refers to out, so out must outlive it.
triple_sink channel_components(const block_geometry& g, singular_components& out) {
    return [g, &out](double sigma, const std::vector<double>& u, const std::vector<double>& v) {
        std::vector<double> component(matrix_size(g.N, g.M), 0.0);
        std::vector<double> u_ch(g.L);
        for (std::size_t ch = 0; ch < g.M; ++ch) {
            // With L = 3, channel 1 takes u[3] .. u[5].
            std::copy(u.begin() + static_cast<std::ptrdiff_t>(ch * g.L),
                      u.begin() + static_cast<std::ptrdiff_t>((ch + 1) * g.L), u_ch.begin());
            diagonal_average_channel(sigma, u_ch, v, g.N, ch, g.M, component);
        }
        out.append(component, sigma);
    };
}

singular_components mssa_power_iteration(const std::vector<double>& Y, const block_geometry& g,
                                         std::size_t r, std::int32_t power_iterations,
                                         std::uint32_t seed) {
    // Channel-major, so that the samples a row of the block matrix reads are
    // contiguous. The deflation subtracts v[j] * (u[i] * sigma), the same bits
    // as (sigma * u[i]) * v[j]: multiplication commutes.
    std::vector<double> channels(matrix_size(g.N, g.M));
    interrupt_meter meter;
    for (std::size_t ch = 0; ch < g.M; ++ch) {
        meter.add(g.N);
        for (std::size_t t = 0; t < g.N; ++t) {
            // With N = 100 and M = 2, sample 5 of channel 1 moves from Y[11] to channels[105].
            channels[ch * g.N + t] = Y[t * g.M + ch];
        }
    }
    singular_components out;
    out.reserve(r, g.N * g.M);
    matrix_free_power_triples(channels, g, r, power_iterations, seed,
                              channel_components(g, out));
    return out;
}

double mssa_power_iteration_bytes(const block_geometry& g, std::size_t r) {
    // Converting before multiplying keeps the product from wrapping in std::size_t.
    return static_cast<double>(g.N) * static_cast<double>(g.M) * sizeof(double) +
           matrix_free_working_bytes(g, r);
}
