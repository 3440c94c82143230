#include "python/binding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/sizes.h"

namespace {
constexpr const char* err_not_series = "Input series must be a 1D float64 array.";
}  // namespace

std::vector<double> series_from_array(const f64_array& array) {
    if (array.ndim() != 1) {
        throw std::invalid_argument(err_not_series);
    }
    const auto n = static_cast<std::size_t>(array.shape(0));
    const py::ssize_t stride = array.strides(0);
    // Through the untyped base: a typed pointer may not even be formed at a
    // misaligned address.
    const auto* base = static_cast<const char*>(static_cast<const py::array&>(array).data());
    std::vector<double> series(n);
    // Bytewise: a C-contiguous array need not be aligned (a view at an odd
    // byte offset of a buffer), and a misaligned double load is undefined.
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(&series[i], base + static_cast<py::ssize_t>(i) * stride, sizeof(double));
    }
    return series;
}

const double* series_samples(const f64_array& array, std::vector<double>& storage) {
    const void* base = static_cast<const py::array&>(array).data();
    if (array.ndim() == 1 && reinterpret_cast<std::uintptr_t>(base) % alignof(double) == 0) {
        return static_cast<const double*>(base);
    }
    storage = series_from_array(array);  // refuses other dimensions
    return storage.data();
}

template <class T>
std::vector<T> values_from_array(const py::array_t<T, kArrayFlags>& array) {
    std::vector<T> values(static_cast<std::size_t>(array.size()));
    // C-contiguous, so the elements lie one after another in row-major order;
    // copied bytewise because the buffer may not be aligned for T.
    if (!values.empty()) {
        std::memcpy(values.data(), static_cast<const py::array&>(array).data(),
                    values.size() * sizeof(T));
    }
    return values;
}
template std::vector<double> values_from_array(const f64_array&);
template std::vector<float> values_from_array(const f32_array&);
template std::vector<std::complex<float>> values_from_array(const c64_array&);

py::array_t<double> array_from_series(const std::vector<double>& values) {
    py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

std::int32_t int_from_object(const py::object& value) {
    if (!PyIndex_Check(value.ptr())) {
        throw py::cast_error("Unable to cast Python instance of type " +
                             py::str(py::type::handle_of(value)).cast<std::string>() +
                             " to C++ type 'int'");
    }
    return value.cast<std::int32_t>();
}

namespace {

constexpr const char* err_short_matrix = "array_from_matrix: fewer values than rows * cols.";

void require_matrix_values(std::size_t available, std::size_t rows, std::size_t cols) {
    if (product_exceeds(rows, cols, available)) {
        throw std::logic_error(err_short_matrix);
    }
}

// An array over the vector's own buffer; the capsule frees the buffer with the array.
py::array_t<double> adopt(std::vector<double>&& values, std::vector<py::ssize_t> shape) {
    auto owned = std::make_unique<std::vector<double>>(std::move(values));
    py::capsule guard(owned.get(),
                      [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
    double* data = owned.release()->data();
    return py::array_t<double>(std::move(shape), data, guard);
}

}  // namespace

py::array_t<double> array_from_series(std::vector<double>&& values) {
    if (values.empty()) {
        return array_from_series(values);
    }
    const auto n = static_cast<py::ssize_t>(values.size());
    return adopt(std::move(values), {n});
}

py::array_t<double> array_from_matrix(const std::vector<double>& values, std::size_t rows,
                                      std::size_t cols) {
    require_matrix_values(values.size(), rows, cols);
    py::array_t<double> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
    std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rows * cols),
              out.mutable_data());
    return out;
}

py::array_t<double> array_from_matrix(std::vector<double>&& values, std::size_t rows,
                                      std::size_t cols) {
    require_matrix_values(values.size(), rows, cols);
    if (rows * cols == 0 || values.size() != rows * cols) {
        return array_from_matrix(values, rows, cols);
    }
    return adopt(std::move(values),
                 {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

py::dict decomposition_result(py::array trend, py::array season, py::array residual,
                              py::dict meta) {
    py::dict result;
    result["trend"] = std::move(trend);
    result["season"] = std::move(season);
    result["residual"] = std::move(residual);
    result["meta"] = std::move(meta);
    return result;
}

py::dict decomposition_result(py::array trend, py::array season, py::array residual,
                              py::dict components, py::dict meta) {
    py::dict result;
    result["trend"] = std::move(trend);
    result["season"] = std::move(season);
    result["residual"] = std::move(residual);
    result["components"] = std::move(components);
    result["meta"] = std::move(meta);
    return result;
}

py::array_t<double> array_with_shape(const std::vector<py::ssize_t>& extents) {
    // pybind11 derives C-order strides from the shape alone.
    return py::array_t<double>(extents);
}
