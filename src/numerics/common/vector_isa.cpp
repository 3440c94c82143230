#include "common/vector_isa.h"

#include <cpuid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* isa_variable = "KELVOR_NATIVE_ISA";

#define KELVOR_ISA_NAME(name, suffix, feature, flags, ...) #name,
constexpr const char* isa_names[] = {KELVOR_VECTOR_ISAS(KELVOR_ISA_NAME)};
#undef KELVOR_ISA_NAME

#define KELVOR_ISA_SUFFIX(name, suffix, feature, flags, ...) #suffix,
constexpr const char* isa_suffixes[] = {KELVOR_VECTOR_ISAS(KELVOR_ISA_SUFFIX)};
#undef KELVOR_ISA_SUFFIX

// "a, b or c": the names a request may use.
std::string names_to_choose_from() {
    std::string text;
    for (std::size_t i = 0; i < vector_isa_count; ++i) {
        // With three names the separators are "", ", " and " or ", giving "baseline, avx2 or
        // avx512".
        text += (i == 0 ? "" : i + 1 == vector_isa_count ? " or " : ", ");
        text += isa_names[i];
    }
    return text;
}

// XCR0: the register state the operating system saves on a context switch.
std::uint64_t saved_register_state() {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
}

constexpr std::uint64_t ymm_state = 0x6;    // SSE and AVX registers
constexpr std::uint64_t zmm_state = 0xe6;   // those, the opmasks and all of ZMM

// Whether this CPU, and its operating system, run `feature` (the feature
// names of the list in vector_isa.h), read from CPUID and XGETBV. Not through
// __builtin_cpu_supports: the runtime that the wheel's compiler links never
// fills in the CPU model it reads, so there every set would look absent. A
// wider set counts only when the operating system saves its registers.
bool cpu_runs(const char* feature) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    if (std::strcmp(feature, "sse2") == 0) {
        return (edx & bit_SSE2) != 0;
    }
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
        return false;
    }
    const std::uint64_t saved = saved_register_state();
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    if (std::strcmp(feature, "avx2") == 0) {
        return (saved & ymm_state) == ymm_state && (ebx & bit_AVX2) != 0;
    }
    if (std::strcmp(feature, "avx512f") == 0) {
        return (saved & zmm_state) == zmm_state && (ebx & bit_AVX512F) != 0;
    }
    throw std::logic_error(std::string("no CPU check for the instruction set feature ") + feature);
}

}  // namespace

const char* vector_isa_name(vector_isa isa) { return isa_names[isa_index(isa)]; }

const char* vector_isa_suffix(vector_isa isa) { return isa_suffixes[isa_index(isa)]; }

vector_isa cpu_vector_isa() {
    // The list goes from narrow to wide, so the first set the CPU lacks ends
    // the walk.
    auto widest = static_cast<vector_isa>(0);
    bool runs = true;
#define KELVOR_ISA_CHECK(name, suffix, feature, flags, ...)   \
    runs = runs && cpu_runs(feature);                         \
    if (runs) {                                               \
        widest = vector_isa::name;                            \
    }
    KELVOR_VECTOR_ISAS(KELVOR_ISA_CHECK)
#undef KELVOR_ISA_CHECK
    return widest;
}

vector_isa choose_vector_isa(const char* requested, vector_isa widest) {
    if (requested == nullptr || *requested == '\0') {
        return widest;
    }
    for (std::size_t i = 0; i < vector_isa_count; ++i) {
        // The match is exact and case-sensitive: "AVX2" matches nothing and reaches the last
        // throw.
        if (std::strcmp(requested, isa_names[i]) != 0) {
            continue;
        }
        const auto isa = static_cast<vector_isa>(i);
        // Enumerators ascend in width, so indices compare as widths: "avx512" (2) on a CPU whose
        // widest is avx2 (1) throws, "baseline" (0) passes.
        if (i > isa_index(widest)) {
            throw std::runtime_error(std::string(isa_variable) + "=" + requested +
                                     " asks for instructions this CPU does not run; the widest "
                                     "it runs is " +
                                     vector_isa_name(widest) + ".");
        }
        return isa;
    }
    throw std::runtime_error(std::string(isa_variable) + " must be " + names_to_choose_from() +
                             ", not '" + requested + "'.");
}

vector_isa selected_vector_isa() {
    return choose_vector_isa(std::getenv(isa_variable), cpu_vector_isa());
}
