/*
 * Runs a phase's tile programs on the library's simulation and reports whether each transfer's
 * data arrived. run_simulate loads the phase file, then obtains programs either by compiling the
 * phase or by reading them from JSON, and both routes fill one table indexed by tile.
 * simulate_programs fills the senders' memory with address-dependent words, runs the table and has
 * the result checked against that same memory. The report is rendered as text or JSON, and faults
 * turn the command's result into an error after the report is written.
 */
#include "cli/simulate.hpp"

#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/simulation/delivery.hpp"
#include "cli/output.hpp"

namespace vexil_exchange::tool {

namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kWordBytes = 4;

std::string optional_hex(const std::optional<std::uint32_t>& value) { return value ? hex_word(*value) : "-"; }

std::string optional_number(const std::optional<std::uint32_t>& value) {
  return value ? std::to_string(*value) : "-";
}

// An unknown value becomes JSON null, so a fault entry has the same keys whatever is known about
// it.
Json optional_json(const std::optional<std::uint32_t>& value) { return value ? Json(*value) : Json(nullptr); }

Json optional_json(const std::optional<std::size_t>& value) { return value ? Json(*value) : Json(nullptr); }

// "tile 20 transfer 1 over transfer 0", the transfers when known.
std::string fault_place(const PhaseFault& f) {
  std::string text = "tile " + std::to_string(f.tile);
  if (f.transfer) text += " transfer " + std::to_string(*f.transfer);
  if (f.colliding) text += " over transfer " + std::to_string(*f.colliding);
  return text;
}

// The run's first fault supplies the kind, tile and transfers for the whole line. Expected and got
// words are printed for a single fault only, since they can differ along a longer run.
std::string run_line(const PhaseFaultRun& run) {
  const PhaseFault& f = run.first;
  const std::string head = std::string(f.kind) + " " + fault_place(f);
  if (run.count == 1) {
    return head + " address " + hex_value(f.address) + " expected " + optional_hex(f.expected) + " got " +
           optional_hex(f.got) + " cycle " + optional_number(f.cycle) + "\n";
  }
  std::string line = head + ": " + std::to_string(run.count) + " faults, address " + hex_value(f.address) + " to " +
                     hex_value(run.last_address);
  // The cycle range needs both ends; if either is unknown, the line ends after the addresses.
  if (f.cycle && run.last_cycle) {
    line += ", cycle " + std::to_string(*f.cycle) + " to " + std::to_string(*run.last_cycle);
  }
  return line + "\n";
}

// Converts one tile's program, stopping at the first bad word. The prefix `where` already ends in
// ": ", so field names are appended to it directly.
ToolResult<std::vector<std::uint32_t>> program_words(const Json& program, const std::string& where) {
  if (!program.is_array()) return bad_input(where + "program: not a list of words");
  std::vector<std::uint32_t> words;
  words.reserve(program.size());
  for (std::size_t w = 0; w < program.size(); ++w) {
    const std::string at = where + "program " + std::to_string(w) + ": ";
    if (!program[w].is_string()) return bad_input(at + "not a hex word string");
    const auto text = program[w].get<std::string>();
    auto word = parse_hex_word(text);
    if (!word) return bad_input(at + word.error() + ": \"" + text + "\"");
    words.push_back(*word);
  }
  return words;
}

}  // namespace

// Tile 1 with address 0x40000 seeds the generator with 0x100040000: the tile fills the upper half
// and the address the lower, so no two pairs share a seed. The low 32 bits of the draw are kept.
std::uint32_t source_word(std::uint16_t tile, std::uint32_t address) noexcept {
  // The first draw of a generator seeded with tile and address: a hash of both.
  return static_cast<std::uint32_t>(SplitMix64(std::uint64_t{tile} << 32 | address).next());
}

PhaseMemory source_memory(const PhaseFile& phase, std::size_t tile_count) {
  PhaseMemory memory(tile_count);
  for (const auto& t : phase.transfers) {
    // Memory has one entry per tile, so a source beyond the count must be skipped before it is
    // used as an index.
    if (t.source >= tile_count) continue;
    // A paired transfer sends twice its word count: words = 8 with paired set fills 16 words, from
    // send_address to send_address + 60.
    const std::uint32_t words = t.words * (t.paired ? 2U : 1U);
    for (std::uint32_t i = 0; i < words; ++i) {
      const std::uint32_t address = t.send_address + i * kWordBytes;
      // Transfers that send the same address from one tile write the same word, because the value
      // depends on tile and address alone; their order therefore doesn't matter.
      memory[t.source].write(address, source_word(t.source, address));
    }
  }
  return memory;
}

