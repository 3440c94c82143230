// The kernels for AVX2 (four lanes), compiled with -mavx2 and without FMA.
#include <complex>
#include <cstddef>
#include <cstdint>

#include "common/lanes_avx2.h"
#include "gabor/direct_dft_kernels.h"

namespace direct_dft_avx2 {

using lanes = avx2_lanes;
using parts_lanes = avx2_lanes;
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

const direct_dft_kernels avx2_direct_dft_kernels{"avx2", direct_dft_avx2::group_sums,
                                                  direct_dft_avx2::real_group_sums,
                                                 direct_dft_avx2::hermitian_real_sums,
                                                 direct_dft_avx2::sparse_real_sums,
                                                 direct_dft_avx2::part_sums};
