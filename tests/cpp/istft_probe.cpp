// Reads spectrograms from standard input and prints, for each, one line of
// hexadecimal floats: its inverse by weighted overlap-add, so a caller can
// compare results bit for bit. Each record (native byte order): uint64
// n_fft, win_len, hop, rows and length; rows * (n_fft / 2 + 1) complex64
// cells, row after row; win_len doubles of the window.
// Modes (first argument):
//   plain (default)  the inverse written out: each row completed by Hermitian
//                    symmetry, every output i < win_len summed over ascending
//                    j from 0.0 with std::complex products, the factor of
//                    each term from cos and sin of theta = (j * (i * 2 pi)) /
//                    n_fft, then / n_fft; the overlap-add in ascending row
//                    order and the floored division by sum w^2
//   whole            the library's inverse with the whole table of factors
//   tiles G          the library's inverse with tiles of G groups of outputs
//   time R G         seconds of the library's inverse (G = 0: whole table,
//                    else tiles of G groups; median of R runs)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gabor/stft_frames.h"

namespace {

std::vector<double> plain_inverse(const std::vector<std::complex<float>>& cells, std::size_t n_fft,
                                  std::size_t win_len, std::size_t hop, std::size_t rows,
                                  std::size_t length, const std::vector<double>& window) {
    const double two_pi = 6.283185307179586;
    const std::size_t bins = n_fft / 2 + 1;
    const std::size_t total = length + win_len;
    std::size_t used = 0;  // rows starting before `total`
    while (used < rows && used * hop < total) ++used;
    // Every row completed by Hermitian symmetry.
    std::vector<std::complex<double>> b(used * n_fft);
    for (std::size_t f = 0; f < used; ++f) {
        for (std::size_t k = 0; k < n_fft; ++k) {
            const std::complex<float> z = cells[f * bins + (k < bins ? k : n_fft - k)];
            const std::complex<double> v(z.real(), z.imag());
            b[f * n_fft + k] = k < bins ? v : std::conj(v);
        }
    }
    // Real part of output i of every row; each term's factor is the same for
    // every row, so it is formed once per (i, j).
    std::vector<double> x(used * win_len);
    std::vector<std::complex<double>> sums(used);
    for (std::size_t i = 0; i < win_len; ++i) {
        std::fill(sums.begin(), sums.end(), std::complex<double>(0.0, 0.0));
        const double p = static_cast<double>(i) * two_pi;
        for (std::size_t j = 0; j < n_fft; ++j) {
            const double theta = (static_cast<double>(j) * p) / static_cast<double>(n_fft);
            const std::complex<double> factor(std::cos(theta), std::sin(theta));
            for (std::size_t f = 0; f < used; ++f) {
                sums[f] += b[f * n_fft + j] * factor;
            }
        }
        for (std::size_t f = 0; f < used; ++f) {
            x[f * win_len + i] = sums[f].real() / static_cast<double>(n_fft);
        }
    }
    std::vector<double> num(total, 0.0);
    std::vector<double> den(total, 0.0);
    for (std::size_t f = 0; f < used; ++f) {
        const std::size_t start = f * hop;
        for (std::size_t i = 0; i < win_len && start + i < total; ++i) {
            num[start + i] += x[f * win_len + i] * window[i];
            den[start + i] += window[i] * window[i];
        }
    }
    std::vector<double> out(length);
    for (std::size_t t = 0; t < length; ++t) {
        out[t] = den[t] > 1e-12 ? num[t] / den[t] : 0.0;
    }
    return out;
}

std::vector<double> library_inverse(const std::vector<std::complex<float>>& cells,
                                    const stft_geometry& g, std::size_t rows, std::size_t length,
                                    const std::vector<double>& window, std::size_t tile_groups) {
    direct_inverse_factors factors = direct_inverse_table(g, tile_groups == 0, tile_groups);
    return istft_overlap_add(cells.data(), rows, g, window,
                             overlap_add_weights(rows, g, window, length), factors);
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "plain";
    std::uint64_t header[5];
    while (std::fread(header, sizeof header, 1, stdin) == 1) {
        const std::size_t n_fft = header[0], win_len = header[1], hop = header[2], rows = header[3],
                          length = header[4];
        std::vector<std::complex<float>> cells(rows * (n_fft / 2 + 1));
        std::vector<double> window(win_len);
        const std::size_t cells_read =
            std::fread(cells.data(), sizeof(std::complex<float>), cells.size(), stdin);
        if (cells_read != cells.size() ||
            std::fread(window.data(), sizeof(double), win_len, stdin) != win_len) {
            std::fprintf(stderr, "truncated record\n");
            return 2;
        }
        const stft_geometry g{win_len, hop, n_fft};
        std::vector<double> out;
        if (std::strcmp(mode, "time") == 0) {
            const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
            const auto tile_groups = static_cast<std::size_t>(argc > 3 ? std::atoi(argv[3]) : 0);
            std::vector<double> seconds;
            for (int r = 0; r < repeat; ++r) {
                const auto start = std::chrono::steady_clock::now();
                out = library_inverse(cells, g, rows, length, window, tile_groups);
                seconds.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
            std::sort(seconds.begin(), seconds.end());
            std::printf("%.6f\n", seconds[seconds.size() / 2]);
            continue;
        }
        if (std::strcmp(mode, "whole") == 0) {
            out = library_inverse(cells, g, rows, length, window, 0);
        } else if (std::strcmp(mode, "tiles") == 0) {
            const int groups = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
            out = library_inverse(cells, g, rows, length, window, static_cast<std::size_t>(groups));
        } else {
            out = plain_inverse(cells, n_fft, win_len, hop, rows, length, window);
        }
        for (std::size_t t = 0; t < out.size(); ++t) {
            std::printf(t == 0 ? "%a" : " %a", out[t]);
        }
        std::printf("\n");
    }
    return 0;
}
