// Element counts and byte sizes of the working arrays, with the overflow
// checks that turn an impossible size into MemoryError instead of a crash.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

// True when a * b exceeds limit, decided by division so that the product
// itself is never formed and cannot wrap around 64 bits.
inline bool product_exceeds(std::size_t a, std::size_t b, std::size_t limit) {
    return b != 0 && a > limit / b;
}

// a * b elements; a product that overflows or exceeds `limit` (what one vector
// can hold) is an allocation that cannot be satisfied: std::bad_alloc, which
// Python sees as MemoryError, rather than a length error or a wrapped size.
inline std::size_t checked_count(std::size_t a, std::size_t b, std::size_t limit) {
    if (product_exceeds(a, b, limit)) {
        throw std::bad_alloc();
    }
    return a * b;
}

// rows * cols doubles, checked as above against what a vector of doubles can hold.
inline std::size_t matrix_size(std::size_t rows, std::size_t cols) {
    return checked_count(rows, cols, std::vector<double>().max_size());
}

// Bytes of `matrices` rows x cols matrices of doubles, as a double so that no
// size product can overflow.
inline double matrix_bytes(std::size_t rows, std::size_t cols, int matrices) {
    return static_cast<double>(matrices) * static_cast<double>(rows) * static_cast<double>(cols) *
           sizeof(double);
}