ToolResult<TilePrograms> parse_programs_file(std::string_view text, std::string_view file_name,
                                             const Topology& topology) {
  const std::string name(file_name);
  // The false argument turns off parse exceptions; malformed text comes back as a discarded value,
  // tested next.
  const Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) return bad_input(name + ": not JSON");
  // The checks run in this order because a const JSON object may be indexed only by a key it
  // contains.
  if (!document.is_object() || !document.contains("tiles") || !document["tiles"].is_array()) {
    return bad_input(name + ": tiles: missing (a phase --output file holds a list of tile programs)");
  }
  // Tiles the file doesn't list keep an empty entry, which is distinct from a listed program of
  // zero words.
  TilePrograms programs(topology.tile_count());
  const Json& tiles = document["tiles"];
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const std::string where = name + ": tiles " + std::to_string(i) + ": ";
    const Json& entry = tiles[i];
    // The unsigned test refuses negative numbers and fractions as well as strings, so the 64-bit
    // read below is exact.
    if (!entry.is_object() || !entry.contains("tile") || !entry["tile"].is_number_unsigned()) {
      return bad_input(where + "tile: missing or not a tile number");
    }
    const auto tile = entry["tile"].get<std::uint64_t>();
    // Compared at full 64-bit width before indexing, so a huge number can't wrap round to a valid
    // tile.
    if (tile >= topology.tile_count()) {
      return bad_input(where + "tile: out of range (largest " + std::to_string(topology.tile_count() - 1) + ")");
    }
    // An entry already filled means the tile was listed earlier; even an empty program counts as
    // the first.
    if (programs[tile]) return bad_input(where + "tile: " + std::to_string(tile) + " holds a second program");
    if (!entry.contains("program")) return bad_input(where + "program: missing");
    auto words = program_words(entry["program"], where);
    if (!words) return std::unexpected(words.error());
    programs[tile] = std::move(*words);
  }
  return programs;
}

ToolResult<TilePrograms> read_programs_file(const std::string& path, const Topology& topology) {
  auto text = read_file_text(std::filesystem::path(path));
  if (!text) return bad_input(text.error().message);
  return parse_programs_file(*text, path, topology);
}

ToolResult<SimulateReport> simulate_programs(const PhaseFile& phase, const TilePrograms& programs,
                                             const Topology& topology) {
  // One memory serves twice: as the state the simulation starts from and as the reference for what
  // receivers should hold. Both calls must get the same one.
  const PhaseMemory memory = source_memory(phase, topology.tile_count());
  auto simulation = simulate_phase(topology, programs, memory);
  if (!simulation) return library_error("simulating", simulation.error());
  auto delivery = report_phase(*simulation, memory, phase.transfers);
  if (!delivery) return library_error("checking the delivery", delivery.error());
  return SimulateReport{std::move(*delivery), simulation->last_active_cycle};
}

// JSON lists each fault separately and keeps the keys in the order they are assigned here; text
// prints one line per run of faults, then the summary.
std::string render_simulation(const SimulateReport& report, bool json) {
  if (json) {
    nlohmann::ordered_json document;
    document["transfers"] = report.phase.transfers;
    document["delivered"] = report.phase.intact;
    document["fault_count"] = report.phase.faults.size();
    document["last_active_cycle"] = report.last_active_cycle;
    document["outgoing_base_writes"] = report.phase.outgoing_base_writes;
    nlohmann::ordered_json faults = nlohmann::ordered_json::array();
    for (const auto& f : report.phase.faults) {
      nlohmann::ordered_json entry;
      entry["kind"] = std::string(f.kind);
      entry["tile"] = f.tile;
      entry["address"] = f.address;
      entry["expected"] = optional_json(f.expected);
      entry["got"] = optional_json(f.got);
      entry["cycle"] = optional_json(f.cycle);
      entry["transfer"] = optional_json(f.transfer);
      entry["colliding"] = optional_json(f.colliding);
      faults.push_back(std::move(entry));
    }
    document["faults"] = std::move(faults);
    return document.dump() + "\n";
  }
  std::string text;
  for (const auto& run : report.phase.runs) text += run_line(run);
  return text + phase_report_summary(report.phase) + "\n";
}

ToolResult<void> run_simulate(const SimulateOptions& options, std::ostream& out) {
  const Topology topology = Topology::m420();
  // The phase is needed even when programs come from a file, since its transfers decide the source
  // data and the expected deliveries.
  auto phase = load_phase_file(options.file);
  if (!phase) return std::unexpected(phase.error());
  TilePrograms programs;
  if (options.programs) {
    auto read = read_programs_file(*options.programs, topology);
    if (!read) return std::unexpected(read.error());
    programs = std::move(*read);
  } else {
    auto placement = placement_options(options.placement, *phase);
    if (!placement) return std::unexpected(placement.error());
    auto outcome = compile_phase(*phase, topology, *placement);
    if (!outcome) return std::unexpected(outcome.error());
    programs.resize(topology.tile_count());
    // The outcome lists tiles with their numbers, so each program is placed by number rather than
    // by list position; tiles not listed stay empty.
    for (const auto& tile : outcome->tiles) programs[tile.tile] = tile.program;
  }
  auto report = simulate_programs(*phase, programs, topology);
  if (!report) return std::unexpected(report.error());
  // Written before the fault check, so the user gets the full report even when the command then
  // fails.
  out << render_simulation(*report, options.json);
  if (!report->phase.faults.empty()) {
    return std::unexpected(
        ToolError{kExitLibraryError, "simulation: " + std::to_string(report->phase.faults.size()) + " faults"});
  }
  return {};
}

}  // namespace vexil_exchange::tool
