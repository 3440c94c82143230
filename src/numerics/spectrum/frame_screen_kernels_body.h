// The passes of frame_screen_kernels.h written once over a vector type
// `lanes` (common/lanes_*.h). Each instruction set's source file defines it
// and KELVOR_ISA_NAMESPACE and then includes this file, so every function
// here lives in that set's own namespace, odd_radix_sums included.

namespace KELVOR_ISA_NAMESPACE {

#include "spectrum/odd_radix_sums.h"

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

// One register of a butterfly's R outputs, at o + u * out_step (real part)
// and screen_lanes further (imaginary): y_0 as it is, y_u times the twiddle
// w_q^u at w[2 (u - 1)] (the plain formula).
inline void store_twiddled(double* o, std::size_t out_step, std::size_t R, const reg* yr,
                           const reg* yi, const double* w) {
    lanes::store(o, yr[0]);
    lanes::store(o + screen_lanes, yi[0]);
    for (std::size_t u = 1; u < R; ++u) {
        const reg wr = lanes::splat(w[2 * (u - 1)]);
        const reg wi = lanes::splat(w[2 * (u - 1) + 1]);
        lanes::store(o + u * out_step, lanes::sub(lanes::mul(yr[u], wr), lanes::mul(yi[u], wi)));
        lanes::store(o + u * out_step + screen_lanes,
                     lanes::add(lanes::mul(yr[u], wi), lanes::mul(yi[u], wr)));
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
                store_twiddled(o + re, out_step, R, yr, yi, w);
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
// pairs as radix 3 and 5 go (spectrum/odd_radix_sums.h), with the pass's
// cosines and sines: real products only, a quarter of the operations of
// multiplying every input by every complex constant. One register of an
// element at a time; the pairs and sums are kept in the pass's scratch.
inline void radix_odd(const screen_pass& ps, const double* in, double* out) {
    const std::size_t r = ps.radix;
    const std::size_t sub = ps.sub;
    const std::size_t s = ps.stride;
    const double* cosines = ps.constants + 2 * r;
    const double* sines = cosines + r;
    reg* work = reinterpret_cast<reg*>(ps.scratch);
    reg* yr = work + 4 * (r / 2 + 1);
    reg* yi = yr + r;
    const std::size_t in_step = s * sub * element_size;
    const std::size_t out_step = s * element_size;
    for (std::size_t q = 0; q < sub; ++q) {
        const double* w = ps.twiddles + 2 * (r - 1) * q;
        for (std::size_t p = 0; p < s; ++p) {
            const double* a = in + (p + s * q) * element_size;
            double* o = out + (p + s * (r * q)) * element_size;
            for (std::size_t i = 0; i < regs; ++i) {
                const std::size_t re = i * W;
                odd_radix_sums<lanes>(a + re, a + screen_lanes + re, 0, in_step, r, cosines, sines,
                                      work, yr, yi);
                store_twiddled(o + re, out_step, r, yr, yi, w);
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
        default: radix_odd(ps, in, out); break;  // an odd prime (spectrum/radices.h)
    }
}

}  // namespace KELVOR_ISA_NAMESPACE
