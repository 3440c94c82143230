// Singular triples of the block trajectory matrix X ((M*L) x K, row-major) and
// the multichannel components they reconstruct. Both solvers orient each kept
// pair (u, v), cut u into M channel segments of L values and rebuild the
// component channel by channel with the shared right vector v. Components come
// back one after another, N*M values each in the time-major layout of Y.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mssa/block_trajectory.h"
#include "ssa/trajectory.h"

// The sink both solvers hand their oriented triples to: it rebuilds the
// component channel by channel (channel ch uses u[ch*L .. ch*L + L - 1] and the
// shared v) and appends it, N*M values, to `out`.
triple_sink channel_components(const block_geometry& g, singular_components& out);

// Seeded power iteration with deflation on a private copy of X; stops at the
// first singular value that is not finite or at most 1e-10 in magnitude.
singular_components mssa_power_iteration(const std::vector<double>& X, const block_geometry& g,
                                         std::size_t r, std::int32_t power_iterations,
                                         std::uint32_t seed);
