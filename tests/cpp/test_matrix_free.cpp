// The matrix-free power iteration against the solver it replaces: seeded
// power iteration on a stored, deflated copy of the (block) trajectory matrix,
// written out here with plain loops. Singular values, oriented vectors and
// diagonal averages must agree bit for bit (memcmp), for single- and
// multichannel series, with the deflated matrix never built, built from the
// first triple, and built when the kernels' crossover says so. The kernels
// are those KELVOR_NATIVE_ISA selects; the Python test runs this program
// once per instruction set the machine has.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"
#include "common/normal_source.h"
#include "common/vector_isa.h"
#include "ssa/hankel_kernels.h"
#include "ssa/matrix_free_power.h"
#include "ssa/power_iteration.h"
#include "ssa/trajectory.h"

namespace {

using vec = std::vector<double>;

// u stacks the channels, M * L values, while v has K values shared by the channels. Both solvers
// return this form, so compare() can go through them field by field.
struct triple {
    double sigma;
    vec u;
    vec v;
    std::vector<vec> averages;  // one per channel
};

// Diagonal averaging as first written: sums and counts accumulated entry by
// entry over the rank-one matrix, rows outer, columns inner.
vec plain_diagonal_average(const double* u, std::size_t L, const vec& v, double sigma) {
    // Entry (i, j) belongs to time i + j, so there are L + K - 1 results. With L = 2 and K = 4 the
    // counts are 1, 2, 2, 2, 1.
    const std::size_t K = v.size();
    const std::size_t n = L + K - 1;
    vec sums(n, 0.0);
    vec counts(n, 0.0);
    for (std::size_t i = 0; i < L; ++i) {
        for (std::size_t j = 0; j < K; ++j) {
            // The grouping (u * sigma) * v and the order of the additions are part of the
            // reference. Another grouping rounds differently and would break the bitwise
            // comparison.
            sums[i + j] = (u[i] * sigma) * v[j] + sums[i + j];
            counts[i + j] += 1.0;
        }
    }
    for (std::size_t t = 0; t < n; ++t) {
        if (counts[t] > 0.0) sums[t] = sums[t] / counts[t];
    }
    return sums;
}

// The stored-matrix solver: D = X, and after every kept triple
// D[i][j] = D[i][j] - v[j] * (u[i] * sigma) in place.
std::vector<triple> stored_matrix_triples(const vec& series, std::size_t N, std::size_t M,
                                          std::size_t L, std::size_t r, std::int32_t iterations,
                                          std::uint32_t seed) {
    // Needs 1 <= L <= N; with a larger L the unsigned difference would wrap around.
    const std::size_t K = N - L + 1;
    const std::size_t rows = M * L;
    vec D(rows * K);
    for (std::size_t ch = 0; ch < M; ++ch) {
        for (std::size_t l = 0; l < L; ++l) {
            // The channels lie end to end in `series` and their blocks one above the other in D.
            // With N = 5, M = 2 and L = 2, row 3 is channel 1 at l = 1 and holds samples 6 to 9.
            for (std::size_t j = 0; j < K; ++j) D[(ch * L + l) * K + j] = series[ch * N + l + j];
        }
    }
    const auto times = [&](const vec& x, vec& out) {
        for (std::size_t i = 0; i < rows; ++i) {
            // Terms are added from left to right, starting at zero. A build option that lets the
            // compiler reorder floating-point sums would change the reference.
            double sum = 0.0;
            for (std::size_t j = 0; j < K; ++j) sum += D[i * K + j] * x[j];
            out[i] = sum;
        }
    };
    const auto transposed_times = [&](const vec& x, vec& out) {
        // Cleared first because the loop below accumulates. With rows outside, out[j] gathers its
        // terms in order of rising i.
        for (std::size_t j = 0; j < K; ++j) out[j] = 0.0;
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t j = 0; j < K; ++j) out[j] += D[i * K + j] * x[i];
        }
    };
    // One source serves all triples, so the start vector of the second continues the stream after
    // the first K draws. Seeding again per triple would give other start vectors.
    normal_source source(seed);
    std::vector<triple> found;
    vec u(rows), v(K), w(rows);
    for (std::size_t q = 0; q < r; ++q) {
        for (double& x : v) x = normal_draw(source);
        normalize_vector(v);
        // At least two rounds are run, so 0 or 1 iterations count as 2.
        for (std::int32_t it = 0; it < (iterations < 2 ? 2 : iterations); ++it) {
            times(v, u);
            normalize_vector(u);
            transposed_times(u, v);
            normalize_vector(v);
        }
        // v has changed since u was computed, so D * v is formed again, into w to leave u as it
        // is. sigma is then the product of u with D * v.
        times(v, w);
        double sigma = 0.0;
        for (std::size_t i = 0; i < rows; ++i) sigma += u[i] * w[i];
        // Stops the whole search, so fewer than r triples may come back. A zero series gives none:
        // D * v is zero or NaN, and so is sigma. compare() checks that the other solver stops at
        // the same point.
        if (!std::isfinite(sigma) || std::fabs(sigma) <= 1e-10) break;
        // Done before the copy, so the stored vectors, the averages and the deflation use the same
        // oriented pair.
        orient_singular_pair(u, v);
        triple t{sigma, u, v, {}};
        for (std::size_t ch = 0; ch < M; ++ch) {
            t.averages.push_back(plain_diagonal_average(u.data() + ch * L, L, v, sigma));
        }
        found.push_back(t);
        for (std::size_t i = 0; i < rows; ++i) {
            // u * sigma is formed first and then multiplied by v[j]. As in the averaging, the
            // grouping decides the last bits, and errors here carry over to the later triples.
            const double a = u[i] * sigma;
            for (std::size_t j = 0; j < K; ++j) D[i * K + j] = D[i * K + j] - v[j] * a;
        }
    }
    return found;
}

