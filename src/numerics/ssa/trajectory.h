// Embedding of a series into its trajectory matrix and the way back.
//
// For a series y of n values and a window L (2 <= L < n), K = n - L + 1 and the
// trajectory matrix X is L x K, row-major, X[i * K + j] = y[i + j]: every
// anti-diagonal i + j = t holds y[t]. A singular triple (sigma, u, v) of X, u of
// L values and v of K values, turns back into a series of n values by averaging
// the rank-one matrix sigma * u * v^T over its anti-diagonals.
#pragma once

#include <cstddef>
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

// Writes the L x K Hankel matrix of the series first[0], first[stride],
// first[2 * stride], ... into X, row-major: X[i * K + j] = first[(i + j) * stride].
// One channel of a time-major multichannel series is such a strided series.
void embed_hankel(const double* first, std::size_t stride, std::size_t L, std::size_t K,
                  double* X);

// L x K Hankel matrix of y, row-major. Throws std::bad_alloc when L * K values
// cannot be held (also when the count itself overflows).
std::vector<double> trajectory_matrix(const std::vector<double>& y, std::size_t L);

// Anti-diagonal means of sigma * u * v^T as a series of n values, n = L + K - 1.
std::vector<double> diagonal_average(const std::vector<double>& u, const std::vector<double>& v,
                                     std::size_t n, double sigma);

// Negates u and v together when the entry of u with the largest magnitude (the
// first one on ties) is negative; otherwise leaves both unchanged.
void orient_singular_pair(std::vector<double>& u, std::vector<double>& v);
