// Which Hankel kernels a call uses (common/vector_isa.h).
#include "common/vector_isa.h"
#include "ssa/hankel_kernels.h"

const hankel_kernels& select_hankel_kernels() { return KELVOR_SELECTED_KERNELS(hankel_kernels); }
