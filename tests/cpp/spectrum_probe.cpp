// Reads series from standard input and prints, for each, one line of
// hexadecimal floats, so a caller can compare results bit for bit.
// Each record: a uint64 length n, a double fs, n doubles (native byte order).
// Modes (first argument):
//   pair (default)  screened frequency and the direct power at its bin, then
//                   the direct search's frequency and power
//   screened        the screened frequency and power only (as in pair)
//   moduli          the screening transform's error bound, then its moduli
//   bins            screened frequency and power, then the direct power of
//                   each listed bin; each record is followed by a uint64
//                   count and that many uint64 bin indices
//   time R          seconds of the screening transform alone: the median
//                   wall-clock time of R runs, in decimal (for bench/)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spectrum/chirp_dft.h"
#include "spectrum/dominant_frequency.h"

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "pair";
    std::uint64_t n = 0;
    while (std::fread(&n, sizeof n, 1, stdin) == 1) {
        double fs = 0.0;
        std::vector<double> x(n);
        if (std::fread(&fs, sizeof fs, 1, stdin) != 1 || std::fread(x.data(), sizeof(double), n, stdin) != n) {
            std::fprintf(stderr, "truncated record\n");
            return 2;
        }
        std::vector<std::uint64_t> bins;
        if (std::strcmp(mode, "bins") == 0) {
            std::uint64_t count = 0;
            if (std::fread(&count, sizeof count, 1, stdin) != 1) {
                std::fprintf(stderr, "truncated record\n");
                return 2;
            }
            bins.resize(count);
            if (std::fread(bins.data(), sizeof(std::uint64_t), count, stdin) != count) {
                std::fprintf(stderr, "truncated record\n");
                return 2;
            }
        }
        if (std::strcmp(mode, "time") == 0) {
            const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
            std::vector<double> seconds;
            for (int r = 0; r < repeat; ++r) {
                const auto start = std::chrono::steady_clock::now();
                const dft_moduli screen = chirp_dft_moduli(x);
                const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
                seconds.push_back(screen.modulus.empty() ? 0.0 : spent.count());
            }
            std::sort(seconds.begin(), seconds.end());
            std::printf("%.6f", seconds[seconds.size() / 2]);
        } else if (std::strcmp(mode, "moduli") == 0) {
            const dft_moduli screen = chirp_dft_moduli(x);
            std::printf("%a", screen.error);
            for (const double v : screen.modulus) {
                std::printf(" %a", v);
            }
        } else {
            // The screened search names a bin; its power is the direct sum's
            // there, with the direct search's values where there is no bin.
            const std::size_t k = dominant_bin(x);
            const double frequency = dominant_frequency(x, fs);
            const double power = n < 4 || fs <= 0.0 ? 0.0 : k == 0 ? -1.0 : direct_bin_power(x, k);
            std::printf("%a %a", frequency, power);
            if (std::strcmp(mode, "pair") == 0) {
                const spectral_peak direct = dominant_frequency_direct(x, fs);
                std::printf(" %a %a", direct.frequency, direct.power);
            }
            for (const std::uint64_t bin : bins) {
                std::printf(" %a", direct_bin_power(x, static_cast<std::size_t>(bin)));
            }
        }
        std::printf("\n");
    }
    return 0;
}
