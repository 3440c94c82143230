#include "python/gabor_stft.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "common/interrupt.h"
#include "common/memory_budget.h"
#include "python/gabor_arguments.h"
#include "gabor/stft_frames.h"

namespace {
constexpr const char* err_istft_dims = "Gabor ISTFT spectrum must be 2D.";
constexpr const char* err_istft_bins = "Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1.";

// Doubles keep the byte estimates from wrapping: 2^33 frames of 2^30 bins at 8 bytes are 2^66
// bytes, which a 64-bit size_t would turn into 0.
constexpr double complex64_bytes = sizeof(std::complex<float>);
constexpr double float64_bytes = sizeof(double);
}  // namespace

py::array_t<std::complex<float>> gabor_stft_rfft(const f64_array& x, std::int32_t win_len,
                                                 std::int32_t hop, std::int32_t n_fft,
                                                 const f64_array& window) {
    const std::size_t n = series_length(x);
    const stft_geometry g = checked_stft_geometry(win_len, hop, n_fft);
    check_window_array(window, win_len);

    const std::size_t n_frames = stft_frame_count(n, g);
    const std::size_t bins = stft_bin_count(g.n_fft);
    // A copy of x where its buffer is misaligned, the window's copy, the
    // spectrogram array, and the frame buffers.
    require_memory("gabor_stft_rfft",
                   series_samples_bytes(x) + float64_bytes * static_cast<double>(g.win_len) +
                       complex64_bytes * static_cast<double>(n_frames) *
                           static_cast<double>(bins) +
                       stft_forward_bytes(g));
    std::vector<double> unaligned_copy;
    const double* samples = series_samples(x, unaligned_copy);
    const std::vector<double> w = window_from_array(window);

    py::array_t<std::complex<float>> out(
        {static_cast<py::ssize_t>(n_frames), static_cast<py::ssize_t>(bins)});
    stft_frames_into(samples, n, g, w, out.mutable_data());
    return out;
}

py::array_t<double> gabor_istft_rfft(const c64_array& Z, std::int32_t win_len, std::int32_t hop,
                                     std::int32_t n_fft, const f64_array& window,
                                     std::int32_t length) {
    if (Z.ndim() != 2) {
        throw std::invalid_argument(err_istft_dims);
    }
    const stft_geometry g = checked_istft_geometry(win_len, hop, n_fft, length);
    check_window_array(window, win_len);
    const auto n_rows = static_cast<std::size_t>(Z.shape(0));
    const auto bins = static_cast<std::size_t>(Z.shape(1));
    if (bins != stft_bin_count(g.n_fft)) {
        throw std::invalid_argument(err_istft_bins);
    }

    const auto n_out = static_cast<std::size_t>(length);
    // The kernel reads the cells in place when the buffer is aligned for
    // them (NumPy's own buffers always are) and a private copy otherwise.
    const auto* cells = static_cast<const std::complex<float>*>(Z.data());
    const bool copied = reinterpret_cast<std::uintptr_t>(cells) % alignof(std::complex<float>) != 0;
    // That copy, the window, the weights and the result array; the frame
    // buffers or the factors only when some row is transformed. One
    // spectrogram reads each tile of factors right after it is built: a whole
    // table would only add its memory (for long frames, time too).
    const bool transforms = n_rows > 0 && n_out > 0;
    constexpr bool whole_table = false;
    require_memory("gabor_istft_rfft",
                   (copied ? complex64_bytes * static_cast<double>(n_rows) *
                                 static_cast<double>(bins)
                           : 0.0) +
                       float64_bytes * (2.0 * static_cast<double>(n_out) +
                                        static_cast<double>(g.win_len)) +
                       (transforms ? istft_working_bytes(g, whole_table) : 0.0));

    const std::vector<double> w = window_from_array(window);
    spectrogram copy;
    if (copied) {
        copy = values_from_array(Z);
        cells = copy.data();
    }
    py::array_t<double> out = array_with_shape({static_cast<py::ssize_t>(n_out)});
    direct_inverse_factors factors = istft_factors(g, whole_table);
    istft_overlap_add_into(cells, n_rows, g, w, overlap_add_weights(n_rows, g, w, n_out), factors,
                           out.mutable_data());
    return out;
}
