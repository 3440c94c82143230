// Exact singular triples through numpy.linalg.svd, called via the interpreter.
//
// numpy_thin_svd hands a row-major rows x cols matrix to
// numpy.linalg.svd(A, full_matrices=False) and returns U (rows x p), s (p) and
// Vh (p x cols), p = min(rows, cols), as C-contiguous float64 arrays. The
// multichannel solver makes the same call on its block matrix. Both need the
// interpreter lock.
#pragma once

#include <cstddef>
#include <vector>

#include "mssa/block_trajectory.h"
#include "python/binding.h"
#include "ssa/trajectory.h"

struct numpy_svd_result {
    f64_array U;
    f64_array s;
    f64_array Vh;
};

// Steps: import numpy.linalg (on every call), refuse a matrix holding an
// infinite value, make the matrix's own buffer the array A, call svd, take the
// result as a tuple and its three items as float64 arrays. An infinite entry
// raises numpy.linalg.LinAlgError with a message that starts with `method`
// ("SSA", "MSSA"): LAPACK may never return on one. NaN entries go to svd
// unfiltered. NumPy's and the interpreter's exceptions reach the caller
// unchanged. The matrix is freed with A, before the triples are read.
numpy_svd_result numpy_thin_svd(std::vector<double>&& matrix, std::size_t rows,
                                std::size_t cols, const char* method);

// How many leading triples, at most r, can be read from `svd` for a rows x cols
// matrix: min(r, len(s)), after checking that U has at least rows x that many
// columns and Vh that many rows x cols (ValueError otherwise, rather than read
// outside the arrays). Also checks U, Vh are 2-D and s is 1-D.
std::size_t readable_triples(const numpy_svd_result& svd, std::size_t rows, std::size_t cols,
                             std::size_t r);

// Peak bytes of one numpy_thin_svd of a rows x cols matrix, X included; with
// p = min(rows, cols):
//   8 * (2 * rows * cols + 2 * p * (rows + cols) + 4 * p * p + min(p, 256) * (rows + cols)),
// the last term at most 32 MiB. The two matrices are X, which NumPy receives
// as A, and the column-major copy NumPy makes for LAPACK, which overwrites it.
// U and Vh exist twice, in LAPACK's column-major buffers and in the returned
// arrays. dgesdd's divide-and-conquer workspace is 3p^2 + 4p doubles for
// nearly square inputs and adds a p x p block for wide or tall ones: 4p^2
// bounds both. The last term is the part of OpenBLAS's packing buffer that
// the products touch (see the definition): 16.5 MiB measured for 1000 x
// 9001, one BLAS thread, where the matrices account for all the rest.
// docs/memory.md compares the estimates with measured peaks.
double exact_svd_bytes(std::size_t rows, std::size_t cols);

// Thin SVD of the rows x cols matrix X through numpy_thin_svd; for
// j < min(r, len(s)) skips a non-finite or tiny (<= 1e-12) s[j] and goes on,
// otherwise hands the oriented pair (column j of U, row j of Vh) to keep.
void exact_triples(std::vector<double>&& X, std::size_t rows, std::size_t cols,
                   std::size_t r, const char* method, const triple_sink& keep);

// Singular triples of the L x K trajectory matrix X (g.M = 1) through NumPy,
// each reconstructed into one component of g.N values.
singular_components exact_singular_triples(std::vector<double>&& X, const block_geometry& g,
                                           std::size_t r);

// Thin SVD of the MSSA block matrix X by numpy.linalg.svd; keeps, among the
// first r singular values, those that are finite and above 1e-12, each rebuilt
// channel by channel into a component of N*M values.
singular_components mssa_numpy_svd(std::vector<double>&& X, const block_geometry& g,
                                   std::size_t r);
