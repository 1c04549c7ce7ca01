// The Python module vexil_exchange._core: the library's public operations
// with Python types. Tiles, cycles, words and addresses are ints checked
// against their C++ widths; rows and programs are lists of words; library
// errors raise vexil_exchange.ExchangeError; phases compile and simulate
// with the GIL released.
#include "binding.hpp"

PYBIND11_MODULE(_core, m) {
  m.doc() = "The exchange compiler of the 1472-tile processor: plans, phases, listings, simulation, host programs.";
  vexil_python::register_errors(m);
  vexil_python::bind_topology(m);
  vexil_python::bind_diagnostics(m);
  vexil_python::bind_phase_transfers(m);
  vexil_python::bind_placed_phase(m);
  vexil_python::bind_phase_files(m);
  vexil_python::bind_placement(m);
  vexil_python::bind_critical_chain(m);
  vexil_python::bind_phase_drawings(m);
  vexil_python::bind_simulation(m);
  vexil_python::bind_host(m);
}
