// The Python module vexil_exchange._core: the library's public operations
// with Python types. Tiles, cycles, words and addresses are ints checked
// against their C++ widths; rows and programs are lists of words; library
// errors raise vexil_exchange.ExchangeError; phases compile and simulate
// with the GIL released.
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexil_exchange/vexil_exchange.hpp"
#include "vexil_exchange/phase/phase_file.hpp"
#include "vexil_exchange/phase/phase_patterns.hpp"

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
namespace {

using namespace vexil_exchange;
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
  ExchangeError error;
  std::optional<PhaseError> phase;
};
// A phase file the reader refused, with the reader's message.
struct RaisedFileError {
  PhaseFileError error;
};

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
  return "Unknown";
}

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

template <class T>
T unwrap(Result<T>&& result) {
  if (!result) throw RaisedError{result.error(), std::nullopt};
  return std::move(*result);
}
inline void unwrap(Result<void>&& result) {
  if (!result) throw RaisedError{result.error(), std::nullopt};
}
template <class T>
T unwrap(PhaseResult<T>&& result) {
  if (!result) throw RaisedError{result.error().error, result.error()};
  return std::move(*result);
}
template <class T>
T unwrap(PhaseFileResult<T>&& result) {
  if (!result) throw RaisedFileError{result.error()};
  return std::move(*result);
}

void register_errors(py::module_& module) {
  const py::module_ error_types = py::module_::import("vexil_exchange._errors");
  module.attr("ExchangeError") = error_types.attr("ExchangeError");
  module.attr("PhaseFileError") = error_types.attr("PhaseFileError");
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const RaisedError& raised) {
      const py::module_ errors = py::module_::import("vexil_exchange._errors");
      const std::string text = raised.phase ? to_string(*raised.phase) : to_string(raised.error);
      py::object site = py::none();
      py::object index = py::none();
      if (raised.phase) {
        site = py::str(std::string(site_name(raised.phase->site)));
        index = py::int_(raised.phase->index);
      }
      const py::object type = errors.attr("ExchangeError");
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
          break;
      }
      const py::module_ errors = py::module_::import("vexil_exchange._errors");
      PyErr_SetString(errors.attr("PhaseFileError").ptr(), message.c_str());
    }
  });
}

// ---------------------------------------------------------------------------
// Words

// Instruction words from a list of ints or from bytes (little-endian 32-bit
// words, as a tile's memory holds them).
std::vector<std::uint32_t> words_of(const py::handle& source) {
  if (PyBytes_Check(source.ptr()) || PyByteArray_Check(source.ptr()) || PyMemoryView_Check(source.ptr())) {
    const std::string bytes = py::bytes(py::reinterpret_borrow<py::object>(source)).cast<std::string>();
    if (bytes.size() % 4 != 0) {
      raise_python(PyExc_ValueError, "bytes of " + std::to_string(bytes.size()) +
                                         " is not a whole number of 32-bit words (a multiple of 4 bytes)");
    }
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
      std::uint32_t word = 0;
      for (std::size_t b = 0; b < 4; ++b) {
        word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * i + b])) << (8 * b);
      }
      words[i] = word;
    }
    return words;
  }
  if (PyUnicode_Check(source.ptr()) || !PySequence_Check(source.ptr())) {
    raise_python(PyExc_TypeError, std::string("expected a list of 32-bit words or bytes, not ") +
                                      Py_TYPE(source.ptr())->tp_name);
  }
  std::vector<std::uint32_t> words;
  for (const py::handle item : py::reinterpret_borrow<py::sequence>(source)) {
    if (!is_integer(item)) {
      raise_python(PyExc_TypeError, std::string("a word must be an int, not ") + Py_TYPE(item.ptr())->tp_name);
    }
    words.push_back(to_unsigned<std::uint32_t>(item));
  }
  return words;
}

py::bytes bytes_of(const std::vector<std::uint32_t>& words) {
  std::string bytes(words.size() * 4, '\0');
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
  }
  return py::bytes(bytes);
}

Row row_of(const py::handle& source) {
  const auto words = words_of(source);
  if (words.size() != std::tuple_size_v<Row>) {
    raise_python(PyExc_ValueError,
                 "a row holds " + std::to_string(std::tuple_size_v<Row>) + " words, not " + std::to_string(words.size()));
  }
  Row row{};
  std::copy(words.begin(), words.end(), row.begin());
  return row;
}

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

PlacementOrder order_of(const std::string& order) {
  const auto named = placement_order_named(order);
  if (!named) raise_python(PyExc_ValueError, "unknown order \"" + order + "\" (given or optimised)");
  return *named;
}

// Options of place_phase shared by its two forms.
struct PlaceArguments {
  std::string order = "optimised";
  std::uint32_t effort = kDefaultPlacementEffort;
  std::uint64_t seed = 0;
  std::uint32_t threads = 0;
  std::optional<std::uint64_t> validation_budget;
  bool deferred = false;
  bool allow_memory_overlap = false;
  py::object progress = py::none();
};

// Places a phase with the GIL released. A progress callable runs under the
// GIL on the caller's thread; the first exception it raises is kept, later
// calls are skipped, and it is raised once the placement has returned.
PlacedPhase place(const Topology& topology, const std::vector<PhaseTransfer>& transfers,
                  const std::vector<BaseSwitch>& base_switches, const PlaceArguments& arguments) {
  PlacementOptions options;
  options.order = order_of(arguments.order);
  options.effort = arguments.effort;
  options.seed = arguments.seed;
  options.threads = arguments.threads == 0 ? default_placement_threads() : arguments.threads;
  options.validation_budget = arguments.validation_budget;
  options.deferred = arguments.deferred;
  options.allow_memory_overlap = arguments.allow_memory_overlap;
  std::optional<py::error_already_set> failure;
  if (!arguments.progress.is_none()) {
    if (!PyCallable_Check(arguments.progress.ptr())) raise_python(PyExc_TypeError, "progress must be callable");
    // The callable and the kept failure live here, under the GIL; the
    // options only hold pointers, so copying them takes no reference.
    const py::object* callback = &arguments.progress;
    std::optional<py::error_already_set>* kept = &failure;
    options.progress = [callback, kept](std::size_t done, std::size_t total) {
      py::gil_scoped_acquire hold;
      if (kept->has_value()) return;
      try {
        (*callback)(done, total);
      } catch (py::error_already_set& error) {
        kept->emplace(std::move(error));
      }
    };
  }
  PhaseResult<PlacedPhase> placed = [&] {
    py::gil_scoped_release release;
    return place_phase(topology, transfers, base_switches, options);
  }();
  if (failure) throw std::move(*failure);
  return unwrap(std::move(placed));
}

