#include "vexil_exchange/phase.hpp"

#include <algorithm>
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

ToolResult<TileRange> parse_tile_range(std::string_view text, std::size_t tile_count) {
  const auto dash = text.find('-');
  const auto largest = static_cast<std::uint64_t>(tile_count - 1);
  auto first = parse_operand("--tiles", text.substr(0, dash), largest);
  if (!first) return std::unexpected(first.error());
  auto last = dash == std::string_view::npos ? first : parse_operand("--tiles", text.substr(dash + 1), largest);
  if (!last) return std::unexpected(last.error());
  if (*last < *first) return bad_input("--tiles: the range \"" + std::string(text) + "\" runs backwards");
  return TileRange{static_cast<std::uint16_t>(*first), static_cast<std::uint16_t>(*last)};
}

ToolResult<std::vector<std::uint16_t>> reserved_tiles(const PhaseTransfer& transfer, const Topology& topology) {
  if (transfer.reserved) return *transfer.reserved;
  if (!transfer.paired) return std::vector<std::uint16_t>{};
  auto partner = topology.paired_logical(transfer.source);
  if (!partner) return library_error("reserving the partner of the source", partner.error());
  return std::vector<std::uint16_t>{*partner};
}

namespace {

std::string transfer_context(std::size_t index) { return "transfer " + std::to_string(index); }

ToolResult<MulticastPlan> plan_transfer(const PhaseTransfer& transfer, const Topology& topology,
                                        std::size_t index) {
  auto plan = transfer.paired ? topology.paired_multicast(transfer.source, transfer.receivers, transfer.words)
                              : topology.multicast(transfer.source, transfer.receivers, transfer.words, 0);
  if (!plan) return library_error(transfer_context(index), plan.error());
  return *plan;
}

Result<void> bind_addresses(MulticastPlan& plan, const PhaseTransfer& transfer) {
  if (auto ok = patch_sender_address(plan.sender, transfer.send_address); !ok) return ok;
  for (std::size_t r = 0; r < plan.receivers.size(); ++r) {
    if (auto ok = patch_receiver_address(plan.receivers[r], transfer.receive_addresses[r]); !ok) return ok;
  }
  return {};
}

}  // namespace

ToolResult<std::vector<PlannedTransfer>> plan_phase_transfers(const PhaseFile& phase, const Topology& topology) {
  std::vector<PlannedTransfer> planned;
  planned.reserve(phase.transfers.size());
  for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
    const auto& transfer = phase.transfers[i];
    auto plan = plan_transfer(transfer, topology, i);
    if (!plan) return std::unexpected(plan.error());
    if (auto ok = bind_addresses(*plan, transfer); !ok) return library_error(transfer_context(i), ok.error());
    auto reserved = reserved_tiles(transfer, topology);
    if (!reserved) {
      return std::unexpected(ToolError{reserved.error().status, transfer_context(i) + ": " + reserved.error().message});
    }
    planned.push_back(PlannedTransfer{std::move(*plan), std::move(*reserved)});
  }
  return planned;
}

std::uint64_t busiest_tile_words(const PhaseFile& phase) {
  std::vector<std::uint64_t> sent;
  std::vector<std::uint64_t> received;
  const auto count = [](std::vector<std::uint64_t>& words, std::uint16_t tile, std::uint32_t n) {
    if (words.size() <= tile) words.resize(tile + std::size_t{1}, 0);
    words[tile] += n;
  };
  for (const auto& t : phase.transfers) {
    count(sent, t.source, t.words);
    for (const auto r : t.receivers) count(received, r, t.words);
  }
  std::uint64_t busiest = 0;
  for (const auto w : sent) busiest = std::max(busiest, w);
  for (const auto w : received) busiest = std::max(busiest, w);
  return busiest;
}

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
  return document.dump(2) + "\n";
}

PhaseSummary summarize_phase(const PhaseFile& phase, const PhaseOutcome& outcome, double seconds) {
  PhaseSummary summary;
  summary.transfers = phase.transfers.size();
  summary.tiles_with_programs = outcome.tiles.size();
  summary.event_cycles = outcome.event_cycles;
  for (const auto& tile : outcome.tiles) summary.program_words += tile.program.size();
  summary.busiest_tile_words = busiest_tile_words(phase);
  summary.seconds = seconds;
  return summary;
}

