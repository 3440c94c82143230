// What the two singular-spectrum drivers, ssa_decompose and mssa_decompose,
// ask of their arguments: plain predicates and one parse of speed_mode. Each
// driver raises its own message beside its own check, at its own point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Below 4 samples no window leaves two rows and two columns to embed.
inline bool long_enough_to_embed(std::size_t n_samples) { return n_samples >= 4; }

// 2 <= window < n_samples; a negative window fails too.
inline bool window_fits(std::int32_t window, std::size_t n_samples) {
    return window >= 2 && static_cast<std::size_t>(window) < n_samples;
}

// The solver speed_mode names, compared byte for byte: exactly "exact" or
// exactly "fast". Any other string (other case, blanks, an embedded NUL,
// empty) is unknown; MSSA refuses it only after the embedding, so the parse
// does not throw.
enum class solver_choice { exact, fast, unknown };

inline solver_choice parse_speed_mode(const std::string& speed_mode) {
    if (speed_mode == "exact") return solver_choice::exact;
    if (speed_mode == "fast") return solver_choice::fast;
    return solver_choice::unknown;
}
