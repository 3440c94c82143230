// Entry of the variational mode decomposition: copy and cut the series to an
// even length N, mirror it to T = 2N samples, take numpy.fft.fft of the
// mirrored frame, solve for the K' mode spectra, and bring each mode back
// with numpy.fft.ifft, keeping the middle half of the frame (samples T/4 ..
// T/4 + N - 1), which lines up with the series.
#include "python/vmd_decompose.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/interrupt.h"
#include "common/memory_budget.h"
#include "vmd/vmd_numerics.h"

namespace {

constexpr const char* err_too_short = "VMD requires series length >= 4.";
constexpr const char* err_not_1d = "Expected a 1D complex array.";
constexpr const char* err_wrong_length = "VMD expected a transform of the mirrored series length.";

constexpr const char* method_name = "VMD_NATIVE";

using c128_array = py::array_t<std::complex<double>, kArrayFlags>;

// A transform result as T complex values. Its dimensions and its length are
// both checked before anything is read: numpy.fft is looked up afresh on every
// call, so a replaced function may hand back anything.
complex_vector complex_result(const py::object& result, std::size_t T) {
    const c128_array array(result);  // NumPy's own conversion error passes through
    if (array.ndim() != 1) throw std::invalid_argument(err_not_1d);
    if (static_cast<std::size_t>(array.shape(0)) != T) throw std::invalid_argument(err_wrong_length);
    // Copied bytewise: a replaced function may return a misaligned buffer.
    return values_from_array(array);
}

// Unscaled forward DFT, kernel exp(-2 pi i k j / T).
complex_vector numpy_fft(const std::vector<double>& mirrored) {
    const py::object fft = py::module_::import("numpy.fft").attr("fft");
    return complex_result(fft(array_from_series(mirrored)), mirrored.size());
}

// Inverse DFT, scaled by 1/T.
complex_vector numpy_ifft(const complex_vector& spectrum) {
    py::array_t<std::complex<double>> input(static_cast<py::ssize_t>(spectrum.size()));
    std::complex<double>* values = input.mutable_data();
    interrupt_meter meter;
    for_each_chunk(spectrum.size(), 1, meter, [&](std::size_t begin, std::size_t end) {
        std::copy(spectrum.begin() + static_cast<std::ptrdiff_t>(begin),
                  spectrum.begin() + static_cast<std::ptrdiff_t>(end), values + begin);
    });
    const py::object ifft = py::module_::import("numpy.fft").attr("ifft");
    return complex_result(ifft(input), spectrum.size());
}

py::dict vmd_result(std::vector<double> modes, std::size_t n_modes, std::size_t N,
                    const std::vector<double>& omega, std::int64_t iterations) {
    py::array_t<double> omega_array =
        array_with_shape({1, static_cast<py::ssize_t>(n_modes)});
    auto w = omega_array.mutable_unchecked<2>();
    py::list omega_list;
    for (std::size_t k = 0; k < n_modes; ++k) {
        w(0, static_cast<py::ssize_t>(k)) = omega[k];
        omega_list.append(omega[k]);
    }

    py::dict components;
    components["modes"] = array_from_matrix(modes, n_modes, N);
    py::dict meta;
    meta["method"] = method_name;
    meta["iterations"] = iterations;
    meta["omega"] = omega_list;

    py::dict result;
    result["modes"] = array_from_matrix(std::move(modes), n_modes, N);
    result["omega"] = omega_array;
    result["components"] = components;
    result["meta"] = meta;
    return result;
}

// The largest prime factor of m >= 2.
std::size_t largest_prime_factor(std::size_t m) {
    std::size_t largest = 1;
    for (std::size_t f = 2; f <= m / f; ++f) {
        while (m % f == 0) {
            largest = f;
            m /= f;
        }
    }
    return m > 1 ? m : largest;  // a remainder above 1 is a prime above every f
}

// The least number >= m whose prime factors are all at most 11.
std::size_t eleven_smooth_at_least(std::size_t m) {
    std::size_t best = 1;
    while (best < m) best *= 2;
    for (std::size_t f11 = 1; f11 < best; f11 *= 11) {
        for (std::size_t f7 = f11; f7 < best; f7 *= 7) {
            for (std::size_t f5 = f7; f5 < best; f5 *= 5) {
                for (std::size_t f3 = f5; f3 < best; f3 *= 3) {
                    std::size_t x = f3;
                    while (x < m) x *= 2;
                    best = std::min(best, x);
                }
            }
        }
    }
    return best;
}

// Doubles of NumPy's work space for one complex transform of length T, on
// top of its input and output. A length with only small prime factors is
// transformed directly, with one complex frame of scratch (measured). A
// length whose largest prime factor p exceeds sqrt(T) may instead be
// transformed as a convolution of length m, the least 11-smooth number >=
// 2T - 1, which takes about 3m complex values more (the chirp, its
// transform, the plan of length m and the padded work vector; measured at
// T = 2,000,012 and 11,128,724, where m is close to 2T: 6 complex frames
// more than a direct length's peak).
// Whether NumPy takes that way also depends on its cost estimate; counting
// it whenever p > sqrt(T) keeps the admission an upper bound, and the
// direct way's peak stays within 1.6 times of it.
double fft_work_doubles(std::size_t T) {
    const double direct = 2.0 * static_cast<double>(T);
    if (T < 50) {
        return direct;
    }
    const std::size_t p = largest_prime_factor(T);
    if (p <= T / p) {
        return direct;
    }
    const double m = static_cast<double>(eleven_smooth_at_least(2 * T - 1));
    return direct + 2.0 * 3.0 * m;
}

// Peak bytes of a call on n samples with K' modes, in doubles of the frame
// T = 2N (N = n cut to even; a complex frame is 2T doubles). Alive
// throughout: the series (n), the frequency grid (T). Then, one phase after
// another:
//   forward transform  mirrored frame, NumPy's input and output, the copy of
//                      the output (T + T + 2T + 2T), and NumPy's own work
//                      space W (fft_work_doubles);
//   solver             F+, two generations of K' spectra and of the
//                      multiplier, the running sum S (2T + 4K'T + 4T + 2T);
//   each inverse       F+, the state, the modes (K'N), the unshifted
//                      spectrum, NumPy's input, output and work space, the
//                      copy of the output (2T + 4K'T + 4T + K'N + 4 * 2T + W);
//   result             F+, the state, the modes and their copy in
//                      "components" (2T + 4K'T + 4T + 2K'N).
// The inverse phase is the largest of these for every K'.
double vmd_call_bytes(std::size_t n, std::size_t n_modes) {
    const double N = static_cast<double>(n - n % 2);
    const double T = 2.0 * N;
    const double work = fft_work_doubles(2 * (n - n % 2));
    const double modes = static_cast<double>(n_modes);
    const double state = 4.0 * modes * T + 4.0 * T;
    const double forward = 2.0 * T + 2.0 * 2.0 * T + work;
    const double inverse = 2.0 * T + state + modes * N + 4.0 * 2.0 * T + work;
    const double result = 2.0 * T + state + 2.0 * modes * N;
    return (static_cast<double>(n) + T + std::max({forward, inverse, result})) * sizeof(double);
}

}  // namespace

