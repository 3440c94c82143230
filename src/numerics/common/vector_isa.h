// The instruction sets the vector kernels are compiled for, and the choice of
// one per call: the widest set the CPU runs, or a narrower one that the
// environment variable KELVOR_NATIVE_ISA asks for (benchmarks and tests
// compare the paths). Every set gives the same bits, so the choice changes
// only the speed.
#pragma once

#include <array>
#include <cstddef>

// The one list of instruction sets, narrowest first; each set runs everything
// the sets before it run. X(name, suffix, feature, flags, ...):
//   name     the value of vector_isa and of KELVOR_NATIVE_ISA;
//   suffix   a family's kernels for the set live in <file>_<suffix>.cpp, in a
//            namespace of their own, and export one table, <suffix>_<family>;
//   feature  the set's feature name: the CPU check's (vector_isa.cpp reads
//            CPUID for it) and, as __<FEATURE>__, the macro the compiler
//            defines under the flags (CMakeLists.txt tests it);
//   flags    the compiler flags of every *_<suffix>.cpp, which CMakeLists.txt
//            reads from the lines below (FMA stays off on all of them).
// Adding a set takes a lanes header (common/lanes_<suffix>.h), one line here
// and its CPUID test in vector_isa.cpp; each family then needs its
// <file>_<suffix>.cpp, and nothing else.
#define KELVOR_VECTOR_ISAS(X, ...)                             \
    X(baseline, sse2, "sse2", "", __VA_ARGS__)                 \
    X(avx2, avx2, "avx2", "-mavx2", __VA_ARGS__)               \
    X(avx512, avx512, "avx512f", "-mavx512f", __VA_ARGS__)

#define KELVOR_ISA_ENUMERATOR(name, suffix, feature, flags, ...) name,
enum class vector_isa { KELVOR_VECTOR_ISAS(KELVOR_ISA_ENUMERATOR) };
#undef KELVOR_ISA_ENUMERATOR

#define KELVOR_ISA_ONE(name, suffix, feature, flags, ...) +1
inline constexpr std::size_t vector_isa_count = 0 KELVOR_VECTOR_ISAS(KELVOR_ISA_ONE);
#undef KELVOR_ISA_ONE

inline constexpr std::size_t isa_index(vector_isa isa) { return static_cast<std::size_t>(isa); }

// The KELVOR_NATIVE_ISA value of each set, and the file suffix of its kernels.
const char* vector_isa_name(vector_isa isa);
const char* vector_isa_suffix(vector_isa isa);

// The widest instruction set this CPU (and its operating system) runs.
vector_isa cpu_vector_isa();

// The instruction set to use: `requested` is the value of KELVOR_NATIVE_ISA
// (nullptr or empty when unset), `widest` what the CPU runs. Unset means the
// widest; a name of the list forces that set. Throws std::runtime_error for
// any other value and for a set wider than `widest`.
vector_isa choose_vector_isa(const char* requested, vector_isa widest);

// choose_vector_isa of KELVOR_NATIVE_ISA and this CPU, looked up on every call
// (no state is kept).
vector_isa selected_vector_isa();

// One family's kernels, one set per instruction set, indexed by vector_isa.
template <class Kernels>
using vector_kernel_table = std::array<const Kernels*, vector_isa_count>;

// The set of `table` that selected_vector_isa() names.
template <class Kernels>
const Kernels& selected_kernels(const vector_kernel_table<Kernels>& table) {
    return *table[isa_index(selected_vector_isa())];
}

// The same with the sets given one by one, narrowest first.
template <class Kernels, class... Wider>
const Kernels& selected_kernels(const Kernels& first, const Kernels& second,
                                const Wider&... wider) {
    static_assert(sizeof...(Wider) + 2 == vector_isa_count, "one set per instruction set");
    return selected_kernels(vector_kernel_table<Kernels>{{&first, &second, &wider...}});
}

// A family whose kernels are a struct `Kernels` declares its tables in its
// header with KELVOR_DECLARE_VECTOR_KERNELS(Kernels) (one `const Kernels
// <suffix>_Kernels` per set, each defined in that set's file) and picks one
// per call with KELVOR_SELECTED_KERNELS(Kernels).
#define KELVOR_ISA_DECLARE_TABLE(name, suffix, feature, flags, Kernels) \
    extern const Kernels suffix##_##Kernels;
#define KELVOR_ISA_TABLE_ENTRY(name, suffix, feature, flags, Kernels) &suffix##_##Kernels,
#define KELVOR_DECLARE_VECTOR_KERNELS(Kernels) \
    KELVOR_VECTOR_ISAS(KELVOR_ISA_DECLARE_TABLE, Kernels)
#define KELVOR_SELECTED_KERNELS(Kernels)        \
    selected_kernels(vector_kernel_table<Kernels>{ \
        {KELVOR_VECTOR_ISAS(KELVOR_ISA_TABLE_ENTRY, Kernels)}})
