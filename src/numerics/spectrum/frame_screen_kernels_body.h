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

// (yr, yi) times the twiddle (wr, wi), the plain formula, stored at `at`.
inline void store_twiddled(double* at, reg yr, reg yi, reg wr, reg wi) {
    lanes::store(at, lanes::sub(lanes::mul(yr, wr), lanes::mul(yi, wi)));
    lanes::store(at + screen_lanes, lanes::add(lanes::mul(yr, wi), lanes::mul(yi, wr)));
}

// One register of an element at a time, as radix3 and radix5 below.
inline void radix4(const screen_pass& ps, const double* in, double* out) {
    const std::size_t sub = ps.sub;
    const std::size_t s = ps.stride;
    for (std::size_t q = 0; q < sub; ++q) {
        const double* w = ps.twiddles + 6 * q;
        const reg w1r = lanes::splat(w[0]);
        const reg w1i = lanes::splat(w[1]);
        const reg w2r = lanes::splat(w[2]);
        const reg w2i = lanes::splat(w[3]);
        const reg w3r = lanes::splat(w[4]);
        const reg w3i = lanes::splat(w[5]);
        for (std::size_t p = 0; p < s; ++p) {
            const double* a = in + (p + s * q) * element_size;
            const std::size_t in_step = s * sub * element_size;
            double* o = out + (p + s * (4 * q)) * element_size;
            const std::size_t out_step = s * element_size;
            for (std::size_t i = 0; i < regs; ++i) {
                const std::size_t re = i * W;
                const std::size_t im = screen_lanes + i * W;
                const reg a0r = lanes::load(a + re);
                const reg a0i = lanes::load(a + im);
                const reg a1r = lanes::load(a + in_step + re);
                const reg a1i = lanes::load(a + in_step + im);
                const reg a2r = lanes::load(a + 2 * in_step + re);
                const reg a2i = lanes::load(a + 2 * in_step + im);
                const reg a3r = lanes::load(a + 3 * in_step + re);
                const reg a3i = lanes::load(a + 3 * in_step + im);
                const reg s02r = lanes::add(a0r, a2r);
                const reg s02i = lanes::add(a0i, a2i);
                const reg d02r = lanes::sub(a0r, a2r);
                const reg d02i = lanes::sub(a0i, a2i);
                const reg s13r = lanes::add(a1r, a3r);
                const reg s13i = lanes::add(a1i, a3i);
                const reg d13r = lanes::sub(a1r, a3r);
                const reg d13i = lanes::sub(a1i, a3i);
                lanes::store(o + re, lanes::add(s02r, s13r));
                lanes::store(o + im, lanes::add(s02i, s13i));
                // Outputs 1 and 3: d02 -+ i d13; output 2: s02 - s13.
                store_twiddled(o + out_step + re, lanes::add(d02r, d13i), lanes::sub(d02i, d13r),
                               w1r, w1i);
                store_twiddled(o + 2 * out_step + re, lanes::sub(s02r, s13r),
                               lanes::sub(s02i, s13i), w2r, w2i);
                store_twiddled(o + 3 * out_step + re, lanes::sub(d02r, d13i),
                               lanes::add(d02i, d13r), w3r, w3i);
            }
        }
    }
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

// One register of an element at a time, so that all r inputs stay in registers.
inline void radix3(const screen_pass& ps, const double* in, double* out) {
    const std::size_t sub = ps.sub;
    const std::size_t s = ps.stride;
    const reg half = lanes::splat(0.5);
    const reg h = lanes::splat(sin_60);
    for (std::size_t q = 0; q < sub; ++q) {
        const double* w = ps.twiddles + 4 * q;
        const reg w1r = lanes::splat(w[0]);
        const reg w1i = lanes::splat(w[1]);
        const reg w2r = lanes::splat(w[2]);
        const reg w2i = lanes::splat(w[3]);
        for (std::size_t p = 0; p < s; ++p) {
            const double* a = in + (p + s * q) * element_size;
            const std::size_t in_step = s * sub * element_size;
            double* o = out + (p + s * (3 * q)) * element_size;
            const std::size_t out_step = s * element_size;
            for (std::size_t i = 0; i < regs; ++i) {
                const std::size_t re = i * W;
                const std::size_t im = screen_lanes + i * W;
                const reg a0r = lanes::load(a + re);
                const reg a0i = lanes::load(a + im);
                const reg a1r = lanes::load(a + in_step + re);
                const reg a1i = lanes::load(a + in_step + im);
                const reg a2r = lanes::load(a + 2 * in_step + re);
                const reg a2i = lanes::load(a + 2 * in_step + im);
                const reg sr = lanes::add(a1r, a2r);
                const reg si = lanes::add(a1i, a2i);
                // y1, y2 = a0 - s / 2 -+ i (sqrt(3) / 2) d.
                const reg mr = lanes::sub(a0r, lanes::mul(half, sr));
                const reg mi = lanes::sub(a0i, lanes::mul(half, si));
                const reg tr = lanes::mul(h, lanes::sub(a1r, a2r));
                const reg ti = lanes::mul(h, lanes::sub(a1i, a2i));
                lanes::store(o + re, lanes::add(a0r, sr));
                lanes::store(o + im, lanes::add(a0i, si));
                store_twiddled(o + out_step + re, lanes::add(mr, ti), lanes::sub(mi, tr), w1r, w1i);
                store_twiddled(o + 2 * out_step + re, lanes::sub(mr, ti), lanes::add(mi, tr), w2r,
                               w2i);
            }
        }
    }
}

inline void radix5(const screen_pass& ps, const double* in, double* out) {
    const std::size_t sub = ps.sub;
    const std::size_t s = ps.stride;
    const reg c1 = lanes::splat(cos_72);
    const reg c2 = lanes::splat(cos_144);
    const reg s1 = lanes::splat(sin_72);
    const reg s2 = lanes::splat(sin_144);
    for (std::size_t q = 0; q < sub; ++q) {
        const double* w = ps.twiddles + 8 * q;
        for (std::size_t p = 0; p < s; ++p) {
            const double* a = in + (p + s * q) * element_size;
            const std::size_t in_step = s * sub * element_size;
            double* o = out + (p + s * (5 * q)) * element_size;
            const std::size_t out_step = s * element_size;
            for (std::size_t i = 0; i < regs; ++i) {
                const std::size_t re = i * W;
                const std::size_t im = screen_lanes + i * W;
                const reg a0r = lanes::load(a + re);
                const reg a0i = lanes::load(a + im);
                const reg a1r = lanes::load(a + in_step + re);
                const reg a1i = lanes::load(a + in_step + im);
                const reg a4r = lanes::load(a + 4 * in_step + re);
                const reg a4i = lanes::load(a + 4 * in_step + im);
                const reg s1r = lanes::add(a1r, a4r);
                const reg s1i = lanes::add(a1i, a4i);
                const reg d1r = lanes::sub(a1r, a4r);
                const reg d1i = lanes::sub(a1i, a4i);
                const reg a2r = lanes::load(a + 2 * in_step + re);
                const reg a2i = lanes::load(a + 2 * in_step + im);
                const reg a3r = lanes::load(a + 3 * in_step + re);
                const reg a3i = lanes::load(a + 3 * in_step + im);
                const reg s2r = lanes::add(a2r, a3r);
                const reg s2i = lanes::add(a2i, a3i);
                const reg d2r = lanes::sub(a2r, a3r);
                const reg d2i = lanes::sub(a2i, a3i);
                lanes::store(o + re, lanes::add(lanes::add(a0r, s1r), s2r));
                lanes::store(o + im, lanes::add(lanes::add(a0i, s1i), s2i));
                // With e^(-2 pi i / 5) = cos_72 - i sin_72 and its square
                // cos_144 - i sin_144: y1, y4 = p -+ i b and y2, y3 = p' -+ i b',
                // p = a0 + cos_72 s1 + cos_144 s2, b = sin_72 d1 + sin_144 d2,
                // p' = a0 + cos_144 s1 + cos_72 s2, b' = sin_144 d1 - sin_72 d2.
                const reg pr = lanes::add(lanes::add(a0r, lanes::mul(c1, s1r)), lanes::mul(c2, s2r));
                const reg pi = lanes::add(lanes::add(a0i, lanes::mul(c1, s1i)), lanes::mul(c2, s2i));
                const reg br = lanes::add(lanes::mul(s1, d1r), lanes::mul(s2, d2r));
                const reg bi = lanes::add(lanes::mul(s1, d1i), lanes::mul(s2, d2i));
                store_twiddled(o + out_step + re, lanes::add(pr, bi), lanes::sub(pi, br),
                               lanes::splat(w[0]), lanes::splat(w[1]));
                store_twiddled(o + 4 * out_step + re, lanes::sub(pr, bi), lanes::add(pi, br),
                               lanes::splat(w[6]), lanes::splat(w[7]));
                const reg qr = lanes::add(lanes::add(a0r, lanes::mul(c2, s1r)), lanes::mul(c1, s2r));
                const reg qi = lanes::add(lanes::add(a0i, lanes::mul(c2, s1i)), lanes::mul(c1, s2i));
                const reg er = lanes::sub(lanes::mul(s2, d1r), lanes::mul(s1, d2r));
                const reg ei = lanes::sub(lanes::mul(s2, d1i), lanes::mul(s1, d2i));
                store_twiddled(o + 2 * out_step + re, lanes::add(qr, ei), lanes::sub(qi, er),
                               lanes::splat(w[2]), lanes::splat(w[3]));
                store_twiddled(o + 3 * out_step + re, lanes::sub(qr, ei), lanes::add(qi, er),
                               lanes::splat(w[4]), lanes::splat(w[5]));
            }
        }
    }
}

// Any radix: the r inputs are read again for each output.
inline void radix_any(const screen_pass& ps, const double* in, double* out) {
    const std::size_t r = ps.radix;
    const std::size_t sub = ps.sub;
    const std::size_t s = ps.stride;
    const double* c = ps.constants;
    for (std::size_t q = 0; q < sub; ++q) {
        const double* w = ps.twiddles + 2 * (r - 1) * q;
        for (std::size_t p = 0; p < s; ++p) {
            const double* a = in + (p + s * q) * element_size;
            const std::size_t in_step = s * sub * element_size;
            double* o = out + (p + s * (r * q)) * element_size;
            element b = load_element(a);
            for (std::size_t t = 1; t < r; ++t) b = plus(b, load_element(a + t * in_step));
            store_element(o, b);
            for (std::size_t u = 1; u < r; ++u) {
                b = load_element(a);
                std::size_t v = 0;
                for (std::size_t t = 1; t < r; ++t) {
                    v += u;
                    if (v >= r) v -= r;
                    b = plus(b, times(load_element(a + t * in_step), c[2 * v], c[2 * v + 1]));
                }
                store_element(o + u * s * element_size,
                              times(b, w[2 * (u - 1)], w[2 * (u - 1) + 1]));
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
        default: radix_any(ps, in, out); break;
    }
}

}  // namespace KELVOR_ISA_NAMESPACE
