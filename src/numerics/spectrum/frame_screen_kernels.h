// One pass of the screening transform of frame_screen.h over a batch of
// frames in vector lanes, in one set of kernels per instruction set
// (common/vector_isa.h). The values are screened, not returned: their error
// is bounded for any order of operations, so the sets need not agree on the
// last bit (they do, as no multiply is fused with an add), and the bound of
// frame_screen.cpp holds for each.
#pragma once

#include <cstddef>

#include "common/vector_isa.h"

// Lanes of one batch: element t of lane l at t * 2 * screen_lanes + l (real
// part) and t * 2 * screen_lanes + screen_lanes + l (imaginary part).
inline constexpr std::size_t screen_lanes = 8;

// A self-sorting (Stockham) decimation-in-frequency pass of radix r over a
// current length m = r * sub: for q < sub and p < stride, with inputs
// a_t = in[p + stride * (q + t * sub)], t < r,
//   out[p + stride * (r q + u)] = (sum_t a_t c[(t u) mod r]) * w_q^u,
// c[v] = e^(-2 pi i v / r), w_q^u = e^(-2 pi i q u / m). The passes of a
// factorisation n = r_1 r_2 ... (stride 1, r_1, r_1 r_2, ...) leave the DFT of
// length n in natural order.
struct screen_pass {
    std::size_t radix;
    std::size_t sub;
    std::size_t stride;
    // (re, im) pairs: twiddles at [2 (q (r - 1) + u - 1)] for u = 1 .. r - 1,
    // constants c[v] at [2 v].
    const double* twiddles;
    const double* constants;
    // Room for an odd radix's pairs from 7 on, 4 (r / 2) screen_lanes
    // doubles; null for the other radices.
    double* scratch;
};

struct frame_screen_kernels {
    const char* name;
    void (*pass)(const screen_pass& pass, const double* in, double* out);
};

// One set per instruction set, <suffix>_frame_screen_kernels in
// frame_screen_kernels_<suffix>.cpp.
KELVOR_DECLARE_VECTOR_KERNELS(frame_screen_kernels)

const frame_screen_kernels& select_frame_screen_kernels();
