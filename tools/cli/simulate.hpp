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
#include "vexil_exchange/simulation/delivery.hpp"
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

// The library's report of the phase (report_phase: the faults named by
// their transfers and summarised, the transfers delivered intact) and the
// simulation's last active cycle.
struct SimulateReport {
  PhaseReport phase;
  std::uint32_t last_active_cycle = 0;
};

// Simulates `programs` with the sources filled by source_memory and checks
// the memories against the phase's transfers; a library error is status 1.
[[nodiscard]] ToolResult<SimulateReport> simulate_programs(const PhaseFile& phase, const TilePrograms& programs,
                                                           const Topology& topology);

// One line per run of faults, `Missing tile 12 transfer 3 address 0x60004
// expected 0x1234abcd got - cycle -` for one fault, `Overwrite tile 20
// transfer 1 over transfer 0: 16 faults, address 0x60040 to 0x6007c, cycle
// 170 to 185` for several, then phase_report_summary's line; or one JSON
// object with every fault.
[[nodiscard]] std::string render_simulation(const SimulateReport& report, bool json);

// The whole command. The report goes to `out`; when there are faults, the
// result is an error of status 1 ("simulation: M faults").
[[nodiscard]] ToolResult<void> run_simulate(const SimulateOptions& options, std::ostream& out);

}  // namespace vexil_exchange::tool
