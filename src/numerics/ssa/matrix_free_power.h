// Seeded power iteration with deflation on a trajectory matrix that is never
// stored: the same triples, to the bit, as the iteration on a deflated copy
// of the matrix (power_iteration.h), in O(M * N + r * (M * L + K)) memory.
//
// The (M * L) x K block trajectory matrix of a channel-major series (M = 1:
// the trajectory matrix of one series) is read from the series, and the
// triples found so far are subtracted entry by entry in the order in which
// deflation would have subtracted them. That costs about 2q operations per
// entry once q triples are known, so from the kernels' `materialise_from`
// triples on the deflated matrix is built once (the same bits as the in-place
// updates) and the remaining triples are found on it, if it fits in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "ssa/trajectory.h"

struct hankel_kernels;

// When the deflated matrix is built: `automatic` follows the kernels'
// measured crossover and the memory left; any other value is the triple
// from which on it is built (tests force both forms with 0 and `never`).
struct materialise_policy {
    static constexpr std::size_t automatic = std::numeric_limits<std::size_t>::max() - 1;
    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();
    std::size_t from = automatic;
};

// Triples of the block trajectory matrix of `series` (g.M channels of g.N
// samples, channel ch at series[ch * N ..]) with window g.L, handed to `keep`
// oriented, in extraction order; the rest as in power_triples.
void matrix_free_power_triples(const std::vector<double>& series, const block_geometry& g,
                               std::size_t r, std::int32_t power_iterations,
                               std::uint32_t seed, const triple_sink& keep,
                               materialise_policy policy = {});

// The triples of the trajectory matrix of y (g.M = 1), each reconstructed
// into one component of g.N values.
singular_components power_singular_triples(const std::vector<double>& y, const block_geometry& g,
                                           std::size_t r, std::int32_t power_iterations,
                                           std::uint32_t seed);

// Bytes the matrix-free solver holds besides the series and the components
// (the corrections, the vectors and the averaging buffer), for admission.
double matrix_free_working_bytes(const block_geometry& g, std::size_t r);
