// The vector type of the kernels built for AVX2 (four doubles), for files compiled with -mavx2 -mno-fma:
// width doubles side by side and the plain operations on them, no fused
// multiply-add. Only source files compiled for this set include it.
#pragma once

#include <immintrin.h>

#include <cstddef>

struct avx2_lanes {
    using reg = __m256d;
    static constexpr std::size_t width = 4;
    static reg load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, reg x) { _mm256_storeu_pd(p, x); }
    static reg splat(double x) { return _mm256_set1_pd(x); }
    static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
};
