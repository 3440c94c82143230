#include "ssa/matrix_free_power.h"

#include <algorithm>

#include "common/interrupt.h"
#include "common/memory_budget.h"
#include "common/normal_source.h"
#include "common/sizes.h"
#include "ssa/hankel_kernels.h"
#include "ssa/power_iteration.h"

namespace {

// Work between two calls of a kernel, in multiply-adds: the interrupt meter
// sees every chunk, so a Ctrl-C is noticed within a fraction of a second even
// when one product alone runs for seconds.
constexpr std::size_t chunk_units = std::size_t{1} << 18;
// Column ranges handed to the kernels are multiples of this, the widest
// group of columns a kernel takes at once, so only the last range has a tail.
constexpr std::size_t column_grain = 64;
// D * v reads q + 1 values of the right vectors per column for every row;
// tiles of columns this many bytes wide keep them in the first-level cache.
constexpr std::size_t tile_bytes = 32 * 1024;

std::size_t round_to_grain(std::size_t columns) {
    return std::max(column_grain, columns / column_grain * column_grain);
}

// out = D v: every row's sum runs over the column tiles in order, its partial
// sum stored and reloaded between tiles, so the order is that of one loop.
void deflated_times(const hankel_kernels& kernels, const deflated_hankel& op,
                    const std::vector<double>& v, std::vector<double>& out,
                    interrupt_meter& meter) {
    std::fill(out.begin(), out.end(), 0.0);
    // Narrower tiles when there are so many rows that one tile would delay
    // the next poll.
    const std::size_t per_column = op.rows * (op.q + 1);
    const std::size_t tile = round_to_grain(std::min(tile_bytes / (sizeof(double) * (op.q + 1)),
                                                     chunk_units / per_column));
    for (std::size_t j0 = 0; j0 < op.K; j0 += tile) {
        const std::size_t j1 = std::min(op.K, j0 + tile);
        kernels.times(op, v.data(), out.data(), j0, j1);
        meter.add(per_column * (j1 - j0));
    }
}

// out = D^T u, in ranges of columns.
void deflated_transposed_times(const hankel_kernels& kernels, const deflated_hankel& op,
                               const std::vector<double>& u, std::vector<double>& out,
                               interrupt_meter& meter) {
    const std::size_t per_column = op.rows * (op.q + 1);
    const std::size_t range = round_to_grain(chunk_units / per_column);
    for (std::size_t j0 = 0; j0 < op.K; j0 += range) {
        const std::size_t j1 = std::min(op.K, j0 + range);
        kernels.transposed_times(op, u.data(), out.data(), j0, j1);
        meter.add(per_column * (j1 - j0));
    }
}

// The deflated matrix after op.q triples, row-major, as deflation in place
// would have left it.
std::vector<double> materialised(const hankel_kernels& kernels, const deflated_hankel& op,
                                 interrupt_meter& meter) {
    std::vector<double> D(matrix_size(op.rows, op.K));
    const std::size_t per_row = op.K * (op.q + 1);
    const std::size_t range = std::max<std::size_t>(1, chunk_units / per_row);
    for (std::size_t row0 = 0; row0 < op.rows; row0 += range) {
        const std::size_t row1 = std::min(op.rows, row0 + range);
        kernels.materialise(op, D.data(), row0, row1);
        meter.add(per_row * (row1 - row0));
    }
    return D;
}

// Builds the deflated matrix from `from` triples on. The matrix only buys
// speed, so the automatic policy builds it only when it takes at most half of
// the memory left once the caller's r components (op.stride is r) and their
// copies into the result are set aside; otherwise the corrections keep being
// applied on the fly (slower, same bits), and a long call does not hold
// memory that other processes may need meanwhile.
bool builds_matrix_now(const materialise_policy& policy, std::size_t from, std::size_t q,
                       const deflated_hankel& op) {
    if (q < from) {
        return false;
    }
    const double samples = static_cast<double>(op.N) * static_cast<double>(op.M);
    const double components = 2.0 * static_cast<double>(op.stride) * samples * sizeof(double);
    return policy.from != materialise_policy::automatic ||
           speed_buffer_fits(matrix_bytes(op.rows, op.K, 1), components);
}

}  // namespace

