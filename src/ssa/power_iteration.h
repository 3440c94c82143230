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

// Fills v with v.size() standard normals in index order, then normalises it.
// The source's cached normal carries over from one start vector to the next.
void random_start_vector(normal_source& source, std::vector<double>& v);

// Runs max(power_iterations, 2) sweeps from v: u = D v, normalise u,
// v = D^T u, normalise v. Returns sigma = u . (D v) with the final u and v.
double power_sweeps(const std::vector<double>& D, std::int32_t power_iterations,
                    std::vector<double>& u, std::vector<double>& v);

// True while the fast solvers go on: sigma finite and |sigma| > 1e-10.
bool continues_power_search(double sigma);

// D[i][j] -= v[j] * (u[i] * sigma) for every row i and column j.
void deflate(std::vector<double>& D, const std::vector<double>& u, const std::vector<double>& v,
             double sigma);

singular_components power_singular_triples(const std::vector<double>& X, std::size_t L,
                                           std::size_t K, std::size_t r, std::size_t n,
                                           std::int32_t power_iterations, std::uint32_t seed);
