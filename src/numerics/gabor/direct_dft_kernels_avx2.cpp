// The kernels for AVX2 (four lanes), compiled with -mavx2 and without FMA.
#include <complex>
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "common/lanes_avx2.h"
#include "gabor/direct_dft_kernels.h"

namespace direct_dft_avx2 {

using lanes = avx2_lanes;
// Two frames: eight sums and four factor registers of sixteen.
constexpr std::size_t frames_per_pass = 2;
// Windowed real frames per pass: twelve sums and four factor registers of sixteen.
constexpr std::size_t window_frames_per_pass = 3;
// The real parts of the inverse: one sum per output instead of two.
// Four frames: eight sums, four factor registers.
constexpr std::size_t real_frames_per_pass = 4;

}  // namespace direct_dft_avx2

#define KELVOR_ISA_NAMESPACE direct_dft_avx2
#include "gabor/direct_dft_kernels_body.h"

namespace direct_dft_avx2 {

void four_lane_part_sums(const double* const* rows, const double* scale,
                         const double* const* columns, std::size_t count, std::size_t terms,
                         double* out) {
    part_sums<avx2_lanes>(rows, scale, columns, count, terms, out);
}

// Four slots a register, the operations of the baseline's two: the ends of
// both parts' intervals rounded, compared, and the settled float or the open
// marker chosen without branches.
unsigned four_lane_settle_bin(const settle_batch& batch, const double* zk, const double* zm,
                              double k, float* out_re, float* out_im) {
    constexpr std::size_t half = settle_slots / 2;
    const __m256d kd = _mm256_set1_pd(k);
    const __m256d slack = _mm256_set1_pd(batch.slack);
    const __m256d rel = _mm256_set1_pd(batch.rounding);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d halve = _mm256_set1_pd(0.5);
    const __m128 open = _mm_set1_ps(batch.open);
    const auto settle = [&](__m256d v, __m256d e, __m256d e_ok, float* out) {
        const __m256d margin = _mm256_add_pd(e, _mm256_mul_pd(rel, _mm256_and_pd(v, magnitude)));
        const __m256d lo = _mm256_sub_pd(v, margin);
        const __m256d hi = _mm256_add_pd(v, margin);
        const __m256d away =
            _mm256_or_pd(_mm256_cmp_pd(lo, zero, _CMP_GT_OQ), _mm256_cmp_pd(hi, zero, _CMP_LT_OQ));
        const __m128 flo = _mm256_cvtpd_ps(lo);
        const __m128 same = _mm_cmpeq_ps(flo, _mm256_cvtpd_ps(hi));
        // The four 64-bit masks narrowed to 32 bits, beside `same`.
        const __m256 ok64 = _mm256_castpd_ps(_mm256_and_pd(away, e_ok));
        const __m128 narrow = _mm_shuffle_ps(_mm256_castps256_ps128(ok64),
                                             _mm256_extractf128_ps(ok64, 1), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 ok = _mm_and_ps(same, narrow);
        _mm_storeu_ps(out, _mm_or_ps(_mm_and_ps(ok, flo), _mm_andnot_ps(ok, open)));
        return static_cast<unsigned>(_mm_movemask_ps(ok));
    };
    unsigned settled = 0;
    for (std::size_t b = 0; b < settle_slots; b += 4) {
        const __m256d re =
            _mm256_mul_pd(_mm256_add_pd(_mm256_loadu_pd(zk + b), _mm256_loadu_pd(zm + b)), halve);
        const __m256d im =
            b < half ? _mm256_mul_pd(
                           _mm256_sub_pd(_mm256_loadu_pd(zk + half + b), _mm256_loadu_pd(zm + half + b)),
                           halve)
                     : _mm256_mul_pd(
                           _mm256_sub_pd(_mm256_loadu_pd(zm + b - half), _mm256_loadu_pd(zk + b - half)),
                           halve);
        const __m256d e = _mm256_mul_pd(
            _mm256_add_pd(_mm256_loadu_pd(batch.base + b),
                          _mm256_mul_pd(_mm256_loadu_pd(batch.slope + b), kd)),
            slack);
        const __m256d e_ok = _mm256_cmp_pd(e, zero, _CMP_GE_OQ);
        settled |= (settle(re, e, e_ok, out_re + b) & settle(im, e, e_ok, out_im + b)) << b;
    }
    return settled;
}

}  // namespace direct_dft_avx2

const direct_dft_kernels avx2_direct_dft_kernels{"avx2", direct_dft_avx2::group_sums,
                                                  direct_dft_avx2::real_group_sums,
                                                 direct_dft_avx2::hermitian_real_sums,
                                                 direct_dft_avx2::sparse_real_sums,
                                                 direct_dft_avx2::four_lane_part_sums,
                                                 direct_dft_avx2::four_lane_settle_bin};
