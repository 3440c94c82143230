// The kernels of radix2_kernels.h written once over a vector type `lanes`
// (common/lanes_*.h). Each instruction set's source file defines it and
// KELVOR_ISA_NAMESPACE and then includes this file, so every function here
// lives in that set's own namespace. Nothing in here may call an inline
// function from outside that namespace, except the lanes of its own set,
// which only files compiled for that set include.

namespace KELVOR_ISA_NAMESPACE {

constexpr std::size_t W = lanes::width;
constexpr std::size_t regs = batch / W;        // registers per part of one value
constexpr std::size_t stride = 2 * batch;      // doubles per value of the batch

using reg = typename lanes::reg;

// One butterfly on every lane of one register of values: (u, v) becomes
// (u + v w, u - v w), v w by the plain formula.
inline void butterfly(reg& ur, reg& ui, reg& vr, reg& vi, reg wr, reg wi) {
    const reg tr = lanes::sub(lanes::mul(vr, wr), lanes::mul(vi, wi));
    const reg ti = lanes::add(lanes::mul(vr, wi), lanes::mul(vi, wr));
    vr = lanes::sub(ur, tr);
    vi = lanes::sub(ui, ti);
    ur = lanes::add(ur, tr);
    ui = lanes::add(ui, ti);
}

// Two stages at once, half-lengths h and 2h, over blocks of 4h values: the
// first stage's butterflies on (a0, a1) and (a2, a3), then the second's on
// (a0, a2) and (a1, a3). Every value meets the same operations as in two
// passes, with one trip through memory instead of two.
inline void stage_pair(double* data, std::size_t n, std::size_t h, const double* twiddle_re,
                       const double* twiddle_im) {
    const double* r1 = twiddle_re + (h - 1);
    const double* i1 = twiddle_im + (h - 1);
    const double* r2 = twiddle_re + (2 * h - 1);
    const double* i2 = twiddle_im + (2 * h - 1);
    for (std::size_t i = 0; i < n; i += 4 * h) {
        for (std::size_t j = 0; j < h; ++j) {
            const reg w1r = lanes::splat(r1[j]);
            const reg w1i = lanes::splat(i1[j]);
            const reg w2r = lanes::splat(r2[j]);
            const reg w2i = lanes::splat(i2[j]);
            const reg w3r = lanes::splat(r2[j + h]);
            const reg w3i = lanes::splat(i2[j + h]);
            double* a0 = data + (i + j) * stride;
            double* a1 = a0 + h * stride;
            double* a2 = a1 + h * stride;
            double* a3 = a2 + h * stride;
#pragma GCC unroll 8
            for (std::size_t p = 0; p < regs; ++p) {
                const std::size_t re = p * W;
                const std::size_t im = batch + p * W;
                reg x0r = lanes::load(a0 + re), x0i = lanes::load(a0 + im);
                reg x1r = lanes::load(a1 + re), x1i = lanes::load(a1 + im);
                reg x2r = lanes::load(a2 + re), x2i = lanes::load(a2 + im);
                reg x3r = lanes::load(a3 + re), x3i = lanes::load(a3 + im);
                butterfly(x0r, x0i, x1r, x1i, w1r, w1i);
                butterfly(x2r, x2i, x3r, x3i, w1r, w1i);
                butterfly(x0r, x0i, x2r, x2i, w2r, w2i);
                butterfly(x1r, x1i, x3r, x3i, w3r, w3i);
                lanes::store(a0 + re, x0r);
                lanes::store(a0 + im, x0i);
                lanes::store(a1 + re, x1r);
                lanes::store(a1 + im, x1i);
                lanes::store(a2 + re, x2r);
                lanes::store(a2 + im, x2i);
                lanes::store(a3 + re, x3r);
                lanes::store(a3 + im, x3i);
            }
        }
    }
}

inline void single_stage(double* data, std::size_t n, std::size_t half,
                         const double* twiddle_re, const double* twiddle_im) {
    const double* tr = twiddle_re + (half - 1);
    const double* ti = twiddle_im + (half - 1);
    for (std::size_t i = 0; i < n; i += 2 * half) {
        for (std::size_t j = 0; j < half; ++j) {
            const reg wr = lanes::splat(tr[j]);
            const reg wi = lanes::splat(ti[j]);
            double* a = data + (i + j) * stride;
            double* b = a + half * stride;
#pragma GCC unroll 8
            for (std::size_t p = 0; p < regs; ++p) {
                const std::size_t re = p * W;
                const std::size_t im = batch + p * W;
                reg ur = lanes::load(a + re), ui = lanes::load(a + im);
                reg vr = lanes::load(b + re), vi = lanes::load(b + im);
                butterfly(ur, ui, vr, vi, wr, wi);
                lanes::store(a + re, ur);
                lanes::store(a + im, ui);
                lanes::store(b + re, vr);
                lanes::store(b + im, vi);
            }
        }
    }
}

inline void butterflies(double* data, std::size_t n, const double* twiddle_re,
                        const double* twiddle_im) {
    std::size_t half = 1;
    for (; 4 * half <= n; half *= 4) {
        stage_pair(data, n, half, twiddle_re, twiddle_im);
    }
    if (half < n) {
        single_stage(data, n, half, twiddle_re, twiddle_im);
    }
}

// Lane l's flag: 1 when every part of its n values is finite and below 2^900
// in magnitude. Each part x is scaled exactly by 2^-960 and squared, and the
// squares summed per lane; the sum stays below 2^-120 exactly when every
// square does (the terms are not negative, and rounding never takes a sum of
// them below its largest term), that is when every |x| < 2^900, while an
// infinity or a NaN carries through to the sum. Nothing overflows: each
// square is below 2^127.
inline void bounded_lanes(const double* data, std::size_t n, unsigned char* ok) {
    const reg down = lanes::splat(0x1p-960);
    typename lanes::reg sum[regs];
#pragma GCC unroll 8
    for (std::size_t p = 0; p < regs; ++p) sum[p] = lanes::splat(0.0);
    for (std::size_t k = 0; k < n; ++k) {
        const double* value = data + k * stride;
#pragma GCC unroll 8
        for (std::size_t p = 0; p < regs; ++p) {
            const typename lanes::reg re = lanes::mul(lanes::load(value + p * W), down);
            const typename lanes::reg im =
                lanes::mul(lanes::load(value + batch + p * W), down);
            sum[p] = lanes::add(sum[p], lanes::add(lanes::mul(re, re), lanes::mul(im, im)));
        }
    }
    double sums[batch];
#pragma GCC unroll 8
    for (std::size_t p = 0; p < regs; ++p) lanes::store(sums + p * W, sum[p]);
    for (std::size_t l = 0; l < batch; ++l) {
        ok[l] = static_cast<unsigned char>(sums[l] < 0x1p-120);  // NaN fails
    }
}

inline void scale_real(double* data, std::size_t count, double factor) {
    const reg s = lanes::splat(factor);
    for (std::size_t k = 0; k < count; ++k) {
#pragma GCC unroll 8
        for (std::size_t p = 0; p < regs; ++p) {
            double* at = data + k * stride + p * W;
            lanes::store(at, lanes::mul(lanes::load(at), s));
        }
    }
}

}  // namespace KELVOR_ISA_NAMESPACE
