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
#include "vexil_exchange/placement.hpp"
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

// A finished phase: the library's placed phase (placement.hpp) with the
// tiles that have programs, each transfer's offset and timing in file order,
// the placement order, the length and the lower bound.
using PhaseOutcome = PlacedPhase;

// The placement options of `options` (order, effort, seed, threads, deferred)
// with the file's validation budget.
struct PhaseOptions;
[[nodiscard]] ToolResult<PlacementOptions> placement_options(const PhaseOptions& options, const PhaseFile& phase);

// Places the file's phase with the library; a library error names the
// transfer, base switch or tile: "transfer 3: ReceiverSet".
[[nodiscard]] ToolResult<PhaseOutcome> compile_phase(const PhaseFile& phase, const Topology& topology,
                                                     const PlacementOptions& options);

// The output file: {"event_cycles", "tiles": [...], "transfers": [...]}.
[[nodiscard]] std::string phase_output_json(const PhaseFile& phase, const PhaseOutcome& outcome);

struct PhaseSummary {
  std::size_t transfers = 0;
  std::size_t tiles_with_programs = 0;
  std::uint32_t event_cycles = 0;
  std::uint64_t program_words = 0;
  std::uint32_t lower_bound = 0;
  // The given order's length, when the optimised order was asked for.
  std::optional<std::uint32_t> given_event_cycles;
  double seconds = 0;
};
[[nodiscard]] PhaseSummary summarize_phase(const PhaseFile& phase, const PhaseOutcome& outcome, double seconds);
// A few "name: value" lines, or one JSON object with `json`.
[[nodiscard]] std::string render_summary(const PhaseSummary& summary, bool json);

// The most threads --threads and --jobs accept.
inline constexpr std::uint64_t kLargestThreads = 256;

struct PhaseOptions {
  // One or more phase files, compiled independently.
  std::vector<std::string> files;
  // The output file; with several phase files, a directory that receives
  // FILE-STEM.out.json for each.
  std::optional<std::string> output;
  std::optional<std::string> listing_tile;
  bool deferred = false;
  std::optional<std::string> timeline;
  std::optional<std::string> tiles;
  bool json = false;
  std::string order = "optimised";
  std::string effort = std::to_string(kDefaultPlacementEffort);
  std::string seed = "0";
  // 0: one per processor.
  std::string threads = "0";
  std::string jobs = "0";
};

// The whole command; the summaries (and listings) go to `out`, one file
// after another in the order given. Files are written whole or not at all.
[[nodiscard]] ToolResult<void> run_phase(const PhaseOptions& options, std::ostream& out);

// Writes every (path, text) pair through a temporary file beside it and
// renames them only once all are written.
[[nodiscard]] ToolResult<void> write_files(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace vexil_exchange::tool
