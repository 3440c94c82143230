// Products with a deflated trajectory matrix that is never stored, and the
// diagonal averaging of one triple, in one set of kernels per instruction set.
//
// The matrix has rows = M * L rows and K columns. Row R = ch * L + l holds
// samples l .. l + K - 1 of channel ch, read from a channel-major series
// (channel ch at series[ch * N .. ch * N + N)); M = 1 is the single-channel
// trajectory matrix. After q deflations entry (R, j) is
//   (...((x - v_0[j] * a_0[R]) - v_1[j] * a_1[R]) ...) - v_{q-1}[j] * a_{q-1}[R],
// x = series[ch * N + l + j] and a_p[R] = u_p[R] * sigma_p: exactly the
// roundings of subtracting the triples from a stored copy one after another.
//
// Every kernel keeps the summation order of the plain loops (each entry of
// D * v sums over j ascending, each entry of D^T * u over R ascending, each
// anti-diagonal over its rows ascending); vector lanes only run independent
// sums side by side, and no kernel fuses a multiply with an add, so every
// instruction set returns the same bits.
#pragma once

#include <cstddef>

#include "common/vector_isa.h"

struct deflated_hankel {
    const double* series;  // M channels of N samples, channel after channel
    std::size_t N;
    std::size_t M;
    std::size_t L;
    std::size_t K;
    std::size_t rows;      // M * L
    std::size_t q;         // deflations applied
    std::size_t stride;    // row length of a_by_row: the capacity r
    const double* a_by_p;  // a_p[R] at a_by_p[p * rows + R]
    const double* a_by_row;  // a_p[R] at a_by_row[R * stride + p]
    const double* v_by_p;  // v_p[j] at v_by_p[p * K + j]
};

// One instruction set's kernels. Column and sample ranges let the caller cut
// the work into chunks and poll for Ctrl-C between them.
struct hankel_kernels {
    const char* name;
    // From this many deflations on, a sweep over a stored copy of the matrix
    // costs less than applying the corrections entry by entry (measured).
    std::size_t materialise_from;
    // out[R] += sum over j in [j0, j1) ascending of D[R][j] * v[j], for every row.
    void (*times)(const deflated_hankel& op, const double* v, double* out, std::size_t j0,
                  std::size_t j1);
    // out[j] = sum over R ascending (from 0.0) of D[R][j] * u[R], for j in [j0, j1).
    void (*transposed_times)(const deflated_hankel& op, const double* u, double* out,
                             std::size_t j0, std::size_t j1);
    // Rows [row0, row1) of D, row-major with K columns, into out (row R at out[R * K]).
    void (*materialise)(const deflated_hankel& op, double* out, std::size_t row0,
                        std::size_t row1);
    // For t in [t0, t1): the mean over i ascending of scaled[i] * v[t - i], the
    // i with 0 <= i < L and 0 <= t - i < K (0.0 where there is none).
    void (*diagonal_means)(const double* scaled, std::size_t L, const double* v, std::size_t K,
                           double* out, std::size_t t0, std::size_t t1);
};

// One set per instruction set, <suffix>_hankel_kernels in hankel_kernels_<suffix>.cpp.
KELVOR_DECLARE_VECTOR_KERNELS(hankel_kernels)

// The kernels of selected_vector_isa() (common/vector_isa.h).
const hankel_kernels& select_hankel_kernels();
