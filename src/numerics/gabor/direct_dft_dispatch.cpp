// Which direct-transform kernels a call uses (common/vector_isa.h).
#include "common/vector_isa.h"
#include "gabor/direct_dft_kernels.h"

const direct_dft_kernels& select_direct_dft_kernels() {
    switch (selected_vector_isa()) {
        case vector_isa::avx512:
            return avx512_direct_dft_kernels;
        case vector_isa::avx2:
            return avx2_direct_dft_kernels;
        case vector_isa::baseline:
            break;
    }
    return sse2_direct_dft_kernels;
}
