#include "ssa/svd_triples.h"

#include <cmath>
#include <vector>

#include "common/interrupt.h"

namespace {

constexpr double singular_value_floor = 1e-12;

}  // namespace

void keep_svd_triples(const thin_svd_view& svd, std::size_t rows, std::size_t cols,
                      std::size_t count, const triple_sink& keep) {
    std::vector<double> u(rows);
    std::vector<double> v(cols);
    // Each kept triple costs a rows x cols reconstruction in `keep`.
    interrupt_meter meter;
    for (std::size_t j = 0; j < count; ++j) {
        meter.add(rows * cols);
        const double sigma = svd.s[j];
        // Skip, don't stop: a NaN singular value drops its own triple, not the
        // ones after it.
        if (!(std::isfinite(sigma) && sigma > singular_value_floor)) {
            continue;
        }
        for (std::size_t i = 0; i < rows; ++i) {
            u[i] = svd.U[i * svd.U_cols + j];
        }
        const double* row = svd.Vh + j * svd.Vh_cols;
        for (std::size_t k = 0; k < cols; ++k) {
            v[k] = row[k];
        }
        orient_singular_pair(u, v);
        keep(sigma, u, v);
    }
}
