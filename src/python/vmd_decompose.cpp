// Entry of the variational mode decomposition: copy and cut the series to an
// even length N, mirror it to T = 2N samples, take numpy.fft.fft of the
// mirrored frame, solve for the K' mode spectra, and bring each mode back
// with numpy.fft.ifft, keeping the middle half of the frame (samples T/4 ..
// T/4 + N - 1), which lines up with the series.
#include "python/vmd_decompose.h"

#include <stdexcept>
#include <utility>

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
    const auto values = array.unchecked<1>();
    complex_vector out(T);
    for (std::size_t i = 0; i < T; ++i) out[i] = values(static_cast<py::ssize_t>(i));
    return out;
}

// Unscaled forward DFT, kernel exp(-2 pi i k j / T).
complex_vector numpy_fft(const std::vector<double>& mirrored) {
    const py::object fft = py::module_::import("numpy.fft").attr("fft");
    return complex_result(fft(array_from_series(mirrored)), mirrored.size());
}

// Inverse DFT, scaled by 1/T.
complex_vector numpy_ifft(const complex_vector& spectrum) {
    py::array_t<std::complex<double>> input(static_cast<py::ssize_t>(spectrum.size()));
    auto w = input.mutable_unchecked<1>();
    for (std::size_t i = 0; i < spectrum.size(); ++i) w(static_cast<py::ssize_t>(i)) = spectrum[i];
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

}  // namespace

py::dict vmd_decompose(const f64_array& y, double alpha, double tau, std::int32_t K,
                       std::int32_t DC, std::int32_t init, double tol, std::int32_t max_iter,
                       std::uint32_t seed) {
    std::vector<double> series = series_from_array(y);
    if (series.size() < 4) throw std::invalid_argument(err_too_short);
    series.resize(series.size() - series.size() % 2);  // an odd last sample is dropped
    const std::size_t N = series.size();
    const std::size_t T = 2 * N;
    const std::size_t n_modes = K >= 1 ? static_cast<std::size_t>(K) : 1;

    const std::vector<double> freqs = frequency_grid(T);
    const complex_vector f_plus = positive_half_spectrum(numpy_fft(mirror_extension(series)));

    // Two generations of K' spectra of T complex values, then the modes and the
    // two arrays made from them: checked as a whole before any is allocated.
    const double modes_bytes = static_cast<double>(n_modes) * static_cast<double>(N) * sizeof(double);
    require_memory(2.0 * sizeof(std::complex<double>) * static_cast<double>(n_modes) * static_cast<double>(T) +
                   3.0 * modes_bytes);

    const vmd_parameters params{alpha, tau, DC, init, tol, max_iter, seed};
    const vmd_state state = vmd_solve(f_plus, freqs, n_modes, N, params);

    std::vector<double> modes(n_modes * N);  // fits: n_modes * T passed the solver's check
    for (std::size_t k = 0; k < n_modes; ++k) {
        const complex_vector frame = numpy_ifft(hermitian_unshifted(state.u_cur.data() + k * T, T));
        for (std::size_t t = 0; t < N; ++t) modes[k * N + t] = frame[T / 4 + t].real();
    }
    return vmd_result(std::move(modes), n_modes, N, state.omega_cur, state.iterations);
}
