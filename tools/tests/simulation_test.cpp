// Simulating phases as the simulate command does: the bundled examples and
// every generated pattern deliver each word to its receivers and nothing
// elsewhere as written; two receives of one tile into one slot show up as
// overwrites; programs files read back and are refused when malformed.
#include "cli/simulate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexil_exchange/phase/phase_patterns.hpp"
#include "cli/phase.hpp"

namespace vexil_exchange::tool {
namespace {

std::string describe(const SimulateReport& report) {
  constexpr std::size_t kShown = 8;
  SimulateReport shown = report;
  if (shown.faults.size() > kShown) shown.faults.resize(kShown);
  return render_simulation(shown, false);
}

// Places the file as the simulate command does (here in the given order)
// and simulates it with the command's source data.
std::optional<SimulateReport> simulate_file(const PhaseFile& phase,
                                            PlacementOrder order = PlacementOrder::Given) {
  const Topology topology = Topology::m420();
  PlacementOptions options;
  options.order = order;
  auto outcome = compile_phase(phase, topology, options);
  EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
  if (!outcome) return std::nullopt;
  TilePrograms programs(topology.tile_count());
  for (const auto& tile : outcome->tiles) programs[tile.tile] = tile.program;
  auto report = simulate_programs(phase, programs, topology);
  EXPECT_TRUE(report.has_value()) << report.error().message;
  if (!report) return std::nullopt;
  return std::move(*report);
}

void expect_delivered(const PhaseFile& phase, PlacementOrder order = PlacementOrder::Given) {
  const auto report = simulate_file(phase, order);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->faults.empty()) << describe(*report);
  EXPECT_EQ(report->delivered, phase.transfers.size());
}

PhaseFile read_file(const std::string& path) {
  auto phase = read_phase_file(path);
  EXPECT_TRUE(phase.has_value()) << phase.error().message;
  return phase.value_or(PhaseFile{});
}

TEST(SimulatePhaseFile, EveryExampleDeliversAsWrittenInBothOrders) {
  for (const char* name : {"halo", "broadcast", "paired", "random-256"}) {
    SCOPED_TRACE(name);
    const PhaseFile phase = read_file(std::string(VEXIL_EXAMPLES_DIR) + "/" + name + ".json");
    expect_delivered(phase, PlacementOrder::Given);
    expect_delivered(phase, PlacementOrder::Optimised);
  }
  SCOPED_TRACE("the documented phase, with a base switch and reserved tiles");
  expect_delivered(read_file(std::string(VEXIL_CASES_DIR) + "/documented.json"));
}

TEST(SimulatePhaseFile, TwoReceivesIntoOneSlotAreOverwrites) {
  // Tile 2 receives both transfers at 0x60000: the later one overwrites the
  // earlier, which is then not delivered.
  PhaseFile phase;
  phase.transfers.push_back({0, {2, 46}, 64, false, std::nullopt, 0x40000, {0x60000, 0x60000}});
  phase.transfers.push_back({5, {2}, 16, false, std::nullopt, 0x40000, {0x60000}});
  const auto report = simulate_file(phase);
  ASSERT_TRUE(report.has_value());
  std::size_t overwrites = 0;
  for (const auto& f : report->faults) {
    if (f.kind == "Overwrite" && f.tile == 2 && f.address >= 0x60000 && f.address < 0x60040) ++overwrites;
  }
  EXPECT_EQ(overwrites, 16U) << describe(*report);
  EXPECT_EQ(report->delivered, 1U);
}

TEST(SimulatePhaseFile, EveryGeneratedPatternDeliversAsGenerated) {
  for (const std::string& pattern : kGeneratePatterns) {
    for (const std::uint64_t seed : {1u, 7u, 11u}) {
      SCOPED_TRACE(pattern + " seed " + std::to_string(seed));
      GenerateOptions options;
      options.pattern = pattern;
      options.seed = seed;
      options.tiles = 92;
      options.transfers = 24;
      options.words = 80;
      // Few receiver tiles per group, so that broadcast groups share tiles.
      options.group_size = 40;
      options.groups = 6;
      auto phase = generate_phase(options);
      ASSERT_TRUE(phase.has_value()) << phase.error().message;
      expect_delivered(*phase);
    }
  }
}

TEST(SimulatePhaseFile, GeneratedPhasesOverTheWholeBoardDeliver) {
  for (const std::string& pattern : {std::string("halo"), std::string("random"), std::string("paired")}) {
    SCOPED_TRACE(pattern);
    GenerateOptions options;
    options.pattern = pattern;
    options.seed = 3;
    options.transfers = 300;
    options.words = 64;
    auto phase = generate_phase(options);
    ASSERT_TRUE(phase.has_value()) << phase.error().message;
    expect_delivered(*phase, PlacementOrder::Optimised);
  }
}

// The programs a phase output file holds, read back, are the programs that
// were placed, and they deliver.
TEST(SimulateProgramsFile, PhaseOutputReadsBackAndDelivers) {
  const Topology topology = Topology::m420();
  const PhaseFile phase = read_file(std::string(VEXIL_EXAMPLES_DIR) + "/paired.json");
  auto outcome = compile_phase(phase, topology, PlacementOptions{});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  auto programs = parse_programs_file(phase_output_json(phase, *outcome), "paired.out.json", topology);
  ASSERT_TRUE(programs.has_value()) << programs.error().message;
  std::size_t with_program = 0;
  for (const auto& tile : outcome->tiles) {
    EXPECT_EQ((*programs)[tile.tile], std::optional<std::vector<std::uint32_t>>(tile.program)) << tile.tile;
  }
  for (const auto& program : *programs) with_program += program.has_value() ? 1 : 0;
  EXPECT_EQ(with_program, outcome->tiles.size());
  const auto report = simulate_programs(phase, *programs, topology);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->faults.empty()) << describe(*report);
  EXPECT_EQ(report->delivered, phase.transfers.size());
}

