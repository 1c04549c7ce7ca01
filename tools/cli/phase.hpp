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

#include "cli/numbers.hpp"
#include "vexil_exchange/phase/phase_file.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange::tool {

// Logical tiles `first` to `last`, both included.
struct TileRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
  friend bool operator==(const TileRange&, const TileRange&) = default;
};

// A phase file as the library reads it (phase_file.hpp).
using PhaseFile = vexil_exchange::PhaseFile;

// Reads a phase file ("-": standard input) with the library's reader; what
// it refuses is bad input.
[[nodiscard]] ToolResult<PhaseFile> load_phase_file(const std::string& path);

// Parses "A-B" (or a single tile "A") of tiles below `tile_count`.
[[nodiscard]] ToolResult<TileRange> parse_tile_range(std::string_view text, std::size_t tile_count);

// A finished phase: the library's placed phase (placement.hpp) with the
// tiles that have programs, each transfer's offset and timing in file order,
// the placement order, the length and the lower bound.
using PhaseOutcome = PlacedPhase;

// The placement options of `options` (order, effort, seed, threads, deferred,
// allow_memory_overlap) with the file's validation budget and overlap opt-out.
struct PhaseOptions;
[[nodiscard]] ToolResult<PlacementOptions> placement_options(const PhaseOptions& options, const PhaseFile& phase);

// Places the file's phase with the library; a library error is bad input
// (status 2), in the library's words with the file and line added
// (describe_phase_error).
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
  // What sets the lower bound.
  LowerBoundReason lower_bound_reason;
  // The given order's length, when the optimised order was asked for.
  std::optional<std::uint32_t> given_event_cycles;
  // What sets the phase length: the tile whose program ends last (the
  // lowest of several) and the transfer whose horizon is the phase length,
  // with its source.
  std::optional<std::uint16_t> ending_tile;
  std::optional<std::size_t> ending_transfer;
  std::optional<std::uint16_t> ending_source;
  // Transfers placed by the validated search and by the unvalidated one.
  std::size_t validated = 0;
  std::size_t unvalidated = 0;
  // When the validation budget ran out: the first transfer (file index)
  // the unvalidated search placed for want of budget, and how many were
  // placed before it. Absent when it never ran out or with --deferred.
  std::optional<std::size_t> budget_spent_at_transfer;
  std::optional<std::size_t> budget_spent_after;
  double seconds = 0;
};
[[nodiscard]] PhaseSummary summarize_phase(const PhaseFile& phase, const PhaseOutcome& outcome, double seconds,
                                           bool deferred = false);
// A few "name: value" lines (the wall time only with `verbose`), or one
// JSON object with `json` (always with the wall time).
[[nodiscard]] std::string render_summary(const PhaseSummary& summary, bool json, bool verbose = false);

// Parses a list of tiles below `tile_count`: tiles and ranges A-B separated
// by commas ("0,5,9-12"), in the order given, each tile once.
[[nodiscard]] ToolResult<std::vector<std::uint16_t>> parse_tile_list(std::string_view what, std::string_view text,
                                                                     std::size_t tile_count);

// The most threads --threads and --jobs accept.
inline constexpr std::uint64_t kLargestThreads = 256;

struct PhaseOptions {
  // One or more phase files, compiled independently.
  std::vector<std::string> files;
  // The output file; with several phase files, a directory that receives
  // FILE-STEM.out.json for each. "-": standard output, which then holds the
  // output document alone (the summary goes to standard error).
  std::optional<std::string> output;
  // Tiles to list: each entry a tile, a range A-B or a comma list of them.
  std::vector<std::string> listing_tiles;
  bool deferred = false;
  // --allow-memory-overlap: as the file's "allow_memory_overlap": true.
  bool allow_memory_overlap = false;
  std::optional<std::string> timeline;
  // The timeline's tiles (A-B or a list; default: the tiles of the chain of
  // waits that sets the phase length) and cycle window (A-B; default: all).
  std::optional<std::string> tiles;
  std::optional<std::string> cycles;
  bool json = false;
  bool verbose = false;
  // The whole chain of waits under the summary, not only its last steps.
  bool explain = false;
  // -q: no summary and no progress bar (listings and errors still print).
  bool quiet = false;
  // The HTML report of the phase (one FILE only).
  std::optional<std::string> report;
  std::string order = "optimised";
  std::string effort = std::to_string(kDefaultPlacementEffort);
  std::string seed = "0";
  // 0: one per processor.
  std::string threads = "0";
  std::string jobs = "0";
};

// The whole command; the summaries (and listings) go to `out`, one file
// after another in the order given, or with `-o -` to `report` (standard
// error) so that `out` holds the output document alone. With --json, `out`
// holds one JSON document: the summary object (listings inside it), or an
// array of them for several files. Files are written whole or not at all.
[[nodiscard]] ToolResult<void> run_phase(const PhaseOptions& options, std::ostream& out, std::ostream& report);

}  // namespace vexil_exchange::tool
