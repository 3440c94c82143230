/*
 * Finds the widest instruction set the CPU runs and lets an environment variable narrow it. The
 * name table, the suffix table and the CPU check are expanded from the same macro list as the
 * enum, so one index means the same set in all of them. A request is matched against the names
 * first and compared with the CPU's widest set second, which gives an unknown name and an
 * unsupported set different errors.
 */
#include "common/vector_isa.h"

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

}  // namespace

const char* vector_isa_name(vector_isa isa) { return isa_names[isa_index(isa)]; }

const char* vector_isa_suffix(vector_isa isa) { return isa_suffixes[isa_index(isa)]; }

vector_isa cpu_vector_isa() {
    // GCC's checks include the operating system's support for saving the
    // wider registers (XGETBV), not just the CPUID bits. The list goes from
    // narrow to wide, so the first set the CPU lacks ends the walk.
    __builtin_cpu_init();
    // Value 0 is the narrowest set; it is also the answer when not even the first check passes.
    auto widest = static_cast<vector_isa>(0);
    bool runs = true;
#define KELVOR_ISA_CHECK(name, suffix, feature, flags, ...)   \
    runs = runs && __builtin_cpu_supports(feature);           \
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