py::dict vmd_decompose(const f64_array& y, double alpha, double tau, std::int32_t K,
                       std::int32_t DC, std::int32_t init, double tol, std::int32_t max_iter,
                       std::uint32_t seed) {
    const std::size_t n = series_length(y);
    if (n < 4) throw std::invalid_argument(err_too_short);
    const std::size_t n_modes = K >= 1 ? static_cast<std::size_t>(K) : 1;
    require_memory("vmd_decompose", vmd_call_bytes(n, n_modes));

    std::vector<double> series = series_from_array(y);
    series.resize(series.size() - series.size() % 2);  // an odd last sample is dropped
    const std::size_t N = series.size();
    const std::size_t T = 2 * N;

    const std::vector<double> freqs = frequency_grid(T);
    const complex_vector f_plus = positive_half_spectrum(numpy_fft(mirror_extension(series)));

    const vmd_parameters params{alpha, tau, DC, init, tol, max_iter, seed};
    const vmd_state state = vmd_solve(f_plus, freqs, n_modes, N, params);

    interrupt_meter meter;
    // Fits: n_modes * T passed the solver's check.
    std::vector<double> modes = filled_vector(n_modes * N, 0.0, meter);
    for (std::size_t k = 0; k < n_modes; ++k) {
        const complex_vector frame = numpy_ifft(hermitian_unshifted(state.u_cur.data() + k * T, T));
        for_each_chunk(N, 1, meter, [&](std::size_t begin, std::size_t end) {
            for (std::size_t t = begin; t < end; ++t) modes[k * N + t] = frame[T / 4 + t].real();
        });
    }
    return vmd_result(std::move(modes), n_modes, N, state.omega_cur, state.iterations);
}
