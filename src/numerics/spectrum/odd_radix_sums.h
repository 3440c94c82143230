// The butterfly sums of an odd radix by symmetric pairs, written once over a
// vector type L (common/lanes_*.h, or one value per lane) for both screening
// transforms: the period search's stages (chirp_dft.cpp) and the frame
// screen's passes (frame_screen_kernels_body.h). It is included inside the
// namespace of each user (an instruction set's own, or an anonymous one), so
// that every copy is compiled for that user's set and defines nothing
// outside it; the includer has <cstddef> already.
#pragma once

// The sums b_k of an odd radix R (3, 5, or any larger one, known at run time
// only), pairing j with R - j, into br[0 .. R) and bi[0 .. R), from inputs
// j at vr + in + j * stride and vi + in + j * stride; cr[v] and sr[v] are
// cos and sin of 2 pi v / R. `work` holds the pair sums and differences,
// 4 (R / 2 + 1) registers. Every sum runs over j ascending: p_k from a_0 and
// q_k from 0.0 take h = R / 2 additions each, and b_k one more.
// Outputs k0 .. k0 + K - 1 of odd_radix_sums and their partners R - k, the
// pairs at pr, pi_, dr, di (index j = 1 .. h): each pair is loaded once for
// the K outputs, whose sums keep their own order.
template <class L, std::size_t K>
inline void odd_radix_outputs(std::size_t R, std::size_t k0, typename L::reg a0r,
                              typename L::reg a0i, const typename L::reg* pr,
                              const typename L::reg* pi_, const typename L::reg* dr,
                              const typename L::reg* di, const double* cr, const double* sr,
                              typename L::reg* br, typename L::reg* bi) {
    using reg = typename L::reg;
    reg tr[K];
    reg ti[K];
    reg ur[K];
    reg ui[K];
    std::size_t jk[K];  // (j k) mod R
    for (std::size_t c = 0; c < K; ++c) {
        tr[c] = a0r;
        ti[c] = a0i;
        // From +0.0, as written: 0.0 + (-0.0) is +0.0.
        ur[c] = L::splat(0.0);
        ui[c] = L::splat(0.0);
        jk[c] = 0;
    }
    for (std::size_t j = 1; j <= R / 2; ++j) {
        for (std::size_t c = 0; c < K; ++c) {
            jk[c] += k0 + c;
            if (jk[c] >= R) {
                jk[c] -= R;
            }
            const reg cs = L::splat(cr[jk[c]]);
            const reg sn = L::splat(sr[jk[c]]);
            tr[c] = L::add(tr[c], L::mul(pr[j], cs));
            ti[c] = L::add(ti[c], L::mul(pi_[j], cs));
            ur[c] = L::add(ur[c], L::mul(di[j], sn));
            ui[c] = L::add(ui[c], L::mul(dr[j], sn));
        }
    }
    for (std::size_t c = 0; c < K; ++c) {
        const std::size_t k = k0 + c;
        br[k] = L::add(tr[c], ur[c]);
        bi[k] = L::sub(ti[c], ui[c]);
        br[R - k] = L::sub(tr[c], ur[c]);
        bi[R - k] = L::add(ti[c], ui[c]);
    }
}

template <class L>
inline void odd_radix_sums(const double* __restrict vr, const double* __restrict vi, std::size_t in,
                           std::size_t stride, std::size_t R, const double* cr, const double* sr,
                           typename L::reg* work, typename L::reg* br, typename L::reg* bi) {
    using reg = typename L::reg;
    const std::size_t h = R / 2;
    reg* pr = work;
    reg* pi_ = pr + (h + 1);
    reg* dr = pi_ + (h + 1);
    reg* di = dr + (h + 1);
    const reg a0r = L::load(vr + in);
    const reg a0i = L::load(vi + in);
    reg sum_r = a0r;
    reg sum_i = a0i;
    for (std::size_t j = 1; j <= h; ++j) {
        const std::size_t a = in + j * stride;
        const std::size_t b = in + (R - j) * stride;
        const reg ar = L::load(vr + a);
        const reg ai = L::load(vi + a);
        const reg bre = L::load(vr + b);
        const reg bim = L::load(vi + b);
        pr[j] = L::add(ar, bre);
        pi_[j] = L::add(ai, bim);
        dr[j] = L::sub(ar, bre);
        di[j] = L::sub(ai, bim);
        sum_r = L::add(sum_r, pr[j]);
        sum_i = L::add(sum_i, pi_[j]);
    }
    br[0] = sum_r;
    bi[0] = sum_i;
    // Two outputs a sweep over the pairs.
    std::size_t k = 1;
    for (; k + 1 <= h; k += 2) {
        odd_radix_outputs<L, 2>(R, k, a0r, a0i, pr, pi_, dr, di, cr, sr, br, bi);
    }
    if (k <= h) odd_radix_outputs<L, 1>(R, k, a0r, a0i, pr, pi_, dr, di, cr, sr, br, bi);
}
