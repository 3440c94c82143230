// The sums of the direct transform for a group of outputs over several frames
// at once, in one set of kernels per instruction set (common/vector_isa.h).
//
// Output k of a length-n frame a is the sum over j ascending, from 0.0, of
// a[j] * factor(k, j), each product by the plain formula
//   re += a.re * f.re - a.im * f.im,  im += a.re * f.im + a.im * f.re.
// Vector lanes run the sums of neighbouring outputs side by side, each in its
// own order, and no multiply is fused with an add, so every instruction set
// returns the same bits. A group's factors are read once for all the frames
// of a call instead of once per frame.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

#include "common/vector_isa.h"

// Outputs summed side by side: the factors of a group are interleaved,
// output l of term j at [j * direct_group + l].
inline constexpr std::size_t direct_group = 8;

// The screened STFT's batch, as the bins of a batch share it. Slot b < 8 is
// the real lane of screening lane b, slot 8 + b its imaginary lane, and the
// batch's element k of lane l has its real part at slot l and its
// imaginary part at slot 8 + l. Frame b's bin k is (Z[k] + conj Z[n - k]) / 2
// of its lane for b < 8 and (Z[k] - conj Z[n - k]) / 2i for b >= 8. Either
// part v settles where both ends of [v - m, v + m] round to one float and
// exclude zero, m = (base[b] + slope[b] a) * slack + rounding * |v|, a the
// bin's own coefficient (`k` of settle_bin); a negative base never settles.
inline constexpr std::size_t settle_slots = 16;
struct settle_batch {
    const double* base;
    const double* slope;
    double slack;
    double rounding;
    float open;
};

struct direct_dft_kernels {
    const char* name;
    // For frames f < frames (frame f at in + f * n, n values) and outputs
    // l < direct_group: the real and imaginary sums above, into
    // re[f * direct_group + l] and im[f * direct_group + l].
    void (*group_sums)(const double* factors_re, const double* factors_im, std::size_t n,
                       const std::complex<double>* in, std::size_t frames, double* re,
                       double* im);
    // The same for real inputs, terms j < terms only, frame f at
    // rows + f * stride: re += a * f.re and im += a * f.im. Where the plain
    // sums above come out nonzero these have their values (the products with
    // a zero imaginary input and the zero terms past `terms` change no
    // nonzero sum), and they are NaN exactly where those are.
    void (*real_group_sums)(const double* factors_re, const double* factors_im,
                            std::size_t terms, const double* rows, std::size_t stride,
                            std::size_t frames, double* re, double* im);
    // The inverse's real parts only, for rows stored as their first
    // bins = n / 2 + 1 values (row f at rows + f * bins) and completed by
    // Hermitian symmetry: term j >= bins is the conjugate of value n - j.
    // For frames f < frames and outputs l < direct_group, terms j0 <= j < j1
    // of the sum over j ascending of a.re * f.re - a.im * f.im are added, in
    // order, to the running sum re[f * direct_group + l] (0.0 before the
    // first term); the imaginary sums are not formed.
    void (*hermitian_real_sums)(const double* factors_re, const double* factors_im, std::size_t n,
                                std::size_t j0, std::size_t j1, const std::complex<double>* rows,
                                std::size_t frames, double* re);
    // The same real sums of one row, from only its terms whose value is
    // zero in both parts left out: term k has index terms[k] and value
    // (values[2k], values[2k + 1]), the completion's conjugate already taken,
    // in ascending index order; the sums go into re[l], l < direct_group.
    // Leaving a zero term out gives the same bits: both parts of its product
    // are +-0 (the factors are finite), and adding +-0 to a sum that started
    // at +0.0 changes nothing, as such a sum is never -0.
    void (*sparse_real_sums)(const double* factors_re, const double* factors_im,
                             const std::uint32_t* terms, const double* values, std::size_t count,
                             double* re);
    // Independent sums of `count` parts of `terms` terms each: part i is
    // the sum over j < terms ascending, from 0.0, of (rows[i][j] * scale[j])
    // * columns[i][j], into out[i]. Lanes run different parts side by side,
    // so that parts of unrelated frames and outputs share the registers; the
    // rows may be raw samples, windowed here as the frames are.
    void (*part_sums)(const double* const* rows, const double* scale,
                      const double* const* columns, std::size_t count, std::size_t terms,
                      double* out);
    // One bin of a screened batch of settle_slots frames (see
    // gabor/stft_screened.cpp): the parts of each frame's bin value, their
    // intervals and the floats they settle to, or `open`, into out_re and
    // out_im; bit b of the result is set where both parts of slot b settled.
    unsigned (*settle_bin)(const settle_batch& batch, const double* zk, const double* zm,
                           double k, float* out_re, float* out_im);
};

// One set per instruction set, <suffix>_direct_dft_kernels in
// direct_dft_kernels_<suffix>.cpp.
KELVOR_DECLARE_VECTOR_KERNELS(direct_dft_kernels)

// The kernels of selected_vector_isa() (common/vector_isa.h).
const direct_dft_kernels& select_direct_dft_kernels();

// The four-lane part sums and bin settling, compiled for AVX2 in
// direct_dft_kernels_avx2.cpp: the AVX-512 set runs them too (every CPU with
// it runs AVX2), as eight lanes would only add shuffles.
namespace direct_dft_avx2 {
void four_lane_part_sums(const double* const* rows, const double* scale,
                         const double* const* columns, std::size_t count, std::size_t terms,
                         double* out);
unsigned four_lane_settle_bin(const settle_batch& batch, const double* zk, const double* zm,
                              double k, float* out_re, float* out_im);
}  // namespace direct_dft_avx2