std::string render_summary(const PhaseSummary& s, bool json) {
  const double ratio = s.busiest_tile_words == 0
                           ? 0.0
                           : static_cast<double>(s.event_cycles) / static_cast<double>(s.busiest_tile_words);
  if (json) {
    nlohmann::ordered_json document;
    document["transfers"] = s.transfers;
    document["tiles_with_programs"] = s.tiles_with_programs;
    document["event_cycles"] = s.event_cycles;
    document["program_words"] = s.program_words;
    document["busiest_tile_words"] = s.busiest_tile_words;
    document["length_to_busiest_ratio"] = ratio;
    document["seconds"] = s.seconds;
    return document.dump() + "\n";
  }
  char ratio_text[32];
  char seconds_text[32];
  std::snprintf(ratio_text, sizeof ratio_text, "%.3f", ratio);
  std::snprintf(seconds_text, sizeof seconds_text, "%.3f", s.seconds);
  return "transfers: " + std::to_string(s.transfers) + "\ntiles with programs: " +
         std::to_string(s.tiles_with_programs) + "\nphase length: " + std::to_string(s.event_cycles) +
         " cycles\nprogram words: " + std::to_string(s.program_words) + "\nbusiest tile: " +
         std::to_string(s.busiest_tile_words) + " words (phase length / busiest tile = " + ratio_text +
         ")\ntime: " + seconds_text + " s\n";
}

namespace {

// A progress bar on standard error for placements that take more than about
// a second, drawn only when standard error is a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(std::chrono::steady_clock::time_point started)
      : started_(started), enabled_(isatty(fileno(stderr)) != 0) {}
  ~ProgressBar() {
    if (drawn_) std::fputs("\n", stderr);
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void operator()(std::size_t placed, std::size_t total) {
    if (!enabled_ || total == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - started_ < std::chrono::seconds(1)) return;
    if (drawn_ && placed != total && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    drawn_ = true;
    constexpr std::size_t kWidth = 40;
    const std::size_t filled = placed * kWidth / total;
    std::fprintf(stderr, "\rplacing transfers [%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), placed, total);
    std::fflush(stderr);
  }

 private:
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace

ToolResult<void> run_phase(const PhaseOptions& options, std::ostream& out) {
  const Topology topology = Topology::m420();
  std::optional<TileRange> range;
  if (options.tiles) {
    auto parsed = parse_tile_range(*options.tiles, topology.tile_count());
    if (!parsed) return std::unexpected(parsed.error());
    range = *parsed;
  }
  if (options.timeline && !range) return bad_input("--timeline: needs --tiles A-B");
  std::optional<std::uint16_t> listing;
  if (options.listing_tile) {
    auto tile = parse_operand("--listing", *options.listing_tile, topology.tile_count() - 1);
    if (!tile) return std::unexpected(tile.error());
    listing = static_cast<std::uint16_t>(*tile);
  }

  auto phase = read_phase_file(options.file);
  if (!phase) return std::unexpected(phase.error());
  const auto started = std::chrono::steady_clock::now();
  auto planned = plan_phase_transfers(*phase, topology);
  if (!planned) return std::unexpected(planned.error());
  ToolResult<PhaseOutcome> outcome;
  {
    ProgressBar bar(started);
    outcome = place_phase(*phase, *planned, topology, options.deferred,
                          [&bar](std::size_t placed, std::size_t total) { bar(placed, total); });
  }
  if (!outcome) return std::unexpected(outcome.error());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;

  std::vector<std::pair<std::string, std::string>> files;
  if (options.output) files.emplace_back(*options.output, phase_output_json(*phase, *outcome));
  if (options.timeline) files.emplace_back(*options.timeline, timeline_svg(*phase, *outcome, *range));
  std::string listing_text;
  if (listing) {
    const auto found = std::find_if(outcome->tiles.begin(), outcome->tiles.end(),
                                    [&](const PhaseTileProgram& t) { return t.tile == *listing; });
    if (found == outcome->tiles.end()) {
      listing_text = "tile " + std::to_string(*listing) + " has no program in this phase\n";
    } else {
      auto diagnostic = diagnose_plan_program(found->program, std::nullopt);
      if (!diagnostic) return library_error("listing tile " + std::to_string(*listing), diagnostic.error());
      listing_text = "tile " + std::to_string(*listing) + " (physical " + std::to_string(found->physical) + "):\n" +
                     render(*diagnostic);
    }
  }
  if (auto written = write_files(files); !written) return written;
  out << render_summary(summarize_phase(*phase, *outcome, elapsed.count()), options.json) << listing_text;
  return {};
}

}  // namespace vexil_exchange::tool
