// The steps of seeded power iteration with deflation (matrix_free_power.h
// runs it): each triple starts from K standard normals v, runs
// max(power_iterations, 2) sweeps of u = D v, v = D^T u (each normalised),
// takes sigma = u . (D v), orients (u, v), reconstructs the component and
// deflates D -= sigma u v^T. The search stops at the first non-finite sigma or
// |sigma| <= 1e-10. The products and the deflation here work on a stored D.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/interrupt.h"
#include "common/normal_source.h"
#include "ssa/trajectory.h"

// Divides x by its Euclidean norm (squares summed in index order from 0.0)
// when the norm exceeds 2^-52; otherwise leaves x unchanged.
void normalize_vector(std::vector<double>& x);

// Inner product summed in index order from 0.0. Unequal lengths are a broken
// invariant: std::logic_error "dot: vector size mismatch.".
double dot(const std::vector<double>& a, const std::vector<double>& b);

// The products and the deflation of a stored matrix charge the caller's
// meter, one unit per entry: a search makes many products of a matrix too
// small for any one of them to reach a poll.

// out[i] = sum over j ascending of D[i][j] * v[j], D row-major rows x v.size().
void matrix_vector(const std::vector<double>& D, const std::vector<double>& v,
                   std::vector<double>& out, interrupt_meter& meter);

// out[j] = sum over i ascending of D[i][j] * u[i]: rows of D scaled by u[i]
// added in row order. D is row-major u.size() x out.size().
void transposed_matrix_vector(const std::vector<double>& D, const std::vector<double>& u,
                              std::vector<double>& out, interrupt_meter& meter);

// K standard normals drawn in index order into v (v.size() = K), normalised.
void random_start_vector(normal_source& source, std::vector<double>& v);

// Sweeps per triple: power_iterations, but at least 2.
std::int32_t power_sweep_count(std::int32_t power_iterations);

// False once sigma is not finite or at most 1e-10 in magnitude: the search
// stops there (it does not skip), since deflation would leave nothing.
bool continues_power_search(double sigma);

// D[i][j] = D[i][j] - v[j] * (u[i] * sigma) in place, D row-major u.size() x v.size().
void deflate(std::vector<double>& D, const std::vector<double>& u, const std::vector<double>& v,
             double sigma, interrupt_meter& meter);
