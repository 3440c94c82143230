// The one header the kernel entries include: pybind11, the array types the
// module accepts and returns, and the crossings between NumPy arrays and the
// plain vectors the numerics work on.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/number_casters.h"

namespace py = pybind11;

// Arrays as the binding layer hands them to the kernels: C-contiguous and of
// the declared element type, cast and copied by pybind11 where needed.
constexpr int kArrayFlags = py::array::c_style | py::array::forcecast;
using f64_array = py::array_t<double, kArrayFlags>;
using f32_array = py::array_t<float, kArrayFlags>;
using c64_array = py::array_t<std::complex<float>, kArrayFlags>;

// Before a NumPy array argument is copied into one of the arrays above (a
// cast to the element type, or a contiguous copy of a strided view): throws
// MemoryError when the copy, `elements` of `element_bytes` each, does not fit
// in the memory this process can still obtain. The copy is made while the
// arguments are converted, before the call's own admission can look at it,
// and once NumPy has touched its pages the kernel can only kill the process.
void admit_array_copy(py::ssize_t elements, std::size_t element_bytes);

namespace pybind11 {
namespace detail {

// The arrays the entries take, converted as pybind11 converts them (the same
// NumPy call with the same flags), with two differences: a copy of a NumPy
// array is admitted first (admit_array_copy), and a KeyboardInterrupt or
// MemoryError raised during the conversion (by NumPy's allocation, an
// __array__ method or an element's __float__) propagates instead of turning
// into a TypeError. Any other failure is still the binding library's
// TypeError.
template <class T>
struct pyobject_caster<array_t<T, kArrayFlags>> {
    using type = array_t<T, kArrayFlags>;

    bool load(handle src, bool convert) {
        if (!src) {
            return false;
        }
        const bool exact = type::check_(src);
        if (!convert && !exact) {
            return false;
        }
        if (!exact && isinstance<array>(src)) {
            admit_array_copy(reinterpret_borrow<array>(src).size(), sizeof(T));
        }
        try {
            value = type(reinterpret_borrow<object>(src));
        } catch (error_already_set& failure) {
            if (failure.matches(PyExc_KeyboardInterrupt) || failure.matches(PyExc_MemoryError)) {
                throw;
            }
            return false;
        }
        return true;
    }

    static handle cast(const handle& src, return_value_policy, handle) { return src.inc_ref(); }
    PYBIND11_TYPE_CASTER(type, handle_type_name<type>::name);
};

}  // namespace detail
}  // namespace pybind11

// A private copy of a one-dimensional array; throws std::invalid_argument
// "Input series must be a 1D float64 array." for any other number of dimensions.
std::vector<double> series_from_array(const f64_array& array);

// The length of a one-dimensional array, with series_from_array's check and
// message, so that a call can be admitted before its input is copied.
std::size_t series_length(const f64_array& array);

// Bytes series_samples copies: none for an aligned buffer, else the series.
double series_samples_bytes(const f64_array& array);

// The samples of a one-dimensional array for a kernel that only reads them:
// in place when the buffer is aligned for double, which spares long series a
// copy; a misaligned buffer (a view at an odd byte offset) is first copied
// into `storage`. The array's length is shape(0). Same check and message as
// series_from_array.
const double* series_samples(const f64_array& array, std::vector<double>& storage);

// All elements of an array of any shape, in row-major order, as a private
// copy. pybind11 makes arrays C-contiguous but not aligned, so kernels read
// input arrays through these copies, or series_samples, rather than through
// typed views.
template <class T>
std::vector<T> values_from_array(const py::array_t<T, kArrayFlags>& array);

// An `object` argument read as a 32-bit int by pybind11's cast, which raises
// its cast error (RuntimeError) for anything else. Only objects whose type has
// __index__ are taken: the cast's own fallback through int() would truncate a
// NumPy float32 or a Decimal instead of refusing it, as it refuses a float.
// Past that gate the cast reads as an int argument does, fallback included,
// so a NumPy array (its type has __index__) of one element gives that element.
std::int32_t int_from_object(const py::object& value);

// New float64 arrays that share memory with nothing else. The rvalue forms
// hand the vector's buffer to the array (through a capsule that frees it with
// the array) instead of copying it: for long series every copy is a fresh
// allocation whose pages the kernel must zero.
py::array_t<double> array_from_series(const std::vector<double>& values);
py::array_t<double> array_from_series(std::vector<double>&& values);
py::array_t<double> array_from_matrix(const std::vector<double>& values, std::size_t rows,
                                      std::size_t cols);
py::array_t<double> array_from_matrix(std::vector<double>&& values, std::size_t rows,
                                      std::size_t cols);
// The result dictionary of a trend/season decomposition, keys in the order
// callers rely on: "trend", "season", "residual", then "components" when the
// method has any (std::nullopt when it has none), and "meta" last.
py::dict decomposition_result(py::array trend, py::array season, py::array residual,
                              std::optional<py::dict> components, py::dict meta);

// Row-major float64 array of the given extents (strides from the shape alone),
// its elements not yet written; the copying crossings above make theirs with
// it too. The caller writes every element.
py::array_t<double> array_with_shape(const std::vector<py::ssize_t>& extents);
