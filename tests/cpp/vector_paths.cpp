// Prints the instruction sets of the vector kernels, narrowest first, one a
// line: the KELVOR_NATIVE_ISA name, the file suffix of its kernels, and
// "yes" or "no" for whether this CPU runs it. The tests and the benchmarks
// take the list from here rather than keep a copy.
#include <cstdio>

#include "common/vector_isa.h"

int main() {
    const std::size_t widest = isa_index(cpu_vector_isa());
    for (std::size_t i = 0; i < vector_isa_count; ++i) {
        const auto isa = static_cast<vector_isa>(i);
        std::printf("%s %s %s\n", vector_isa_name(isa), vector_isa_suffix(isa),
                    i <= widest ? "yes" : "no");
    }
    return 0;
}
