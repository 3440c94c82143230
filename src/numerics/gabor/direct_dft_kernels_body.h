// The kernels of direct_dft_kernels.h written once over a vector type `lanes`
// (common/lanes_*.h) and a count `frames_per_pass`. Each instruction set's
// source file defines both and KELVOR_ISA_NAMESPACE and then includes this
// file, so every function here lives in that set's own namespace. Nothing in
// here may call an inline function from outside that namespace, except the
// lanes of its own set, which only files compiled for that set include.

namespace KELVOR_ISA_NAMESPACE {

constexpr std::size_t W = lanes::width;
constexpr std::size_t parts = direct_group / W;  // registers per group and part

// One group's registers of one part: its outputs side by side.
using group_registers = typename lanes::reg[parts];

// The sums of F frames against one group of factors over terms
// 0 .. terms - 1, both parts from 0.0: each term's factors are loaded once
// for all F frames, and add_term(f, j, fr, fi, sum_re, sum_im) adds frame f's
// term j to that frame's registers.
template <std::size_t F, class AddTerm>
[[gnu::always_inline]] inline void group_frames(const double* factors_re,
                                                const double* factors_im, std::size_t terms,
                                                AddTerm add_term, double* re, double* im) {
    group_registers sum_re[F];
    group_registers sum_im[F];
#pragma GCC unroll 8
    for (std::size_t f = 0; f < F; ++f) {
#pragma GCC unroll 4
        for (std::size_t p = 0; p < parts; ++p) {
            sum_re[f][p] = lanes::splat(0.0);
            sum_im[f][p] = lanes::splat(0.0);
        }
    }
    for (std::size_t j = 0; j < terms; ++j) {
        group_registers fr;
        group_registers fi;
#pragma GCC unroll 4
        for (std::size_t p = 0; p < parts; ++p) {
            fr[p] = lanes::load(factors_re + j * direct_group + p * W);
            fi[p] = lanes::load(factors_im + j * direct_group + p * W);
        }
#pragma GCC unroll 8
        for (std::size_t f = 0; f < F; ++f) add_term(f, j, fr, fi, sum_re[f], sum_im[f]);
    }
#pragma GCC unroll 8
    for (std::size_t f = 0; f < F; ++f) {
#pragma GCC unroll 4
        for (std::size_t p = 0; p < parts; ++p) {
            lanes::store(re + f * direct_group + p * W, sum_re[f][p]);
            lanes::store(im + f * direct_group + p * W, sum_im[f][p]);
        }
    }
}

// F frames (frame f at values + 2 * f * n, real and imaginary parts
// interleaved) against one group of factors.
template <std::size_t F>
inline void frames_sums(const double* factors_re, const double* factors_im, std::size_t n,
                        const double* values, double* re, double* im) {
    const auto add_term = [&](std::size_t f, std::size_t j, const group_registers& fr,
                              const group_registers& fi, group_registers& sum_re,
                              group_registers& sum_im) {
        const typename lanes::reg ar = lanes::splat(values[2 * (f * n + j)]);
        const typename lanes::reg ai = lanes::splat(values[2 * (f * n + j) + 1]);
#pragma GCC unroll 4
        for (std::size_t p = 0; p < parts; ++p) {
            sum_re[p] = lanes::add(sum_re[p], lanes::sub(lanes::mul(ar, fr[p]), lanes::mul(ai, fi[p])));
            sum_im[p] = lanes::add(sum_im[p], lanes::add(lanes::mul(ar, fi[p]), lanes::mul(ai, fr[p])));
        }
    };
    group_frames<F>(factors_re, factors_im, n, add_term, re, im);
}

inline void group_sums(const double* factors_re, const double* factors_im, std::size_t n,
                       const std::complex<double>* in, std::size_t frames, double* re,
                       double* im) {
    // std::complex<double> is laid out as double[2]: real, then imaginary.
    const double* values = reinterpret_cast<const double*>(in);
    std::size_t f = 0;
    for (; f + frames_per_pass <= frames; f += frames_per_pass) {
        frames_sums<frames_per_pass>(factors_re, factors_im, n, values + 2 * f * n,
                                   re + f * direct_group, im + f * direct_group);
    }
    for (; f < frames; ++f) {
        frames_sums<1>(factors_re, factors_im, n, values + 2 * f * n, re + f * direct_group,
                       im + f * direct_group);
    }
}

// Terms j_begin .. j_end - 1 of F Hermitian rows (row f at values + 2 * f *
// bins, real and imaginary parts interleaved) added to their running real
// sums. Term j >= bins (Mirrored) takes value m = n - j conjugated,
// (a.re, -a.im); its product's real part a.re * f.re - (-a.im) * f.im is
// formed as a.re * f.re + a.im * f.im, the same bits: (-x) * y is -(x * y)
// exactly, and x - (-y) is by definition x + y.
template <std::size_t F, bool Mirrored>
[[gnu::always_inline]] inline void add_real_terms(typename lanes::reg (&sum)[F][parts],
                                                  const double* factors_re,
                                                  const double* factors_im, std::size_t n,
                                                  std::size_t bins, std::size_t j_begin,
                                                  std::size_t j_end, const double* values) {
    for (std::size_t j = j_begin; j < j_end; ++j) {
        const std::size_t v = Mirrored ? n - j : j;
        typename lanes::reg fr[parts];
        typename lanes::reg fi[parts];
#pragma GCC unroll 4
        for (std::size_t p = 0; p < parts; ++p) {
            fr[p] = lanes::load(factors_re + j * direct_group + p * W);
            fi[p] = lanes::load(factors_im + j * direct_group + p * W);
        }
#pragma GCC unroll 8
        for (std::size_t f = 0; f < F; ++f) {
            const typename lanes::reg ar = lanes::splat(values[2 * (f * bins + v)]);
            const typename lanes::reg ai = lanes::splat(values[2 * (f * bins + v) + 1]);
#pragma GCC unroll 4
            for (std::size_t p = 0; p < parts; ++p) {
                const typename lanes::reg product =
                    Mirrored ? lanes::add(lanes::mul(ar, fr[p]), lanes::mul(ai, fi[p]))
                             : lanes::sub(lanes::mul(ar, fr[p]), lanes::mul(ai, fi[p]));
                sum[f][p] = lanes::add(sum[f][p], product);
            }
        }
    }
}

// F rows against one group of factors, terms j0 .. j1 - 1 added to the
// running sums re[f * direct_group + l].
template <std::size_t F>
inline void hermitian_frames_real(const double* factors_re, const double* factors_im,
                                  std::size_t n, std::size_t bins, std::size_t j0, std::size_t j1,
                                  const double* values, double* re) {
    typename lanes::reg sum[F][parts];
#pragma GCC unroll 8
    for (std::size_t f = 0; f < F; ++f) {
#pragma GCC unroll 4
        for (std::size_t p = 0; p < parts; ++p) {
            sum[f][p] = lanes::load(re + f * direct_group + p * W);
        }
    }
    const std::size_t stored = j1 < bins ? j1 : bins;
    add_real_terms<F, false>(sum, factors_re, factors_im, n, bins, j0, stored, values);
    add_real_terms<F, true>(sum, factors_re, factors_im, n, bins, j0 > stored ? j0 : stored, j1,
                            values);
#pragma GCC unroll 8
    for (std::size_t f = 0; f < F; ++f) {
#pragma GCC unroll 4
        for (std::size_t p = 0; p < parts; ++p) {
            lanes::store(re + f * direct_group + p * W, sum[f][p]);
        }
    }
}

inline void hermitian_real_sums(const double* factors_re, const double* factors_im, std::size_t n,
                                std::size_t j0, std::size_t j1, const std::complex<double>* rows,
                                std::size_t frames, double* re) {
    const double* values = reinterpret_cast<const double*>(rows);
    const std::size_t bins = n / 2 + 1;
    std::size_t f = 0;
    for (; f + real_frames_per_pass <= frames; f += real_frames_per_pass) {
        hermitian_frames_real<real_frames_per_pass>(factors_re, factors_im, n, bins, j0, j1,
                                                    values + 2 * f * bins, re + f * direct_group);
    }
    for (; f < frames; ++f) {
        hermitian_frames_real<1>(factors_re, factors_im, n, bins, j0, j1, values + 2 * f * bins,
                                 re + f * direct_group);
    }
}

inline void sparse_real_sums(const double* factors_re, const double* factors_im,
                             const std::uint32_t* terms, const double* values, std::size_t count,
                             double* re) {
    typename lanes::reg sum[parts];
#pragma GCC unroll 4
    for (std::size_t p = 0; p < parts; ++p) {
        sum[p] = lanes::splat(0.0);
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t j = terms[k];
        const typename lanes::reg ar = lanes::splat(values[2 * k]);
        const typename lanes::reg ai = lanes::splat(values[2 * k + 1]);
#pragma GCC unroll 4
        for (std::size_t p = 0; p < parts; ++p) {
            const typename lanes::reg fr = lanes::load(factors_re + j * direct_group + p * W);
            const typename lanes::reg fi = lanes::load(factors_im + j * direct_group + p * W);
            sum[p] = lanes::add(sum[p], lanes::sub(lanes::mul(ar, fr), lanes::mul(ai, fi)));
        }
    }
#pragma GCC unroll 4
    for (std::size_t p = 0; p < parts; ++p) {
        lanes::store(re + p * W, sum[p]);
    }
}

// F real frames (frame f at rows + f * stride) against one group of factors,
// over `terms` terms.
template <std::size_t F>
inline void window_frames_sums(const double* factors_re, const double* factors_im, std::size_t terms,
                             const double* rows, std::size_t stride, double* re, double* im) {
    const auto add_term = [&](std::size_t f, std::size_t j, const group_registers& fr,
                              const group_registers& fi, group_registers& sum_re,
                              group_registers& sum_im) {
        const typename lanes::reg a = lanes::splat(rows[f * stride + j]);
#pragma GCC unroll 4
        for (std::size_t p = 0; p < parts; ++p) {
            sum_re[p] = lanes::add(sum_re[p], lanes::mul(a, fr[p]));
            sum_im[p] = lanes::add(sum_im[p], lanes::mul(a, fi[p]));
        }
    };
    group_frames<F>(factors_re, factors_im, terms, add_term, re, im);
}

inline void real_group_sums(const double* factors_re, const double* factors_im, std::size_t terms,
                            const double* rows, std::size_t stride, std::size_t frames, double* re,
                            double* im) {
    constexpr std::size_t per_pass = window_frames_per_pass;
    std::size_t f = 0;
    for (; f + per_pass <= frames; f += per_pass) {
        window_frames_sums<per_pass>(factors_re, factors_im, terms, rows + f * stride, stride,
                                   re + f * direct_group, im + f * direct_group);
    }
    for (; f < frames; ++f) {
        window_frames_sums<1>(factors_re, factors_im, terms, rows + f * stride, stride,
                            re + f * direct_group, im + f * direct_group);
    }
}

// Two sets of L::width parts per pass. Within a set, part i's
// products of terms j .. j + width - 1 are one register; transposed, register
// t holds term j + t of every part, and adding the registers in t order adds
// each part's products in ascending order. The two sets keep two chains of
// additions in flight.
template <class L>
inline void part_sums(const double* const* rows, const double* scale,
                      const double* const* columns, std::size_t count, std::size_t terms,
                      double* out) {
    constexpr std::size_t P = L::width;
    for (std::size_t first = 0; first < count; first += 2 * P) {
        const std::size_t here = count - first < 2 * P ? count - first : 2 * P;
        // Missing parts repeat the last one; their sums are not stored.
        const double* row[2 * P];
        const double* column[2 * P];
        for (std::size_t i = 0; i < 2 * P; ++i) {
            const std::size_t from = first + (i < here ? i : here - 1);
            row[i] = rows[from];
            column[i] = columns[from];
        }
        typename L::reg sum[2] = {L::splat(0.0), L::splat(0.0)};
        std::size_t j = 0;
        for (; j + P <= terms; j += P) {
            typename L::reg product[2][P];
            const typename L::reg factor = L::load(scale + j);
#pragma GCC unroll 8
            for (std::size_t set = 0; set < 2; ++set) {
#pragma GCC unroll 8
                for (std::size_t i = 0; i < P; ++i) {
                    product[set][i] = L::mul(L::mul(L::load(row[set * P + i] + j), factor),
                                             L::load(column[set * P + i] + j));
                }
                L::transpose(product[set]);
            }
#pragma GCC unroll 8
            for (std::size_t t = 0; t < P; ++t) {
                sum[0] = L::add(sum[0], product[0][t]);
                sum[1] = L::add(sum[1], product[1][t]);
            }
        }
        for (; j < terms; ++j) {
            double product[2 * P];
            for (std::size_t i = 0; i < 2 * P; ++i) product[i] = (row[i][j] * scale[j]) * column[i][j];
            sum[0] = L::add(sum[0], L::load(product));
            sum[1] = L::add(sum[1], L::load(product + P));
        }
        double sums[2 * P];
        L::store(sums, sum[0]);
        L::store(sums + P, sum[1]);
        for (std::size_t i = 0; i < here; ++i) out[first + i] = sums[i];
    }
}

// One bin of a screened batch (direct_dft_kernels.h), S::width slots a
// register: S is a set's lanes with the masks and the rounding to single
// precision that settling needs. The ends of both parts' intervals are
// rounded and compared, and the settled float or the open marker is chosen,
// without branches.
template <class S>
inline unsigned settle_bin_by(const settle_batch& batch, const double* zk, const double* zm,
                              double k, float* out_re, float* out_im) {
    using reg = typename S::reg;
    constexpr std::size_t half = settle_slots / 2;
    const reg kd = S::splat(k);
    const reg slack = S::splat(batch.slack);
    const reg rel = S::splat(batch.rounding);
    const reg halve = S::splat(0.5);
    const auto settle = [&](reg v, reg e, reg e_ok, float* out) {
        const reg margin = S::add(e, S::mul(rel, S::magnitude(v)));
        const reg lo = S::sub(v, margin);
        const reg hi = S::add(v, margin);
        return S::settled_floats(lo, hi, S::both(S::away_from_zero(lo, hi), e_ok), batch.open, out);
    };
    unsigned settled = 0;
    for (std::size_t b = 0; b < settle_slots; b += S::width) {
        // (Z[k] + conj Z[n - k]) / 2 and (Z[k] - conj Z[n - k]) / 2i: the two
        // real frames of a lane, the second in the slots from `half` on.
        const reg re = S::mul(S::add(S::load(zk + b), S::load(zm + b)), halve);
        const reg im = b < half ? S::mul(S::sub(S::load(zk + half + b), S::load(zm + half + b)), halve)
                                : S::mul(S::sub(S::load(zm + b - half), S::load(zk + b - half)), halve);
        const reg e =
            S::mul(S::add(S::load(batch.base + b), S::mul(S::load(batch.slope + b), kd)), slack);
        const reg e_ok = S::nonnegative(e);
        settled |= (settle(re, e, e_ok, out_re + b) & settle(im, e, e_ok, out_im + b)) << b;
    }
    return settled;
}

}  // namespace KELVOR_ISA_NAMESPACE
