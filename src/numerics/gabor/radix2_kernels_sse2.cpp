// The baseline kernels (two lanes, SSE2), compiled with the module's flags.
#include <cstddef>

#include "common/lanes_sse2.h"
#include "gabor/radix2_kernels.h"

namespace radix2_sse2 {

using lanes = sse2_lanes;
// Frames per batch: eight, so that each twiddle loaded serves eight frames.
constexpr std::size_t batch = 8;

}  // namespace radix2_sse2

#define KELVOR_ISA_NAMESPACE radix2_sse2
#include "gabor/radix2_kernels_body.h"

const radix2_kernels sse2_radix2_kernels{"baseline", radix2_sse2::batch,
                                          radix2_sse2::butterflies,
                                          radix2_sse2::bounded_lanes,
                                          radix2_sse2::scale_real};
