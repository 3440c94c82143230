// The vector type of the kernels built for SSE2 (two doubles), the baseline every x86-64 processor runs:
// width doubles side by side and the plain operations on them, no fused
// multiply-add. Only source files compiled for this set include it.
#pragma once

#include <emmintrin.h>

#include <cstddef>

struct sse2_lanes {
    using reg = __m128d;
    static constexpr std::size_t width = 2;
    static reg load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, reg x) { _mm_storeu_pd(p, x); }
    static reg splat(double x) { return _mm_set1_pd(x); }
    static reg add(reg a, reg b) { return _mm_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm_mul_pd(a, b); }
    // r[i] lane t becomes r[t] lane i.
    static void transpose(reg* r) {
        const reg low = _mm_unpacklo_pd(r[0], r[1]);
        r[1] = _mm_unpackhi_pd(r[0], r[1]);
        r[0] = low;
    }
};
