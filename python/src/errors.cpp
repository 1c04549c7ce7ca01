// Library errors raised as vexil_exchange.ExchangeError (with the kind, its
// payload and, for a phase, the site and index) and phase-file errors as
// FileNotFoundError, OSError or PhaseFileError.
#include "binding.hpp"

#include <exception>

namespace vexil_python {

using namespace vexil_exchange;

namespace {

// Carries library failures into Python exceptions. A failed unwrap throws RaisedError or
// RaisedFileError, pybind11 passes it to the translator set up by register_errors, and the
// translator sets the matching Python error. The small helpers supply the kind name, payload and
// site that the Python class is built with. An exception of another type matches neither catch
// clause and goes on to the next translator.
std::string_view kind_name(ExchangeErrorKind kind) {
  switch (kind) {
    case ExchangeErrorKind::ValidationBudgetExceeded: return "ValidationBudgetExceeded";
    case ExchangeErrorKind::Tile: return "Tile";
    case ExchangeErrorKind::DuplicateTile: return "DuplicateTile";
    case ExchangeErrorKind::Count: return "Count";
    case ExchangeErrorKind::ReceiverSet: return "ReceiverSet";
    case ExchangeErrorKind::Schedule: return "Schedule";
    case ExchangeErrorKind::PlanOffsetRange: return "PlanOffsetRange";
    case ExchangeErrorKind::Address: return "Address";
    case ExchangeErrorKind::HostPacket: return "HostPacket";
  }
  // Reached only by a value outside the listed kinds. The switch has no default, so a compiler can
  // warn when a new kind is not listed.
  return "Unknown";
}

// The Python type of the payload follows the kind: None, an int, a str, or a (cycles, maximum)
// tuple for PlanOffsetRange. Each accessor is called only under the kind it belongs to, and a new
// accessor should keep to that.
py::object payload_of(const ExchangeError& error) {
  switch (error.kind()) {
    case ExchangeErrorKind::ValidationBudgetExceeded:
    case ExchangeErrorKind::DuplicateTile:
    case ExchangeErrorKind::ReceiverSet:
    case ExchangeErrorKind::HostPacket: return py::none();
    case ExchangeErrorKind::Tile: return py::int_(error.tile_number());
    case ExchangeErrorKind::Count: return py::int_(error.word_count());
    case ExchangeErrorKind::Schedule: return py::str(std::string(error.message()));
    case ExchangeErrorKind::PlanOffsetRange: return py::make_tuple(error.cycles(), error.maximum());
    case ExchangeErrorKind::Address: return py::int_(error.byte_address());
  }
  return py::none();
}

std::string_view site_name(PhaseErrorSite site) {
  switch (site) {
    case PhaseErrorSite::Transfer: return "transfer";
    case PhaseErrorSite::BaseSwitch: return "base switch";
    case PhaseErrorSite::Tile: return "tile";
  }
  return "transfer";
}

}  // namespace

void register_errors(py::module_& module) {
  // This import runs while _core is still loading and before its types are bound, so
  // vexil_exchange._errors must be importable without them.
  const py::module_ error_types = py::module_::import("vexil_exchange._errors");
  module.attr("ExchangeError") = error_types.attr("ExchangeError");
  module.attr("PhaseFileError") = error_types.attr("PhaseFileError");
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const RaisedError& raised) {
      // pybind11 stores a translator as a plain function pointer, so the lambda can capture
      // nothing and fetches the module again. After the first import this is a lookup in
      // sys.modules.
      const py::module_ errors = py::module_::import("vexil_exchange._errors");
      const std::string text = raised.phase ? to_string(*raised.phase) : to_string(raised.error);
      py::object site = py::none();
      py::object index = py::none();
      if (raised.phase) {
        site = py::str(std::string(site_name(raised.phase->site)));
        index = py::int_(raised.phase->index);
      }
      const py::object type = errors.attr("ExchangeError");
      // The five arguments are positional, so their order must match the constructor of the Python
      // class. Site and index stay None for an error that did not come from a phase.
      const py::object instance = type(std::string(kind_name(raised.error.kind())), payload_of(raised.error), text,
                                       site, index);
      PyErr_SetObject(type.ptr(), instance.ptr());
    } catch (const RaisedFileError& raised) {
      // A file that is not there or cannot be read is the OSError Python
      // code expects; text that is not a phase is a PhaseFileError (a
      // ValueError).
      const std::string& message = raised.error.message;
      switch (raised.error.kind) {
        case PhaseFileErrorKind::NotFound:
          PyErr_SetString(PyExc_FileNotFoundError, message.c_str());
          return;
        case PhaseFileErrorKind::Unreadable:
          PyErr_SetString(PyExc_OSError, message.c_str());
          return;
        case PhaseFileErrorKind::Content:
          // Leaves the switch but not the handler: the two cases above return with their error
          // set, while this one is set below.
          break;
      }
      const py::module_ errors = py::module_::import("vexil_exchange._errors");
      PyErr_SetString(errors.attr("PhaseFileError").ptr(), message.c_str());
    }
  });
}

}  // namespace vexil_python