void matrix_free_power_triples(const std::vector<double>& series, const block_geometry& g,
                               std::size_t r, std::int32_t power_iterations,
                               std::uint32_t seed, const triple_sink& keep,
                               materialise_policy policy) {
    const hankel_kernels& kernels = select_hankel_kernels();
    const std::size_t K = g.K;
    const std::size_t rows = g.rows;
    // a_p = u_p * sigma_p per row in two layouts (lanes over rows read a
    // vector of one triple's a, lanes over columns one row's a of all
    // triples), and the right vectors v_p one after another.
    std::vector<double> a_by_p(matrix_size(r, rows));
    std::vector<double> a_by_row(a_by_p.size());
    std::vector<double> v_by_p(matrix_size(r, K));
    deflated_hankel op{series.data(), g.N, g.M, g.L, K, rows, 0, r, a_by_p.data(), a_by_row.data(),
                       v_by_p.data()};
    const std::size_t from =
        policy.from == materialise_policy::automatic ? kernels.materialise_from : policy.from;
    std::vector<double> D;  // the deflated matrix, once built

    normal_source source(seed);
    std::vector<double> u(rows);
    std::vector<double> v(K);
    std::vector<double> w(rows);
    const std::int32_t sweeps = power_sweep_count(power_iterations);
    interrupt_meter meter;
    // The products with D_q: on the fly until D is built, then on D.
    const auto times = [&](const std::vector<double>& x, std::vector<double>& out) {
        if (D.empty()) {
            deflated_times(kernels, op, x, out, meter);
        } else {
            matrix_vector(D, x, out, meter);
        }
    };
    const auto transposed_times = [&](const std::vector<double>& x, std::vector<double>& out) {
        if (D.empty()) {
            deflated_transposed_times(kernels, op, x, out, meter);
        } else {
            transposed_matrix_vector(D, x, out, meter);
        }
    };
    for (std::size_t q = 0; q < r; ++q) {
        op.q = q;
        if (D.empty() && builds_matrix_now(policy, from, q, op)) {
            D = materialised(kernels, op, meter);
        }
        random_start_vector(source, v);
        for (std::int32_t it = 0; it < sweeps; ++it) {
            times(v, u);
            normalize_vector(u);
            transposed_times(u, v);
            normalize_vector(v);
        }
        times(v, w);
        const double sigma = dot(u, w);
        if (!continues_power_search(sigma)) {
            break;
        }
        orient_singular_pair(u, v);
        keep(sigma, u, v);
        if (!D.empty()) {
            deflate(D, u, v, sigma, meter);
            continue;
        }
        // Rounded as the in-place deflation rounds it: a = u[R] * sigma.
        for (std::size_t R = 0; R < rows; ++R) {
            const double a = u[R] * sigma;
            a_by_p[q * rows + R] = a;
            a_by_row[R * r + q] = a;
        }
        std::copy(v.begin(), v.end(), v_by_p.begin() + static_cast<std::ptrdiff_t>(q * K));
    }
}

singular_components power_singular_triples(const std::vector<double>& y, const block_geometry& g,
                                           std::size_t r, std::int32_t power_iterations,
                                           std::uint32_t seed) {
    const std::size_t n = g.N;
    singular_components out;
    out.reserve(r, n);
    matrix_free_power_triples(y, g, r, power_iterations, seed,
                              [&](double sigma, const std::vector<double>& u,
                                  const std::vector<double>& v) {
                                  out.append(diagonal_average(u, v, n, sigma), sigma);
                              });
    return out;
}

double matrix_free_working_bytes(const block_geometry& g, std::size_t r) {
    const double rows = static_cast<double>(g.rows);
    const double K = static_cast<double>(g.K);
    const double corrections = static_cast<double>(r) * (2.0 * rows + K);
    const double vectors = 2.0 * rows + K;
    // One component's anti-diagonal sums and scaled left vector.
    const double averaging = static_cast<double>(g.N) + static_cast<double>(g.L);
    return (corrections + vectors + averaging) * sizeof(double);
}
