// The triples of a thin singular value decomposition that a solver keeps.
//
// The decomposition comes as three row-major arrays: U (at least `rows` rows
// of U_cols values), s and Vh (at least `count` rows of Vh_cols values). For
// j < count, triple j is (s[j], column j of U, row j of Vh). Triples whose
// singular value is not finite or at most 1e-12 are skipped; the others are
// oriented and handed on in order.
#pragma once

#include <cstddef>

#include "ssa/trajectory.h"

struct thin_svd_view {
    const double* U;
    std::size_t U_cols;
    const double* s;
    const double* Vh;
    std::size_t Vh_cols;
};

// Hands `keep` the oriented pair (u of `rows` values, v of `cols` values) of
// every kept triple j < count. The caller guarantees that the arrays hold
// what that reads.
void keep_svd_triples(const thin_svd_view& svd, std::size_t rows, std::size_t cols,
                      std::size_t count, const triple_sink& keep);
