// The butterflies of the radix-2 transform over several frames at once, one
// frame per vector lane, in one set of kernels per instruction set
// (common/vector_isa.h).
//
// A batch holds `batch` frames of n complex values (each set names its
// batch; one or more vectors wide), one frame per lane, split by part: value
// k of lane l has its real part at data[k * 2 * batch + l] and its imaginary
// part at data[(k * 2 + 1) * batch + l], so value k of the whole batch fills
// two neighbouring cache lines when batch is eight. Every lane runs exactly the
// operations of the one-frame transform, in the same order: for each stage and
// block, v = a[j + half] * w by the plain formula (v.re * w.re - v.im * w.im,
// v.re * w.im + v.im * w.re), then a[j] + v and a[j] - v, no multiply fused
// with an add; so every instruction set returns the same bits. The complex
// type's product differs from the plain formula only where a part of the
// plain product is NaN, which callers rule out before they trust a lane.
#pragma once

#include <cstddef>

#include "common/vector_isa.h"

// The most frames any set runs at once.
inline constexpr std::size_t radix2_max_batch = 8;

struct radix2_kernels {
    const char* name;
    std::size_t batch;  // frames per batch: the lanes of one vector
    // All stages over a batch whose values are already in bit-reversed order.
    // The twiddles of the stage with half-length h are w_0 .. w_{h-1} at
    // twiddle_re[h - 1 + j], twiddle_im[h - 1 + j] (n - 1 of each in all).
    void (*butterflies)(double* data, std::size_t n, const double* twiddle_re,
                        const double* twiddle_im);
    // ok[l] = 1 when every part of lane l's n values is finite with magnitude
    // below 2^900, else 0.
    void (*bounded_lanes)(const double* data, std::size_t n, unsigned char* ok);
    // Multiplies the real parts of the first count values by scale.
    void (*scale_real)(double* data, std::size_t count, double scale);
};

// One set per instruction set, <suffix>_radix2_kernels in
// radix2_kernels_<suffix>.cpp.
KELVOR_DECLARE_VECTOR_KERNELS(radix2_kernels)

// The kernels of selected_vector_isa() (common/vector_isa.h).
const radix2_kernels& select_radix2_kernels();
