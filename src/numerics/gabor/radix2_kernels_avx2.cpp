// The kernels for AVX2 (four lanes), compiled with -mavx2 and without FMA.
#include <cstddef>

#include "common/lanes_avx2.h"
#include "gabor/radix2_kernels.h"

namespace radix2_avx2 {

using lanes = avx2_lanes;
// Frames per batch: eight, so that each twiddle loaded serves eight frames.
constexpr std::size_t batch = 8;

}  // namespace radix2_avx2

#define KELVOR_ISA_NAMESPACE radix2_avx2
#include "gabor/radix2_kernels_body.h"

const radix2_kernels avx2_radix2_kernels{"avx2", radix2_avx2::batch,
                                          radix2_avx2::butterflies,
                                          radix2_avx2::bounded_lanes,
                                          radix2_avx2::scale_real};
