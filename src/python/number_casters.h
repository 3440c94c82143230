// Conversions of Python numbers to the double, 32-bit int and 32-bit unsigned
// int the entries take, both for typed arguments and for casts of `object`
// arguments. They accept what pybind11's own arithmetic casters accept, with
// one difference: an exception raised by the caller's __float__, __index__ or
// __int__ that is a KeyboardInterrupt or a MemoryError propagates unchanged
// (a Ctrl-C or an exhausted heap is not a wrong type), while any other
// exception still makes the conversion fail as before (TypeError for an
// argument, the cast error for an `object`).
//
// Included by binding.h right after pybind11, so that every translation unit
// of the module sees these specialisations before any use.
#pragma once

#include <cstdint>
#include <limits>

#include <pybind11/pybind11.h>

namespace pybind11 {
namespace detail {

// After a failed conversion step: rethrows a pending KeyboardInterrupt or
// MemoryError (error_already_set carries it back to the caller), otherwise
// clears the error.
inline void propagate_interrupt_or_clear() {
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) ||
        PyErr_ExceptionMatches(PyExc_MemoryError)) {
        throw error_already_set();
    }
    PyErr_Clear();
}

template <>
class type_caster<double> {
public:
    bool load(handle src, bool convert) {
        if (!src || (!convert && !PyFloat_Check(src.ptr()) && !PyLong_Check(src.ptr()))) {
            return false;
        }
        // Runs __float__ (or __index__) of anything that has one.
        const double v = PyFloat_AsDouble(src.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            propagate_interrupt_or_clear();
            return false;
        }
        value = v;
        return true;
    }

    static handle cast(double src, return_value_policy, handle) {
        return PyFloat_FromDouble(src);
    }

    PYBIND11_TYPE_CASTER(double, io_name("typing.SupportsFloat | typing.SupportsIndex", "float"));
};

// 32-bit integers: a float is refused; an object with an integer index goes
// through __index__, another number (in conversion mode) through int().
template <class T>
class int32_caster {
public:
    bool load(handle src, bool convert) {
        if (!src || PyFloat_Check(src.ptr())) {
            return false;
        }
        object integer;
        if (PyLong_Check(src.ptr()) || PyIndex_Check(src.ptr())) {
            integer = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
        } else if (convert && PyNumber_Check(src.ptr())) {
            integer = reinterpret_steal<object>(PyNumber_Long(src.ptr()));
        } else {
            return false;
        }
        if (!integer) {
            propagate_interrupt_or_clear();
            return false;
        }
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
        if (overflow != 0 || (v == -1 && PyErr_Occurred()) ||
            v < static_cast<long long>(std::numeric_limits<T>::min()) ||
            v > static_cast<long long>(std::numeric_limits<T>::max())) {
            PyErr_Clear();
            return false;
        }
        value = static_cast<T>(v);
        return true;
    }

    static handle cast(T src, return_value_policy, handle) {
        return PyLong_FromLongLong(static_cast<long long>(src));
    }

    PYBIND11_TYPE_CASTER(T, io_name("typing.SupportsInt | typing.SupportsIndex", "int"));
};

template <>
class type_caster<std::int32_t> : public int32_caster<std::int32_t> {};
template <>
class type_caster<std::uint32_t> : public int32_caster<std::uint32_t> {};

}  // namespace detail
}  // namespace pybind11
