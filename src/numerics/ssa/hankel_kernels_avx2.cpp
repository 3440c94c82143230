// The kernels for AVX2 (four lanes), compiled with -mavx2 and without FMA.
#include <cstddef>

#include "common/lanes_avx2.h"
#include "ssa/hankel_kernels.h"

namespace hankel_avx2 {

using lanes = avx2_lanes;

}  // namespace hankel_avx2

#define KELVOR_ISA_NAMESPACE hankel_avx2
#include "ssa/hankel_kernels_body.h"

const hankel_kernels avx2_hankel_kernels{"avx2",
                                         8,
                                         hankel_avx2::times_entry,
                                         hankel_avx2::transposed_entry,
                                         hankel_avx2::materialise,
                                         hankel_avx2::diagonal_means};
