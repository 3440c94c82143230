// The vector type of the kernels built for AVX-512F (eight doubles), for files compiled with -mavx512f -mno-fma:
// width doubles side by side and the plain operations on them, no fused
// multiply-add. Only source files compiled for this set include it.
#pragma once

#include <immintrin.h>

#include <cstddef>

struct avx512_lanes {
    using reg = __m512d;
    static constexpr std::size_t width = 8;
    static reg load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, reg x) { _mm512_storeu_pd(p, x); }
    static reg splat(double x) { return _mm512_set1_pd(x); }
    static reg add(reg a, reg b) { return _mm512_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm512_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm512_mul_pd(a, b); }
};