TEST(SimulateProgramsFile, RejectsFilesThatHoldNoProgramsOrBadOnes) {
  const Topology topology = Topology::m420();
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"[1,", "f: not JSON"},
      {R"({"event_cycles": 3})", "f: tiles: missing (a phase --output file holds a list of tile programs)"},
      {R"({"tiles": [{"program": []}]})", "f: tiles 0: tile: missing or not a tile number"},
      {R"({"tiles": [{"tile": 1472, "program": []}]})", "f: tiles 0: tile: out of range (largest 1471)"},
      {R"({"tiles": [{"tile": 3, "program": []}, {"tile": 3, "program": []}]})",
       "f: tiles 1: tile: 3 holds a second program"},
      {R"({"tiles": [{"tile": 3}]})", "f: tiles 0: program: missing"},
      {R"({"tiles": [{"tile": 3, "program": "0x43a00000"}]})", "f: tiles 0: program: not a list of words"},
      {R"({"tiles": [{"tile": 3, "program": [1136656384]}]})", "f: tiles 0: program 0: not a hex word string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto programs = parse_programs_file(c.text, "f", topology);
    ASSERT_FALSE(programs.has_value());
    EXPECT_EQ(programs.error().status, kExitBadInput);
    EXPECT_EQ(programs.error().message, c.message);
  }
}

// Each line names the fault kind, the tile, the address, the expected word
// and the one there, and the cycle; absent values are dashes.
TEST(SimulateReport, OneLinePerFaultThenTheCounts) {
  SimulateReport report;
  report.transfers = 3;
  report.delivered = 2;
  report.faults.push_back({"Overwrite", 4, 0x60000, std::nullopt, 0xCAFE, 80});
  report.faults.push_back({"Missing", 7, 0x60004, 0x12, std::nullopt, std::nullopt});
  EXPECT_EQ(render_simulation(report, false),
            "Overwrite tile 4 address 0x60000 expected - got 0x0000cafe cycle 80\n"
            "Missing tile 7 address 0x60004 expected 0x00000012 got - cycle -\n"
            "2 transfers delivered, 2 faults\n");
}

}  // namespace
}  // namespace vexil_exchange::tool
