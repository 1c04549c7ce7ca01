// What every part of the Python module shares: ints checked against their
// C++ widths (Checked, and its pybind11 caster), library results unwrapped
// into Python exceptions, records with a readable repr and equality by value,
// the conversions of words and rows, and the functions that bind each
// subsystem.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexil_exchange/vexil_exchange.hpp"
#include "vexil_exchange/phase/phase_file.hpp"

namespace py = pybind11;

namespace vexil_python {

// An unsigned integer argument of the C++ width `T`. Anything but an int (or
// an object with __index__) fails to convert, which Python reports as a
// TypeError; an int outside the width raises OverflowError, never wraps.
template <class T>
struct Checked {
  T value{};
  operator T() const { return value; }  // NOLINT(google-explicit-constructor)
};

[[noreturn]] inline void raise_python(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// True for an int, or an integer-like object that is not a bool or a float.
inline bool is_integer(py::handle source) {
  if (PyBool_Check(source.ptr()) || PyFloat_Check(source.ptr())) return false;
  return PyLong_Check(source.ptr()) || PyIndex_Check(source.ptr());
}

template <class T>
T to_unsigned(py::handle source) {
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(source.ptr()));
  if (!number) throw py::error_already_set();
  constexpr auto largest = std::numeric_limits<T>::max();
  const auto out_of_range = [&]() -> T {
    raise_python(PyExc_OverflowError, py::repr(number).cast<std::string>() + " does not fit an unsigned " +
                                          std::to_string(std::numeric_limits<T>::digits) + "-bit value (0 to " +
                                          std::to_string(largest) + ")");
  };
  if (PyObject_RichCompareBool(number.ptr(), py::int_(0).ptr(), Py_LT) == 1) return out_of_range();
  const unsigned long long value = PyLong_AsUnsignedLongLong(number.ptr());
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return out_of_range();
  }
  if (value > largest) return out_of_range();
  return static_cast<T>(value);
}

}  // namespace vexil_python

namespace pybind11::detail {
template <class T>
struct type_caster<vexil_python::Checked<T>> {
  PYBIND11_TYPE_CASTER(vexil_python::Checked<T>, const_name("int"));
  bool load(handle source, bool) {
    if (!source || !vexil_python::is_integer(source)) return false;
    value.value = vexil_python::to_unsigned<T>(source);
    return true;
  }
  static handle cast(vexil_python::Checked<T> number, return_value_policy, handle) {
    return PyLong_FromUnsignedLongLong(number.value);
  }
};
}  // namespace pybind11::detail

namespace vexil_python {

using U8 = Checked<std::uint8_t>;
using U16 = Checked<std::uint16_t>;
using U32 = Checked<std::uint32_t>;
using U64 = Checked<std::uint64_t>;

template <class T, class From>
std::vector<T> unchecked(const std::vector<Checked<From>>& values) {
  return {values.begin(), values.end()};
}

// ---------------------------------------------------------------------------
// Errors

// A library error on its way to Python: the error and, for a phase, where.
struct RaisedError {
  vexil_exchange::ExchangeError error;
  std::optional<vexil_exchange::PhaseError> phase;
};
// A phase file the reader refused, with the reader's message.
struct RaisedFileError {
  vexil_exchange::PhaseFileError error;
};

template <class T>
T unwrap(vexil_exchange::Result<T>&& result) {
  if (!result) throw RaisedError{result.error(), std::nullopt};
  return std::move(*result);
}
inline void unwrap(vexil_exchange::Result<void>&& result) {
  if (!result) throw RaisedError{result.error(), std::nullopt};
}
template <class T>
T unwrap(vexil_exchange::PhaseResult<T>&& result) {
  if (!result) throw RaisedError{result.error().error, result.error()};
  return std::move(*result);
}
template <class T>
T unwrap(vexil_exchange::PhaseFileResult<T>&& result) {
  if (!result) throw RaisedFileError{result.error()};
  return std::move(*result);
}

// Makes ExchangeError and PhaseFileError of vexil_exchange._errors the
// module's and translates RaisedError and RaisedFileError into them.
void register_errors(py::module_& module);

// ---------------------------------------------------------------------------
// Words

// Instruction words from a list of ints or from bytes (little-endian 32-bit
// words, as a tile's memory holds them).
[[nodiscard]] std::vector<std::uint32_t> words_of(const py::handle& source);
[[nodiscard]] py::bytes bytes_of(const std::vector<std::uint32_t>& words);
// One plan row: a ValueError unless it holds a row's words.
[[nodiscard]] vexil_exchange::Row row_of(const py::handle& source);
// A tile number given for the board: a ValueError when it is not on it.
[[nodiscard]] std::uint16_t board_tile(std::size_t tile_count, std::string_view what, std::uint16_t tile);

// ---------------------------------------------------------------------------
// Records: readable repr from the named fields, equality by value.

template <class T>
void record(py::class_<T>& cls, std::vector<const char*> fields) {
  const std::string name = py::str(cls.attr("__name__")).cast<std::string>();
  cls.def("__repr__", [name, fields](const py::object& self) {
    std::string text = name + "(";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) text += ", ";
      text += std::string(fields[i]) + "=" + py::repr(self.attr(fields[i])).cast<std::string>();
    }
    return text + ")";
  });
  cls.def("__eq__", [](const T& self, const py::object& other) -> py::object {
    if (!py::isinstance<T>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(self == other.cast<const T&>());
  });
  cls.attr("__hash__") = py::none();
}

// Lists of a transfer read as tuples: a transfer changes only through its
// setters, so `t.receivers.append(2)` fails loudly instead of changing a copy.
template <class T>
py::tuple as_tuple(const std::vector<T>& values) {
  py::tuple tuple(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) tuple[i] = py::int_(values[i]);
  return tuple;
}

// ---------------------------------------------------------------------------
// Bindings, one function per subsystem or kind of object, called in this
// order (a type is bound before the functions whose defaults hold it).

void bind_topology(py::module_& m);
void bind_diagnostics(py::module_& m);
// Phases: what a phase is made of, the placed phase, phase files, placement,
// and what is drawn and reported from a placed phase.
void bind_phase_transfers(py::module_& m);
void bind_placed_phase(py::module_& m);
void bind_phase_files(py::module_& m);
void bind_placement(py::module_& m);
void bind_critical_chain(py::module_& m);
void bind_phase_drawings(py::module_& m);
void bind_simulation(py::module_& m);
void bind_host(py::module_& m);

}  // namespace vexil_python
