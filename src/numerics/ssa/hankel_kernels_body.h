// The kernels of hankel_kernels.h written once over a vector type `lanes`
// (common/lanes_*.h). Each instruction set's source file defines `lanes` and
// KELVOR_ISA_NAMESPACE and then includes this file,
// so every function here lives in that set's own namespace: code compiled for
// a wider set can never stand in for the baseline's at link time. Nothing in
// here may call an inline function from outside that namespace, except the
// lanes of its own set, which only files compiled for that set include.
//
// Loops keep the order of the plain formulas; lanes run independent sums.
// `Q` is the number of deflations when known at compile time, or `any_q`.

namespace KELVOR_ISA_NAMESPACE {

constexpr std::size_t any_q = ~std::size_t{0};
constexpr std::size_t W = lanes::width;
// Vectors of rows (or columns) handled side by side. Without corrections four
// independent sums hide the latency of the additions; every correction adds
// two operations per entry, which hide it by themselves, and the corrections'
// vectors must stay in registers.
template <std::size_t Q>
constexpr std::size_t blocks_for() {
    return Q == 0 ? 4 : Q <= 2 ? 2 : 1;
}
// The widest group a kernel takes at once (diagonal averaging).
constexpr std::size_t blocks = 4;

inline std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

template <std::size_t Q>
inline std::size_t deflations(const deflated_hankel& op) {
    return Q == any_q ? op.q : Q;
}

// D[R][j] for one entry, the corrections applied in triple order.
template <std::size_t Q>
inline double entry(const deflated_hankel& op, const double* row, std::size_t R, std::size_t j) {
    double x = row[j];
    const std::size_t q = deflations<Q>(op);
    for (std::size_t p = 0; p < q; ++p) {
        x = x - op.v_by_p[p * op.K + j] * op.a_by_p[p * op.rows + R];
    }
    return x;
}

// Rows [R, R + B * W) of one channel (row pointer `row`: row R + k starts at
// row + k), columns [j0, j1): out[R + k] += D[R + k][j] * v[j], j ascending.
// With Q known the rows' corrections a_p stay in registers for all columns.
template <std::size_t Q, std::size_t B>
inline void times_rows(const deflated_hankel& op, const double* row, std::size_t R,
                       const double* v, double* out, std::size_t j0, std::size_t j1) {
    constexpr std::size_t held = Q == any_q ? 1 : Q + 1;
    typename lanes::reg a[held][B];
    const double* v_of[held];
#pragma GCC unroll 16
    for (std::size_t p = 0; p + 1 < held; ++p) {
        v_of[p] = op.v_by_p + p * op.K;
#pragma GCC unroll 4
        for (std::size_t b = 0; b < B; ++b) {
            a[p][b] = lanes::load(op.a_by_p + p * op.rows + R + b * W);
        }
    }
    typename lanes::reg acc[B];
#pragma GCC unroll 4
    for (std::size_t b = 0; b < B; ++b) acc[b] = lanes::load(out + R + b * W);
    for (std::size_t j = j0; j < j1; ++j) {
        typename lanes::reg x[B];
#pragma GCC unroll 4
        for (std::size_t b = 0; b < B; ++b) x[b] = lanes::load(row + b * W + j);
        if constexpr (Q == any_q) {
            for (std::size_t p = 0; p < op.q; ++p) {
                const typename lanes::reg vp = lanes::splat(op.v_by_p[p * op.K + j]);
                const double* ap = op.a_by_p + p * op.rows + R;
                for (std::size_t b = 0; b < B; ++b) {
                    x[b] = lanes::sub(x[b], lanes::mul(vp, lanes::load(ap + b * W)));
                }
            }
        } else {
#pragma GCC unroll 16
            for (std::size_t p = 0; p < Q; ++p) {
                const typename lanes::reg vp = lanes::splat(v_of[p][j]);
#pragma GCC unroll 4
                for (std::size_t b = 0; b < B; ++b) {
                    x[b] = lanes::sub(x[b], lanes::mul(vp, a[p][b]));
                }
            }
        }
        const typename lanes::reg vj = lanes::splat(v[j]);
#pragma GCC unroll 4
        for (std::size_t b = 0; b < B; ++b) acc[b] = lanes::add(acc[b], lanes::mul(x[b], vj));
    }
#pragma GCC unroll 4
    for (std::size_t b = 0; b < B; ++b) lanes::store(out + R + b * W, acc[b]);
}

template <std::size_t Q>
void times(const deflated_hankel& op, const double* v, double* out, std::size_t j0,
           std::size_t j1) {
    for (std::size_t ch = 0; ch < op.M; ++ch) {
        const double* channel = op.series + ch * op.N;
        const std::size_t first = ch * op.L;
        std::size_t l = 0;
        constexpr std::size_t B = blocks_for<Q>();
        for (; l + B * W <= op.L; l += B * W) {
            times_rows<Q, B>(op, channel + l, first + l, v, out, j0, j1);
        }
        for (; l + W <= op.L; l += W) {
            times_rows<Q, 1>(op, channel + l, first + l, v, out, j0, j1);
        }
        for (; l < op.L; ++l) {
            const std::size_t R = first + l;
            double sum = out[R];
            for (std::size_t j = j0; j < j1; ++j) {
                sum += entry<Q>(op, channel + l, R, j) * v[j];
            }
            out[R] = sum;
        }
    }
}

// Columns [j, j + B * W): out = sum over R ascending of D[R][j] * u[R]. With
// Q known the columns' right vectors v_p stay in registers for all rows.
template <std::size_t Q, std::size_t B>
inline void transposed_columns(const deflated_hankel& op, const double* u, double* out,
                               std::size_t j) {
    constexpr std::size_t held = Q == any_q ? 1 : Q + 1;
    typename lanes::reg vv[held][B];
#pragma GCC unroll 16
    for (std::size_t p = 0; p + 1 < held; ++p) {
#pragma GCC unroll 4
        for (std::size_t b = 0; b < B; ++b) {
            vv[p][b] = lanes::load(op.v_by_p + p * op.K + j + b * W);
        }
    }
    typename lanes::reg acc[B];
#pragma GCC unroll 4
    for (std::size_t b = 0; b < B; ++b) acc[b] = lanes::splat(0.0);
    std::size_t R = 0;
    for (std::size_t ch = 0; ch < op.M; ++ch) {
        const double* channel = op.series + ch * op.N + j;
        for (std::size_t l = 0; l < op.L; ++l, ++R) {
            const double* aq = op.a_by_row + R * op.stride;
            typename lanes::reg x[B];
#pragma GCC unroll 4
            for (std::size_t b = 0; b < B; ++b) x[b] = lanes::load(channel + l + b * W);
            if constexpr (Q == any_q) {
                for (std::size_t p = 0; p < op.q; ++p) {
                    const typename lanes::reg ap = lanes::splat(aq[p]);
                    const double* vp = op.v_by_p + p * op.K + j;
                    for (std::size_t b = 0; b < B; ++b) {
                        x[b] = lanes::sub(x[b], lanes::mul(lanes::load(vp + b * W), ap));
                    }
                }
            } else {
#pragma GCC unroll 16
                for (std::size_t p = 0; p < Q; ++p) {
                    const typename lanes::reg ap = lanes::splat(aq[p]);
#pragma GCC unroll 4
                    for (std::size_t b = 0; b < B; ++b) {
                        x[b] = lanes::sub(x[b], lanes::mul(vv[p][b], ap));
                    }
                }
            }
            const typename lanes::reg weight = lanes::splat(u[R]);
#pragma GCC unroll 4
            for (std::size_t b = 0; b < B; ++b) {
                acc[b] = lanes::add(acc[b], lanes::mul(x[b], weight));
            }
        }
    }
#pragma GCC unroll 4
    for (std::size_t b = 0; b < B; ++b) lanes::store(out + j + b * W, acc[b]);
}

template <std::size_t Q>
void transposed_times(const deflated_hankel& op, const double* u, double* out, std::size_t j0,
                      std::size_t j1) {
    std::size_t j = j0;
    constexpr std::size_t B = blocks_for<Q>();
    for (; j + B * W <= j1; j += B * W) transposed_columns<Q, B>(op, u, out, j);
    for (; j + W <= j1; j += W) transposed_columns<Q, 1>(op, u, out, j);
    for (; j < j1; ++j) {
        double sum = 0.0;
        std::size_t R = 0;
        for (std::size_t ch = 0; ch < op.M; ++ch) {
            const double* channel = op.series + ch * op.N;
            for (std::size_t l = 0; l < op.L; ++l, ++R) {
                sum += entry<Q>(op, channel + l, R, j) * u[R];
            }
        }
        out[j] = sum;
    }
}

void materialise(const deflated_hankel& op, double* out, std::size_t row0, std::size_t row1) {
    for (std::size_t R = row0; R < row1; ++R) {
        const double* row = op.series + (R / op.L) * op.N + R % op.L;
        double* target = out + R * op.K;
        std::size_t j = 0;
        for (; j + W <= op.K; j += W) {
            typename lanes::reg x = lanes::load(row + j);
            for (std::size_t p = 0; p < op.q; ++p) {
                const typename lanes::reg ap = lanes::splat(op.a_by_p[p * op.rows + R]);
                x = lanes::sub(x, lanes::mul(lanes::load(op.v_by_p + p * op.K + j), ap));
            }
            lanes::store(target + j, x);
        }
        for (; j < op.K; ++j) target[j] = entry<any_q>(op, row, R, j);
    }
}

// Anti-diagonal t gets scaled[i] * v[t - i] for i = lo(t) .. hi(t) ascending.
inline std::size_t diagonal_lo(std::size_t t, std::size_t K) { return t >= K ? t - K + 1 : 0; }
inline std::size_t diagonal_hi(std::size_t t, std::size_t L) { return smaller(L - 1, t); }

inline double diagonal_sum(const double* scaled, std::size_t L, const double* v, std::size_t t,
                           std::size_t from, double sum) {
    const std::size_t hi = diagonal_hi(t, L);
    for (std::size_t i = from; i <= hi; ++i) sum = scaled[i] * v[t - i] + sum;
    return sum;
}

void diagonal_means(const double* scaled, std::size_t L, const double* v, std::size_t K,
                    double* out, std::size_t t0, std::size_t t1) {
    constexpr std::size_t G = blocks * W;
    if (L == 0 || K == 0) {
        for (std::size_t t = t0; t < t1; ++t) out[t] = 0.0;
        return;
    }
    const std::size_t last = L + K - 2;  // the last anti-diagonal
    std::size_t t = t0;
    double sums[G];
    while (t < t1) {
        // Lanes over G consecutive t share the rows that every one of them
        // has: from the last lane's first row to the first lane's last row.
        // The rows before (and after) that range, which only some lanes have,
        // come first (and last), one lane at a time, so each sum keeps its order.
        const bool whole = t + G <= t1 && t + G - 1 <= last;
        const std::size_t common_lo = whole ? diagonal_lo(t + G - 1, K) : 0;
        const std::size_t common_hi = diagonal_hi(t, L);
        if (!whole || common_lo > common_hi) {
            const std::size_t stop = whole ? t + G : t + 1;
            for (; t < stop; ++t) {
                if (t > last) {
                    out[t] = 0.0;
                    continue;
                }
                const std::size_t lo = diagonal_lo(t, K);
                const double count = static_cast<double>(diagonal_hi(t, L) - lo + 1);
                out[t] = diagonal_sum(scaled, L, v, t, lo, 0.0) / count;
            }
            continue;
        }
        for (std::size_t k = 0; k < G; ++k) {
            double sum = 0.0;
            for (std::size_t i = diagonal_lo(t + k, K); i < common_lo; ++i) {
                sum = scaled[i] * v[t + k - i] + sum;
            }
            sums[k] = sum;
        }
        typename lanes::reg acc[blocks];
        for (std::size_t b = 0; b < blocks; ++b) acc[b] = lanes::load(sums + b * W);
        for (std::size_t i = common_lo; i <= common_hi; ++i) {
            const typename lanes::reg s = lanes::splat(scaled[i]);
            const double* window = v + (t - i);
            for (std::size_t b = 0; b < blocks; ++b) {
                acc[b] = lanes::add(lanes::mul(s, lanes::load(window + b * W)), acc[b]);
            }
        }
        for (std::size_t b = 0; b < blocks; ++b) lanes::store(sums + b * W, acc[b]);
        for (std::size_t k = 0; k < G; ++k) {
            const std::size_t lo = diagonal_lo(t + k, K);
            const double count = static_cast<double>(diagonal_hi(t + k, L) - lo + 1);
            out[t + k] =
                diagonal_sum(scaled, L, v, t + k, common_hi + 1, sums[k]) / count;
        }
        t += G;
    }
}

// Kernels for q known at compile time up to this bound; beyond it the
// corrections are looped over at run time.
constexpr std::size_t unrolled_q = 8;

template <template <std::size_t> class Kernel, std::size_t Q = 0>
struct by_q {
    template <typename... Args>
    static void run(std::size_t q, Args... args) {
        if constexpr (Q > unrolled_q) {
            Kernel<any_q>::run(args...);
        } else {
            if (q == Q) {
                Kernel<Q>::run(args...);
            } else {
                by_q<Kernel, Q + 1>::run(q, args...);
            }
        }
    }
};

template <std::size_t Q>
struct times_kernel {
    static void run(const deflated_hankel& op, const double* v, double* out, std::size_t j0,
                    std::size_t j1) {
        times<Q>(op, v, out, j0, j1);
    }
};

template <std::size_t Q>
struct transposed_kernel {
    static void run(const deflated_hankel& op, const double* u, double* out, std::size_t j0,
                    std::size_t j1) {
        transposed_times<Q>(op, u, out, j0, j1);
    }
};

void times_entry(const deflated_hankel& op, const double* v, double* out, std::size_t j0,
                 std::size_t j1) {
    by_q<times_kernel>::run(op.q, op, v, out, j0, j1);
}

void transposed_entry(const deflated_hankel& op, const double* u, double* out, std::size_t j0,
                      std::size_t j1) {
    by_q<transposed_kernel>::run(op.q, op, u, out, j0, j1);
}

}  // namespace KELVOR_ISA_NAMESPACE