// A tile number given for the board: a ValueError when it is not on it.
std::uint16_t board_tile(std::size_t tile_count, std::string_view what, std::uint16_t tile) {
  if (tile >= tile_count) {
    raise_python(PyExc_ValueError, std::string(what) + ": tile " + std::to_string(tile) + " is not on the board (0 to " +
                                       std::to_string(tile_count - 1) + ")");
  }
  return tile;
}

PhaseMemory memory_of(std::size_t tile_count, const py::object& memory) {
  PhaseMemory result;
  if (memory.is_none()) return result;
  if (!PyDict_Check(memory.ptr())) {
    raise_python(PyExc_TypeError, "memory must be a dict of tile -> {byte address: word}");
  }
  for (const auto& [tile_object, words] : py::reinterpret_borrow<py::dict>(memory)) {
    if (!is_integer(tile_object)) raise_python(PyExc_TypeError, "memory: a tile must be an int");
    const std::uint16_t tile = board_tile(tile_count, "memory", to_unsigned<std::uint16_t>(tile_object));
    if (!PyDict_Check(words.ptr())) raise_python(PyExc_TypeError, "memory: each tile maps byte addresses to words");
    if (result.size() <= tile) result.resize(std::size_t{tile} + 1);
    for (const auto& [address, value] : py::reinterpret_borrow<py::dict>(words)) {
      if (!is_integer(address) || !is_integer(value)) {
        raise_python(PyExc_TypeError, "memory: addresses and words must be ints");
      }
      result[tile].write(to_unsigned<std::uint32_t>(address), to_unsigned<std::uint32_t>(value));
    }
  }
  return result;
}

TilePrograms programs_of(const Topology& topology, const py::object& programs) {
  TilePrograms result;
  if (py::isinstance<PlacedPhase>(programs)) {
    const auto& phase = programs.cast<const PlacedPhase&>();
    result.resize(topology.tile_count());
    for (const auto& tile : phase.tiles) {
      if (tile.tile >= result.size()) result.resize(std::size_t{tile.tile} + 1);
      result[tile.tile] = tile.program;
    }
    return result;
  }
  if (!PyDict_Check(programs.ptr())) {
    raise_python(PyExc_TypeError, "programs must be a PlacedPhase or a dict of tile -> list of words");
  }
  result.resize(topology.tile_count());
  for (const auto& [tile_object, words] : py::reinterpret_borrow<py::dict>(programs)) {
    if (!is_integer(tile_object)) raise_python(PyExc_TypeError, "programs: a tile must be an int");
    const std::uint16_t tile = to_unsigned<std::uint16_t>(tile_object);
    if (tile >= result.size()) result.resize(std::size_t{tile} + 1);
    result[tile] = words_of(words);
  }
  return result;
}

py::dict operands_of(const InstructionSyntax& syntax) {
  py::dict operands;
  for (const auto& operand : syntax.operands) operands[py::str(std::string(operand.name))] = operand.value;
  return operands;
}

// The transfers and base switches of a phase, from a PhaseFile or a list of
// PhaseTransfer (with the base switches given apart, default none).
struct PhaseParts {
  std::vector<PhaseTransfer> transfers;
  std::vector<BaseSwitch> base_switches;
};

PhaseParts phase_parts(const py::object& transfers_or_file, const std::optional<std::vector<BaseSwitch>>& switches) {
  PhaseParts parts;
  if (py::isinstance<PhaseFile>(transfers_or_file)) {
    const auto& file = transfers_or_file.cast<const PhaseFile&>();
    parts.transfers = file.transfers;
    parts.base_switches = switches.value_or(file.base_switches);
    return parts;
  }
  py::detail::make_caster<std::vector<PhaseTransfer>> caster;
  if (!caster.load(transfers_or_file, false)) {
    raise_python(PyExc_TypeError, "transfers must be a PhaseFile or a list of PhaseTransfer");
  }
  parts.transfers = py::detail::cast_op<std::vector<PhaseTransfer>>(std::move(caster));
  parts.base_switches = switches.value_or(std::vector<BaseSwitch>{});
  return parts;
}

void check_placed_from(const PhaseParts& parts, const PlacedPhase& phase) {
  if (phase.transfers.size() != parts.transfers.size() ||
      phase.base_switch_cycles.size() != parts.base_switches.size()) {
    raise_python(PyExc_ValueError, "the phase was not placed from these transfers and base switches");
  }
}

// ---------------------------------------------------------------------------
// Bindings

