// The factorisation both screening transforms run their mixed-radix stages
// by: 4 while it divides n, then 2, then the odd primes in ascending order.
#pragma once

#include <cstddef>
#include <vector>

inline std::vector<std::size_t> transform_radices(std::size_t n) {
    std::vector<std::size_t> radices;
    while (n % 4 == 0) {
        radices.push_back(4);
        n /= 4;
    }
    while (n % 2 == 0) {
        radices.push_back(2);
        n /= 2;
    }
    for (std::size_t r = 3; r * r <= n; r += 2) {
        while (n % r == 0) {
            radices.push_back(r);
            n /= r;
        }
    }
    if (n > 1) {
        radices.push_back(n);  // the prime left over
    }
    return radices;
}
