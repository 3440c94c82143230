/*
 * Carries numeric data between NumPy arrays and the plain vectors the kernels work on. Going in, a
 * series is read in place or copied according to one alignment test, which also decides how many
 * bytes the copy is charged for; arrays of other shapes are copied whole. Going out, a vector
 * passed as an lvalue is copied into a fresh array, while an rvalue gives up its buffer unless it
 * is empty or does not fill the shape exactly.
 */
#include "python/binding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/interrupt.h"
#include "common/memory_budget.h"
#include "common/sizes.h"

namespace {

constexpr const char* err_not_series = "Input series must be a 1D float64 array.";

// Any array that is not one-dimensional counts as unaligned, which sends both callers on to
// series_length, where the shape is refused.
bool is_aligned_series(const f64_array& array) {
    const void* base = static_cast<const py::array&>(array).data();
    return array.ndim() == 1 && reinterpret_cast<std::uintptr_t>(base) % alignof(double) == 0;
}

}  // namespace

// The product is taken in double because it could wrap in std::size_t: 2^61 elements of 8 bytes
// are 2^64, which a 64-bit size would hold as 0.
void admit_array_copy(py::ssize_t elements, std::size_t element_bytes) {
    require_memory("converting an array argument",
                   static_cast<double>(elements) * static_cast<double>(element_bytes));
}

std::size_t series_length(const f64_array& array) {
    if (array.ndim() != 1) {
        throw std::invalid_argument(err_not_series);
    }
    return static_cast<std::size_t>(array.shape(0));
}

double series_samples_bytes(const f64_array& array) {
    return is_aligned_series(array) ? 0.0 : static_cast<double>(series_length(array)) * sizeof(double);
}

std::vector<double> series_from_array(const f64_array& array) {
    const std::size_t n = series_length(array);
    const py::ssize_t stride = array.strides(0);
    // Through the untyped base: a typed pointer may not even be formed at a
    // misaligned address.
    const auto* base = static_cast<const char*>(static_cast<const py::array&>(array).data());
    interrupt_meter meter;
    std::vector<double> series = filled_vector(n, 0.0, meter);
    // Bytewise: a C-contiguous array need not be aligned (a view at an odd
    // byte offset of a buffer), and a misaligned double load is undefined.
    for_each_chunk(n, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            std::memcpy(&series[i], base + static_cast<py::ssize_t>(i) * stride, sizeof(double));
        }
    });
    return series;
}

// The pointer borrows from either the array or `storage`, so both must outlive it and `storage`
// must not be resized while it is in use. In the aligned case `storage` is left untouched.
const double* series_samples(const f64_array& array, std::vector<double>& storage) {
    if (is_aligned_series(array)) {
        return static_cast<const double*>(static_cast<const py::array&>(array).data());
    }
    storage = series_from_array(array);  // refuses other dimensions
    return storage.data();
}

template <class T>
std::vector<T> values_from_array(const py::array_t<T, kArrayFlags>& array) {
    interrupt_meter meter;
    std::vector<T> values = filled_vector(static_cast<std::size_t>(array.size()), T(), meter);
    // C-contiguous, so the elements lie one after another in row-major order;
    // copied bytewise because the buffer may not be aligned for T.
    const auto* base = static_cast<const char*>(static_cast<const py::array&>(array).data());
    for_each_chunk(values.size(), 1, meter, [&](std::size_t begin, std::size_t end) {
        std::memcpy(values.data() + begin, base + begin * sizeof(T), (end - begin) * sizeof(T));
    });
    return values;
}
// The template's body is visible only in this source file, so an element type needs an
// instantiation here before other sources can link against it.
template std::vector<double> values_from_array(const f64_array&);
template std::vector<float> values_from_array(const f32_array&);
template std::vector<std::complex<float>> values_from_array(const c64_array&);
template std::vector<std::complex<double>> values_from_array(
    const py::array_t<std::complex<double>, kArrayFlags>&);

namespace {
// values[0 .. count) into out, in polled chunks.
void copy_polled(const double* values, std::size_t count, double* out) {
    interrupt_meter meter;
    for_each_chunk(count, 1, meter, [&](std::size_t begin, std::size_t end) {
        std::copy(values + begin, values + end, out + begin);
    });
}
}  // namespace

py::array_t<double> array_from_series(const std::vector<double>& values) {
    // The braces select the vector's initializer-list constructor, giving one extent equal to the
    // size, not that many zero extents.
    py::array_t<double> out = array_with_shape({static_cast<py::ssize_t>(values.size())});
    copy_polled(values.data(), values.size(), out.mutable_data());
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

// Passing this check bounds rows * cols by the vector's size, so the callers can multiply
// afterwards without overflow. Surplus values are accepted: for a 2 x 3 matrix 7 values pass and 5
// do not.
void require_matrix_values(std::size_t available, std::size_t rows, std::size_t cols) {
    if (product_exceeds(rows, cols, available)) {
        throw std::logic_error(err_short_matrix);
    }
}

// An array over the vector's own buffer; the capsule frees the buffer with the array.
py::array_t<double> adopt(std::vector<double>&& values, std::vector<py::ssize_t> shape) {
    // The unique_ptr holds the vector until the capsule exists, since creating the capsule can
    // throw; from release() on, the capsule is the sole owner.
    auto owned = std::make_unique<std::vector<double>>(std::move(values));
    py::capsule guard(owned.get(),
                      [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
    double* data = owned.release()->data();
    // Passing guard as the base makes the array refer to data instead of copying it, and keeps the
    // capsule alive as long as the array.
    return py::array_t<double>(std::move(shape), data, guard);
}

}  // namespace

py::array_t<double> array_from_series(std::vector<double>&& values) {
    if (values.empty()) {
        // A named rvalue reference is an lvalue, so this picks the copying overload and does not
        // recurse.
        return array_from_series(values);
    }
    const auto n = static_cast<py::ssize_t>(values.size());
    return adopt(std::move(values), {n});
}

py::array_t<double> array_from_matrix(const std::vector<double>& values, std::size_t rows,
                                      std::size_t cols) {
    require_matrix_values(values.size(), rows, cols);
    py::array_t<double> out =
        array_with_shape({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
    copy_polled(values.data(), rows * cols, out.mutable_data());
    return out;
}

py::array_t<double> array_from_matrix(std::vector<double>&& values, std::size_t rows,
                                      std::size_t cols) {
    require_matrix_values(values.size(), rows, cols);
    // Only an exact fit is adopted. With 7 values for a 2 x 3 matrix the first 6 are copied, so
    // the array does not keep the surplus alive.
    if (rows * cols == 0 || values.size() != rows * cols) {
        return array_from_matrix(values, rows, cols);
    }
    return adopt(std::move(values),
                 {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

py::dict decomposition_result(py::array trend, py::array season, py::array residual,
                              std::optional<py::dict> components, py::dict meta) {
    py::dict result;
    // Python dicts keep insertion order, so the order of these assignments is the order of the
    // keys.
    result["trend"] = std::move(trend);
    result["season"] = std::move(season);
    result["residual"] = std::move(residual);
    // A dict that is present but empty still gets its key; only std::nullopt leaves it out.
    if (components) {
        result["components"] = std::move(*components);
    }
    result["meta"] = std::move(meta);
    return result;
}

py::array_t<double> array_with_shape(const std::vector<py::ssize_t>& extents) {
    // pybind11 derives C-order strides from the shape alone.
    return py::array_t<double>(extents);
}