// Runs the solver under test and brings its callbacks into the form of stored_matrix_triples().
// The vectors are copied, since they are references handed to the callback.
std::vector<triple> matrix_free(const vec& series, std::size_t N, std::size_t M, std::size_t L,
                                std::size_t r, std::int32_t iterations, std::uint32_t seed,
                                materialise_policy policy) {
    std::vector<triple> found;
    matrix_free_power_triples(
        series, make_block_geometry(N, M, L), r, iterations, seed,
        [&](double sigma, const vec& u, const vec& v) {
            triple t{sigma, u, v, {}};
            for (std::size_t ch = 0; ch < M; ++ch) {
                // Channel ch owns entries ch * L up to (ch + 1) * L - 1 of the stacked u. With L =
                // 2, channel 1 has entries 2 and 3.
                const vec segment(u.begin() + static_cast<std::ptrdiff_t>(ch * L),
                                  u.begin() + static_cast<std::ptrdiff_t>((ch + 1) * L));
                t.averages.push_back(diagonal_average(segment, v, N, sigma));
            }
            found.push_back(t);
        },
        policy);
    return found;
}

// Stricter than ==: 0.0 and -0.0 differ, while NaNs with the same bits are equal, which the NaN
// and infinity inputs need. The sizes are compared first so that memcmp stays inside both arrays.
bool same_bits(const vec& a, const vec& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

int comparisons = 0;

void compare(const char* label, std::size_t N, std::size_t M, std::size_t L, std::size_t r,
             std::int32_t iterations, const std::vector<triple>& want,
             const std::vector<triple>& got) {
    // `equal` stands in the loop conditions, so the first difference ends the comparison. The
    // counts come first because got[q] is valid only if both lists are equally long.
    bool equal = want.size() == got.size();
    for (std::size_t q = 0; equal && q < want.size(); ++q) {
        equal = std::memcmp(&want[q].sigma, &got[q].sigma, sizeof(double)) == 0 &&
                same_bits(want[q].u, got[q].u) && same_bits(want[q].v, got[q].v);
        for (std::size_t ch = 0; equal && ch < M; ++ch) {
            equal = same_bits(want[q].averages[ch], got[q].averages[ch]);
        }
    }
    ++comparisons;
    // One comparison adds at most one failure, however many of its values differ.
    if (!equal) {
        std::printf("differs: %s N=%zu M=%zu L=%zu r=%zu iterations=%d (%zu vs %zu triples)\n",
                    label, N, M, L, r, static_cast<int>(iterations), want.size(), got.size());
        ++check_failures;
    }
}

// Series of one channel: the kinds of input the solver must take as they come.
vec channel(const std::string& kind, std::size_t N, std::uint32_t salt) {
    // The salt gives the channels of a multichannel series different noise; the same salt repeats
    // it exactly.
    normal_source source(1234 + salt);
    vec y(N);
    for (std::size_t t = 0; t < N; ++t) {
        const double x = static_cast<double>(t);
        // Drawn for every kind, used or not, so kinds with the same N and salt share one noise
        // sequence.
        const double noise = normal_draw(source);
        if (kind == "random") y[t] = noise;
        if (kind == "trend-season") {
            y[t] = 0.01 * x + 2.0 * std::sin(0.5235987755982988 * x) + 0.3 * noise;
        }
        if (kind == "constant") y[t] = 3.25;
        if (kind == "zero") y[t] = 0.0;
        // The squares overflow: 1e300 * 1e300 is far above the largest double, about 1.8e308.
        if (kind == "huge") y[t] = 1e300 * noise;
        // These values lie below the smallest normal double, about 2.2e-308, where precision is
        // lost gradually.
        if (kind == "subnormal") y[t] = 1e-310 * noise;
        if (kind == "nan" || kind == "inf" || kind == "-inf") y[t] = noise;
    }
    // The place decides how far the value spreads. The first and the last sample each sit in one
    // corner of the trajectory matrix, while the middle one lies on a longer anti-diagonal.
    if (kind == "nan") y[N / 2] = std::numeric_limits<double>::quiet_NaN();
    if (kind == "inf") y[N - 1] = HUGE_VAL;
    if (kind == "-inf") y[0] = -HUGE_VAL;
    return y;
}

struct shape {
    std::size_t N;
    std::size_t L;
    std::vector<std::size_t> ranks;
};

void run_table() {
    const std::vector<std::size_t> all_ranks{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<std::string> kinds{"random", "trend-season", "constant", "zero",
                                         "nan", "inf", "-inf", "huge", "subnormal"};
    // K odd and even, windows 2, 3 and about N / 2, row counts that leave
    // every kind of tail after the vector blocks.
    const std::vector<shape> single{
        {5, 2, all_ranks},        {5, 3, all_ranks},        {12, 2, all_ranks},
        {12, 3, all_ranks},       {12, 6, all_ranks},       {12, 7, all_ranks},
        {101, 2, {1, 2}},         {101, 50, all_ranks},     {101, 51, all_ranks},
        {1000, 3, {3}},           {1000, 37, {1, 5, 12}},   {1000, 500, {12}},
        {100000, 2, {2}},         {100000, 3, {3}},
    };
    // The names below go by the same index, and the loops count to 4 and skip p == 3 for big
    // shapes, so change the order in all these places together. The number is the triple count at
    // which the matrix gets stored.
    const materialise_policy policies[] = {{materialise_policy::automatic},
                                           {materialise_policy::never}, {0}, {3}};
    const char* policy_names[] = {"automatic", "never", "stored", "stored-from-3"};
    for (const std::string& kind : kinds) {
        for (const shape& s : single) {
            const vec y = channel(kind, s.N, 0);
            for (std::int32_t iterations : {2, 12}) {
                // Big shapes run for two kinds and three policies to limit the work. N = 1000 with
                // L = 37 gives 37000 and is big; N = 101 with L = 51 gives 5151 and is not.
                const bool big = s.N * s.L > 20000;
                if (big && kind != "random" && kind != "trend-season") continue;
                for (std::size_t r : s.ranks) {
                    // The rank cannot exceed the smaller side of the matrix. With N = 5 and L = 2
                    // there are 2 rows and 4 columns, so r = 12 runs as 2.
                    const std::size_t rank = std::min(r, std::min(s.L, s.N - s.L + 1));
                    // The reference does not depend on the policy, so it is computed once for the
                    // four of them. Both solvers must get the same seed, here 42.
                    const auto want = stored_matrix_triples(y, s.N, 1, s.L, rank, iterations, 42);
                    for (int p = 0; p < 4; ++p) {
                        if (big && p == 3) continue;
                        const auto got =
                            matrix_free(y, s.N, 1, s.L, rank, iterations, 42, policies[p]);
                        compare((kind + " " + policy_names[p]).c_str(), s.N, 1, s.L, rank,
                                iterations, want, got);
                    }
                }
            }
        }
    }
    // Several channels, one kind of channel each (NaN and infinities in one
    // channel only), K odd and even.
    const std::vector<shape> multi{
        {12, 3, all_ranks}, {12, 6, all_ranks}, {101, 50, {12}}, {200, 37, {1, 6, 12}},
        {2000, 3, {5}},
    };
    for (std::size_t M : {2, 3, 5}) {
        for (const shape& s : multi) {
            for (std::size_t mix = 0; mix < 3; ++mix) {
                vec Y;
                for (std::size_t ch = 0; ch < M; ++ch) {
                    const char* first = mix == 0 ? "trend-season" : mix == 1 ? "nan" : "zero";
                    // `mix` changes channel 0 only. With M = 5 and mix = 1 the channels are nan,
                    // random and three times constant.
                    const char* kind = ch == 0 ? first : ch == 1 ? "random" : "constant";
                    const vec y = channel(kind, s.N, static_cast<std::uint32_t>(ch));
                    Y.insert(Y.end(), y.begin(), y.end());
                }
                for (std::int32_t iterations : {2, 12}) {
                    for (std::size_t r : s.ranks) {
                        // The row limit is M * L here, so the rank may be larger than the window:
                        // N = 12, M = 2 and L = 3 allow min(6, 10) = 6.
                        const std::size_t rank = std::min(r, std::min(M * s.L, s.N - s.L + 1));
                        const auto want =
                            stored_matrix_triples(Y, s.N, M, s.L, rank, iterations, 7);
                        for (int p = 0; p < 4; ++p) {
                            const auto got =
                                matrix_free(Y, s.N, M, s.L, rank, iterations, 7, policies[p]);
                            compare(policy_names[p], s.N, M, s.L, rank, iterations, want, got);
                        }
                    }
                }
            }
        }
    }
}

// The choice among the sets of the list, whatever the list holds.
void isa_choice_tests() {
    // Relies on the enum running from 0 to vector_isa_count - 1 without gaps, from the narrowest
    // set to the widest.
    const auto widest = static_cast<vector_isa>(vector_isa_count - 1);
    for (std::size_t i = 0; i < vector_isa_count; ++i) {
        const auto isa = static_cast<vector_isa>(i);
        const std::string name = vector_isa_name(isa);
        // The second argument stands for the widest set the CPU runs. Without a request that set
        // is chosen.
        CHECK(choose_vector_isa(nullptr, isa) == isa);
        CHECK(choose_vector_isa("", isa) == isa);
        CHECK(choose_vector_isa(name.c_str(), isa) == isa);
        // A request for a narrower set than the CPU offers must be honoured and not raised to the
        // widest.
        CHECK(choose_vector_isa(name.c_str(), widest) == isa);
        // Names compare byte for byte, and a file suffix is no name.
        std::string upper = name;
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        CHECK_THROWS(choose_vector_isa(upper.c_str(), widest), std::runtime_error);
        const std::string suffix = vector_isa_suffix(isa);
        // Where suffix and name are the same text, it is a valid request and would not throw.
        if (suffix != name) {
            CHECK_THROWS(choose_vector_isa(suffix.c_str(), widest), std::runtime_error);
        }
        // The last set has no wider neighbour to ask for.
        if (i + 1 == vector_isa_count) {
            continue;
        }
        const std::string wider = vector_isa_name(static_cast<vector_isa>(i + 1));
        // Written out instead of using CHECK_THROWS because the message is compared too.
        // CHECK(false) is reached only when nothing was thrown.
        try {
            choose_vector_isa(wider.c_str(), isa);
            CHECK(false);
        } catch (const std::runtime_error& e) {
            // The text must match exactly: it names the set asked for and then the widest one
            // available, here `isa`.
            CHECK(std::string(e.what()) == "KELVOR_NATIVE_ISA=" + wider +
                                               " asks for instructions this CPU does not run; "
                                               "the widest it runs is " +
                                               name + ".");
        }
    }
}

}  // namespace

int main() {
    isa_choice_tests();
    run_table();
    // Names the kernels in use, so the output of a run for one instruction set shows which kernels
    // were compared.
    std::printf("%s kernels: %d comparisons\n", select_hankel_kernels().name, comparisons);
    return checks_result();
}
