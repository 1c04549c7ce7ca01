// The `phase` command: a phase file planned on the m420 topology, placed by
// the phase program builder, and reported as a summary, an output file of
// tile programs and transfer timings, a tile listing and a timeline.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "vexil_exchange/numbers.hpp"
#include "vexil_exchange/phase_file.hpp"
#include "vexil_exchange/schedule.hpp"
#include "vexil_exchange/topology.hpp"

namespace vexil_exchange::tool {

// Logical tiles `first` to `last`, both included.
struct TileRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
  friend bool operator==(const TileRange&, const TileRange&) = default;
};

// Parses "A-B" (or a single tile "A") of tiles below `tile_count`.
[[nodiscard]] ToolResult<TileRange> parse_tile_range(std::string_view text, std::size_t tile_count);

// A transfer of the file planned and bound to its addresses: the rows, and
// the tiles whose outgoing path it reserves.
struct PlannedTransfer {
  MulticastPlan plan;
  std::vector<std::uint16_t> reserved;
};

// The reserved tiles of a transfer: those the file lists, else the source's
// pair partner for a paired transfer, else none.
[[nodiscard]] ToolResult<std::vector<std::uint16_t>> reserved_tiles(const PhaseTransfer& transfer,
                                                                    const Topology& topology);

// Plans every transfer (a multicast, or a paired multicast when "paired")
// and patches its send address into the sender row and each receive address
// into its receiver row. A library error names the transfer: "transfer 3:
// ReceiverSet".
[[nodiscard]] ToolResult<std::vector<PlannedTransfer>> plan_phase_transfers(const PhaseFile& phase,
                                                                            const Topology& topology);

// The largest number of words one tile sends, or receives, over the phase:
// each tile sends and receives one word per cycle, so no phase is shorter.
[[nodiscard]] std::uint64_t busiest_tile_words(const PhaseFile& phase);

// A finished phase: the tiles with programs, in tile order, and each
// transfer's schedule offset and timing, in file order.
struct PhaseTileProgram {
  std::uint16_t tile = 0;
  std::uint16_t physical = 0;
  std::uint32_t event_cycles = 0;
  std::vector<std::uint32_t> program;
  friend bool operator==(const PhaseTileProgram&, const PhaseTileProgram&) = default;
};
struct PlacedTransfer {
  std::uint32_t offset = 0;
  PhaseTransferTiming timing;
  friend bool operator==(const PlacedTransfer&, const PlacedTransfer&) = default;
};
struct PhaseOutcome {
  std::uint32_t event_cycles = 0;
  std::vector<PhaseTileProgram> tiles;
  std::vector<PlacedTransfer> transfers;
  friend bool operator==(const PhaseOutcome&, const PhaseOutcome&) = default;
};

// Places every planned transfer at its earliest offset (validated, or by
// the deferred search with `deferred` or once the file's validation budget
// runs out), applies the base switches after their transfers, and finishes.
// `progress`, when given, hears after each placed transfer how many of
// how many are placed.
using PlacementProgress = std::function<void(std::size_t placed, std::size_t total)>;
[[nodiscard]] ToolResult<PhaseOutcome> place_phase(const PhaseFile& phase,
                                                   const std::vector<PlannedTransfer>& planned,
                                                   const Topology& topology, bool deferred,
                                                   const PlacementProgress& progress = {});

// The output file: {"event_cycles", "tiles": [...], "transfers": [...]}.
[[nodiscard]] std::string phase_output_json(const PhaseFile& phase, const PhaseOutcome& outcome);

struct PhaseSummary {
  std::size_t transfers = 0;
  std::size_t tiles_with_programs = 0;
  std::uint32_t event_cycles = 0;
  std::uint64_t program_words = 0;
  std::uint64_t busiest_tile_words = 0;
  double seconds = 0;
};
[[nodiscard]] PhaseSummary summarize_phase(const PhaseFile& phase, const PhaseOutcome& outcome, double seconds);
// A few "name: value" lines, or one JSON object with `json`.
[[nodiscard]] std::string render_summary(const PhaseSummary& summary, bool json);

struct PhaseOptions {
  std::string file;
  std::optional<std::string> output;
  std::optional<std::string> listing_tile;
  bool deferred = false;
  std::optional<std::string> timeline;
  std::optional<std::string> tiles;
  bool json = false;
};

// The whole command; the summary (and listing) go to `out`. Files are
// written whole or not at all.
[[nodiscard]] ToolResult<void> run_phase(const PhaseOptions& options, std::ostream& out);

// Writes every (path, text) pair through a temporary file beside it and
// renames them only once all are written.
[[nodiscard]] ToolResult<void> write_files(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace vexil_exchange::tool
