// Conversions of Python numbers to the double, 32-bit int, 32-bit unsigned
// int and truth value the entries take, both for typed arguments and for casts of
// `object` arguments. Each makes the very calls pybind11's own caster makes,
// in the same order, with the same fallbacks (int() or float() in conversion
// mode after a failed first read), so it accepts, refuses and reads exactly
// what that caster does. One difference: an exception raised by the caller's
// __float__, __index__, __int__ or __bool__ that is a KeyboardInterrupt or a
// MemoryError propagates unchanged (a Ctrl-C or an exhausted heap is not a
// wrong type), where the binding library clears it and reports a TypeError.
//
// Included by binding.h right after pybind11, so that every translation unit
// of the module sees these specialisations before any use.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <pybind11/pybind11.h>

// A bool argument. pybind11 defines its own bool caster as a full
// specialisation, which cannot be replaced, so an entry that must let a
// KeyboardInterrupt from __bool__ through takes this instead; it converts
// to bool wherever one is expected.
struct truth_value {
    bool value = false;
    operator bool() const { return value; }  // NOLINT(google-explicit-constructor)
};

namespace pybind11 {
namespace detail {

// Whether the pending exception is one the caller's object raised to stop
// the call rather than to say "not a number".
inline bool interrupt_or_memory_error_pending() {
    return PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0 ||
           PyErr_ExceptionMatches(PyExc_MemoryError) != 0;
}

// After a failed conversion step: rethrows a pending KeyboardInterrupt or
// MemoryError (error_already_set carries it back to the caller), otherwise
// clears the error.
inline void propagate_interrupt_or_clear() {
    if (interrupt_or_memory_error_pending()) {
        throw error_already_set();
    }
    PyErr_Clear();
}

template <>
class type_caster<double> {
public:
    bool load(handle src, bool convert) {
        if (!src || !(convert || PyFloat_Check(src.ptr()) || PyLong_Check(src.ptr()))) {
            return false;
        }
        // Runs __float__ (or __index__) of anything that has one.
        const double v = PyFloat_AsDouble(src.ptr());
        if (PyErr_Occurred() != nullptr) {
            propagate_interrupt_or_clear();
            // The second chance pybind11 gives a number: float() of it.
            if (convert && PyNumber_Check(src.ptr()) != 0) {
                const auto tmp = reinterpret_steal<object>(PyNumber_Float(src.ptr()));
                if (!tmp) {
                    propagate_interrupt_or_clear();
                }
                return load(tmp, false);
            }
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

// 32-bit integers, read as a C long (signed) or unsigned long and then
// narrowed: a float is refused even in conversion mode; an int, or an object
// with __index__, is read directly; when that read fails with an error (no
// usable __index__, a negative value for unsigned, a value beyond 64 bits) a
// number gets a second chance through int(), which also truncates a NumPy
// float32, a Decimal or a one-element array. A value that reads but does not
// fit in 32 bits is refused without that second chance.
template <class T>
class int32_caster {
    using wide = std::conditional_t<std::is_signed<T>::value, long, unsigned long>;

public:
    bool load(handle src, bool convert) {
        if (!src || PyFloat_Check(src.ptr()) ||
            !(convert || PyLong_Check(src.ptr()) || PyIndex_Check(src.ptr()))) {
            return false;
        }
        // PyLong_AsLong calls __index__; PyLong_AsUnsignedLong takes ints only.
        const wide v = std::is_signed<T>::value
                           ? static_cast<wide>(PyLong_AsLong(src.ptr()))
                           : static_cast<wide>(PyLong_AsUnsignedLong(src.ptr()));
        const bool failed = PyErr_Occurred() != nullptr;
        if (failed || v != static_cast<wide>(static_cast<T>(v))) {
            if (!failed) {
                return false;
            }
            propagate_interrupt_or_clear();
            if (convert && PyNumber_Check(src.ptr()) != 0) {
                const auto tmp = reinterpret_steal<object>(PyNumber_Long(src.ptr()));
                if (!tmp) {
                    propagate_interrupt_or_clear();
                }
                return load(tmp, false);
            }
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

// True and False; in conversion mode (or for a NumPy bool) None as false and
// anything else by its __bool__; an object without __bool__ is refused.
template <>
class type_caster<truth_value> {
public:
    bool load(handle src, bool convert) {
        if (!src) {
            return false;
        }
        if (src.ptr() == Py_True || src.ptr() == Py_False) {
            value.value = src.ptr() == Py_True;
            return true;
        }
        if (!convert && !is_numpy_bool(src)) {
            return false;
        }
        int res = -1;
        if (src.is_none()) {
            res = 0;
        } else if (auto* number = Py_TYPE(src.ptr())->tp_as_number) {
            if (number->nb_bool != nullptr) {
                res = number->nb_bool(src.ptr());
            }
        }
        if (res == 0 || res == 1) {
            value.value = res != 0;
            return true;
        }
        if (PyErr_Occurred() != nullptr) {
            propagate_interrupt_or_clear();
        }
        return false;
    }

    static handle cast(truth_value src, return_value_policy, handle) {
        return handle(src.value ? Py_True : Py_False).inc_ref();
    }

    PYBIND11_TYPE_CASTER(truth_value, const_name("bool"));

private:
    // NumPy 2 names its type numpy.bool, NumPy 1 numpy.bool_.
    static bool is_numpy_bool(handle object) {
        const char* type_name = Py_TYPE(object.ptr())->tp_name;
        return std::strcmp("numpy.bool", type_name) == 0 ||
               std::strcmp("numpy.bool_", type_name) == 0;
    }
};

}  // namespace detail
}  // namespace pybind11
