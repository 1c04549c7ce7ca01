/*
 * Turns phase files into placed tile programs and reports on them: a summary, a chain of waits,
 * tile listings, a timeline and a report page. run_phase drives it: the options are parsed and
 * checked first, then the files are compiled, possibly on several threads, into a vector in file
 * order. A single thread then walks that vector and gathers output files, text and JSON documents
 * in a PhaseProducts. Nothing goes to disk or to the result stream until that walk has finished,
 * so an error while gathering leaves no partial output.
 */
#include "cli/phase.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/phase_explain.hpp"
#include "cli/phase_timeline.hpp"
#include "vexil_exchange/phase/report.hpp"
#include "vexil_exchange/topology/listing_context.hpp"
#include "vexil_exchange/words/decoder.hpp"

namespace vexil_exchange::tool {

// Reads "5" as the range 5 to 5 and "3-7" as 3 to 7, both ends included. tile_count must be at
// least 1, since the largest tile number is computed by an unsigned subtraction.
ToolResult<TileRange> parse_tile_range(std::string_view text, std::size_t tile_count) {
  const auto dash = text.find('-');
  const auto largest = static_cast<std::uint64_t>(tile_count - 1);
  // Without a dash, substr(0, npos) is the whole text, and the same value then serves as the last
  // tile.
  auto first = parse_operand("--tiles", text.substr(0, dash), largest);
  if (!first) return std::unexpected(first.error());
  auto last = dash == std::string_view::npos ? first : parse_operand("--tiles", text.substr(dash + 1), largest);
  if (!last) return std::unexpected(last.error());
  if (*last < *first) return bad_input("--tiles: the range \"" + std::string(text) + "\" runs backwards");
  return TileRange{static_cast<std::uint16_t>(*first), static_cast<std::uint16_t>(*last)};
}

// Merges the command line with the settings a phase file carries. run_phase also calls it with an
// empty PhaseFile just to check the options, so its errors must depend on the options alone.
ToolResult<PlacementOptions> placement_options(const PhaseOptions& options, const PhaseFile& phase) {
  PlacementOptions placement;
  const auto order = placement_order_named(options.order);
  if (!order) return bad_input("--order: unknown order \"" + options.order + "\" (given or optimised)");
  placement.order = *order;
  auto effort = parse_operand("--effort", options.effort, UINT32_MAX);
  if (!effort) return std::unexpected(effort.error());
  placement.effort = static_cast<std::uint32_t>(*effort);
  auto seed = parse_operand("--seed", options.seed, UINT64_MAX);
  if (!seed) return std::unexpected(seed.error());
  placement.seed = *seed;
  auto threads = parse_operand("--threads", options.threads, kLargestThreads);
  if (!threads) return std::unexpected(threads.error());
  // 0 threads asks for the default number; any other value is taken as given.
  placement.threads = *threads == 0 ? default_placement_threads() : static_cast<std::uint32_t>(*threads);
  placement.deferred = options.deferred;
  placement.validation_budget = phase.validation_budget;
  // Either side can allow the overlap; the command line cannot withdraw what the phase file
  // allows.
  placement.allow_memory_overlap = phase.allow_memory_overlap || options.allow_memory_overlap;
  return placement;
}

// Reader errors are rewrapped with bad_input, which keeps their message, while an error of
// read_standard_input passes through with its own status.
ToolResult<PhaseFile> load_phase_file(const std::string& path) {
  if (path == kStandardStream) {
    auto text = read_standard_input(std::cin);
    if (!text) return std::unexpected(text.error());
    auto phase = parse_phase_file(*text, "standard input");
    if (!phase) return bad_input(phase.error().message);
    // The explicit move is needed because the returned type differs from that of the local result;
    // without it the whole phase would be copied.
    return std::move(*phase);
  }
  auto phase = read_phase_file(std::filesystem::path(path));
  if (!phase) return bad_input(phase.error().message);
  return std::move(*phase);
}

// Hands the phase to the library's place_phase and words its error in terms of the phase file.
// compile_file times this call.
ToolResult<PhaseOutcome> compile_phase(const PhaseFile& phase, const Topology& topology,
                                       const PlacementOptions& options) {
  auto placed = place_phase(topology, phase.transfers, phase.base_switches, options);
  // What the library refuses in a phase file is bad input, like a field the
  // reader refuses.
  if (!placed) return bad_input(describe_phase_error(phase, placed.error()));
  return std::move(*placed);
}

// Collects the figures that render_summary prints. It computes little itself: totals over the
// tiles, the split between validated and unvalidated placements, and the point where the
// validation budget ran out.
PhaseSummary summarize_phase(const PhaseFile& phase, const PhaseOutcome& outcome, double seconds, bool deferred) {
  PhaseSummary summary;
  summary.transfers = phase.transfers.size();
  summary.tiles_with_programs = outcome.tiles.size();
  summary.event_cycles = outcome.event_cycles;
  for (const auto& tile : outcome.tiles) summary.program_words += tile.program.size();
  summary.lower_bound = outcome.lower_bound;
  summary.lower_bound_reason = outcome.lower_bound_reason;
  summary.given_event_cycles = outcome.given_event_cycles;
  const PhaseEnd end = phase_end(outcome);
  summary.ending_tile = end.tile;
  summary.ending_transfer = end.transfer;
  // The source tile is looked up only for an index inside the phase's transfers; otherwise it
  // stays unset and the text leaves it out.
  if (end.transfer && *end.transfer < phase.transfers.size()) {
    summary.ending_source = phase.transfers[*end.transfer].source;
  }
  // The conditional yields one of the two counters itself, so the increment lands in the summary.
  for (const auto& placed : outcome.transfers) ++(placed.validated ? summary.validated : summary.unvalidated);
  // Walks the transfers in placement order, not file order, to the first unvalidated one. With
  // order {2, 0, 1} and transfer 0 the first unvalidated, it records transfer 0 after 1 placed.
  // Deferred placement skips this, so the summary then says nothing about a spent budget.
  if (!deferred) {
    for (std::size_t n = 0; n < outcome.order.size(); ++n) {
      const std::uint32_t i = outcome.order[n];
      if (i < outcome.transfers.size() && !outcome.transfers[i].validated) {
        summary.budget_spent_at_transfer = i;
        summary.budget_spent_after = n;
        break;
      }
    }
  }
  summary.seconds = seconds;
  return summary;
}

// Gives the summary as one line of JSON or as text. The JSON form is parsed back by add_products,
// so it must stay a single complete object. Optional values that are unset have no key in the JSON
// and no mention in the text.
std::string render_summary(const PhaseSummary& s, bool json, bool verbose) {
  // A lower bound of 0 gives ratio 0 instead of a division by zero. 150 cycles against a bound of
  // 120 give 1.25, shown as "1.250" in the text.
  const double ratio =
      s.lower_bound == 0 ? 0.0 : static_cast<double>(s.event_cycles) / static_cast<double>(s.lower_bound);
  if (json) {
    nlohmann::ordered_json document;
    document["transfers"] = s.transfers;
    document["tiles_with_programs"] = s.tiles_with_programs;
    document["event_cycles"] = s.event_cycles;
    document["lower_bound"] = s.lower_bound;
    document["length_to_bound_ratio"] = ratio;
    const LowerBoundReason& reason = s.lower_bound_reason;
    document["lower_bound_term"] = std::string(to_string(reason.term));
    if (reason.tile) document["lower_bound_tile"] = *reason.tile;
    document["lower_bound_transfers"] = reason.transfers;
    if (s.given_event_cycles) document["given_event_cycles"] = *s.given_event_cycles;
    if (s.ending_tile) document["ending_tile"] = *s.ending_tile;
    if (s.ending_transfer) document["ending_transfer"] = *s.ending_transfer;
    document["validated_placements"] = s.validated;
    document["unvalidated_placements"] = s.unvalidated;
    // summarize_phase sets both budget fields together, so testing one is enough to read the
    // other.
    if (s.budget_spent_at_transfer) {
      document["budget_spent_at_transfer"] = *s.budget_spent_at_transfer;
      document["budget_spent_after"] = *s.budget_spent_after;
    }
    document["program_words"] = s.program_words;
    document["seconds"] = s.seconds;
    return document.dump() + "\n";
  }
  char ratio_text[32];
  std::snprintf(ratio_text, sizeof ratio_text, "%.3f", ratio);
  std::string text = "transfers: " + std::to_string(s.transfers) +
                     "\ntiles with programs: " + std::to_string(s.tiles_with_programs) +
                     "\nphase length: " + std::to_string(s.event_cycles) +
                     " cycles\nlower bound: " + std::to_string(s.lower_bound) +
                     " cycles (phase length / lower bound = " + ratio_text + ")\n";
  if (s.lower_bound_reason.term != LowerBoundTerm::None) {
    text += "bound set by: " + to_string(s.lower_bound_reason) + "\n";
  }
  if (s.given_event_cycles) text += "given order: " + std::to_string(*s.given_event_cycles) + " cycles\n";
  // With everything known the line reads "ends with: tile 5, transfer 12 (from tile 3)"; the comma
  // appears only when both tile and transfer are present.
  if (s.ending_tile || s.ending_transfer) {
    text += "ends with:";
    if (s.ending_tile) text += " tile " + std::to_string(*s.ending_tile);
    if (s.ending_tile && s.ending_transfer) text += ",";
    if (s.ending_transfer) {
      text += " transfer " + std::to_string(*s.ending_transfer);
      if (s.ending_source) text += " (from tile " + std::to_string(*s.ending_source) + ")";
    }
    text += "\n";
  }
  // This line is left open for the optional budget note; the newline that ends it comes with
  // "program words" below.
  text += "placed: " + std::to_string(s.validated) + " by the validated search, " + std::to_string(s.unvalidated) +
          " by the unvalidated one";
  if (s.budget_spent_at_transfer) {
    text += " (validation budget spent after " + std::to_string(*s.budget_spent_after) + " placed, at transfer " +
            std::to_string(*s.budget_spent_at_transfer) + ")";
  }
  text += "\nprogram words: " + std::to_string(s.program_words) + "\n";
  // The time appears in the text only on request, while the JSON form carries it in each case.
  if (verbose) {
    char seconds_text[32];
    std::snprintf(seconds_text, sizeof seconds_text, "%.3f", s.seconds);
    text += std::string("time: ") + seconds_text + " s\n";
  }
  return text;
}

// Reads a comma-separated list of tiles and ranges, keeping the order given: "5,0-2" gives 5, 0,
// 1, 2. A tile named twice is an error even when it comes from overlapping ranges, as in "3,1-4".
// As in parse_tile_range, tile_count must be at least 1.
ToolResult<std::vector<std::uint16_t>> parse_tile_list(std::string_view what, std::string_view text,
                                                       std::size_t tile_count) {
  std::vector<std::uint16_t> tiles;
  std::vector<bool> seen(tile_count, false);
  std::size_t start = 0;
  for (;;) {
    // Clamping npos to the text's size makes the last item look like the others. For "4,7" the
    // first pass has comma 1 and item "4"; the second has comma 3, the size, and item "7", which
    // ends the loop.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    const auto dash = item.find('-');
    const auto largest = static_cast<std::uint64_t>(tile_count - 1);
    auto first = parse_operand(what, item.substr(0, dash), largest);
    if (!first) return std::unexpected(first.error());
    auto last = dash == std::string_view::npos ? first : parse_operand(what, item.substr(dash + 1), largest);
    if (!last) return std::unexpected(last.error());
    if (*last < *first) return bad_input(std::string(what) + ": the range \"" + std::string(item) + "\" runs backwards");
    // The counter is 64 bits wide, so it can step past the last tile without wrapping, which a
    // 16-bit one could not do at 65535.
    for (std::uint64_t tile = *first; tile <= *last; ++tile) {
      if (seen[tile]) return bad_operand(what, "tile " + std::to_string(tile) + " named twice", text);
      seen[tile] = true;
      tiles.push_back(static_cast<std::uint16_t>(tile));
    }
    if (comma == text.size()) return tiles;
    // After a trailing comma, start equals the text's size; substr still accepts that and yields
    // an empty item for parse_operand.
    start = comma + 1;
  }
}

namespace {

// A progress bar on standard error for placements that take more than about
// a second, drawn only when standard error is a terminal.
class ProgressBar {
 public:
  // The terminal test is made once here; when it fails, each later call returns at once and
  // nothing is drawn.
  explicit ProgressBar(std::chrono::steady_clock::time_point started)
      : started_(started), enabled_(isatty(fileno(stderr)) != 0) {}
  // The bar is redrawn in place with a carriage return and no newline, so this ends its line and
  // later diagnostics start on a fresh one.
  ~ProgressBar() {
    if (drawn_) std::fputs("\n", stderr);
  }
  // A copy would print the closing newline a second time from its own destructor.
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Called with the number of transfers placed so far. placed must not exceed total, or the count
  // of dots below would wrap around.
  void operator()(std::size_t placed, std::size_t total) {
    // A total of 0 would divide by zero when the bar's width is computed.
    if (!enabled_ || total == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - started_ < std::chrono::seconds(1)) return;
    // Redraws at most about ten times a second, except that the finished state is drawn
    // regardless, so the bar does not stop short of its end.
    if (drawn_ && placed != total && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    drawn_ = true;
    constexpr std::size_t kWidth = 40;
    // 30 of 120 placed gives 30 * 40 / 120 = 10 marks and 30 dots. Multiplying first matters: 30 /
    // 120 alone is 0 in integers.
    const std::size_t filled = placed * kWidth / total;
    std::fprintf(stderr, "\rplacing [%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), placed, total);
    std::fflush(stderr);
  }

 private:
  std::chrono::steady_clock::time_point started_;
  // Holds no real time until the first draw; drawn_ is tested before it is read.
  std::chrono::steady_clock::time_point last_draw_{};
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace

namespace {

// One phase file compiled: its outcome and the seconds it took, or its error.
struct CompiledFile {
  // Both results start as errors with no message. If phase ends in an error, outcome still holds
  // this placeholder, so phase must be tested first to report the real cause.
  ToolResult<PhaseFile> phase = bad_input("");
  ToolResult<PhaseOutcome> outcome = bad_input("");
  double seconds = 0;
};

// Loads, configures and places one file, and returns failures inside the result, so that one bad
// file does not stop the others. It runs on several threads at once when there are several jobs.
CompiledFile compile_file(const std::string& path, const PhaseOptions& options, const Topology& topology,
                          const std::function<void(std::size_t, std::size_t)>& progress) {
  CompiledFile compiled;
  compiled.phase = load_phase_file(path);
  if (!compiled.phase) return compiled;
  auto placement = placement_options(options, *compiled.phase);
  if (!placement) {
    // An options error replaces the phase that was loaded, so callers have one place to look for
    // anything that went wrong before placement.
    compiled.phase = std::unexpected(placement.error());
    return compiled;
  }
  placement->progress = progress;
  // The clock covers the placement alone, not reading and parsing the file.
  const auto started = std::chrono::steady_clock::now();
  compiled.outcome = compile_phase(*compiled.phase, topology, *placement);
  compiled.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return compiled;
}

// Compiles every file, `jobs` at a time; results in file order.
std::vector<CompiledFile> compile_files(const PhaseOptions& options, const Topology& topology, std::uint64_t jobs) {
  // Sized in full before any thread starts. Each worker writes to the element of its own index and
  // the vector is not resized, so the results need no lock and keep file order.
  std::vector<CompiledFile> compiled(options.files.size());
  // Progress is shown for a single file only; several files at once would draw over the same
  // terminal line.
  if (options.files.size() == 1 && !options.quiet) {
    ProgressBar bar(std::chrono::steady_clock::now());
    compiled[0] = compile_file(options.files[0], options, topology,
                               [&bar](std::size_t done, std::size_t total) { bar(done, total); });
    return compiled;
  }
  // The shared counter hands out file indices. Each increment is atomic, so no two threads get the
  // same file, and a thread that finishes early simply takes the next one.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < compiled.size(); i = next++) {
      compiled[i] = compile_file(options.files[i], options, topology, {});
    }
  };
  std::vector<std::thread> workers;
  // The calling thread works too, hence one helper fewer: 4 jobs and 3 files give 2 helpers. jobs
  // and the file count must both be at least 1, or the subtraction wraps; phase_request refuses an
  // empty file list.
  const std::size_t helpers = std::min<std::size_t>(jobs, compiled.size()) - 1;
  for (std::size_t w = 0; w < helpers; ++w) workers.emplace_back(work);
  work();
  // The workers use next, compiled and the arguments by reference, so all must be joined before
  // this function returns.
  for (auto& worker : workers) worker.join();
  return compiled;
}

// Where the output of file `index` goes: the named file for one phase file,
// DIRECTORY/STEM.out.json for several.
std::string output_path(const PhaseOptions& options, std::size_t index) {
  // Requires options.output to be set; both callers test it first. With directory "out", the input
  // "a/x.json" gives "out/x.out.json", so the input's own directory is lost and "b/x.json" would
  // give the same path.
  if (options.files.size() == 1) return *options.output;
  return (std::filesystem::path(*options.output) / (std::filesystem::path(options.files[index]).stem().string() +
                                                    ".out.json"))
      .string();
}

// One tile's listing, as text ("tile 5 (physical 10):" and the disassembly)
// or as a JSON object; a tile without a program says so.
struct TileListing {
  // Both forms are filled in together; add_products picks one according to --json.
  std::string text;
  nlohmann::ordered_json json;
};

// A tile without a program is a normal answer, not an error: the text says so and the JSON has a
// null "program". An error comes only from a program that cannot be diagnosed.
ToolResult<TileListing> tile_listing(const PhaseOutcome& outcome, std::uint16_t tile, const ListingContext& context) {
  TileListing listing;
  listing.json["tile"] = tile;
  const auto found = std::find_if(outcome.tiles.begin(), outcome.tiles.end(),
                                  [&](const PhaseTileProgram& t) { return t.tile == tile; });
  if (found == outcome.tiles.end()) {
    listing.text = "tile " + std::to_string(tile) + " has no program in this phase\n";
    listing.json["program"] = nullptr;
    return listing;
  }
  auto diagnostic = diagnose_plan_program(found->program, std::nullopt);
  if (!diagnostic) return library_error("listing tile " + std::to_string(tile), diagnostic.error());
  listing.text = "tile " + std::to_string(tile) + " (physical " + std::to_string(found->physical) + "):\n" +
                 print_listing(*diagnostic, found->program, context);
  listing.json["physical"] = found->physical;
  listing.json["listing"] = listing_json(*diagnostic, found->program);
  return listing;
}

}  // namespace

namespace {

// The options of `phase` that do not depend on the file, parsed.
struct PhaseRequest {
  // Unset when --tiles was not given, which is distinct from a list of tiles.
  std::optional<std::vector<std::uint16_t>> timeline_tiles;
  std::optional<CycleWindow> window;
  std::vector<std::uint16_t> listing;  // each tile once, in the order given
  std::uint64_t jobs = 0;
  // An output file on standard output keeps it to itself.
  bool output_to_stdout = false;
};

// Checks how the options fit together and parses their values once, before any phase file is read.
// The first problem found is the one reported, so a malformed --tiles is refused before its
// missing --timeline is.
ToolResult<PhaseRequest> phase_request(const PhaseOptions& options, const Topology& topology) {
  if (options.files.empty()) return bad_input("FILE is required");
  const bool several = options.files.size() > 1;
  PhaseRequest request;
  if (options.tiles) {
    auto parsed = parse_tile_list("--tiles", *options.tiles, topology.tile_count());
    if (!parsed) return std::unexpected(parsed.error());
    request.timeline_tiles = std::move(*parsed);
  }
  if (options.tiles && !options.timeline) return bad_input("--tiles requires --timeline");
  if (options.cycles && !options.timeline) return bad_input("--cycles requires --timeline");
  if (options.cycles) {
    auto parsed = parse_cycle_window("--cycles", *options.cycles);
    if (!parsed) return std::unexpected(parsed.error());
    request.window = *parsed;
  }
  if (options.timeline && several) return bad_input("--timeline: draws one phase file only");
  if (options.report && several) return bad_input("--report: reports one phase file only");
  for (const auto& entry : options.listing_tiles) {
    auto parsed = parse_tile_list("--listing", entry, topology.tile_count());
    if (!parsed) return std::unexpected(parsed.error());
    for (const auto tile : *parsed) {
      // A tile repeated across separate --listing entries is dropped quietly, while a repeat
      // inside one entry is refused by parse_tile_list. The entries "1-3" and "2-5" give 1, 2, 3,
      // 4, 5.
      if (std::find(request.listing.begin(), request.listing.end(), tile) == request.listing.end()) {
        request.listing.push_back(tile);
      }
    }
  }
  auto jobs = parse_operand("--jobs", options.jobs, kLargestThreads);
  if (!jobs) return std::unexpected(jobs.error());
  request.jobs = *jobs == 0 ? default_placement_threads() : *jobs;
  // Any of the three outputs can claim standard output; run_phase then sends its summary to the
  // report stream, so the two do not mix.
  request.output_to_stdout = (options.output && *options.output == kStandardStream) ||
                             (options.timeline && *options.timeline == kStandardStream) ||
                             (options.report && *options.report == kStandardStream);
  return request;
}

// With several phase files, --output names a directory in which no two
// files write the same path.
ToolResult<void> check_output_directory(const PhaseOptions& options, bool output_to_stdout) {
  const bool several = options.files.size() > 1;
  // phase_request has already refused --timeline and --report with several files, so here the flag
  // can only come from --output.
  if (output_to_stdout && several) return bad_input("--output: '-' takes one phase file only");
  if (!several || !options.output) return {};
  std::error_code error;
  // The error_code overload makes a failed lookup return false instead of throwing, so it ends in
  // the same message as a path that is no directory.
  if (!std::filesystem::is_directory(*options.output, error)) {
    return bad_input("--output: with several phase files, names an existing directory");
  }
  std::set<std::string> paths;
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    // insert reports false in second when the path is already there, as for "a/x.json" and
    // "b/x.json". Checking now avoids compiling everything only to refuse the result.
    if (!paths.insert(output_path(options, i)).second) {
      return bad_input("--output: two phase files would both write " + output_path(options, i));
    }
  }
  return {};
}

// What the compiled files give: the files to write, the summaries as text,
// or as JSON documents.
struct PhaseProducts {
  // Pairs of path and full contents, held in memory until run_phase passes them all to write_files
  // in one call.
  std::vector<std::pair<std::string, std::string>> files;
  std::string text;
  nlohmann::ordered_json documents = nlohmann::ordered_json::array();
};

// The files, summary, chain of waits and listings of one compiled phase
// file, added to `products`.
ToolResult<void> add_products(const PhaseOptions& options, const PhaseRequest& request, const Topology& topology,
                              std::size_t index, const PhaseFile& phase, const CompiledFile& file,
                              PhaseProducts& products) {
  const bool several = options.files.size() > 1;
  // run_phase must have checked both results of this file first; an outcome that holds an error
  // has no value to refer to.
  const PhaseOutcome& outcome = *file.outcome;
  if (options.output) products.files.emplace_back(output_path(options, index), phase_output_json(phase, outcome));
  if (options.timeline) {
    auto svg = timeline_svg(phase, topology, outcome, request.timeline_tiles, request.window);
    if (!svg) return std::unexpected(svg.error());
    products.files.emplace_back(*options.timeline, std::move(*svg));
  }
  if (options.report) {
    auto page = phase_report_html(topology, phase.transfers, phase.base_switches, outcome);
    if (!page) return bad_input(describe_phase_error(phase, page.error()));
    products.files.emplace_back(*options.report, std::move(*page));
  }
  const PhaseSummary summary = summarize_phase(phase, outcome, file.seconds, options.deferred);
  // The chain of waits goes into the summary and the JSON report alone.
  std::optional<CriticalChain> chain;
  // This condition covers the two places below that dereference chain: the JSON branch, and the
  // text branch when not quiet. Changing one of them means changing this too.
  if (options.json || !options.quiet) {
    auto explained = explain_phase(phase, topology, outcome);
    if (!explained) return std::unexpected(explained.error());
    chain = std::move(*explained);
  }
  const ListingContext tile_names = listing_context(topology);
  std::vector<TileListing> listings;
  for (const auto tile : request.listing) {
    auto listed = tile_listing(outcome, tile, tile_names);
    if (!listed) {
      // With several files a tile number alone would not tell which one failed, so the path is put
      // in front and the status is kept.
      const ToolError& error = listed.error();
      return std::unexpected(
          ToolError{error.status, several ? options.files[index] + ": " + error.message : error.message});
    }
    listings.push_back(std::move(*listed));
  }
  if (options.json) {
    nlohmann::ordered_json document;
    if (several) document["file"] = options.files[index];
    // Merges the summary's own JSON, so its keys are defined in render_summary alone. "file" was
    // inserted first and so stays in front, as ordered_json keeps insertion order.
    document.update(nlohmann::ordered_json::parse(render_summary(summary, true)));
    document.update(chain_json(*chain));
    if (!listings.empty()) {
      document["listings"] = nlohmann::ordered_json::array();
      for (auto& listed : listings) document["listings"].push_back(std::move(listed.json));
    }
    products.documents.push_back(std::move(document));
    // Returning here means that --quiet does not silence the JSON document.
    return {};
  }
  // The heading separates the files' texts; it is left out when quiet and without listings, where
  // nothing would follow it.
  if (several && !(options.quiet && listings.empty())) products.text += "file: " + options.files[index] + "\n";
  if (!options.quiet) {
    products.text += render_summary(summary, false, options.verbose);
    products.text += chain_text(*chain, options.explain);
  }
  for (const auto& listed : listings) products.text += listed.text;
  return {};
}

}  // namespace

// Takes the results on `out` and per-file failures on `report`. Cheap checks come first, then
// compiling, then gathering, then writing. An error from gathering products ends the whole run
// before any file is written, unlike a file that fails to compile among several.
ToolResult<void> run_phase(const PhaseOptions& options, std::ostream& out, std::ostream& report) {
  const Topology topology = Topology::m420();
  auto request = phase_request(options, topology);
  if (!request) return std::unexpected(request.error());
  if (auto ok = check_output_directory(options, request->output_to_stdout); !ok) return ok;
  // Options wrong for one file are wrong for all: refused before any is read.
  if (auto checked = placement_options(options, PhaseFile{}); !checked) return std::unexpected(checked.error());
  const auto compiled = compile_files(options, topology, request->jobs);
  // With several files, each failed file gets its line on `report` and the
  // others still compile; the last line counts the failures.
  const bool several = options.files.size() > 1;
  std::size_t failures = 0;
  PhaseProducts products;
  for (std::size_t i = 0; i < compiled.size(); ++i) {
    const CompiledFile& file = compiled[i];
    // Errors of the file and of its placement name the file already.
    if (!several && !file.phase) return std::unexpected(file.phase.error());
    // A single file's error is returned unchanged, keeping its status and message, with no count
    // of failures.
    if (!several && !file.outcome) return std::unexpected(file.outcome.error());
    if (!file.phase || !file.outcome) {
      ++failures;
      // The phase error takes precedence, because outcome then holds just its empty starting
      // message.
      report << kDiagnosticPrefix << (!file.phase ? file.phase.error() : file.outcome.error()).message << "\n";
      continue;
    }
    if (auto ok = add_products(options, *request, topology, i, *file.phase, file, products); !ok) return ok;
  }
  if (options.json && !products.documents.empty()) {
    // One file prints a bare object and several print an array, even if just one of them compiled.
    // Failed files have no entry, and if all fail no JSON is printed.
    const auto& shown = several ? products.documents : products.documents.front();
    // File paths may contain bytes that are not valid UTF-8, on which dump throws by default;
    // replace substitutes U+FFFD instead. The indent of -1 keeps the output on one line.
    products.text = shown.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  }
  // Files are written before the summary is printed, so a failed write is not preceded by text
  // that looks like success.
  if (auto written = write_files(products.files); !written) return written;
  (request->output_to_stdout ? report : out) << products.text;
  // The files that did compile have been written and summarized by now; the error still makes the
  // run fail, for example with "2 of 5 phase files failed".
  if (failures > 0) {
    return bad_input(std::to_string(failures) + " of " + std::to_string(options.files.size()) +
                     " phase files failed");
  }
  return {};
}

}  // namespace vexil_exchange::tool
