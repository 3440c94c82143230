// The kernels for AVX-512F (eight lanes), compiled with -mavx512f and without FMA.
#include <complex>
#include <cstddef>
#include <cstdint>

#include "common/lanes_avx512.h"
#include "gabor/direct_dft_kernels.h"

namespace direct_dft_avx512 {

using lanes = avx512_lanes;
// Eight frames: sixteen sums and two factor registers of thirty-two.
constexpr std::size_t frames_per_pass = 8;
// Windowed real frames per pass: twenty-four sums and two factor registers of thirty-two.
constexpr std::size_t window_frames_per_pass = 12;
// The real parts of the inverse: one sum per output instead of two.
// Eight frames: eight sums, two factor registers.
constexpr std::size_t real_frames_per_pass = 8;

}  // namespace direct_dft_avx512

#define KELVOR_ISA_NAMESPACE direct_dft_avx512
#include "gabor/direct_dft_kernels_body.h"

const direct_dft_kernels avx512_direct_dft_kernels{"avx512", direct_dft_avx512::group_sums,
                                                  direct_dft_avx512::real_group_sums,
                                                   direct_dft_avx512::hermitian_real_sums,
                                                   direct_dft_avx512::sparse_real_sums,
                                                   direct_dft_avx2::four_lane_part_sums,
                                                   direct_dft_avx2::four_lane_settle_bin};
