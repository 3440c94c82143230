// The kernels for AVX-512F (eight lanes), compiled with -mavx512f and without FMA.
#include <cstddef>

#include "common/lanes_avx512.h"
#include "ssa/hankel_kernels.h"

namespace hankel_avx512 {

using lanes = avx512_lanes;

}  // namespace hankel_avx512

#define KELVOR_ISA_NAMESPACE hankel_avx512
#include "ssa/hankel_kernels_body.h"

const hankel_kernels avx512_hankel_kernels{"avx512",
                                           10,
                                           hankel_avx512::times_entry,
                                           hankel_avx512::transposed_entry,
                                           hankel_avx512::materialise,
                                           hankel_avx512::diagonal_means};
