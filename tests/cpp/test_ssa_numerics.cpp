// Worked examples for the single-channel SSA numerics that the Python
// interface cannot observe (orientation, the raw triples, the grouping rule).
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "check.h"
#include "ssa/trajectory.h"

namespace {

using vec = std::vector<double>;

bool same(const vec& a, const vec& b) { return a == b; }

void trajectory_tests() {
    // (1, 2, 3, 4, 5) with L = 2: K = 4, rows (1, 2, 3, 4) and (2, 3, 4, 5)
    {
        const vec X = trajectory_matrix({1, 2, 3, 4, 5}, 2);
        CHECK(same(X, {1, 2, 3, 4, 2, 3, 4, 5}));
    }
    // rank-one ((1, 0, -1), (2, 0, -2)): anti-diagonal means (1, 1, -0.5, -2)
    {
        CHECK(same(diagonal_average({1, 2}, {1, 0, -1}, 4, 1.0), {1, 1, -0.5, -2}));
    }
    // every anti-diagonal of 2 * (1, 1)(1, 1, 1)^T is 2
    {
        CHECK(same(diagonal_average({1, 1}, {1, 1, 1}, 4, 2.0), {2, 2, 2, 2}));
    }
    // empty u: nothing is summed, the result is zeros
    {
        CHECK(same(diagonal_average({}, {1, 2}, 3, 1.0), {0, 0, 0}));
    }
    // the product is grouped (u[i] * sigma) * v[j]
    {
        const double u0 = 0.1;
        const double sigma = 3.0;
        const double v0 = 0.7;
        const vec c = diagonal_average({u0}, {v0}, 1, sigma);
        CHECK(c[0] == (u0 * sigma) * v0);
    }
    // size overflow is an allocation failure, not a wrap-around
    {
        const std::size_t big = std::numeric_limits<std::size_t>::max() / 2;
        CHECK_THROWS(matrix_size(big, 4), std::bad_alloc);
        CHECK(matrix_size(3, 4) == 12);
        CHECK(matrix_size(0, 4) == 0);
    }
}

void orientation_tests() {
    // largest magnitude negative: both vectors flip
    {
        vec u{0.6, -0.8};
        vec v{1, -2, 3};
        orient_singular_pair(u, v);
        CHECK(same(u, {-0.6, 0.8}));
        CHECK(same(v, {-1, 2, -3}));
    }
    // tie at 0.5: index 0 is the pivot, and it is negative
    {
        vec u{-0.5, 0.5};
        vec v{1};
        orient_singular_pair(u, v);
        CHECK(same(u, {0.5, -0.5}));
        CHECK(same(v, {-1}));
    }
    // all-zero u: pivot 0 with value 0, nothing changes
    {
        vec u{0, 0};
        vec v{1, -1};
        orient_singular_pair(u, v);
        CHECK(same(u, {0, 0}));
        CHECK(same(v, {1, -1}));
    }
    // a NaN never becomes the pivot
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        vec u{nan, -0.1};
        vec v{2};
        orient_singular_pair(u, v);
        CHECK(u[1] == 0.1);
        CHECK(same(v, {-2}));
    }
}

}  // namespace

int main() {
    trajectory_tests();
    orientation_tests();
    if (check_failures != 0) {
        std::printf("%d check(s) failed\n", check_failures);
        return 1;
    }
    std::printf("all checks passed\n");
    return 0;
}
