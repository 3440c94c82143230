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

// The single-channel record, with components of N*M values.
using mssa_solver_output = singular_components;

// Thin SVD of X by numpy.linalg.svd; keeps, among the first r singular values,
// those that are finite and above 1e-12. Needs the interpreter lock.
mssa_solver_output mssa_numpy_svd(const std::vector<double>& X, const block_geometry& g,
                                  std::size_t r);

// Seeded power iteration with deflation on a private copy of X; stops at the
// first singular value that is not finite or at most 1e-10 in magnitude.
mssa_solver_output mssa_power_iteration(const std::vector<double>& X, const block_geometry& g,
                                        std::size_t r, std::int32_t power_iterations,
                                        std::uint32_t seed);
