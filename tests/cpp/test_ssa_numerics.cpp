// Worked examples for the single-channel SSA numerics that the Python
// interface cannot observe (orientation, the raw triples, the grouping rule).
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include <cmath>
#include <stdexcept>

#include "check.h"
#include "common/interrupt.h"
#include "common/sizes.h"
#include "ssa/grouping.h"
#include "ssa/power_iteration.h"
#include "ssa/svd_triples.h"
#include "ssa/trajectory.h"

namespace {

using vec = std::vector<double>;

bool same(const vec& a, const vec& b) { return a == b; }

void trajectory_tests() {
    // (1, 2, 3, 4, 5) with L = 2: K = 4, rows (1, 2, 3, 4) and (2, 3, 4, 5)
    {
        const vec X = trajectory_matrix({1, 2, 3, 4, 5}, make_block_geometry(5, 1, 2));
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

void vector_tests() {
    // dot sums in index order; unequal lengths are a broken invariant
    {
        CHECK(dot({1, 2, 3}, {4, 5, 6}) == 32.0);
        CHECK_THROWS(dot({1, 2}, {1}), std::logic_error);
    }
    // normalisation divides by the norm, and leaves a (near-)zero vector alone
    {
        vec x{3, 4};
        normalize_vector(x);
        CHECK(same(x, {0.6, 0.8}));
        vec tiny{1e-17, 0};
        normalize_vector(tiny);
        CHECK(same(tiny, {1e-17, 0}));
    }
    // products: D = ((1, 2, 3), (4, 5, 6)) times v and D^T times u
    {
        const vec D{1, 2, 3, 4, 5, 6};
        vec out(2);
        interrupt_meter meter;
        matrix_vector(D, {1, 0, -1}, out, meter);
        CHECK(same(out, {-2, -2}));
        vec back(3);
        transposed_matrix_vector(D, {1, -1}, back, meter);
        CHECK(same(back, {-3, -3, -3}));
    }
    // the four-row blocks and the leftover rows give the plain ascending sums
    {
        const std::size_t rows = 7;
        const std::size_t cols = 5;
        vec D(rows * cols);
        vec v(cols);
        for (std::size_t k = 0; k < D.size(); ++k) D[k] = std::sin(0.37 * static_cast<double>(k));
        for (std::size_t j = 0; j < cols; ++j) v[j] = std::cos(1.3 * static_cast<double>(j));
        vec out(rows);
        interrupt_meter meter;
        matrix_vector(D, v, out, meter);
        for (std::size_t i = 0; i < rows; ++i) {
            double sum = 0.0;
            for (std::size_t j = 0; j < cols; ++j) sum += D[i * cols + j] * v[j];
            CHECK(out[i] == sum);
        }
    }
}

// The two solvers' rules for a singular value that fails: the fast one stops
// at the first, the exact one skips each and goes on.
void solver_rule_tests() {
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        CHECK(continues_power_search(2e-10));
        CHECK(continues_power_search(-2e-10));
        CHECK(!continues_power_search(1e-10));
        CHECK(!continues_power_search(-1e-10));
        CHECK(!continues_power_search(nan));
        CHECK(!continues_power_search(inf));
    }
    // A thin SVD of a 2 x 3 matrix as NumPy lays it out, U with more columns
    // than triples are read: s[1] is NaN, s[2] infinite, s[3] at the floor;
    // only triples 0 and 4 are kept, in order, triple 4 flipped by orientation.
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        const std::size_t U_cols = 6;
        const vec U{0.6, 9, 9, 9, 0.3, 9,
                    0.8, 9, 9, 9, -0.9, 9};
        const vec s{4.0, nan, inf, 1e-12, 2.0, 7.0};
        const vec Vh{1, 2, 3,
                     9, 9, 9,
                     9, 9, 9,
                     9, 9, 9,
                     0.5, -0.25, 0.125,
                     9, 9, 9};
        std::vector<double> sigmas;
        std::vector<vec> us;
        std::vector<vec> vs;
        keep_svd_triples({U.data(), U_cols, s.data(), Vh.data(), 3}, 2, 3, 5,
                         [&](double sigma, const vec& u, const vec& v) {
                             sigmas.push_back(sigma);
                             us.push_back(u);
                             vs.push_back(v);
                         });
        CHECK(same(sigmas, {4.0, 2.0}));
        CHECK(us.size() == 2 && same(us[0], {0.6, 0.8}) && same(us[1], {-0.3, 0.9}));
        CHECK(vs.size() == 2 && same(vs[0], {1, 2, 3}) && same(vs[1], {-0.5, 0.25, -0.125}));
    }
}

// Frequencies handed to the rule, with a record of which ones were asked for.
struct frequency_table {
    vec values;
    std::vector<std::size_t> asked;
    double operator()(std::size_t i) {
        asked.push_back(i);
        return values[i];
    }
};

grouping_lists group(frequency_table& table, std::optional<double> period, double ratio,
                     std::optional<double> threshold) {
    return group_components(
        table.values.size(), [&](std::size_t i) { return table(i); },
        grouping_rule{period, ratio, threshold});
}

using ints = std::vector<std::int32_t>;

void grouping_tests() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // positional table for m = 0 .. 6; no frequency is asked for
    {
        const std::vector<std::pair<ints, ints>> expected{
            {{}, {}}, {{0}, {}}, {{0, 1}, {}}, {{0, 1}, {2}},
            {{0, 1}, {2, 3}}, {{0, 1}, {2, 3}}, {{0, 1}, {2, 3}}};
        for (std::size_t m = 0; m < expected.size(); ++m) {
            frequency_table table{vec(m, 0.0), {}};
            const grouping_lists lists = group(table, std::nullopt, 0.25, 0.5);
            CHECK(lists.trend == expected[m].first);
            CHECK(lists.season == expected[m].second);
            CHECK(table.asked.empty());
        }
    }
    // period 12 at fs 1, n 120: k = 2 trend, k = 10 season, k = 30 neither
    {
        frequency_table table{{2.0 / 120, 10.0 / 120, 30.0 / 120, 1.0 / 12}, {}};
        const grouping_lists lists = group(table, 12.0, 0.25, std::nullopt);
        CHECK(lists.trend == ints({0}));
        CHECK(lists.season == ints({1, 3}));
        CHECK(table.asked == std::vector<std::size_t>({0, 1, 2, 3}));
    }
    // no trend candidate: component 0 joins the trend even though it is in the season
    {
        frequency_table table{{1.0 / 12, 0.3}, {}};
        const grouping_lists lists = group(table, 12.0, 0.25, std::nullopt);
        CHECK(lists.trend == ints({0}));
        CHECK(lists.season == ints({0}));
    }
    // unusable periods (0, -5, NaN, inf): threshold rule at 0.05, season by fallback
    {
        for (const double period : {0.0, -5.0, nan, HUGE_VAL}) {
            frequency_table table{{0.01, 0.2, 0.04, 0.3}, {}};
            const grouping_lists lists = group(table, period, 0.25, std::nullopt);
            CHECK(lists.trend == ints({0, 2}));
            CHECK(lists.season == ints({1}));
        }
    }
    // all frequencies 0 (fs <= 0): everything is trend, the season stays empty
    {
        frequency_table table{{0.0, 0.0, 0.0}, {}};
        const grouping_lists lists = group(table, 12.0, 0.25, std::nullopt);
        CHECK(lists.trend == ints({0, 1, 2}));
        CHECK(lists.season.empty());
    }
    // bounds below 1e-8 are raised to it; a NaN bound or tolerance matches nothing
    {
        frequency_table floor_table{{5e-9, 0.5}, {}};
        CHECK(group(floor_table, 12.0, 0.25, 0.0).trend == ints({0}));
        frequency_table nan_trend{{0.0, 1.0 / 12, 0.5}, {}};
        const grouping_lists a = group(nan_trend, 12.0, 0.25, nan);
        CHECK(a.trend == ints({0}));
        CHECK(a.season == ints({1}));
        frequency_table nan_tol{{0.0, 1.0 / 12, 0.5}, {}};
        const grouping_lists b = group(nan_tol, 12.0, nan, std::nullopt);
        CHECK(b.trend == ints({0}));
        CHECK(b.season == ints({1}));  // fallback: first index not in the trend
    }
    // m = 0 under a frequency rule: both lists empty, no fallback
    {
        frequency_table table{{}, {}};
        const grouping_lists lists = group(table, 12.0, 0.25, std::nullopt);
        CHECK(lists.trend.empty() && lists.season.empty());
    }
    // sums follow the list: repeats add twice, out-of-range indices are skipped
    {
        const vec components{1, 2, 10, 20};
        CHECK(same(sum_components(components, 2, {0, 0, 1, -1, 2, 99}), {12, 24}));
        CHECK(same(sum_components(components, 2, {}), {0, 0}));
    }
}

}  // namespace

int main() {
    trajectory_tests();
    orientation_tests();
    vector_tests();
    solver_rule_tests();
    grouping_tests();
    return checks_result();
}
