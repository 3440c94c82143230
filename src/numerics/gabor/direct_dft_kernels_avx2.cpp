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

// The lanes with what settling a bin needs (settle_bin_by): four slots a
// register, the operations of the baseline's two.
struct settle_lanes : lanes {
    static reg magnitude(reg v) {
        return _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff)));
    }
    static reg away_from_zero(reg lo, reg hi) {
        return _mm256_or_pd(_mm256_cmp_pd(lo, _mm256_setzero_pd(), _CMP_GT_OQ),
                            _mm256_cmp_pd(hi, _mm256_setzero_pd(), _CMP_LT_OQ));
    }
    static reg nonnegative(reg e) { return _mm256_cmp_pd(e, _mm256_setzero_pd(), _CMP_GE_OQ); }
    static reg both(reg a, reg b) { return _mm256_and_pd(a, b); }
    // lo and hi rounded to float; where they agree and `ok` holds, the float,
    // else `open`, stored for the four slots; bit i set where slot i settled.
    static unsigned settled_floats(reg lo, reg hi, reg ok, float open, float* out) {
        const __m128 flo = _mm256_cvtpd_ps(lo);
        const __m128 same = _mm_cmpeq_ps(flo, _mm256_cvtpd_ps(hi));
        // The four 64-bit masks narrowed to 32 bits, beside `same`.
        const __m256 ok64 = _mm256_castpd_ps(ok);
        const __m128 narrow = _mm_shuffle_ps(_mm256_castps256_ps128(ok64),
                                             _mm256_extractf128_ps(ok64, 1), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 settled = _mm_and_ps(same, narrow);
        _mm_storeu_ps(out,
                      _mm_or_ps(_mm_and_ps(settled, flo), _mm_andnot_ps(settled, _mm_set1_ps(open))));
        return static_cast<unsigned>(_mm_movemask_ps(settled));
    }
};

}  // namespace direct_dft_avx2

#define KELVOR_ISA_NAMESPACE direct_dft_avx2
#include "gabor/direct_dft_kernels_body.h"

namespace direct_dft_avx2 {

void four_lane_part_sums(const double* const* rows, const double* scale,
                         const double* const* columns, std::size_t count, std::size_t terms,
                         double* out) {
    part_sums<avx2_lanes>(rows, scale, columns, count, terms, out);
}

unsigned four_lane_settle_bin(const settle_batch& batch, const double* zk, const double* zm,
                              double k, float* out_re, float* out_im) {
    return settle_bin_by<settle_lanes>(batch, zk, zm, k, out_re, out_im);
}

}  // namespace direct_dft_avx2

const direct_dft_kernels avx2_direct_dft_kernels{"avx2", direct_dft_avx2::group_sums,
                                                  direct_dft_avx2::real_group_sums,
                                                 direct_dft_avx2::hermitian_real_sums,
                                                 direct_dft_avx2::sparse_real_sums,
                                                 direct_dft_avx2::four_lane_part_sums,
                                                 direct_dft_avx2::four_lane_settle_bin};
