/*
 * Copies data between NumPy arrays and contiguous vectors, so numeric code works on plain buffers
 * and results own their storage. Input may be strided and is read element by element; output
 * arrays are freshly allocated in row-major order, which lets a flat copy fill them.
 */
#include "binding/binding.h"

#include <algorithm>
#include <stdexcept>

std::vector<double> series_from_array(const f64_array& array) {
    // Checked first because shape(0) and strides(0) need an axis 0, which a 0-d array lacks.
    if (array.ndim() != 1) {
        throw std::invalid_argument("Input series must be a 1D float64 array.");
    }
    const auto n = static_cast<std::size_t>(array.shape(0));
    const py::ssize_t stride = array.strides(0);
    const auto* base = reinterpret_cast<const char*>(array.data());
    std::vector<double> series(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Strides count bytes and may be negative, hence the char base and the signed index. A
        // view y[::2] has stride 16, so its sample 3 lies 48 bytes in.
        series[i] = *reinterpret_cast<const double*>(base + static_cast<py::ssize_t>(i) * stride);
    }
    return series;
}

py::array_t<double> array_from_series(const std::vector<double>& values) {
    py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

py::array_t<double> array_from_matrix(const std::vector<double>& values, std::size_t rows,
                                      std::size_t cols) {
    py::array_t<double> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
    const std::size_t count = rows * cols;
    // Guards the copy below against reading past the vector; surplus values are ignored.
    if (count > values.size()) {
        throw std::logic_error("array_from_matrix: fewer values than rows * cols.");
    }
    std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count),
              out.mutable_data());
    return out;
}

py::array_t<double> array_with_shape(const std::vector<py::ssize_t>& extents) {
    // pybind11 derives C-order strides from the shape alone.
    return py::array_t<double>(extents);
}
