// A test-only extension that reads numbers through pybind11's own casters,
// compiled without the module's casters (src/python/number_casters.h), so
// that the conversion tests can compare the module's arguments with what the
// binding library accepts, refuses and reads, object by object. Each function
// returns the value its argument converted to.
#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;

PYBIND11_MODULE(_kelvor_stock_casters, m) {
    m.def("int32", [](std::int32_t v) { return v; });
    m.def("uint32", [](std::uint32_t v) { return v; });
    m.def("float64", [](double v) { return v; });
    m.def("boolean", [](bool v) { return v; });
    m.def("int32_list", [](const std::vector<std::int32_t>& v) { return v; });
    // `object` arguments read as numbers by a cast (cast_error, a RuntimeError,
    // when they are not).
    m.def("object_int32", [](const py::object& v) { return v.cast<std::int32_t>(); });
    m.def("object_float64", [](const py::object& v) { return v.cast<double>(); });
}
