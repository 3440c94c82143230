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

// a - i b and a + i b.
inline element minus_i_times(const element& a, const element& b) {
    element e;
    for (std::size_t k = 0; k < regs; ++k) {
        e.re[k] = lanes::add(a.re[k], b.im[k]);
        e.im[k] = lanes::sub(a.im[k], b.re[k]);
    }
    return e;
}

inline element plus_i_times(const element& a, const element& b) {
    element e;
    for (std::size_t k = 0; k < regs; ++k) {
        e.re[k] = lanes::sub(a.re[k], b.im[k]);
        e.im[k] = lanes::add(a.im[k], b.re[k]);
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

inline void radix4(const screen_pass& ps, const double* in, double* out) {
    const std::size_t sub = ps.sub;
    const std::size_t s = ps.stride;
    for (std::size_t q = 0; q < sub; ++q) {
        const double* w = ps.twiddles + 6 * q;
        for (std::size_t p = 0; p < s; ++p) {
            const element a0 = load_element(in + (p + s * q) * element_size);
            const element a1 = load_element(in + (p + s * (q + sub)) * element_size);
            const element a2 = load_element(in + (p + s * (q + 2 * sub)) * element_size);
            const element a3 = load_element(in + (p + s * (q + 3 * sub)) * element_size);
            const element s02 = plus(a0, a2);
            const element d02 = minus(a0, a2);
            const element s13 = plus(a1, a3);
            const element d13 = minus(a1, a3);
            double* o = out + (p + s * (4 * q)) * element_size;
            const std::size_t step = s * element_size;
            store_element(o, plus(s02, s13));
            store_element(o + step, times(minus_i_times(d02, d13), w[0], w[1]));
            store_element(o + 2 * step, times(minus(s02, s13), w[2], w[3]));
            store_element(o + 3 * step, times(plus_i_times(d02, d13), w[4], w[5]));
        }
    }
}

// Radix R known at compile time (3, 5): the inputs stay in registers.
template <std::size_t R>
inline void radix_fixed(const screen_pass& ps, const double* in, double* out) {
    const std::size_t sub = ps.sub;
    const std::size_t s = ps.stride;
    const double* c = ps.constants;
    for (std::size_t q = 0; q < sub; ++q) {
        const double* w = ps.twiddles + 2 * (R - 1) * q;
        for (std::size_t p = 0; p < s; ++p) {
            element a[R];
            for (std::size_t t = 0; t < R; ++t) {
                a[t] = load_element(in + (p + s * (q + t * sub)) * element_size);
            }
            double* o = out + (p + s * (R * q)) * element_size;
            element b = a[0];
            for (std::size_t t = 1; t < R; ++t) b = plus(b, a[t]);
            store_element(o, b);
            for (std::size_t u = 1; u < R; ++u) {
                b = a[0];
                for (std::size_t t = 1; t < R; ++t) {
                    const std::size_t v = (t * u) % R;
                    b = plus(b, times(a[t], c[2 * v], c[2 * v + 1]));
                }
                store_element(o + u * s * element_size,
                              times(b, w[2 * (u - 1)], w[2 * (u - 1) + 1]));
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
        case 3: radix_fixed<3>(ps, in, out); break;
        case 4: radix4(ps, in, out); break;
        case 5: radix_fixed<5>(ps, in, out); break;
        default: radix_any(ps, in, out); break;
    }
}

}  // namespace KELVOR_ISA_NAMESPACE
