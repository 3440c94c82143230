// The kernels of radix2_kernels.h written once over a vector type `lanes`
// (common/lanes_*.h). Each instruction set's source file defines it and
// KELVOR_ISA_NAMESPACE and then includes this file, so every function here
// lives in that set's own namespace. Nothing in here may call an inline
// function from outside that namespace, except the lanes of its own set,
// which only files compiled for that set include.

namespace KELVOR_ISA_NAMESPACE {

constexpr std::size_t W = lanes::width;
constexpr std::size_t regs = radix2_batch / W;  // registers per part of one value
constexpr std::size_t stride = 2 * radix2_batch;  // doubles per value of the batch

// One butterfly on every lane: values at a and b, twiddle (wr, wi).
inline void butterfly(double* a, double* b, typename lanes::reg wr, typename lanes::reg wi) {
#pragma GCC unroll 8
    for (std::size_t p = 0; p < regs; ++p) {
        const typename lanes::reg ur = lanes::load(a + p * W);
        const typename lanes::reg ui = lanes::load(a + radix2_batch + p * W);
        const typename lanes::reg vr = lanes::load(b + p * W);
        const typename lanes::reg vi = lanes::load(b + radix2_batch + p * W);
        const typename lanes::reg tr = lanes::sub(lanes::mul(vr, wr), lanes::mul(vi, wi));
        const typename lanes::reg ti = lanes::add(lanes::mul(vr, wi), lanes::mul(vi, wr));
        lanes::store(a + p * W, lanes::add(ur, tr));
        lanes::store(a + radix2_batch + p * W, lanes::add(ui, ti));
        lanes::store(b + p * W, lanes::sub(ur, tr));
        lanes::store(b + radix2_batch + p * W, lanes::sub(ui, ti));
    }
}

inline void butterflies(double* data, std::size_t n, const double* twiddle_re,
                        const double* twiddle_im) {
    for (std::size_t half = 1; half < n; half <<= 1) {
        const double* tr = twiddle_re + (half - 1);
        const double* ti = twiddle_im + (half - 1);
        for (std::size_t i = 0; i < n; i += 2 * half) {
            double* a = data + i * stride;
            double* b = a + half * stride;
            for (std::size_t j = 0; j < half; ++j) {
                butterfly(a + j * stride, b + j * stride, lanes::splat(tr[j]),
                          lanes::splat(ti[j]));
            }
        }
    }
}

inline void scale(double* data, std::size_t count, double factor) {
    const typename lanes::reg s = lanes::splat(factor);
    std::size_t i = 0;
    for (; i + W <= count; i += W) {
        lanes::store(data + i, lanes::mul(lanes::load(data + i), s));
    }
    for (; i < count; ++i) {
        data[i] *= factor;
    }
}

}  // namespace KELVOR_ISA_NAMESPACE
