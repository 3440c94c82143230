// The passes of frame_screen_kernels.h written once over a vector type
// `lanes` (common/lanes_*.h). Each instruction set's source file defines it
// and KELVOR_ISA_NAMESPACE and then includes this file, so every function
// here lives in that set's own namespace.

namespace KELVOR_ISA_NAMESPACE {

constexpr std::size_t W = lanes::width;
constexpr std::size_t regs = screen_lanes / W;  // registers per part of an element
using reg = typename lanes::reg;

// One element of the batch: screen_lanes complex values.
struct element {
    reg re[regs];
    reg im[regs];
};

inline element load_element(const double* at) {
    element e;
    for (std::size_t i = 0; i < regs; ++i) {
        e.re[i] = lanes::load(at + i * W);
        e.im[i] = lanes::load(at + screen_lanes + i * W);
    }
    return e;
}

inline void store_element(double* at, const element& e) {
    for (std::size_t i = 0; i < regs; ++i) {
        lanes::store(at + i * W, e.re[i]);
        lanes::store(at + screen_lanes + i * W, e.im[i]);
    }
}

inline element plus(const element& a, const element& b) {
    element e;
    for (std::size_t i = 0; i < regs; ++i) {
        e.re[i] = lanes::add(a.re[i], b.re[i]);
        e.im[i] = lanes::add(a.im[i], b.im[i]);
    }
    return e;
}

inline element minus(const element& a, const element& b) {
    element e;
    for (std::size_t i = 0; i < regs; ++i) {
        e.re[i] = lanes::sub(a.re[i], b.re[i]);
        e.im[i] = lanes::sub(a.im[i], b.im[i]);
    }
    return e;
}

// a * (cr + i ci), the plain formula.
inline element times(const element& a, double cr, double ci) {
    const reg r = lanes::splat(cr);
    const reg i = lanes::splat(ci);
    element e;
    for (std::size_t k = 0; k < regs; ++k) {
        e.re[k] = lanes::sub(lanes::mul(a.re[k], r), lanes::mul(a.im[k], i));
        e.im[k] = lanes::add(lanes::mul(a.re[k], i), lanes::mul(a.im[k], r));
    }
    return e;
}

constexpr std::size_t element_size = 2 * screen_lanes;

inline void radix2(const screen_pass& ps, const double* in, double* out) {
    const std::size_t sub = ps.sub;
    const std::size_t s = ps.stride;
    for (std::size_t q = 0; q < sub; ++q) {
        const double wr = ps.twiddles[2 * q];
        const double wi = ps.twiddles[2 * q + 1];
        for (std::size_t p = 0; p < s; ++p) {
            const element a0 = load_element(in + (p + s * q) * element_size);
            const element a1 = load_element(in + (p + s * (q + sub)) * element_size);
            store_element(out + (p + s * (2 * q)) * element_size, plus(a0, a1));
            store_element(out + (p + s * (2 * q + 1)) * element_size, times(minus(a0, a1), wr, wi));
        }
    }
}

// A pass of radix R one register of an element at a time, so that all R
// inputs stay in registers: `butterfly(xr, xi, yr, yi)` maps the R inputs'
// parts to the R outputs' before the twiddles, and output u > 0 is then
// multiplied by w_q^u (the plain formula).
template <std::size_t R, class Butterfly>
inline void pass_by_registers(const screen_pass& ps, const double* in, double* out,
                              Butterfly butterfly) {
    const std::size_t sub = ps.sub;
    const std::size_t s = ps.stride;
    for (std::size_t q = 0; q < sub; ++q) {
        const double* w = ps.twiddles + 2 * (R - 1) * q;
        for (std::size_t p = 0; p < s; ++p) {
            const double* a = in + (p + s * q) * element_size;
            const std::size_t in_step = s * sub * element_size;
            double* o = out + (p + s * (R * q)) * element_size;
            const std::size_t out_step = s * element_size;
            for (std::size_t i = 0; i < regs; ++i) {
                const std::size_t re = i * W;
                const std::size_t im = screen_lanes + i * W;
                reg xr[R];
                reg xi[R];
                for (std::size_t t = 0; t < R; ++t) {
                    xr[t] = lanes::load(a + t * in_step + re);
                    xi[t] = lanes::load(a + t * in_step + im);
                }
                reg yr[R];
                reg yi[R];
                butterfly(xr, xi, yr, yi);
                lanes::store(o + re, yr[0]);
                lanes::store(o + im, yi[0]);
                for (std::size_t u = 1; u < R; ++u) {
                    const reg wr = lanes::splat(w[2 * (u - 1)]);
                    const reg wi = lanes::splat(w[2 * (u - 1) + 1]);
                    lanes::store(o + u * out_step + re,
                                 lanes::sub(lanes::mul(yr[u], wr), lanes::mul(yi[u], wi)));
                    lanes::store(o + u * out_step + im,
                                 lanes::add(lanes::mul(yr[u], wi), lanes::mul(yi[u], wr)));
                }
            }
        }
    }
}

// x_t + x_u and x_t - x_u, both parts.
struct pair_sums {
    reg sr, si, dr, di;
    pair_sums(const reg* xr, const reg* xi, std::size_t t, std::size_t u)
        : sr(lanes::add(xr[t], xr[u])),
          si(lanes::add(xi[t], xi[u])),
          dr(lanes::sub(xr[t], xr[u])),
          di(lanes::sub(xi[t], xi[u])) {}
};

// y = c - i b and its partner c + i b, into outputs u and v.
inline void minus_plus_i(reg cr, reg ci, reg br, reg bi, reg* yr, reg* yi, std::size_t u,
                         std::size_t v) {
    yr[u] = lanes::add(cr, bi);
    yi[u] = lanes::sub(ci, br);
    yr[v] = lanes::sub(cr, bi);
    yi[v] = lanes::add(ci, br);
}

// Radix 4: outputs 1 and 3 are d02 -+ i d13, output 2 s02 - s13.
inline void radix4(const screen_pass& ps, const double* in, double* out) {
    pass_by_registers<4>(ps, in, out, [](const reg* xr, const reg* xi, reg* yr, reg* yi) {
        const pair_sums e(xr, xi, 0, 2);
        const pair_sums o(xr, xi, 1, 3);
        yr[0] = lanes::add(e.sr, o.sr);
        yi[0] = lanes::add(e.si, o.si);
        yr[2] = lanes::sub(e.sr, o.sr);
        yi[2] = lanes::sub(e.si, o.si);
        minus_plus_i(e.dr, e.di, o.dr, o.di, yr, yi, 1, 3);
    });
}

// The odd radices 3 and 5 by their symmetric pairs: with s = a_t + a_(r-t)
// and d = a_t - a_(r-t), outputs u and r - u share a real-weighted sum of the
// s and differ by the sign of i times one of the d, so each output costs
// real products instead of complex ones. Their constants are the doubles
// nearest cos and sin of 2 pi / 3, 2 pi / 5 and 4 pi / 5 (each within u of
// its own value; the table's constants are not read); frame_screen.cpp bounds
// the roundings.
constexpr double sin_60 = 0x1.bb67ae8584caap-1;   // sqrt(3) / 2
constexpr double cos_72 = 0x1.3c6ef372fe950p-2;   // (sqrt(5) - 1) / 4
constexpr double sin_72 = 0x1.e6f0e134454ffp-1;
constexpr double cos_144 = -0x1.9e3779b97f4a8p-1;  // -(sqrt(5) + 1) / 4
constexpr double sin_144 = 0x1.2cf2304755a5ep-1;

// y1, y2 = a0 - s / 2 -+ i (sqrt(3) / 2) d.
inline void radix3(const screen_pass& ps, const double* in, double* out) {
    pass_by_registers<3>(ps, in, out, [](const reg* xr, const reg* xi, reg* yr, reg* yi) {
        const reg half = lanes::splat(0.5);
        const reg h = lanes::splat(sin_60);
        const pair_sums x(xr, xi, 1, 2);
        yr[0] = lanes::add(xr[0], x.sr);
        yi[0] = lanes::add(xi[0], x.si);
        minus_plus_i(lanes::sub(xr[0], lanes::mul(half, x.sr)),
                     lanes::sub(xi[0], lanes::mul(half, x.si)), lanes::mul(h, x.dr),
                     lanes::mul(h, x.di), yr, yi, 1, 2);
    });
}

// With e^(-2 pi i / 5) = cos_72 - i sin_72 and its square cos_144 - i sin_144:
// y1, y4 = p -+ i b and y2, y3 = p' -+ i b', p = a0 + cos_72 s1 + cos_144 s2,
// b = sin_72 d1 + sin_144 d2, p' = a0 + cos_144 s1 + cos_72 s2,
// b' = sin_144 d1 - sin_72 d2.
inline void radix5(const screen_pass& ps, const double* in, double* out) {
    pass_by_registers<5>(ps, in, out, [](const reg* xr, const reg* xi, reg* yr, reg* yi) {
        const reg c1 = lanes::splat(cos_72);
        const reg c2 = lanes::splat(cos_144);
        const reg s1 = lanes::splat(sin_72);
        const reg s2 = lanes::splat(sin_144);
        const pair_sums x1(xr, xi, 1, 4);
        const pair_sums x2(xr, xi, 2, 3);
        yr[0] = lanes::add(lanes::add(xr[0], x1.sr), x2.sr);
        yi[0] = lanes::add(lanes::add(xi[0], x1.si), x2.si);
        const auto weighted = [&](reg a0, reg u, reg cu, reg v, reg cv) {
            return lanes::add(lanes::add(a0, lanes::mul(cu, u)), lanes::mul(cv, v));
        };
        minus_plus_i(weighted(xr[0], x1.sr, c1, x2.sr, c2), weighted(xi[0], x1.si, c1, x2.si, c2),
                     lanes::add(lanes::mul(s1, x1.dr), lanes::mul(s2, x2.dr)),
                     lanes::add(lanes::mul(s1, x1.di), lanes::mul(s2, x2.di)), yr, yi, 1, 4);
        minus_plus_i(weighted(xr[0], x1.sr, c2, x2.sr, c1), weighted(xi[0], x1.si, c2, x2.si, c1),
                     lanes::sub(lanes::mul(s2, x1.dr), lanes::mul(s1, x2.dr)),
                     lanes::sub(lanes::mul(s2, x1.di), lanes::mul(s1, x2.di)), yr, yi, 2, 3);
    });
}

// The odd prime radices from 7 on, known at run time only, by symmetric
// pairs as radix 3 and 5 go, with the table's constants: with s_t = a_t +
// a_(r-t) and d_t = a_t - a_(r-t) for t = 1 .. h = (r - 1) / 2, and c[v] =
// C_v - i S_v,
//   b_u = p_u + i q_u,  b_(r-u) = p_u - i q_u,
//   p_u = a_0 + sum_t C_(tu mod r) s_t,  q_u = sum_t (-S_(tu mod r)) d_t,
// as c[(r - t) u] is the conjugate of c[t u]. Each term is then two real
// products per part instead of a complex product, a quarter of the
// operations of summing every input against every constant.

// The pairs of one register of a butterfly: set j (s re, s im, d re, d im)
// of pair t at (j h + t - 1) W.
struct register_pairs {
    double* at;
    std::size_t h;
    void put(std::size_t j, std::size_t t, reg v) const {
        lanes::store(at + (j * h + t - 1) * W, v);
    }
    reg get(std::size_t j, std::size_t t) const { return lanes::load(at + (j * h + t - 1) * W); }
};

// Outputs u0 .. u0 + U - 1 of one register of a butterfly and their partners
// r - u, twiddled and stored: each pair is loaded once for the U outputs,
// and every sum still runs over t ascending.
template <std::size_t U>
[[gnu::always_inline]] inline void pair_outputs(const register_pairs& pairs, std::size_t r,
                                                std::size_t u0, const double* c, const double* w,
                                                reg x0r, reg x0i, double* o, std::size_t out_step) {
    reg pr[U];
    reg pi[U];
    reg qr[U];
    reg qi[U];
    std::size_t v[U];  // (t u) mod r
    for (std::size_t k = 0; k < U; ++k) {
        v[k] = u0 + k;
        const reg cv = lanes::splat(c[2 * v[k]]);
        const reg sv = lanes::splat(c[2 * v[k] + 1]);
        pr[k] = lanes::add(x0r, lanes::mul(pairs.get(0, 1), cv));
        pi[k] = lanes::add(x0i, lanes::mul(pairs.get(1, 1), cv));
        qr[k] = lanes::mul(pairs.get(2, 1), sv);
        qi[k] = lanes::mul(pairs.get(3, 1), sv);
    }
    for (std::size_t t = 2; t <= pairs.h; ++t) {
        const reg sr = pairs.get(0, t);
        const reg si = pairs.get(1, t);
        const reg dr = pairs.get(2, t);
        const reg di = pairs.get(3, t);
        for (std::size_t k = 0; k < U; ++k) {
            v[k] += u0 + k;
            if (v[k] >= r) v[k] -= r;
            const reg cv = lanes::splat(c[2 * v[k]]);
            const reg sv = lanes::splat(c[2 * v[k] + 1]);
            pr[k] = lanes::add(pr[k], lanes::mul(sr, cv));
            pi[k] = lanes::add(pi[k], lanes::mul(si, cv));
            qr[k] = lanes::add(qr[k], lanes::mul(dr, sv));
            qi[k] = lanes::add(qi[k], lanes::mul(di, sv));
        }
    }
    const auto twiddled = [&](std::size_t u, reg yr, reg yi) {
        const reg wr = lanes::splat(w[2 * (u - 1)]);
        const reg wi = lanes::splat(w[2 * (u - 1) + 1]);
        lanes::store(o + u * out_step, lanes::sub(lanes::mul(yr, wr), lanes::mul(yi, wi)));
        lanes::store(o + u * out_step + screen_lanes,
                     lanes::add(lanes::mul(yr, wi), lanes::mul(yi, wr)));
    };
    for (std::size_t k = 0; k < U; ++k) {
        twiddled(u0 + k, lanes::sub(pr[k], qi[k]), lanes::add(pi[k], qr[k]));
        twiddled(r - u0 - k, lanes::add(pr[k], qi[k]), lanes::sub(pi[k], qr[k]));
    }
}

// One register of an element at a time, its pairs kept in the pass's
// scratch, two outputs and their partners per sweep over the pairs.
inline void radix_pairs(const screen_pass& ps, const double* in, double* out) {
    const std::size_t r = ps.radix;
    const std::size_t h = r / 2;
    const std::size_t sub = ps.sub;
    const std::size_t s = ps.stride;
    const register_pairs pairs{ps.scratch, h};
    const std::size_t in_step = s * sub * element_size;
    const std::size_t out_step = s * element_size;
    for (std::size_t q = 0; q < sub; ++q) {
        const double* w = ps.twiddles + 2 * (r - 1) * q;
        for (std::size_t p = 0; p < s; ++p) {
            const double* a = in + (p + s * q) * element_size;
            double* o = out + (p + s * (r * q)) * element_size;
            for (std::size_t i = 0; i < regs; ++i) {
                const std::size_t re = i * W;
                const std::size_t im = screen_lanes + i * W;
                const reg x0r = lanes::load(a + re);
                const reg x0i = lanes::load(a + im);
                reg y0r = x0r;
                reg y0i = x0i;
                for (std::size_t t = 1; t <= h; ++t) {
                    const reg ar = lanes::load(a + t * in_step + re);
                    const reg ai = lanes::load(a + t * in_step + im);
                    const reg br = lanes::load(a + (r - t) * in_step + re);
                    const reg bi = lanes::load(a + (r - t) * in_step + im);
                    const reg sum_r = lanes::add(ar, br);
                    const reg sum_i = lanes::add(ai, bi);
                    pairs.put(0, t, sum_r);
                    pairs.put(1, t, sum_i);
                    pairs.put(2, t, lanes::sub(ar, br));
                    pairs.put(3, t, lanes::sub(ai, bi));
                    y0r = lanes::add(y0r, sum_r);
                    y0i = lanes::add(y0i, sum_i);
                }
                lanes::store(o + re, y0r);
                lanes::store(o + im, y0i);
                const double* c = ps.constants;
                std::size_t u = 1;
                for (; u + 1 <= h; u += 2) {
                    pair_outputs<2>(pairs, r, u, c, w, x0r, x0i, o + re, out_step);
                }
                if (u <= h) pair_outputs<1>(pairs, r, u, c, w, x0r, x0i, o + re, out_step);
            }
        }
    }
}

inline void pass(const screen_pass& ps, const double* in, double* out) {
    switch (ps.radix) {
        case 2: radix2(ps, in, out); break;
        case 3: radix3(ps, in, out); break;
        case 4: radix4(ps, in, out); break;
        case 5: radix5(ps, in, out); break;
        default: radix_pairs(ps, in, out); break;  // an odd prime (spectrum/radices.h)
    }
}

}  // namespace KELVOR_ISA_NAMESPACE
