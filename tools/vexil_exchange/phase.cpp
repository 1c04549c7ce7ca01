/*
 * Turns command options into placed phases and reports on them. run_phase checks the options,
 * compile_files reads and places the inputs, possibly on several threads, and one loop in file
 * order then renders each result. Output documents and summary text are gathered in memory during
 * that loop. They are handed on only after the last file has succeeded, so an error in one file
 * returns before write_files is called or anything is printed.
 */
#include "vexil_exchange/phase.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "vexil_exchange/diagnostic.hpp"
#include "vexil_exchange/output.hpp"
#include "vexil_exchange/timeline.hpp"

namespace vexil_exchange::tool {

// Splits at the first dash: "3-7" gives {3, 7}, and "5", which has no dash, gives {5, 5}. In
// "1-2-3" the second operand is the whole of "2-3", left for parse_operand to judge. The tile
// count must be at least 1, because the largest accepted tile is one less than it.
ToolResult<TileRange> parse_tile_range(std::string_view text, std::size_t tile_count) {
  const auto dash = text.find('-');
  const auto largest = static_cast<std::uint64_t>(tile_count - 1);
  auto first = parse_operand("--tiles", text.substr(0, dash), largest);
  if (!first) return std::unexpected(first.error());
  auto last = dash == std::string_view::npos ? first : parse_operand("--tiles", text.substr(dash + 1), largest);
  if (!last) return std::unexpected(last.error());
  // Equal ends pass, so "4-4" is a range of one tile, while "7-3" is refused. Code that computes
  // last - first + 1 depends on this order.
  if (*last < *first) return bad_input("--tiles: the range \"" + std::string(text) + "\" runs backwards");
  return TileRange{static_cast<std::uint16_t>(*first), static_cast<std::uint16_t>(*last)};
}

// The numeric options are still text here, so each is parsed against its own upper limit and the
// first bad one ends the conversion. The progress callback is not set; compile_file adds it
// afterwards.
ToolResult<PlacementOptions> placement_options(const PhaseOptions& options, const PhaseFile& phase) {
  PlacementOptions placement;
  if (options.order == "given") {
    placement.order = PlacementOrder::Given;
  } else if (options.order == "optimised") {
    placement.order = PlacementOrder::Optimised;
  } else {
    return bad_input("--order: unknown order \"" + options.order + "\" (given or optimised)");
  }
  auto effort = parse_operand("--effort", options.effort, UINT32_MAX);
  if (!effort) return std::unexpected(effort.error());
  placement.effort = static_cast<std::uint32_t>(*effort);
  auto seed = parse_operand("--seed", options.seed, UINT64_MAX);
  if (!seed) return std::unexpected(seed.error());
  placement.seed = *seed;
  auto threads = parse_operand("--threads", options.threads, kLargestThreads);
  if (!threads) return std::unexpected(threads.error());
  // hardware_concurrency may return 0 when the processor count is unknown, so the result is raised
  // to at least one thread.
  placement.threads = *threads == 0 ? std::max(1U, std::thread::hardware_concurrency())
                                    : static_cast<std::uint32_t>(*threads);
  placement.deferred = options.deferred;
  placement.validation_budget = phase.validation_budget;
  return placement;
}

// Library failures become a ToolError with the library exit status, which keeps them distinct from
// errors in the user's input.
ToolResult<PhaseOutcome> compile_phase(const PhaseFile& phase, const Topology& topology,
                                       const PlacementOptions& options) {
  auto placed = place_phase(topology, phase.transfers, phase.base_switches, options);
  if (!placed) return std::unexpected(ToolError{kExitLibraryError, to_string(placed.error())});
  // Dereferencing the named result gives an lvalue, so without the move the whole placed phase
  // would be copied.
  return std::move(*placed);
}

// The phase and the outcome are matched purely by position, so the outcome must have been made
// from this same phase with its transfers in the same order. The ordered JSON type keeps keys in
// the order they are inserted, which makes the assignments below the layout of the file.
std::string phase_output_json(const PhaseFile& phase, const PhaseOutcome& outcome) {
  using Json = nlohmann::ordered_json;
  Json document;
  document["event_cycles"] = outcome.event_cycles;
  Json tiles = Json::array();
  for (const auto& tile : outcome.tiles) {
    Json program = Json::array();
    for (const auto word : tile.program) program.push_back(hex_word(word));
    Json entry;
    entry["tile"] = tile.tile;
    entry["physical"] = tile.physical;
    entry["event_cycles"] = tile.event_cycles;
    entry["program"] = std::move(program);
    tiles.push_back(std::move(entry));
  }
  document["tiles"] = std::move(tiles);
  Json transfers = Json::array();
  for (std::size_t i = 0; i < outcome.transfers.size(); ++i) {
    const auto& placed = outcome.transfers[i];
    const auto& timing = placed.timing;
    Json receivers = Json::array();
    for (std::size_t r = 0; r < timing.receivers.size(); ++r) {
      Json receiver;
      // The tile number comes from the phase and the times from the outcome; index r must mean the
      // same receiver in both lists.
      receiver["tile"] = phase.transfers[i].receivers[r];
      receiver["payload_start"] = timing.receivers[r].payload_start;
      receiver["payload_end"] = timing.receivers[r].payload_end;
      receiver["horizon"] = timing.receivers[r].horizon;
      receivers.push_back(std::move(receiver));
    }
    Json entry;
    entry["index"] = i;
    entry["offset"] = placed.offset;
    entry["payload_start"] = timing.payload_start;
    entry["payload_end"] = timing.payload_end;
    entry["sender_horizon"] = timing.sender_horizon;
    entry["horizon"] = timing.horizon;
    entry["receivers"] = std::move(receivers);
    transfers.push_back(std::move(entry));
  }
  document["transfers"] = std::move(transfers);
  document["order"] = outcome.order;
  return document.dump(2) + "\n";
}

// The seconds are passed in because the outcome is not read for any timing of the run itself.
// Program words are summed over the tiles that have a program.
PhaseSummary summarize_phase(const PhaseFile& phase, const PhaseOutcome& outcome, double seconds) {
  PhaseSummary summary;
  summary.transfers = phase.transfers.size();
  summary.tiles_with_programs = outcome.tiles.size();
  summary.event_cycles = outcome.event_cycles;
  for (const auto& tile : outcome.tiles) summary.program_words += tile.program.size();
  summary.lower_bound = outcome.lower_bound;
  summary.given_event_cycles = outcome.given_event_cycles;
  summary.seconds = seconds;
  return summary;
}

std::string render_summary(const PhaseSummary& s, bool json) {
  // A lower bound of 0 would divide by zero, so the ratio is reported as 0 in that case. Otherwise
  // 1200 cycles against a bound of 1000 give 1.2, shown as "1.200" in the text form.
  const double ratio =
      s.lower_bound == 0 ? 0.0 : static_cast<double>(s.event_cycles) / static_cast<double>(s.lower_bound);
  if (json) {
    nlohmann::ordered_json document;
    document["transfers"] = s.transfers;
    document["tiles_with_programs"] = s.tiles_with_programs;
    document["event_cycles"] = s.event_cycles;
    document["lower_bound"] = s.lower_bound;
    document["length_to_bound_ratio"] = ratio;
    // The key is left out when there is no value, rather than written as null, so readers of the
    // JSON must treat it as optional.
    if (s.given_event_cycles) document["given_event_cycles"] = *s.given_event_cycles;
    document["program_words"] = s.program_words;
    document["seconds"] = s.seconds;
    return document.dump() + "\n";
  }
  char ratio_text[32];
  char seconds_text[32];
  std::snprintf(ratio_text, sizeof ratio_text, "%.3f", ratio);
  std::snprintf(seconds_text, sizeof seconds_text, "%.3f", s.seconds);
  std::string text = "transfers: " + std::to_string(s.transfers) +
                     "\ntiles with programs: " + std::to_string(s.tiles_with_programs) +
                     "\nphase length: " + std::to_string(s.event_cycles) +
                     " cycles\nlower bound: " + std::to_string(s.lower_bound) +
                     " cycles (phase length / lower bound = " + ratio_text + ")\n";
  if (s.given_event_cycles) text += "given order: " + std::to_string(*s.given_event_cycles) + " cycles\n";
  return text + "program words: " + std::to_string(s.program_words) + "\ntime: " + seconds_text + " s\n";
}

namespace {

// A progress bar on standard error for placements that take more than about
// a second, drawn only when standard error is a terminal.
class ProgressBar {
 public:
  // The start time comes from the caller and sets when the first draw may happen. The terminal
  // check is made once here, so redirected output stays free of bar characters.
  explicit ProgressBar(std::chrono::steady_clock::time_point started)
      : started_(started), enabled_(isatty(fileno(stderr)) != 0) {}
  // Each draw leaves the cursor on the bar's own line. The newline moves later output off it, and
  // is skipped when no bar was ever shown.
  ~ProgressBar() {
    if (drawn_) std::fputs("\n", stderr);
  }
  // A copy made after the first draw would print a second newline when destroyed.
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Updates the draw state without a lock, so calls must not overlap. The placed count must not
  // exceed the total, or the width of the empty part would wrap around.
  void operator()(std::size_t placed, std::size_t total) {
    // A total of 0 would divide by zero in the fill computation below.
    if (!enabled_ || total == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - started_ < std::chrono::seconds(1)) return;
    // Redraws are at least 100 ms apart, except that the first one and the one for the last
    // transfer are let through, so a visible bar ends full.
    if (drawn_ && placed != total && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    drawn_ = true;
    constexpr std::size_t kWidth = 40;
    // Multiplying before dividing keeps the fraction in whole numbers: 30 of 120 gives 30 * 40 /
    // 120 = 10 filled cells and 30 dots.
    const std::size_t filled = placed * kWidth / total;
    std::fprintf(stderr, "\rplacing [%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), placed, total);
    std::fflush(stderr);
  }

 private:
  std::chrono::steady_clock::time_point started_;
  // Read only once drawn_ is true, so its initial value never affects the throttling.
  std::chrono::steady_clock::time_point last_draw_{};
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace

namespace {

// One phase file compiled: its outcome and the seconds it took, or its error.
struct CompiledFile {
  // Both results start as errors, so one that was never set cannot pass for a success. When phase
  // holds an error, outcome was not computed, which is why phase must be checked first.
  ToolResult<PhaseFile> phase = bad_input("");
  ToolResult<PhaseOutcome> outcome = bad_input("");
  double seconds = 0;
};

CompiledFile compile_file(const std::string& path, const PhaseOptions& options, const Topology& topology,
                          const std::function<void(std::size_t, std::size_t)>& progress) {
  CompiledFile compiled;
  compiled.phase = read_phase_file(path);
  if (!compiled.phase) return compiled;
  auto placement = placement_options(options, *compiled.phase);
  if (!placement) {
    // An option error is stored in the phase slot, replacing the file that was just read, so the
    // caller finds it with the same check as a read error.
    compiled.phase = std::unexpected(placement.error());
    return compiled;
  }
  placement->progress = progress;
  // The clock starts after reading and option parsing, so the reported seconds cover placement
  // alone.
  const auto started = std::chrono::steady_clock::now();
  compiled.outcome = compile_phase(*compiled.phase, topology, *placement);
  compiled.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return compiled;
}

// Compiles every file, `jobs` at a time; results in file order.
std::vector<CompiledFile> compile_files(const PhaseOptions& options, const Topology& topology, std::uint64_t jobs) {
  // Sized in full before any thread starts. Each worker then writes only to its own element and
  // the vector never reallocates, so the results need no lock.
  std::vector<CompiledFile> compiled(options.files.size());
  if (options.files.size() == 1) {
    ProgressBar bar(std::chrono::steady_clock::now());
    // The lambda holds the bar by reference because std::function needs a copyable target and the
    // bar cannot be copied. The bar outlives the call.
    compiled[0] = compile_file(options.files[0], options, topology,
                               [&bar](std::size_t done, std::size_t total) { bar(done, total); });
    return compiled;
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic increment hands each index to exactly one worker. A worker that finishes early
    // takes the next file, so slow files do not hold up a fixed share.
    for (std::size_t i = next++; i < compiled.size(); i = next++) {
      compiled[i] = compile_file(options.files[i], options, topology, {});
    }
  };
  std::vector<std::thread> workers;
  // The calling thread works too, hence one less: 4 jobs and 3 files give 2 helpers plus the
  // caller. Both the job count and the file count must be at least 1, or the subtraction wraps;
  // run_phase sees to both.
  const std::size_t helpers = std::min<std::size_t>(jobs, compiled.size()) - 1;
  for (std::size_t w = 0; w < helpers; ++w) workers.emplace_back(work);
  work();
  // The workers use this function's locals by reference, so they must all end before it returns.
  for (auto& worker : workers) worker.join();
  return compiled;
}

// Where the output of file `index` goes: the named file for one phase file,
// DIRECTORY/STEM.out.json for several.
std::string output_path(const PhaseOptions& options, std::size_t index) {
  // The output option must be set before this is called, since it is dereferenced unchecked.
  if (options.files.size() == 1) return *options.output;
  // Only the stem of the input survives, so "a/halo.json" and "b/halo.json" both map to
  // "halo.out.json" in the directory. run_phase rejects such pairs.
  return (std::filesystem::path(*options.output) / (std::filesystem::path(options.files[index]).stem().string() +
                                                    ".out.json"))
      .string();
}

// A tile without a program yields a plain sentence rather than an error, so asking for an idle
// tile does not fail the command.
ToolResult<std::string> listing_text(const PhaseOutcome& outcome, std::uint16_t listing) {
  const auto found = std::find_if(outcome.tiles.begin(), outcome.tiles.end(),
                                  [&](const PhaseTileProgram& t) { return t.tile == listing; });
  if (found == outcome.tiles.end()) return "tile " + std::to_string(listing) + " has no program in this phase\n";
  auto diagnostic = diagnose_plan_program(found->program, std::nullopt);
  if (!diagnostic) return library_error("listing tile " + std::to_string(listing), diagnostic.error());
  return "tile " + std::to_string(listing) + " (physical " + std::to_string(found->physical) + "):\n" +
         render(*diagnostic);
}

}  // namespace

ToolResult<void> run_phase(const PhaseOptions& options, std::ostream& out) {
  const Topology topology = Topology::m420();
  if (options.files.empty()) return bad_input("FILE is required");
  const bool several = options.files.size() > 1;
  std::optional<TileRange> range;
  if (options.tiles) {
    auto parsed = parse_tile_range(*options.tiles, topology.tile_count());
    if (!parsed) return std::unexpected(parsed.error());
    range = *parsed;
  }
  // This check is what allows the range to be dereferenced without a test when the timeline is
  // drawn.
  if (options.timeline && !range) return bad_input("--timeline: needs --tiles A-B");
  if (options.timeline && several) return bad_input("--timeline: draws one phase file only");
  std::optional<std::uint16_t> listing;
  if (options.listing_tile) {
    auto tile = parse_operand("--listing", *options.listing_tile, topology.tile_count() - 1);
    if (!tile) return std::unexpected(tile.error());
    listing = static_cast<std::uint16_t>(*tile);
  }
  auto jobs = parse_operand("--jobs", options.jobs, kLargestThreads);
  if (!jobs) return std::unexpected(jobs.error());
  if (*jobs == 0) *jobs = std::max(1U, std::thread::hardware_concurrency());
  if (several && options.output) {
    std::error_code error;
    // The overload with an error code does not throw, so a path that is missing or cannot be
    // examined is refused in the same way as a plain file.
    if (!std::filesystem::is_directory(*options.output, error)) {
      return bad_input("--output: with several phase files, names an existing directory");
    }
    // Clashing names are found before compilation, so no placement time is spent on a run whose
    // results would overwrite each other.
    std::set<std::string> paths;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
      if (!paths.insert(output_path(options, i)).second) {
        return bad_input("--output: two phase files would both write " + output_path(options, i));
      }
    }
  }

  const auto compiled = compile_files(options, topology, *jobs);
  std::vector<std::pair<std::string, std::string>> files;
  std::string text;
  for (std::size_t i = 0; i < compiled.size(); ++i) {
    const CompiledFile& file = compiled[i];
    // Adds the input's name only when there are several files. As the loop runs in file order, the
    // error reported is that of the earliest failing file in the list, whichever failed first in
    // time.
    const auto failed = [&](const ToolError& error) {
      return std::unexpected(ToolError{error.status, several ? options.files[i] + ": " + error.message : error.message});
    };
    if (!file.phase) return failed(file.phase.error());
    if (!file.outcome) return failed(file.outcome.error());
    const PhaseFile& phase = *file.phase;
    const PhaseOutcome& outcome = *file.outcome;
    if (options.output) files.emplace_back(output_path(options, i), phase_output_json(phase, outcome));
    if (options.timeline) files.emplace_back(*options.timeline, timeline_svg(phase, outcome, *range));
    if (several && !options.json) text += "file: " + options.files[i] + "\n";
    std::string summary = render_summary(summarize_phase(phase, outcome, file.seconds), options.json);
    if (several && options.json) {
      // The summary is parsed back and merged into a new object so that "file" becomes its first
      // key.
      auto document = nlohmann::ordered_json::parse(summary);
      nlohmann::ordered_json with_file;
      with_file["file"] = options.files[i];
      with_file.update(document);
      // File names need not be valid UTF-8, and the default error handler would throw on such
      // bytes; this one substitutes a replacement character. The indent of -1 keeps each file's
      // object on a single line.
      summary = with_file.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    text += summary;
    if (listing) {
      auto listed = listing_text(outcome, *listing);
      if (!listed) return failed(listed.error());
      text += *listed;
    }
  }
  // Writing comes before printing, so a failed write returns its error with no summary shown.
  if (auto written = write_files(files); !written) return written;
  out << text;
  return {};
}

}  // namespace vexil_exchange::tool
