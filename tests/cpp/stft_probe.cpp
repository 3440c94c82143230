// The spectrogram by the direct sum written out, for the tests that compare
// the module with it bit for bit at transform lengths Python is too slow for:
//   X[k] = sum_j a[j] e^(i theta), theta = (j * (k * -2 pi)) / n_fft,
// a[j] the windowed sample (0.0 past the series, zeros past the window),
// summed in ascending j from 0.0 with the complex type's products.
// Reads records from standard input: uint64 n, win_len, hop, n_fft, then n
// doubles of the series and win_len of the window (native byte order); writes
// each spectrogram's float32 parts, frame after frame, to standard output.
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
    std::uint64_t head[4];
    while (std::fread(head, sizeof head, 1, stdin) == 1) {
        const std::uint64_t n = head[0];
        const std::uint64_t win_len = head[1];
        const std::uint64_t hop = head[2];
        const std::uint64_t n_fft = head[3];
        std::vector<double> x(n);
        std::vector<double> window(win_len);
        if (std::fread(x.data(), sizeof(double), n, stdin) != n ||
            std::fread(window.data(), sizeof(double), win_len, stdin) != win_len) {
            std::fprintf(stderr, "truncated record\n");
            return 2;
        }
        const std::uint64_t frames = n < win_len ? 1 : (n - win_len) / hop + 1;
        const std::uint64_t bins = n_fft / 2 + 1;
        std::vector<std::complex<double>> a(n_fft);
        std::vector<float> row(2 * bins);
        for (std::uint64_t f = 0; f < frames; ++f) {
            for (std::uint64_t j = 0; j < n_fft; ++j) {
                const std::uint64_t t = f * hop + j;
                a[j] = j < win_len ? std::complex<double>((t < n ? x[t] : 0.0) * window[j], 0.0)
                                   : std::complex<double>(0.0, 0.0);
            }
            for (std::uint64_t k = 0; k < bins; ++k) {
                const double p = static_cast<double>(k) * -6.283185307179586;
                std::complex<double> sum(0.0, 0.0);
                for (std::uint64_t j = 0; j < n_fft; ++j) {
                    double s = 0.0;
                    double c = 0.0;
                    ::sincos((static_cast<double>(j) * p) / static_cast<double>(n_fft), &s, &c);
                    sum += a[j] * std::complex<double>(c, s);
                }
                row[2 * k] = static_cast<float>(sum.real());
                row[2 * k + 1] = static_cast<float>(sum.imag());
            }
            std::fwrite(row.data(), sizeof(float), row.size(), stdout);
        }
    }
    return 0;
}
