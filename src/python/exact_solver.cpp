#include "python/exact_solver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "common/interrupt.h"
#include "mssa/mssa_solvers.h"
#include "ssa/svd_triples.h"

namespace {

std::string shape_text(const f64_array& a) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        text += (d ? ", " : "") + std::to_string(a.shape(d));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

// The array itself when its buffer is aligned for double, else a copy that
// is: the results are read through typed views, and numpy.linalg is looked up
// afresh on every call, so a replaced svd may return a view at any offset.
f64_array aligned(f64_array a) {
    const void* data = static_cast<const py::array&>(a).data();
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(double) == 0) {
        return a;
    }
    std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
    f64_array copy(shape);
    std::memcpy(copy.mutable_data(), data, static_cast<std::size_t>(a.nbytes()));
    return copy;
}

// numpy.linalg, imported by name through the interpreter's import on every
// call. The import is asked for without a from-list, which returns the
// package "numpy" and, for a module already imported, stays in C; the
// submodule is then the one that import recorded in sys.modules. (With a
// from-list, as PyImport_ImportModule asks, every call runs the import
// system's Python code for the package's from-list.)
py::module_ import_numpy_linalg() {
    constexpr const char* name = "numpy.linalg";
    const py::object package =
        py::reinterpret_steal<py::object>(PyImport_ImportModuleLevel(name, nullptr, nullptr,
                                                                     nullptr, 0));
    if (!package) {
        throw py::error_already_set();
    }
    PyObject* linalg = PyImport_GetModule(py::str(name).ptr());
    if (linalg == nullptr) {
        if (PyErr_Occurred()) {
            throw py::error_already_set();
        }
        return py::module_::import(name);  // imported, then dropped from sys.modules
    }
    return py::reinterpret_steal<py::module_>(linalg);
}

}  // namespace

numpy_svd_result numpy_thin_svd(std::vector<double>&& matrix, std::size_t rows,
                                std::size_t cols, const char* method) {
    const py::module_ linalg = import_numpy_linalg();
    // LAPACK can loop forever or return garbage on an infinite entry, so one
    // never reaches it; the error class is the one NaN already produces.
    bool infinite = false;
    interrupt_meter meter;
    for_each_chunk(matrix.size(), 1, meter, [&](std::size_t begin, std::size_t end) {
        infinite = infinite || std::any_of(matrix.begin() + static_cast<std::ptrdiff_t>(begin),
                                           matrix.begin() + static_cast<std::ptrdiff_t>(end),
                                           [](double x) { return std::isinf(x); });
    });
    if (infinite) {
        py::set_error(linalg.attr("LinAlgError"),
                      (std::string(method) +
                       " input holds an infinite value; numpy.linalg.svd cannot decompose it.")
                          .c_str());
        throw py::error_already_set();
    }
    // The matrix's own buffer becomes A: no second rows x cols allocation.
    const py::array_t<double> A = array_from_matrix(std::move(matrix), rows, cols);
    // svd(A, full_matrices=False), by vectorcall: the keyword goes as a name
    // beside its value, with no dictionary made for it.
    const py::object svd = linalg.attr("svd");
    const py::tuple keyword_names = py::make_tuple("full_matrices");
    PyObject* const arguments[] = {A.ptr(), Py_False};
    const py::object result = py::reinterpret_steal<py::object>(
        PyObject_Vectorcall(svd.ptr(), arguments, 1, keyword_names.ptr()));
    if (!result) {
        throw py::error_already_set();
    }
    // A tuple (NumPy's named result included) is taken as is, anything else
    // through the sequence protocol.
    const py::tuple parts(result);
    // The array_t constructor casts with NumPy's own rules and lets its
    // exceptions through unchanged.
    return {aligned(f64_array(parts[0])), aligned(f64_array(parts[1])),
            aligned(f64_array(parts[2]))};
}

double exact_svd_bytes(std::size_t rows, std::size_t cols) {
    const double m = static_cast<double>(rows);
    const double n = static_cast<double>(cols);
    const double p = std::min(m, n);
    // OpenBLAS packs its operands into a per-thread buffer of 32 MiB, in
    // panels at most 256 deep; the products of the SVD have an inner
    // dimension of at most p and no operand wider than m + n, so they touch
    // at most min(p, 256) * (m + n) doubles of it.
    constexpr double blas_buffer_bytes = 32.0 * 1024 * 1024;
    constexpr double blas_panel_depth = 256.0;
    const double blas = std::min(blas_buffer_bytes,
                                 sizeof(double) * std::min(p, blas_panel_depth) * (m + n));
    return sizeof(double) * (2.0 * m * n + 2.0 * p * (m + n) + 4.0 * p * p) + blas;
}

std::size_t readable_triples(const numpy_svd_result& svd, std::size_t rows, std::size_t cols,
                             std::size_t r) {
    const auto U = svd.U.unchecked<2>();
    const auto s = svd.s.unchecked<1>();
    const auto Vh = svd.Vh.unchecked<2>();
    const std::size_t count = std::min(r, static_cast<std::size_t>(s.shape(0)));
    const auto holds = [](py::ssize_t extent, std::size_t needed) {
        return static_cast<std::size_t>(extent) >= needed;
    };
    if (!holds(U.shape(0), rows) || !holds(U.shape(1), count) || !holds(Vh.shape(0), count) ||
        !holds(Vh.shape(1), cols)) {
        throw py::value_error("numpy.linalg.svd returned U of shape " + shape_text(svd.U) +
                              " and Vh of shape " + shape_text(svd.Vh) + " for a " +
                              std::to_string(rows) + " x " + std::to_string(cols) +
                              " matrix; too small to read " + std::to_string(count) +
                              " singular triples.");
    }
    return count;
}

void exact_triples(std::vector<double>&& X, std::size_t rows, std::size_t cols,
                   std::size_t r, const char* method, const triple_sink& keep) {
    const numpy_svd_result svd = numpy_thin_svd(std::move(X), rows, cols, method);
    const std::size_t count = readable_triples(svd, rows, cols, r);
    // C-contiguous (the array type's flags) and aligned (numpy_thin_svd), and
    // readable_triples has checked that they hold what is read.
    keep_svd_triples({svd.U.data(), static_cast<std::size_t>(svd.U.shape(1)), svd.s.data(),
                      svd.Vh.data(), static_cast<std::size_t>(svd.Vh.shape(1))},
                     rows, cols, count, keep);
}

singular_components exact_singular_triples(std::vector<double>&& X, const block_geometry& g,
                                           std::size_t r) {
    singular_components out;
    out.reserve(r, g.N);
    exact_triples(std::move(X), g.L, g.K, r, "SSA", [&](double sigma, const std::vector<double>& u,
                                             const std::vector<double>& v) {
        out.append(diagonal_average(u, v, g.N, sigma), sigma);
    });
    return out;
}

singular_components mssa_numpy_svd(std::vector<double>&& X, const block_geometry& g,
                                   std::size_t r) {
    singular_components out;
    out.reserve(r, g.N * g.M);
    exact_triples(std::move(X), g.rows, g.K, r, "MSSA", channel_components(g, out));
    return out;
}
