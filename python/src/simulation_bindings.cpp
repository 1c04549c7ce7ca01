// The phase simulation, the delivery check and the phase report.
#include "binding.hpp"

#include <pybind11/operators.h>
namespace vexil_python {

using namespace vexil_exchange;

namespace {

// Builds a list indexed by tile number that reaches only as far as the highest tile named, so it
// can be shorter than the board. {3: {0: 7}} gives four entries, of which 0 to 2 are left at their
// default, and None gives no entries. It reads Python objects throughout, so callers finish it
// before they release the GIL.
PhaseMemory memory_of(std::size_t tile_count, const py::object& memory) {
  PhaseMemory result;
  if (memory.is_none()) return result;
  if (!PyDict_Check(memory.ptr())) {
    raise_python(PyExc_TypeError, "memory must be a dict of tile -> {byte address: word}");
  }
  // reinterpret_borrow does not check the type, so it relies on the PyDict_Check above; the inner
  // dict is handled the same way.
  for (const auto& [tile_object, words] : py::reinterpret_borrow<py::dict>(memory)) {
    // The type is tested before the conversion, so that the error names the argument and says what
    // was wrong with it.
    if (!is_integer(tile_object)) raise_python(PyExc_TypeError, "memory: a tile must be an int");
    // Held against tile_count before it is used as an index, and before it decides how far the
    // list grows.
    const std::uint16_t tile = board_tile(tile_count, "memory", to_unsigned<std::uint16_t>(tile_object));
    if (!PyDict_Check(words.ptr())) raise_python(PyExc_TypeError, "memory: each tile maps byte addresses to words");
    // Dict keys come in no particular order, so the list only ever grows: tile 5 followed by tile
    // 2 leaves six entries.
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

// Registers m0 to m15 by tile, as the outgoing base writes read them.
TileRegisters registers_of(std::size_t tile_count, const py::object& registers) {
  TileRegisters result;
  // Without registers the list stays empty, so no tile has values for its outgoing base writes to
  // read.
  if (registers.is_none()) return result;
  if (!PyDict_Check(registers.ptr())) {
    raise_python(PyExc_TypeError, "registers must be a dict of tile -> 16 register values (m0 to m15)");
  }
  for (const auto& [tile_object, values] : py::reinterpret_borrow<py::dict>(registers)) {
    if (!is_integer(tile_object)) raise_python(PyExc_TypeError, "registers: a tile must be an int");
    const std::uint16_t tile = board_tile(tile_count, "registers", to_unsigned<std::uint16_t>(tile_object));
    // Converted to a list of plain Python objects first, so the length can be checked before the
    // values, and each value can then be tested for being an int.
    const auto list = py::cast<std::vector<py::object>>(values);
    // The count must match exactly: a shorter list is not padded and a longer one is not cut.
    if (list.size() != kBaseRegisterCount) {
      raise_python(PyExc_ValueError, "registers: tile " + std::to_string(tile) + " has " +
                                         std::to_string(list.size()) + " values, not 16 (m0 to m15)");
    }
    // Filled completely before it is stored, so an entry of the result never holds registers that
    // were only partly read.
    BaseRegisters tile_registers{};
    for (std::size_t r = 0; r < kBaseRegisterCount; ++r) {
      if (!is_integer(list[r])) raise_python(PyExc_TypeError, "registers: values must be ints");
      tile_registers[r] = to_unsigned<std::uint32_t>(list[r]);
    }
    // Tiles passed over by this growth get a default entry; with tile 2 alone the list has three.
    if (result.size() <= tile) result.resize(std::size_t{tile} + 1);
    result[tile] = tile_registers;
  }
  return result;
}

// Unlike memory_of and registers_of, this starts with one entry for each tile of the board, and
// tiles without a program keep an empty one. A higher tile number is not refused here but extends
// the list: on 1472 tiles, tile 1500 gives 1501 entries, all of which are passed on to
// simulate_phase.
TilePrograms programs_of(const Topology& topology, const py::object& programs) {
  TilePrograms result;
  // Tested first, since a PlacedPhase is not a dict and would be refused by the check further
  // down.
  if (py::isinstance<PlacedPhase>(programs)) {
    const auto& phase = programs.cast<const PlacedPhase&>();
    result.resize(topology.tile_count());
    for (const auto& tile : phase.tiles) {
      if (tile.tile >= result.size()) result.resize(std::size_t{tile.tile} + 1);
      // The program is copied, so the simulation can run without the GIL and without referring to
      // the phase.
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
    // The 16-bit type limits how far a tile number can extend the list, to 65536 entries at most.
    const std::uint16_t tile = to_unsigned<std::uint16_t>(tile_object);
    if (tile >= result.size()) result.resize(std::size_t{tile} + 1);
    result[tile] = words_of(words);
  }
  return result;
}

}  // namespace

void bind_simulation(py::module_& m) {
  py::class_<WrittenWord> written(m, "WrittenWord", "One store into a tile's memory.");
  written.def_readonly("address", &WrittenWord::address)
      .def_readonly("value", &WrittenWord::value)
      .def_readonly("cycle", &WrittenWord::cycle)
      .def_readonly("source", &WrittenWord::source);
  record(written, {"address", "value", "cycle", "source"});

  py::class_<SimulationFault> fault(m, "SimulationFault", "One thing the simulation saw go wrong.");
  // The enum is turned into text on access, so Python code compares kind with a string and no enum
  // type is registered.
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
  // Only the number of tiles is printed, because a whole board with its writes would be
  // unreadable, while the faults are printed in full through their own repr. A run without faults
  // reads like PhaseSimulation(last_active_cycle=120, tiles=<1472 tiles>, faults=[]).
  simulation_class.def("__repr__", [](const PhaseSimulation& s) {
    return "PhaseSimulation(last_active_cycle=" + std::to_string(s.last_active_cycle) + ", tiles=<" +
           std::to_string(s.tiles.size()) + " tiles>, faults=" + py::repr(py::cast(s.faults)).cast<std::string>() +
           ")";
  });
  // Compares by value with the C++ operator==. For an operand of another type pybind11 returns
  // NotImplemented, so Python falls back to its default comparison.
  simulation_class.def(py::self == py::self);
  // Equal objects must have equal hashes, which the default hash by identity would not give.
  // Hashing is therefore turned off, and a simulation cannot be a dict key or a set member.
  simulation_class.attr("__hash__") = py::none();

  m.def("simulate_phase",
        [](const Topology& topology, const py::object& programs, const py::object& memory,
           const py::object& registers) {
          // The three conversions run under the GIL and leave plain C++ values behind, so the
          // simulation reads no Python dict while other Python threads may be changing it.
          const TilePrograms tile_programs = programs_of(topology, programs);
          const PhaseMemory tile_memory = memory_of(topology.tile_count(), memory);
          const TileRegisters tile_registers = registers_of(topology.tile_count(), registers);
          // What went wrong inside the simulated phase is returned as data in faults. The unwrap
          // below is for a call that produced no simulation at all.
          Result<PhaseSimulation> simulated = [&] {
            py::gil_scoped_release release;
            return simulate_phase(topology, tile_programs, tile_memory, tile_registers);
          }();
          return unwrap(std::move(simulated));
        },
        py::arg("topology"), py::arg("programs"), py::arg("memory") = py::none(), py::arg("registers") = py::none(),
        "Runs the programs (a PlacedPhase, or a dict of tile -> words) against the memories "
        "(dict of tile -> {byte address: word}); registers (dict of tile -> 16 values, m0 to m15) are what "
        "the tiles' outgoing base writes read; a write on a tile without them is counted as not modelled.");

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
          // No topology is passed here, so the simulation's own tile count sets the limit: after a
          // run with 1472 entries, memory may name tiles 0 to 1471. The memory argument has no
          // default, but None is accepted and means no contents.
          const PhaseMemory tile_memory = memory_of(simulation.tiles.size(), memory);
          // The simulation is read by reference while the GIL is released; the call's arguments
          // keep it alive until the check returns.
          Result<DeliveryCheck> checked = [&] {
            py::gil_scoped_release release;
            return check_delivery(simulation, tile_memory, transfers);
          }();
          return unwrap(std::move(checked));
        },
        py::arg("simulation"), py::arg("memory"), py::arg("transfers"));

  py::class_<PhaseFault> phase_fault(m, "PhaseFault", "A fault named by the transfers it concerns.");
  // kind is text already in this type, so it is only copied into a string, where the two fault
  // types above go through to_string.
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
  // first is a complete PhaseFault, while the end of the run is kept only as its last address and
  // cycle. The faults in between appear as part of count.
  fault_run.def_readonly("first", &PhaseFaultRun::first)
      .def_readonly("count", &PhaseFaultRun::count)
      .def_readonly("last_address", &PhaseFaultRun::last_address)
      .def_readonly("last_cycle", &PhaseFaultRun::last_cycle);
  record(fault_run, {"first", "count", "last_address", "last_cycle"});
  py::class_<PhaseReport> phase_report(m, "PhaseReport", "The whole truth about a simulated phase.");
  // summary is composed from the report on each access and is not stored, so it is not among the
  // names passed to record below.
  phase_report.def_readonly("transfers", &PhaseReport::transfers)
      .def_readonly("intact", &PhaseReport::intact)
      .def_readonly("faults", &PhaseReport::faults)
      .def_readonly("runs", &PhaseReport::runs)
      .def_readonly("outgoing_base_writes", &PhaseReport::outgoing_base_writes)
      .def_property_readonly("summary", [](const PhaseReport& r) { return phase_report_summary(r); });
  record(phase_report, {"transfers", "intact", "faults", "runs", "outgoing_base_writes"});
  m.def("report_phase",
        [](const PhaseSimulation& simulation, const py::object& memory, const std::vector<PhaseTransfer>& transfers) {
          // Takes the same three arguments as check_delivery and limits tile numbers in the same
          // way, so one set of inputs serves both calls.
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

}  // namespace vexil_python
