// Embedding of a series into its trajectory matrix and the way back.
//
// For a series y of n values and a window L (2 <= L < n), K = n - L + 1 and the
// trajectory matrix X is L x K, row-major, X[i * K + j] = y[i + j]: every
// anti-diagonal i + j = t holds y[t]. A singular triple (sigma, u, v) of X, u of
// L values and v of K values, turns back into a series of n values by averaging
// the rank-one matrix sigma * u * v^T over its anti-diagonals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The elementary components a solver keeps, in solver order: component i is
// components[i * length .. (i + 1) * length), its singular value singular_values[i].
struct singular_components {
    std::vector<double> components;
    std::vector<double> singular_values;

    // Room for r components of `length` values, so appending never reallocates.
    void reserve(std::size_t r, std::size_t length) {
        components.reserve(r * length);
        singular_values.reserve(r);
    }

    std::size_t count() const { return singular_values.size(); }

    void append(const std::vector<double>& component, double sigma) {
        components.insert(components.end(), component.begin(), component.end());
        singular_values.push_back(sigma);
    }
};

// What a solver does with each triple it keeps, in solver order: u and v come
// oriented (orient_singular_pair) and stay the caller's to read, not to keep.
// The single- and multichannel drivers differ only here: one component per
// triple, or one per channel segment of u.
using triple_sink = std::function<void(double sigma, const std::vector<double>& u,
                                       const std::vector<double>& v)>;

// The sizes of one run, derived once and passed down: M channels of N samples
// embedded with window L (M = 1 for a single series). The block trajectory
// matrix has rows = M * L rows and K = N - L + 1 columns.
struct block_geometry {
    std::size_t N;     // samples per channel
    std::size_t M;     // channels
    std::size_t L;     // window
    std::size_t K;     // N - L + 1 columns
    std::size_t rows;  // M * L rows
};

// For 2 <= L < N. Throws std::bad_alloc when M * L overflows.
block_geometry make_block_geometry(std::size_t N, std::size_t M, std::size_t L);

// The triples a run asks for: min(rows, K, max(rank, 1)). A rank of 0 or
// below asks for one; a rank above what the matrix has is cut to that.
std::size_t requested_triples(const block_geometry& g, std::int32_t rank);

// Writes the L x K Hankel matrix of the series first[0], first[stride],
// first[2 * stride], ... into X, row-major: X[i * K + j] = first[(i + j) * stride].
// One channel of a time-major multichannel series is such a strided series.
void embed_hankel(const double* first, std::size_t stride, std::size_t L, std::size_t K,
                  double* X);

// L x K Hankel matrix of y (g.N = y.size(), g.M = 1), row-major. Throws
// std::bad_alloc when L * K values cannot be held (also when the count itself
// overflows).
std::vector<double> trajectory_matrix(const std::vector<double>& y, const block_geometry& g);

// Anti-diagonal means of sigma * u * v^T as a series of n values, n = L + K - 1.
std::vector<double> diagonal_average(const std::vector<double>& u, const std::vector<double>& v,
                                     std::size_t n, double sigma);

// Negates u and v together when the entry of u with the largest magnitude (the
// first one on ties) is negative; otherwise leaves both unchanged.
void orient_singular_pair(std::vector<double>& u, std::vector<double>& v);
