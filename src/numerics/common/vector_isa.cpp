#include "common/vector_isa.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* isa_variable = "KELVOR_NATIVE_ISA";
constexpr const char* isa_names[] = {"baseline", "avx2", "avx512"};

const char* isa_name(vector_isa isa) { return isa_names[static_cast<int>(isa)]; }

}  // namespace

vector_isa cpu_vector_isa() {
    // GCC's checks include the operating system's support for saving the
    // wider registers (XGETBV), not just the CPUID bits.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        return vector_isa::avx512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return vector_isa::avx2;
    }
    return vector_isa::baseline;
}

vector_isa choose_vector_isa(const char* requested, vector_isa widest) {
    if (requested == nullptr || *requested == '\0') {
        return widest;
    }
    for (int i = 0; i < 3; ++i) {
        if (std::strcmp(requested, isa_names[i]) != 0) {
            continue;
        }
        const auto isa = static_cast<vector_isa>(i);
        if (static_cast<int>(isa) > static_cast<int>(widest)) {
            throw std::runtime_error(std::string(isa_variable) + "=" + requested +
                                     " asks for instructions this CPU does not run; the widest "
                                     "it runs is " +
                                     isa_name(widest) + ".");
        }
        return isa;
    }
    throw std::runtime_error(std::string(isa_variable) +
                             " must be baseline, avx2 or avx512, not '" + requested + "'.");
}

vector_isa selected_vector_isa() {
    return choose_vector_isa(std::getenv(isa_variable), cpu_vector_isa());
}
