// What is read from a placed phase: what ends it, its chain of waits, its
// timeline and its report page.
#include "binding.hpp"

#include <span>

namespace vexil_python {

using namespace vexil_exchange;

namespace {

// The transfers and base switches of a phase, from a PhaseFile or a list of
// PhaseTransfer (with the base switches given apart, default none).
struct PhaseParts {
  std::vector<PhaseTransfer> transfers;
  std::vector<BaseSwitch> base_switches;
};

// Copies the transfers and base switches into plain C++ vectors, so what follows reads neither the
// Python list nor the PhaseFile, even once the GIL is released. A switches argument that is given
// wins over the file's own, also when it is empty: a file with 3 base switches and
// base_switches=[] yields none, while None keeps the 3.
PhaseParts phase_parts(const py::object& transfers_or_file, const std::optional<std::vector<BaseSwitch>>& switches) {
  PhaseParts parts;
  if (py::isinstance<PhaseFile>(transfers_or_file)) {
    const auto& file = transfers_or_file.cast<const PhaseFile&>();
    parts.transfers = file.transfers;
    parts.base_switches = switches.value_or(file.base_switches);
    return parts;
  }
  // The caster is used by hand so that a failed conversion gives the TypeError below, with the
  // argument's name, in place of pybind11's own cast error. The false turns implicit conversions
  // off, so the items must already be PhaseTransfer objects.
  py::detail::make_caster<std::vector<PhaseTransfer>> caster;
  if (!caster.load(transfers_or_file, false)) {
    raise_python(PyExc_TypeError, "transfers must be a PhaseFile or a list of PhaseTransfer");
  }
  // The loaded vector is moved out of the caster, which must not be read after this.
  parts.transfers = py::detail::cast_op<std::vector<PhaseTransfer>>(std::move(caster));
  parts.base_switches = switches.value_or(std::vector<BaseSwitch>{});
  return parts;
}

// Guards the calls that combine a phase with its transfers, where the two are matched by position.
// The test is by count: 5 transfers and 2 base switches need a phase with 5 placed transfers and 2
// base switch cycles, and other sizes raise ValueError. Callers run it before they release the
// GIL, because raising a Python error needs it.
void check_placed_from(const PhaseParts& parts, const PlacedPhase& phase) {
  if (phase.transfers.size() != parts.transfers.size() ||
      phase.base_switch_cycles.size() != parts.base_switches.size()) {
    raise_python(PyExc_ValueError, "the phase was not placed from these transfers and base switches");
  }
}

}  // namespace

void bind_critical_chain(py::module_& m) {
  py::class_<PhaseEnd> end(m, "PhaseEnd", "The transfer and the tile that end a phase.");
  end.def_readonly("transfer", &PhaseEnd::transfer).def_readonly("tile", &PhaseEnd::tile);
  record(end, {"transfer", "tile"});
  // Bound directly, without a lambda: the call keeps the GIL and its return value is converted as
  // it is, with no unwrap.
  m.def("phase_end", &phase_end, py::arg("phase"));

  py::class_<ChainStep> step(m, "ChainStep",
                             "One step of the chain of waits: a transfer or a base switch on a tile, what it "
                             "waited for, and the cycles it accounts for.");
  // waited_for is given as text, so no enum type has to be registered for it. lost_cycles and
  // cycles are member functions worked out on each access, hence properties, and they are not
  // among the names passed to record below.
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
  // Registered before critical_chain is defined, because pybind11 writes a function's signature
  // text at definition time and would show the C++ name of a type it does not know yet.
  py::class_<CriticalChain> chain(m, "CriticalChain", "The chain of waits of a placed phase and every transfer's slack.");
  chain.def_readonly("steps", &CriticalChain::steps).def_readonly("slack", &CriticalChain::slack);
  record(chain, {"steps", "slack"});
  m.def("critical_chain",
        [](const Topology& topology, const py::object& transfers_or_file, const PlacedPhase& phase,
           const std::optional<std::vector<BaseSwitch>>& base_switches) {
          // Reading the arguments and checking them both touch Python, so they come before the
          // release. From here on the work uses this local copy; topology and phase are references
          // into objects that the call's arguments keep alive.
          const PhaseParts parts = phase_parts(transfers_or_file, base_switches);
          check_placed_from(parts, phase);
          // The lambda bounds the release: its guard is destroyed on return, so the GIL is held
          // again before unwrap deals with a failed result.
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
}

void bind_phase_drawings(py::module_& m) {
  m.def("timeline_svg",
        [](const py::object& transfers_or_file, const PlacedPhase& phase, const std::optional<std::vector<U16>>& tiles,
           const std::optional<std::pair<U32, U32>>& cycles, const Topology* topology,
           const std::optional<std::vector<BaseSwitch>>& base_switches) {
          const PhaseParts parts = phase_parts(transfers_or_file, base_switches);
          // Empty means that no tiles were asked for, which is not the same as an empty list:
          // tiles=[] fills the optional with zero rows, and neither default below then applies.
          std::optional<std::vector<std::uint16_t>> rows;
          if (tiles) {
            rows = unchecked<std::uint16_t>(*tiles);
            // Timelines are drawn for the board the phase files name.
            const std::size_t board_tiles = Topology::m420().tile_count();
            // Called for its check alone, so the returned number is dropped. On a board of 1472
            // tiles the highest tile number is 1471.
            for (const auto t : *rows) static_cast<void>(board_tile(board_tiles, "tiles", t));
          }
          std::optional<CycleWindow> window;
          if (cycles) {
            // Only a reversed window is refused here: (40, 40) passes and (40, 39) raises
            // ValueError. The window is not compared with the length of the phase.
            if (cycles->second.value < cycles->first.value) {
              raise_python(PyExc_ValueError, "cycles: the window " + std::to_string(cycles->first.value) + " to " +
                                                 std::to_string(cycles->second.value) + " runs backwards");
            }
            window = CycleWindow{cycles->first, cycles->second};
          }
          // None arrives from Python as a null pointer and selects the plain drawing further down.
          // Only the branch with a topology uses the base switches, and only it checks them
          // against the phase.
          if (topology != nullptr) {
            check_placed_from(parts, phase);
            // A view into rows, which outlives the call. It stays empty when no tiles were given,
            // so that the drawing code chooses the rows itself.
            std::optional<std::span<const std::uint16_t>> shown;
            if (rows) shown = *rows;
            return unwrap(timeline_svg(*topology, parts.transfers, parts.base_switches, phase, shown, window));
          }
          // The plain drawing needs explicit rows, so the default is made here: one row for each
          // entry of phase.tiles, in that order.
          if (!rows) {
            rows.emplace();
            for (const auto& t : phase.tiles) rows->push_back(t.tile);
          }
          // This overload returns the document itself rather than a result that can fail, so there
          // is nothing to unwrap.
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
          // The same sequence as in critical_chain: parts and check under the GIL, the page built
          // without it. The page is a C++ string until the GIL is back, and only then is it turned
          // into a Python str.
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

}  // namespace vexil_python
