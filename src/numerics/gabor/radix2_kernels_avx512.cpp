// The kernels for AVX-512F (eight lanes), compiled with -mavx512f and without FMA.
#include <cstddef>

#include "common/lanes_avx512.h"
#include "gabor/radix2_kernels.h"

namespace radix2_avx512 {

using lanes = avx512_lanes;
// Frames per batch: eight, so that each twiddle loaded serves eight frames.
constexpr std::size_t batch = 8;

}  // namespace radix2_avx512

#define KELVOR_ISA_NAMESPACE radix2_avx512
#include "gabor/radix2_kernels_body.h"

const radix2_kernels avx512_radix2_kernels{"avx512", radix2_avx512::batch,
                                          radix2_avx512::butterflies,
                                          radix2_avx512::bounded_lanes,
                                          radix2_avx512::scale_real};
