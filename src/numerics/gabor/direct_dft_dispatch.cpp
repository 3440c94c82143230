// Which direct-transform kernels a call uses (common/vector_isa.h).
#include "common/vector_isa.h"
#include "gabor/direct_dft_kernels.h"

const direct_dft_kernels& select_direct_dft_kernels() {
    return selected_kernels(sse2_direct_dft_kernels, avx2_direct_dft_kernels,
                            avx512_direct_dft_kernels);
}
