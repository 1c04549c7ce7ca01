// The `simulate` command: a phase compiled as `phase` compiles it (or the
// programs a `phase --output` file holds) run on the library's phase
// simulation, with every source's data filled with words that differ per
// tile and address, and the memories checked against the phase's transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/numbers.hpp"
#include "cli/phase.hpp"
#include "cli/phase.hpp"
#include "vexil_exchange/simulation/simulation.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange::tool {

struct SimulateOptions {
  // The phase file ('-': standard input).
  std::string file;
  // A `phase --output` file whose programs are simulated instead of
  // compiling the phase.
  std::optional<std::string> programs;
  bool json = false;
  // The placement options, taken as `phase` takes them (order, effort, seed,
  // threads, deferred); its files and outputs are not used.
  PhaseOptions placement;
};

// The word a source holds at `address` before the phase: it differs per tile
// and per address (a splitmix64 finaliser of both).
[[nodiscard]] std::uint32_t source_word(std::uint16_t tile, std::uint32_t address) noexcept;

// Every source's send data for the phase's transfers, as source_word gives it.
[[nodiscard]] PhaseMemory source_memory(const PhaseFile& phase, std::size_t tile_count);

// The programs of a `phase --output` file, indexed by logical tile. Errors
// (status 2) name `file_name` and the entry: `out.json: tiles 3: program 5:
// not a number: "xyz"`.
[[nodiscard]] ToolResult<TilePrograms> parse_programs_file(std::string_view text, std::string_view file_name,
                                                           const Topology& topology);
[[nodiscard]] ToolResult<TilePrograms> read_programs_file(const std::string& path, const Topology& topology);

// One fault: what the simulation saw go wrong while running, or an address
// whose final word disagrees with the transfers. `kind` is the library's
// fault kind name.
struct SimulateFault {
  std::string kind;
  std::uint16_t tile = 0;
  std::uint32_t address = 0;
  std::optional<std::uint32_t> expected;
  std::optional<std::uint32_t> got;
  std::optional<std::uint32_t> cycle;

  friend bool operator==(const SimulateFault&, const SimulateFault&) = default;
};

struct SimulateReport {
  std::size_t transfers = 0;
  std::size_t delivered = 0;
  // The simulation's faults in cycle order, then the delivery faults in tile
  // and address order.
  std::vector<SimulateFault> faults;
  std::uint32_t last_active_cycle = 0;
};

// Simulates `programs` with the sources filled by source_memory and checks
// the memories against the phase's transfers; a library error is status 1.
[[nodiscard]] ToolResult<SimulateReport> simulate_programs(const PhaseFile& phase, const TilePrograms& programs,
                                                           const Topology& topology);

// One line per fault, `Missing tile 12 address 0x60004 expected 0x1234abcd
// got - cycle -`, then `N transfers delivered, M faults`; or one JSON object.
[[nodiscard]] std::string render_simulation(const SimulateReport& report, bool json);

// The whole command. The report goes to `out`; when there are faults, the
// result is an error of status 1 ("simulation: M faults").
[[nodiscard]] ToolResult<void> run_simulate(const SimulateOptions& options, std::ostream& out);

}  // namespace vexil_exchange::tool
