// Leading singular triples by seeded power iteration with deflation.
//
// On a private copy D of the L x K matrix X, each triple starts from K standard
// normals v, runs max(power_iterations, 2) sweeps of u = D v, v = D^T u (each
// normalised), takes sigma = u . (D v), orients (u, v), reconstructs the
// component and deflates D -= sigma u v^T. The search stops at the first
// non-finite sigma or |sigma| <= 1e-10. No interpreter calls; the same inputs
// and seed give bit-identical results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/normal_source.h"
#include "ssa/trajectory.h"

// Divides x by its Euclidean norm (squares summed in index order from 0.0)
// when the norm exceeds 2^-52; otherwise leaves x unchanged.
void normalize_vector(std::vector<double>& x);

// Inner product summed in index order from 0.0. Throws std::invalid_argument
// "dot: vector size mismatch." on unequal lengths.
double dot(const std::vector<double>& a, const std::vector<double>& b);

// out[i] = sum over j ascending of D[i][j] * v[j], D row-major rows x v.size().
void matrix_vector(const std::vector<double>& D, const std::vector<double>& v,
                   std::vector<double>& out);

// out[j] = sum over i ascending of D[i][j] * u[i]: rows of D scaled by u[i]
// added in row order. D is row-major u.size() x out.size().
void transposed_matrix_vector(const std::vector<double>& D, const std::vector<double>& u,
                              std::vector<double>& out);

// Seeded power iteration with deflation on a private copy of the rows x cols
// matrix X: hands each oriented triple to keep, then deflates with it. One
// generator serves the whole call, so a cached normal of one start vector
// opens the next.
void power_triples(const std::vector<double>& X, std::size_t rows, std::size_t cols,
                   std::size_t r, std::int32_t power_iterations, std::uint32_t seed,
                   const triple_sink& keep);

// The triples of the L x K trajectory matrix X, each reconstructed into one
// component of n values.
singular_components power_singular_triples(const std::vector<double>& X, std::size_t L,
                                           std::size_t K, std::size_t r, std::size_t n,
                                           std::int32_t power_iterations, std::uint32_t seed);
