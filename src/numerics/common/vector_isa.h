// The instruction sets the vector kernels are compiled for, and the choice of
// one per call: the widest set the CPU runs, or a narrower one that the
// environment variable KELVOR_NATIVE_ISA asks for (benchmarks and tests
// compare the paths). Every set gives the same bits, so the choice changes
// only the speed.
#pragma once

enum class vector_isa { baseline = 0, avx2 = 1, avx512 = 2 };

// The widest instruction set this CPU (and its operating system) runs.
vector_isa cpu_vector_isa();

// The instruction set to use: `requested` is the value of KELVOR_NATIVE_ISA
// (nullptr or empty when unset), `widest` what the CPU runs. Unset means the
// widest; "baseline", "avx2" and "avx512" force that set. Throws
// std::runtime_error for any other value and for a set wider than `widest`.
vector_isa choose_vector_isa(const char* requested, vector_isa widest);

// choose_vector_isa of KELVOR_NATIVE_ISA and this CPU, looked up on every call
// (no state is kept).
vector_isa selected_vector_isa();

// The one of three sets of kernels that selected_vector_isa() names.
template <class Kernels>
const Kernels& selected_kernels(const Kernels& baseline, const Kernels& avx2,
                                const Kernels& avx512) {
    switch (selected_vector_isa()) {
        case vector_isa::avx512:
            return avx512;
        case vector_isa::avx2:
            return avx2;
        case vector_isa::baseline:
            break;
    }
    return baseline;
}
