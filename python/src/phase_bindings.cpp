// What a phase is made of (transfers, base switches), the placed phase and
// its timings, and phase files read, parsed and generated.
#include "binding.hpp"

#include <filesystem>

#include "vexil_exchange/phase/phase_patterns.hpp"

namespace vexil_python {

using namespace vexil_exchange;

// Registers the Python classes for a phase's transfers and base switches, for a placed phase with
// its timings, and for phase files, along with the functions that read, parse and generate them.
// Transfers and base switches are built and changed from Python, while the placement results and
// phase files get read-only fields. Python values pass through the width-carrying types U8, U16,
// U32 and U64 and are then stored in plain C++ structs. A phase file carries the same transfers
// and base switches, so its lists can also be given to place_phase one by one.
void bind_phase_transfers(py::module_& m) {
  py::class_<PhaseTransfer> transfer(m, "PhaseTransfer", "One transfer of a phase (logical tiles, byte addresses).");
  transfer
      .def(py::init([](U16 source, const std::vector<U16>& receivers, U32 words, bool paired,
                       const std::optional<std::vector<U16>>& reserved, U32 send_address,
                       const std::vector<U32>& receive_addresses) {
             // Built field by field so that an omitted reserved list stays an empty optional.
             // Lists arrive as vectors of wrapped integers, and unchecked turns them into the
             // plain vectors the struct holds.
             PhaseTransfer t;
             t.source = source;
             t.receivers = unchecked<std::uint16_t>(receivers);
             t.words = words;
             t.paired = paired;
             // None and an empty list differ: None leaves the optional empty, while [] stores an
             // optional that holds an empty vector. The getter keeps the two apart.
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
            // An empty optional reads back as None and a stored empty vector as an empty tuple, so
            // a value read here can be assigned again without changing its meaning.
            if (!t.reserved) return py::none();
            return as_tuple(*t.reserved);
          },
          [](PhaseTransfer& t, const std::optional<std::vector<U16>>& v) {
            // Clearing first is what makes assigning None work. After [3], setting None leaves
            // nothing stored, and setting [] stores an empty list.
            t.reserved.reset();
            if (v) t.reserved = unchecked<std::uint16_t>(*v);
          })
      .def_property(
          "send_address", [](const PhaseTransfer& t) { return t.send_address; },
          [](PhaseTransfer& t, U32 v) { t.send_address = v; })
      .def_property(
          "receive_addresses", [](const PhaseTransfer& t) { return as_tuple(t.receive_addresses); },
          [](PhaseTransfer& t, const std::vector<U32>& v) { t.receive_addresses = unchecked<std::uint32_t>(v); });
  // These are the Python attribute names, in the order of the constructor's arguments. A field
  // added to the class needs its name here as well as a property and an argument.
  record(transfer, {"source", "receivers", "words", "paired", "reserved", "send_address", "receive_addresses"});

  // Python sees the field as "register", but that word is a C++ keyword, so the struct calls it
  // register_number. The constructor argument, the property and the record list below use the
  // Python name.
  py::class_<BaseSwitch> base_switch(m, "BaseSwitch",
                                     "A write of register m<register> to a tile's outgoing base after a transfer.");
  base_switch
      .def(py::init([](U32 after_transfer, U16 tile, U8 register_number) {
             // The braces fill the struct by position, so this order must follow BaseSwitch's own
             // members.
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
}

// No class here defines a constructor or a setter, so Python receives these objects as results:
// PlacedPhase from place_phase and ExplainedLowerBound from explain_lower_bound. The parts are
// registered before the classes that expose them, which lets pybind11 write Python type names into
// the generated signatures.
void bind_placed_phase(py::module_& m) {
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
  // program_bytes is worked out from program on each access, so a caller that needs it repeatedly
  // should keep the result.
  tile.def_readonly("tile", &PhaseTileProgram::tile)
      .def_readonly("physical", &PhaseTileProgram::physical)
      .def_readonly("event_cycles", &PhaseTileProgram::event_cycles)
      .def_readonly("program", &PhaseTileProgram::program)
      .def_property_readonly("program_bytes", [](const PhaseTileProgram& t) { return bytes_of(t.program); });
  // program_bytes is left out because it follows from program and adds nothing to the record.
  record(tile, {"tile", "physical", "event_cycles", "program"});

  py::class_<LowerBoundReason> reason(m, "LowerBoundReason",
                                      "What sets a phase's lower bound: its term, the tile and the transfers it weighs.");
  // The term crosses as text made by to_string, so its C++ type needs no Python class of its own.
  // str() of the whole reason uses the overload that takes the reason instead of the term.
  reason.def_property_readonly("term", [](const LowerBoundReason& r) { return std::string(to_string(r.term)); })
      .def_readonly("tile", &LowerBoundReason::tile)
      .def_readonly("transfers", &LowerBoundReason::transfers)
      .def("__str__", [](const LowerBoundReason& r) { return to_string(r); });
  record(reason, {"term", "tile", "transfers"});
  py::class_<ExplainedLowerBound> explained(m, "ExplainedLowerBound", "A phase's lower bound and what sets it.");
  explained.def_readonly("cycles", &ExplainedLowerBound::cycles).def_readonly("reason", &ExplainedLowerBound::reason);
  record(explained, {"cycles", "reason"});

  py::class_<PlacedPhase> phase_class(m, "PlacedPhase", "A placed and finished phase.");
  // given_event_cycles and lower_bound stand beside event_cycles, so a caller can compare the
  // placed length with either without placing the phase again.
  phase_class.def_readonly("event_cycles", &PlacedPhase::event_cycles)
      .def_readonly("tiles", &PlacedPhase::tiles)
      .def_readonly("transfers", &PlacedPhase::transfers)
      .def_readonly("order", &PlacedPhase::order)
      .def_readonly("lower_bound", &PlacedPhase::lower_bound)
      .def_readonly("lower_bound_reason", &PlacedPhase::lower_bound_reason)
      .def_readonly("given_event_cycles", &PlacedPhase::given_event_cycles)
      .def_readonly("base_switch_cycles", &PlacedPhase::base_switch_cycles)
      .def_property_readonly("programs", [](const PlacedPhase& p) {
        // A new dict is built on each access, keyed by tile number: entries for tiles 3 and 7 give
        // the keys 3 and 7. Adding or removing keys leaves the phase as it was. Should a tile
        // occur twice, the later entry would replace the earlier.
        py::dict programs;
        for (const auto& t : p.tiles) programs[py::int_(t.tile)] = py::cast(t.program);
        return programs;
      });
  // The long members appear as counts, since printing every program would swamp a console. With
  // 900 event cycles, a bound of 850, 3 tiles and 2 transfers it reads
  // PlacedPhase(event_cycles=900, lower_bound=850, tiles=<3 programs>, transfers=<2 placed>).
  phase_class.def("__repr__", [](const PlacedPhase& p) {
    return "PlacedPhase(event_cycles=" + std::to_string(p.event_cycles) +
           ", lower_bound=" + std::to_string(p.lower_bound) + ", tiles=<" + std::to_string(p.tiles.size()) +
           " programs>, transfers=<" + std::to_string(p.transfers.size()) + " placed>)";
  });
  phase_class.def("__eq__", [](const PlacedPhase& self, const py::object& other) -> py::object {
    // NotImplemented lets Python ask the other operand and then fall back to identity, so
    // comparing a phase with 5 gives False instead of an error. It is a borrowed object, and
    // reinterpret_borrow takes the reference that the returned py::object will later release.
    if (!py::isinstance<PlacedPhase>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    // Casting to a const reference compares the phases in place, without copying all their
    // programs.
    return py::bool_(self == other.cast<const PlacedPhase&>());
  });
  // Phases compare by value, so they are made unhashable: hash() raises TypeError, and a phase
  // cannot be a dict key or a set member.
  phase_class.attr("__hash__") = py::none();
}

void bind_phase_files(py::module_& m) {
  py::class_<PhaseFile> file_class(m, "PhaseFile", "A phase file as the command-line tool reads it.");
  // text is rendered from the parsed fields by phase_file_text on each access, so it need not
  // match the layout of the text that was read.
  file_class.def_readonly("topology", &PhaseFile::topology)
      .def_readonly("validation_budget", &PhaseFile::validation_budget)
      .def_readonly("allow_memory_overlap", &PhaseFile::allow_memory_overlap)
      .def_readonly("transfers", &PhaseFile::transfers)
      .def_readonly("base_switches", &PhaseFile::base_switches)
      .def_readonly("name", &PhaseFile::name)
      .def_property_readonly("text", [](const PhaseFile& f) { return phase_file_text(f); });
  // text is not listed, being derived from the other fields.
  record(file_class, {"name", "topology", "validation_budget", "allow_memory_overlap", "transfers", "base_switches"});
  // The path argument is a std::string, so a pathlib.Path must be passed through str() first.
  m.def("read_phase_file", [](const std::string& path) { return unwrap(read_phase_file(std::filesystem::path(path))); },
        py::arg("path"), "Reads and checks a phase file; FileNotFoundError or OSError when it cannot be read, PhaseFileError (a ValueError) naming the place and the rule when its text is refused.");
  // Takes the text itself and opens no file; name only accompanies it into the parser.
  m.def("parse_phase_file",
        [](const std::string& text, const std::string& name) { return unwrap(parse_phase_file(text, name)); },
        py::arg("text"), py::arg("name") = "<string>");
  m.def("generate_phase",
        [](const std::string& pattern, U64 seed, U32 tiles, U32 words, U32 transfers, U32 max_receivers, U16 source,
           U32 groups, U32 group_size, const std::optional<U64>& validation_budget) {
          // The defaults a Python caller gets for the fields set below are those in the argument
          // list, not those of GenerateOptions, so changing the struct's defaults does not change
          // them.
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
          // With None the budget keeps the default that GenerateOptions gives it, unlike the other
          // arguments, which are assigned unconditionally.
          if (validation_budget) options.validation_budget = validation_budget->value;
          auto phase = generate_phase(options);
          // A refused set of options becomes a ValueError here instead of going through unwrap.
          // The move below relies on raise_python not returning, because a failed result holds no
          // phase.
          if (!phase) raise_python(PyExc_ValueError, phase.error().message);
          return std::move(*phase);
        },
        py::arg("pattern"), py::kw_only(), py::arg("seed") = 1, py::arg("tiles") = 1472, py::arg("words") = 16,
        py::arg("transfers") = 64, py::arg("max_receivers") = 4, py::arg("source") = 0, py::arg("groups") = 4,
        py::arg("group_size") = 8, py::arg("validation_budget") = py::none(),
        "A phase of a standard pattern (halo, broadcast, random or paired), the same as the tool's generate.");
}

}  // namespace vexil_python