void bind_topology(py::module_& m) {
  py::class_<TilePosition> position(m, "TilePosition", "Where a physical tile sits on the chip.");
  position.def_readonly("row", &TilePosition::row)
      .def_readonly("column", &TilePosition::column)
      .def_readonly("lane", &TilePosition::lane);
  record(position, {"row", "column", "lane"});
  m.def("tile_position", [](U16 physical) { return tile_position(physical); }, py::arg("physical"),
        "The row, column and lane of a physical tile number.");

  py::class_<Plan> plan(m, "Plan", "A point-to-point transfer: the sender's row and the receiver's row.");
  plan.def_readonly("sender", &Plan::sender).def_readonly("receiver", &Plan::receiver);
  record(plan, {"sender", "receiver"});
  py::class_<MulticastPlan> multicast(m, "MulticastPlan",
                                      "A multicast: one sender row and one receiver row per receiver.");
  multicast.def_readonly("sender", &MulticastPlan::sender).def_readonly("receivers", &MulticastPlan::receivers);
  record(multicast, {"sender", "receivers"});

  py::class_<Topology> topology(m, "Topology", "The tile map: logical tile numbers to physical ones.");
  topology.def_static("m420", &Topology::m420, "The 1472-tile m420 board.")
      .def_static("from_table",
                  [](const std::vector<U16>& table) { return unwrap(Topology::from_table(unchecked<std::uint16_t>(table))); },
                  py::arg("logical_to_physical"))
      .def_property_readonly("tile_count", &Topology::tile_count)
      .def_property_readonly("logical_to_physical", &Topology::logical_to_physical)
      .def("physical", [](const Topology& t, U16 logical) { return unwrap(t.physical(logical)); }, py::arg("logical"))
      .def("paired_logical", [](const Topology& t, U16 logical) { return unwrap(t.paired_logical(logical)); },
           py::arg("logical"))
      .def("point_to_point",
           [](const Topology& t, U16 sender, U16 receiver, U32 words) {
             return unwrap(t.point_to_point(sender, receiver, words));
           },
           py::arg("sender"), py::arg("receiver"), py::arg("words"))
      .def("multicast",
           [](const Topology& t, U16 sender, const std::vector<U16>& receivers, U32 words, U32 schedule_offset) {
             const auto tiles = unchecked<std::uint16_t>(receivers);
             return unwrap(t.multicast(sender, tiles, words, schedule_offset));
           },
           py::arg("sender"), py::arg("receivers"), py::arg("words"), py::arg("schedule_offset") = 0)
      .def("paired_multicast",
           [](const Topology& t, U16 sender, const std::vector<U16>& receivers, U32 words) {
             const auto tiles = unchecked<std::uint16_t>(receivers);
             return unwrap(t.paired_multicast(sender, tiles, words));
           },
           py::arg("sender"), py::arg("receivers"), py::arg("words"))
      .def("__eq__",
           [](const Topology& self, const py::object& other) -> py::object {
             if (!py::isinstance<Topology>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(self == other.cast<const Topology&>());
           })
      .def("__repr__", [](const Topology& t) { return "Topology(tile_count=" + std::to_string(t.tile_count()) + ")"; });
  topology.attr("__hash__") = py::none();

  m.attr("MAX_TRANSFER_WORDS") = kMaxTransferWords;
  m.def("time_to_mux", [](U32 source, U32 destination) { return time_to_mux(source, destination); },
        py::arg("source"), py::arg("destination"),
        "Cycles from the sender to the receiver's incoming multiplexer (physical tiles).");
  m.def("paired_time_to_mux", [](U32 source, U32 destination) { return paired_time_to_mux(source, destination); },
        py::arg("source"), py::arg("destination"));
  m.def("route_displacement", [](U32 source, U32 destination) { return route_displacement(source, destination); },
        py::arg("source"), py::arg("destination"));
  m.def("direction", [](U32 source, U32 destination) { return direction(source, destination); }, py::arg("source"),
        py::arg("destination"));

  // Row edits return the edited row; the row given is not changed.
  m.def("patch_sender_address",
        [](const py::object& row, U32 byte_address) {
          Row edited = row_of(row);
          unwrap(patch_sender_address(edited, byte_address));
          return edited;
        },
        py::arg("row"), py::arg("byte_address"));
  m.def("patch_receiver_address",
        [](const py::object& row, U32 byte_address) {
          Row edited = row_of(row);
          unwrap(patch_receiver_address(edited, byte_address));
          return edited;
        },
        py::arg("row"), py::arg("byte_address"));
  m.def("offset_plan",
        [](const py::object& row, U32 cycles) {
          Row edited = row_of(row);
          unwrap(offset_plan(edited, cycles));
          return edited;
        },
        py::arg("row"), py::arg("cycles"));
  m.def("finalize_point_receiver",
        [](const py::object& row, U16 source_physical) {
          return unwrap(finalize_point_receiver(row_of(row), source_physical));
        },
        py::arg("row"), py::arg("source_physical"));
}

void bind_diagnostics(py::module_& m) {
  py::class_<DecodedPlanInstruction> instruction(m, "DecodedInstruction",
                                                 "One instruction of a decoded program.");
  instruction.def_readonly("word_offset", &DecodedPlanInstruction::word_offset)
      .def_readonly("address", &DecodedPlanInstruction::address)
      .def_readonly("start_cycle", &DecodedPlanInstruction::start_cycle)
      .def_readonly("end_cycle", &DecodedPlanInstruction::end_cycle)
      .def_property_readonly("mnemonic",
                             [](const DecodedPlanInstruction& i) { return std::string(instruction_syntax(i).mnemonic); })
      .def_property_readonly("operands", [](const DecodedPlanInstruction& i) { return operands_of(instruction_syntax(i)); })
      .def_property_readonly("syntax",
                             [](const DecodedPlanInstruction& i) {
                               const auto syntax = instruction_syntax(i);
                               const auto operands = operand_text(syntax);
                               return std::string(syntax.mnemonic) + (operands.empty() ? "" : " " + operands);
                             })
      .def_property_readonly("operation", [](const DecodedPlanInstruction& i) { return to_string(i.operation); });
  record(instruction, {"word_offset", "address", "start_cycle", "end_cycle", "syntax"});

  py::class_<PlanProgramDiagnostic> program_class(m, "DecodedProgram",
                                            "A decoded program: its instructions, length in cycles and words.");
  program_class.def_readonly("instructions", &PlanProgramDiagnostic::instructions)
      .def_readonly("event_cycles", &PlanProgramDiagnostic::event_cycles)
      .def_readonly("row_words", &PlanProgramDiagnostic::row_words);
  record(program_class, {"instructions", "event_cycles", "row_words"});

  m.def("decode",
        [](const py::object& words, std::optional<U32> base_address) {
          const auto program = words_of(words);
          std::optional<std::uint32_t> base;
          if (base_address) base = base_address->value;
          return unwrap(diagnose_plan_program(program, base));
        },
        py::arg("words"), py::arg("base_address") = py::none(),
        "Decodes a program or plan row (list of words or bytes) whose first word sits at base_address.");
  m.def("listing",
        [](const py::object& words, std::optional<U32> base_address, const Topology* topology) {
          const auto program = words_of(words);
          std::optional<std::uint32_t> base;
          if (base_address) base = base_address->value;
          const auto decoded = unwrap(diagnose_plan_program(program, base));
          if (topology == nullptr) return print_listing(decoded, program);
          return print_listing(decoded, program, listing_context(*topology));
        },
        py::arg("words"), py::arg("base_address") = py::none(), py::kw_only(), py::arg("topology") = nullptr,
        "The disassembly listing of a program or plan row, one instruction per line; with a topology, each "
        "source selection names its logical tile.");
  m.def("words_to_bytes", [](const py::object& words) { return bytes_of(words_of(words)); }, py::arg("words"),
        "32-bit words as little-endian bytes.");
  m.def("words_from_bytes", [](const py::object& data) { return words_of(data); }, py::arg("data"),
        "Little-endian bytes as 32-bit words.");
}

// Lists of a transfer read as tuples: a transfer changes only through its
// setters, so `t.receivers.append(2)` fails loudly instead of changing a copy.
template <class T>
py::tuple as_tuple(const std::vector<T>& values) {
  py::tuple tuple(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) tuple[i] = py::int_(values[i]);
  return tuple;
}

void bind_phase(py::module_& m) {
  py::class_<PhaseTransfer> transfer(m, "PhaseTransfer", "One transfer of a phase (logical tiles, byte addresses).");
  transfer
      .def(py::init([](U16 source, const std::vector<U16>& receivers, U32 words, bool paired,
                       const std::optional<std::vector<U16>>& reserved, U32 send_address,
                       const std::vector<U32>& receive_addresses) {
             PhaseTransfer t;
             t.source = source;
             t.receivers = unchecked<std::uint16_t>(receivers);
             t.words = words;
             t.paired = paired;
             if (reserved) t.reserved = unchecked<std::uint16_t>(*reserved);
             t.send_address = send_address;
             t.receive_addresses = unchecked<std::uint32_t>(receive_addresses);
             return t;
           }),
           py::arg("source"), py::arg("receivers"), py::arg("words"), py::arg("paired") = false,
           py::arg("reserved") = py::none(), py::kw_only(), py::arg("send_address"),
           py::arg("receive_addresses") = std::vector<U32>{})
      .def_property(
          "source", [](const PhaseTransfer& t) { return t.source; }, [](PhaseTransfer& t, U16 v) { t.source = v; })
      .def_property(
          "receivers", [](const PhaseTransfer& t) { return as_tuple(t.receivers); },
          [](PhaseTransfer& t, const std::vector<U16>& v) { t.receivers = unchecked<std::uint16_t>(v); })
      .def_property(
          "words", [](const PhaseTransfer& t) { return t.words; }, [](PhaseTransfer& t, U32 v) { t.words = v; })
      .def_readwrite("paired", &PhaseTransfer::paired)
      .def_property(
          "reserved",
          [](const PhaseTransfer& t) -> py::object {
            if (!t.reserved) return py::none();
            return as_tuple(*t.reserved);
          },
          [](PhaseTransfer& t, const std::optional<std::vector<U16>>& v) {
            t.reserved.reset();
            if (v) t.reserved = unchecked<std::uint16_t>(*v);
          })
      .def_property(
          "send_address", [](const PhaseTransfer& t) { return t.send_address; },
          [](PhaseTransfer& t, U32 v) { t.send_address = v; })
      .def_property(
          "receive_addresses", [](const PhaseTransfer& t) { return as_tuple(t.receive_addresses); },
          [](PhaseTransfer& t, const std::vector<U32>& v) { t.receive_addresses = unchecked<std::uint32_t>(v); });
  record(transfer, {"source", "receivers", "words", "paired", "reserved", "send_address", "receive_addresses"});

  py::class_<BaseSwitch> base_switch(m, "BaseSwitch",
                                     "A write of register m<register> to a tile's outgoing base after a transfer.");
  base_switch
      .def(py::init([](U32 after_transfer, U16 tile, U8 register_number) {
             return BaseSwitch{after_transfer, tile, register_number};
           }),
           py::arg("after_transfer"), py::arg("tile"), py::arg("register"))
      .def_property(
          "after_transfer", [](const BaseSwitch& s) { return s.after_transfer; },
          [](BaseSwitch& s, U32 v) { s.after_transfer = v; })
      .def_property(
          "tile", [](const BaseSwitch& s) { return s.tile; }, [](BaseSwitch& s, U16 v) { s.tile = v; })
      .def_property(
          "register", [](const BaseSwitch& s) { return s.register_number; },
          [](BaseSwitch& s, U8 v) { s.register_number = v; });
  record(base_switch, {"after_transfer", "tile", "register"});

  py::class_<ScheduledPayloadTiming> payload(m, "ScheduledPayloadTiming",
                                             "When one party of a placed transfer moves its payload (cycles).");
  payload.def_readonly("payload_start", &ScheduledPayloadTiming::payload_start)
      .def_readonly("payload_end", &ScheduledPayloadTiming::payload_end)
      .def_readonly("horizon", &ScheduledPayloadTiming::horizon);
  record(payload, {"payload_start", "payload_end", "horizon"});

  py::class_<PhaseTransferTiming> timing(m, "PhaseTransferTiming", "A placed transfer's timing (cycles).");
  timing.def_readonly("payload_start", &PhaseTransferTiming::payload_start)
      .def_readonly("payload_end", &PhaseTransferTiming::payload_end)
      .def_readonly("sender_horizon", &PhaseTransferTiming::sender_horizon)
      .def_readonly("receivers", &PhaseTransferTiming::receivers)
      .def_readonly("horizon", &PhaseTransferTiming::horizon);
  record(timing, {"payload_start", "payload_end", "sender_horizon", "receivers", "horizon"});

  py::class_<PlacedTransfer> placed(m, "PlacedTransfer", "A transfer as placed: its offset and timing.");
  placed.def_readonly("offset", &PlacedTransfer::offset)
      .def_readonly("timing", &PlacedTransfer::timing)
      .def_readonly("validated", &PlacedTransfer::validated);
  record(placed, {"offset", "timing", "validated"});

  py::class_<PhaseTileProgram> tile(m, "PhaseTileProgram", "A finished, validated tile program.");
  tile.def_readonly("tile", &PhaseTileProgram::tile)
      .def_readonly("physical", &PhaseTileProgram::physical)
      .def_readonly("event_cycles", &PhaseTileProgram::event_cycles)
      .def_readonly("program", &PhaseTileProgram::program)
      .def_property_readonly("program_bytes", [](const PhaseTileProgram& t) { return bytes_of(t.program); });
  record(tile, {"tile", "physical", "event_cycles", "program"});

  py::class_<PlacedPhase> phase_class(m, "PlacedPhase", "A placed and finished phase.");
  phase_class.def_readonly("event_cycles", &PlacedPhase::event_cycles)
      .def_readonly("tiles", &PlacedPhase::tiles)
      .def_readonly("transfers", &PlacedPhase::transfers)
      .def_readonly("order", &PlacedPhase::order)
      .def_readonly("lower_bound", &PlacedPhase::lower_bound)
      .def_readonly("given_event_cycles", &PlacedPhase::given_event_cycles)
      .def_readonly("base_switch_cycles", &PlacedPhase::base_switch_cycles)
      .def_property_readonly("programs", [](const PlacedPhase& p) {
        py::dict programs;
        for (const auto& t : p.tiles) programs[py::int_(t.tile)] = py::cast(t.program);
        return programs;
      });
  phase_class.def("__repr__", [](const PlacedPhase& p) {
    return "PlacedPhase(event_cycles=" + std::to_string(p.event_cycles) +
           ", lower_bound=" + std::to_string(p.lower_bound) + ", tiles=<" + std::to_string(p.tiles.size()) +
           " programs>, transfers=<" + std::to_string(p.transfers.size()) + " placed>)";
  });
  phase_class.def("__eq__", [](const PlacedPhase& self, const py::object& other) -> py::object {
    if (!py::isinstance<PlacedPhase>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(self == other.cast<const PlacedPhase&>());
  });
  phase_class.attr("__hash__") = py::none();

  py::class_<PhaseFile> file_class(m, "PhaseFile", "A phase file as the command-line tool reads it.");
  file_class.def_readonly("topology", &PhaseFile::topology)
      .def_readonly("validation_budget", &PhaseFile::validation_budget)
      .def_readonly("allow_memory_overlap", &PhaseFile::allow_memory_overlap)
      .def_readonly("transfers", &PhaseFile::transfers)
      .def_readonly("base_switches", &PhaseFile::base_switches)
      .def_readonly("name", &PhaseFile::name)
      .def_property_readonly("text", [](const PhaseFile& f) { return phase_file_text(f); });
  record(file_class, {"name", "topology", "validation_budget", "allow_memory_overlap", "transfers", "base_switches"});
  m.def("read_phase_file", [](const std::string& path) { return unwrap(read_phase_file(std::filesystem::path(path))); },
        py::arg("path"), "Reads and checks a phase file; FileNotFoundError or OSError when it cannot be read, PhaseFileError (a ValueError) naming the place and the rule when its text is refused.");
  m.def("parse_phase_file",
        [](const std::string& text, const std::string& name) { return unwrap(parse_phase_file(text, name)); },
        py::arg("text"), py::arg("name") = "<string>");
  m.def("generate_phase",
        [](const std::string& pattern, U64 seed, U32 tiles, U32 words, U32 transfers, U32 max_receivers, U16 source,
           U32 groups, U32 group_size, const std::optional<U64>& validation_budget) {
          GenerateOptions options;
          options.pattern = pattern;
          options.seed = seed;
          options.tiles = tiles;
          options.words = words;
          options.transfers = transfers;
          options.max_receivers = max_receivers;
          options.source = source;
          options.groups = groups;
          options.group_size = group_size;
          if (validation_budget) options.validation_budget = validation_budget->value;
          auto phase = generate_phase(options);
          if (!phase) raise_python(PyExc_ValueError, phase.error().message);
          return std::move(*phase);
        },
        py::arg("pattern"), py::kw_only(), py::arg("seed") = 1, py::arg("tiles") = 1472, py::arg("words") = 16,
        py::arg("transfers") = 64, py::arg("max_receivers") = 4, py::arg("source") = 0, py::arg("groups") = 4,
        py::arg("group_size") = 8, py::arg("validation_budget") = py::none(),
        "A phase of a standard pattern (halo, broadcast, random or paired), the same as the tool's generate.");

  const auto place_arguments = [](const std::string& order, U32 effort, U64 seed, U32 threads,
                                  const std::optional<U64>& budget, bool deferred, bool allow_memory_overlap,
                                  const py::object& progress) {
    PlaceArguments arguments;
    arguments.order = order;
    arguments.effort = effort;
    arguments.seed = seed;
    arguments.threads = threads;
    if (budget) arguments.validation_budget = budget->value;
    arguments.deferred = deferred;
    arguments.allow_memory_overlap = allow_memory_overlap;
    arguments.progress = progress;
    return arguments;
  };
  m.def("place_phase",
        [place_arguments](const Topology& topology, const std::vector<PhaseTransfer>& transfers,
                          const std::vector<BaseSwitch>& base_switches, const std::string& order, U32 effort, U64 seed,
                          U32 threads, const std::optional<U64>& validation_budget, bool deferred,
                          bool allow_memory_overlap, const py::object& progress) {
          return place(topology, transfers, base_switches,
                       place_arguments(order, effort, seed, threads, validation_budget, deferred,
                                       allow_memory_overlap, progress));
        },
        py::arg("topology"), py::arg("transfers"), py::arg("base_switches") = std::vector<BaseSwitch>{},
        py::kw_only(), py::arg("order") = "optimised", py::arg("effort") = kDefaultPlacementEffort,
        py::arg("seed") = 0, py::arg("threads") = 0, py::arg("validation_budget") = py::none(),
        py::arg("deferred") = false, py::arg("allow_memory_overlap") = false, py::arg("progress") = py::none(),
        "Plans, places and finishes a phase; ExchangeError names the transfer, base switch or tile that failed.");
  m.def("place_phase",
        [place_arguments](const Topology& topology, const PhaseFile& file, const std::string& order, U32 effort,
                          U64 seed, U32 threads, const std::optional<U64>& validation_budget, bool deferred,
                          bool allow_memory_overlap, const py::object& progress) {
          auto arguments = place_arguments(order, effort, seed, threads, validation_budget, deferred,
                                           allow_memory_overlap || file.allow_memory_overlap, progress);
          if (!validation_budget) arguments.validation_budget = file.validation_budget;
          return place(topology, file.transfers, file.base_switches, arguments);
        },
        py::arg("topology"), py::arg("phase_file"), py::kw_only(), py::arg("order") = "optimised",
        py::arg("effort") = kDefaultPlacementEffort, py::arg("seed") = 0, py::arg("threads") = 0,
        py::arg("validation_budget") = py::none(), py::arg("deferred") = false,
        py::arg("allow_memory_overlap") = false, py::arg("progress") = py::none(),
        "Places a phase file's transfers and base switches, with its validation budget unless one is given.");
  m.def("phase_lower_bound",
        [](const Topology& topology, const std::vector<PhaseTransfer>& transfers) {
          PhaseResult<std::uint32_t> bound = [&] {
            py::gil_scoped_release release;
            return phase_lower_bound(topology, transfers);
          }();
          return unwrap(std::move(bound));
        },
        py::arg("topology"), py::arg("transfers"));

  py::class_<PhaseEnd> end(m, "PhaseEnd", "The transfer and the tile that end a phase.");
  end.def_readonly("transfer", &PhaseEnd::transfer).def_readonly("tile", &PhaseEnd::tile);
  record(end, {"transfer", "tile"});
  m.def("phase_end", &phase_end, py::arg("phase"));

  py::class_<ChainStep> step(m, "ChainStep",
                             "One step of the chain of waits: a transfer or a base switch on a tile, what it "
                             "waited for, and the cycles it accounts for.");
  step.def_readonly("transfer", &ChainStep::transfer)
      .def_readonly("base_switch", &ChainStep::base_switch)
      .def_readonly("tile", &ChainStep::tile)
      .def_property_readonly("waited_for", [](const ChainStep& s) { return std::string(to_string(s.waited_for)); })
      .def_readonly("after_transfer", &ChainStep::after_transfer)
      .def_readonly("after_base_switch", &ChainStep::after_base_switch)
      .def_readonly("ready_cycles", &ChainStep::ready_cycles)
      .def_readonly("start_cycles", &ChainStep::start_cycles)
      .def_readonly("end_cycles", &ChainStep::end_cycles)
      .def_property_readonly("lost_cycles", &ChainStep::lost_cycles)
      .def_property_readonly("cycles", &ChainStep::cycles)
      .def("__str__", [](const ChainStep& s) { return to_string(s); });
  record(step, {"transfer", "base_switch", "tile", "waited_for", "after_transfer", "after_base_switch",
                "ready_cycles", "start_cycles", "end_cycles"});
  py::class_<CriticalChain> chain(m, "CriticalChain", "The chain of waits of a placed phase and every transfer's slack.");
  chain.def_readonly("steps", &CriticalChain::steps).def_readonly("slack", &CriticalChain::slack);
  record(chain, {"steps", "slack"});
  m.def("critical_chain",
        [](const Topology& topology, const py::object& transfers_or_file, const PlacedPhase& phase,
           const std::optional<std::vector<BaseSwitch>>& base_switches) {
          const PhaseParts parts = phase_parts(transfers_or_file, base_switches);
          check_placed_from(parts, phase);
          PhaseResult<CriticalChain> result = [&] {
            py::gil_scoped_release release;
            return critical_chain(topology, parts.transfers, parts.base_switches, phase);
          }();
          return unwrap(std::move(result));
        },
        py::arg("topology"), py::arg("transfers"), py::arg("phase"), py::kw_only(),
        py::arg("base_switches") = py::none(),
        "The chain of waits that sets the phase length, from its end back to cycle 0, and the slack of every "
        "transfer (cycles it could start later without lengthening the phase).");
  m.def("timeline_svg",
        [](const py::object& transfers_or_file, const PlacedPhase& phase, const std::optional<std::vector<U16>>& tiles,
           const std::optional<std::pair<U32, U32>>& cycles, const Topology* topology,
           const std::optional<std::vector<BaseSwitch>>& base_switches) {
          const PhaseParts parts = phase_parts(transfers_or_file, base_switches);
          std::optional<std::vector<std::uint16_t>> rows;
          if (tiles) {
            rows = unchecked<std::uint16_t>(*tiles);
            // Timelines are drawn for the board the phase files name.
            const std::size_t board_tiles = Topology::m420().tile_count();
            for (const auto t : *rows) static_cast<void>(board_tile(board_tiles, "tiles", t));
          }
          std::optional<CycleWindow> window;
          if (cycles) {
            if (cycles->second.value < cycles->first.value) {
              raise_python(PyExc_ValueError, "cycles: the window " + std::to_string(cycles->first.value) + " to " +
                                                 std::to_string(cycles->second.value) + " runs backwards");
            }
            window = CycleWindow{cycles->first, cycles->second};
          }
          if (topology != nullptr) {
            check_placed_from(parts, phase);
            std::optional<std::span<const std::uint16_t>> shown;
            if (rows) shown = *rows;
            return unwrap(timeline_svg(*topology, parts.transfers, parts.base_switches, phase, shown, window));
          }
          if (!rows) {
            rows.emplace();
            for (const auto& t : phase.tiles) rows->push_back(t.tile);
          }
          return timeline_svg(parts.transfers, phase, *rows, window);
        },
        py::arg("transfers"), py::arg("phase"), py::arg("tiles") = py::none(), py::arg("cycles") = py::none(),
        py::kw_only(), py::arg("topology") = nullptr, py::arg("base_switches") = py::none(),
        "The phase's timeline as an SVG document: one row per tile, cycles (first, last) across (default: the "
        "whole phase). Without a topology: the sends and receives of the tiles given (default: the tiles with "
        "programs). With one: also the holds, the base-switch writes and the chain of waits, and by default "
        "the tiles of the chain.");
  m.def("phase_report_html",
        [](const Topology& topology, const py::object& transfers_or_file, const PlacedPhase& phase,
           const std::optional<std::vector<BaseSwitch>>& base_switches) {
          const PhaseParts parts = phase_parts(transfers_or_file, base_switches);
          check_placed_from(parts, phase);
          PhaseResult<std::string> page = [&] {
            py::gil_scoped_release release;
            return phase_report_html(topology, parts.transfers, parts.base_switches, phase);
          }();
          return unwrap(std::move(page));
        },
        py::arg("topology"), py::arg("transfers"), py::arg("phase"), py::kw_only(),
        py::arg("base_switches") = py::none(),
        "The phase as one self-contained HTML page: summary, chain of waits, zoomable timeline, tile table and "
        "listings.");
}

void bind_simulation(py::module_& m) {
  py::class_<WrittenWord> written(m, "WrittenWord", "One store into a tile's memory.");
  written.def_readonly("address", &WrittenWord::address)
      .def_readonly("value", &WrittenWord::value)
      .def_readonly("cycle", &WrittenWord::cycle)
      .def_readonly("source", &WrittenWord::source);
  record(written, {"address", "value", "cycle", "source"});

  py::class_<SimulationFault> fault(m, "SimulationFault", "One thing the simulation saw go wrong.");
  fault.def_property_readonly("kind", [](const SimulationFault& f) { return std::string(to_string(f.kind)); })
      .def_readonly("tile", &SimulationFault::tile)
      .def_readonly("cycle", &SimulationFault::cycle)
      .def_readonly("address", &SimulationFault::address)
      .def_readonly("value", &SimulationFault::value)
      .def_readonly("source", &SimulationFault::source);
  record(fault, {"kind", "tile", "cycle", "address", "value", "source"});

  py::class_<TileSimulation> tile(m, "TileSimulation", "What one tile did during a simulated phase.");
  tile.def_readonly("writes", &TileSimulation::writes)
      .def_readonly("program_cycles", &TileSimulation::program_cycles)
      .def_readonly("last_active_cycle", &TileSimulation::last_active_cycle);
  record(tile, {"writes", "program_cycles", "last_active_cycle"});

  py::class_<PhaseSimulation> simulation_class(m, "PhaseSimulation", "A simulated phase: every tile and the faults.");
  simulation_class.def_readonly("tiles", &PhaseSimulation::tiles)
      .def_readonly("faults", &PhaseSimulation::faults)
      .def_readonly("last_active_cycle", &PhaseSimulation::last_active_cycle)
      .def_readonly("outgoing_base_writes", &PhaseSimulation::outgoing_base_writes);
  simulation_class.def("__repr__", [](const PhaseSimulation& s) {
    return "PhaseSimulation(last_active_cycle=" + std::to_string(s.last_active_cycle) + ", tiles=<" +
           std::to_string(s.tiles.size()) + " tiles>, faults=" + py::repr(py::cast(s.faults)).cast<std::string>() +
           ")";
  });
  simulation_class.def(py::self == py::self);
  simulation_class.attr("__hash__") = py::none();

  m.def("simulate_phase",
        [](const Topology& topology, const py::object& programs, const py::object& memory) {
          const TilePrograms tile_programs = programs_of(topology, programs);
          const PhaseMemory tile_memory = memory_of(topology.tile_count(), memory);
          Result<PhaseSimulation> simulated = [&] {
            py::gil_scoped_release release;
            return simulate_phase(topology, tile_programs, tile_memory);
          }();
          return unwrap(std::move(simulated));
        },
        py::arg("topology"), py::arg("programs"), py::arg("memory") = py::none(),
        "Runs the programs (a PlacedPhase, or a dict of tile -> words) against the memories "
        "(dict of tile -> {byte address: word}).");

  py::class_<DeliveryFault> delivery_fault(m, "DeliveryFault", "An address whose final contents disagree.");
  delivery_fault.def_property_readonly("kind", [](const DeliveryFault& f) { return std::string(to_string(f.kind)); })
      .def_readonly("tile", &DeliveryFault::tile)
      .def_readonly("address", &DeliveryFault::address)
      .def_readonly("expected", &DeliveryFault::expected)
      .def_readonly("got", &DeliveryFault::got)
      .def_readonly("cycle", &DeliveryFault::cycle);
  record(delivery_fault, {"kind", "tile", "address", "expected", "got", "cycle"});
  py::class_<DeliveryCheck> check(m, "DeliveryCheck", "How many transfers were delivered, and the faults.");
  check.def_readonly("delivered", &DeliveryCheck::delivered).def_readonly("faults", &DeliveryCheck::faults);
  record(check, {"delivered", "faults"});
  m.def("check_delivery",
        [](const PhaseSimulation& simulation, const py::object& memory, const std::vector<PhaseTransfer>& transfers) {
          const PhaseMemory tile_memory = memory_of(simulation.tiles.size(), memory);
          Result<DeliveryCheck> checked = [&] {
            py::gil_scoped_release release;
            return check_delivery(simulation, tile_memory, transfers);
          }();
          return unwrap(std::move(checked));
        },
        py::arg("simulation"), py::arg("memory"), py::arg("transfers"));

  py::class_<PhaseFault> phase_fault(m, "PhaseFault", "A fault named by the transfers it concerns.");
  phase_fault.def_property_readonly("kind", [](const PhaseFault& f) { return std::string(f.kind); })
      .def_readonly("tile", &PhaseFault::tile)
      .def_readonly("address", &PhaseFault::address)
      .def_readonly("expected", &PhaseFault::expected)
      .def_readonly("got", &PhaseFault::got)
      .def_readonly("cycle", &PhaseFault::cycle)
      .def_readonly("transfer", &PhaseFault::transfer)
      .def_readonly("colliding", &PhaseFault::colliding);
  record(phase_fault, {"kind", "tile", "address", "expected", "got", "cycle", "transfer", "colliding"});
  py::class_<PhaseFaultRun> fault_run(m, "PhaseFaultRun", "Repeated faults of one kind, tile and transfers.");
  fault_run.def_readonly("first", &PhaseFaultRun::first)
      .def_readonly("count", &PhaseFaultRun::count)
      .def_readonly("last_address", &PhaseFaultRun::last_address)
      .def_readonly("last_cycle", &PhaseFaultRun::last_cycle);
  record(fault_run, {"first", "count", "last_address", "last_cycle"});
  py::class_<PhaseReport> phase_report(m, "PhaseReport", "The whole truth about a simulated phase.");
  phase_report.def_readonly("transfers", &PhaseReport::transfers)
      .def_readonly("intact", &PhaseReport::intact)
      .def_readonly("faults", &PhaseReport::faults)
      .def_readonly("runs", &PhaseReport::runs)
      .def_readonly("outgoing_base_writes", &PhaseReport::outgoing_base_writes)
      .def_property_readonly("summary", [](const PhaseReport& r) { return phase_report_summary(r); });
  record(phase_report, {"transfers", "intact", "faults", "runs", "outgoing_base_writes"});
  m.def("report_phase",
        [](const PhaseSimulation& simulation, const py::object& memory, const std::vector<PhaseTransfer>& transfers) {
          const PhaseMemory tile_memory = memory_of(simulation.tiles.size(), memory);
          Result<PhaseReport> reported = [&] {
            py::gil_scoped_release release;
            return report_phase(simulation, tile_memory, transfers);
          }();
          return unwrap(std::move(reported));
        },
        py::arg("simulation"), py::arg("memory"), py::arg("transfers"),
        "check_delivery, with every fault named by its transfers, repeated faults summarised and the transfers "
        "delivered intact.");
}

void bind_host(py::module_& m) {
  py::class_<HostPacketHeader> header(m, "HostPacketHeader", "The two header words of a host packet.");
  header.def_readonly("word0", &HostPacketHeader::word0).def_readonly("word1", &HostPacketHeader::word1);
  record(header, {"word0", "word1"});
  py::class_<HostTransferChunk> chunk(m, "HostTransferChunk", "One packet of a planned host transfer.");
  chunk.def_readonly("tile_address", &HostTransferChunk::tile_address)
      .def_readonly("host_offset", &HostTransferChunk::host_offset)
      .def_readonly("bytes", &HostTransferChunk::bytes)
      .def_readonly("header", &HostTransferChunk::header);
  record(chunk, {"tile_address", "host_offset", "bytes", "header"});
  py::class_<HostHierarchy> hierarchy(m, "HostHierarchy", "The tile that issues a target's exchange request.");
  hierarchy.def_readonly("xreq_physical_tile", &HostHierarchy::xreq_physical_tile)
      .def_readonly("target_physical_tile", &HostHierarchy::target_physical_tile);
  record(hierarchy, {"xreq_physical_tile", "target_physical_tile"});
  py::class_<TileToHostProgram> program(m, "HostProgram",
                                        "A tile-side host program and the packet words stored beside it.");
  program.def_readonly("instructions", &TileToHostProgram::instructions)
      .def_readonly("packet_words", &TileToHostProgram::packet_words);
  record(program, {"instructions", "packet_words"});

  m.def("host_to_tile_packet",
        [](U16 tile, U32 tile_address, U32 host_offset, U32 bytes) {
          return unwrap(host_to_tile_packet(tile, tile_address, host_offset, bytes));
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"));
  m.def("tile_to_host_packet",
        [](U16 tile, U32 host_offset, U32 bytes) { return unwrap(tile_to_host_packet(tile, host_offset, bytes)); },
        py::arg("physical_tile"), py::arg("host_offset"), py::arg("bytes"));
  m.def("plan_host_to_tile",
        [](U16 tile, U32 tile_address, U32 host_offset, U32 bytes) {
          return unwrap(plan_host_to_tile(tile, tile_address, host_offset, bytes));
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"));
  m.def("plan_tile_to_host",
        [](U16 tile, U32 tile_address, U32 host_offset, U32 bytes) {
          return unwrap(plan_tile_to_host(tile, tile_address, host_offset, bytes));
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"));
  m.def("host_hierarchy", [](U16 target) { return unwrap(host_hierarchy(target)); }, py::arg("target_physical_tile"));
  m.def("assemble_host_xreq_program",
        [](const std::vector<U16>& targets, U32 packet_address) {
          const auto tiles = unchecked<std::uint16_t>(targets);
          return unwrap(assemble_host_xreq_program_for_targets(tiles, packet_address));
        },
        py::arg("target_physical_tiles"), py::arg("packet_address"));
  m.def("assemble_host_command_read_program",
        [](U32 packet_address, U32 destination_address, U32 host_offset) {
          return unwrap(assemble_host_command_read_program(packet_address, destination_address, host_offset));
        },
        py::arg("packet_address"), py::arg("destination_address"), py::arg("host_offset"));
  m.def("assemble_host_to_tile_target_program",
        [](U16 tile, U32 tile_address, U32 host_offset, U32 bytes, U32 packet_address) {
          return unwrap(assemble_host_to_tile_target_program(tile, tile_address, host_offset, bytes, packet_address));
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        py::arg("packet_address"));
  m.def("assemble_tile_to_host_target_program",
        [](U16 tile, U32 tile_address, U32 host_offset, U32 bytes, U32 packet_address, U32 command_address) {
          return unwrap(assemble_tile_to_host_target_program(tile, tile_address, host_offset, bytes, packet_address,
                                                             command_address));
        },
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        py::arg("packet_address"), py::arg("command_address"));
}

}  // namespace
}  // namespace vexil_python

PYBIND11_MODULE(_core, m) {
  m.doc() = "The exchange compiler of the 1472-tile processor: plans, phases, listings, simulation, host programs.";
  vexil_python::register_errors(m);
  vexil_python::bind_topology(m);
  vexil_python::bind_diagnostics(m);
  vexil_python::bind_phase(m);
  vexil_python::bind_simulation(m);
  vexil_python::bind_host(m);
}
