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
    // constants c[v] at [2 v]; for an odd radix from 7 on, cos and sin of
    // 2 pi v / r follow at [2 r + v] and [3 r + v] (the parts of c[v], the
    // sine negated).
    const double* twiddles;
    const double* constants;
    // For an odd radix from 7 on, room for its pair sums and outputs:
    // odd_scratch_registers(r) registers of any set, aligned for all of
    // them. Null for the other radices.
    double* scratch;
};

// Registers radix r's passes keep in their scratch: the pair sums and
// differences, then the real and imaginary outputs (spectrum/odd_radix_sums.h).
inline constexpr std::size_t odd_scratch_registers(std::size_t r) {
    return 4 * (r / 2 + 1) + 2 * r;
}

struct frame_screen_kernels {
    const char* name;
    void (*pass)(const screen_pass& pass, const double* in, double* out);
};

// One set per instruction set, <suffix>_frame_screen_kernels in
// frame_screen_kernels_<suffix>.cpp.
KELVOR_DECLARE_VECTOR_KERNELS(frame_screen_kernels)

const frame_screen_kernels& select_frame_screen_kernels();
