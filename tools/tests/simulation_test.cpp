// Simulating phases as the simulate command does, with its source data: the
// bundled examples deliver each word to its receivers and nothing elsewhere
// as written; two receives of one tile into one slot show up as overwrites;
// programs files read back and are refused when malformed. (That generated
// phases deliver is the library's property, tested with it.)
#include "cli/simulate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/phase.hpp"

namespace vexil_exchange::tool {
namespace {

std::string describe(const SimulateReport& report) {
  constexpr std::size_t kShown = 8;
  SimulateReport shown = report;
  if (shown.phase.runs.size() > kShown) shown.phase.runs.resize(kShown);
  return render_simulation(shown, false);
}

// Places the file as the simulate command does (here in the given order)
// and simulates it with the command's source data.
std::optional<SimulateReport> simulate_file(const PhaseFile& phase,
                                            PlacementOrder order = PlacementOrder::Given) {
  const Topology topology = Topology::m420();
  PlacementOptions options;
  options.order = order;
  options.allow_memory_overlap = phase.allow_memory_overlap;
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
  EXPECT_TRUE(report->phase.faults.empty()) << describe(*report);
  EXPECT_EQ(report->phase.intact, phase.transfers.size());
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

TEST(SimulatePhaseFile, TwoReceivesIntoOneSlotAreOneRunOfOverwrites) {
  // Tile 2 receives both transfers at 0x60000, which the file allows: the
  // later one overwrites the earlier, and neither is delivered intact.
  PhaseFile phase;
  phase.allow_memory_overlap = true;
  phase.transfers.push_back({0, {2, 46}, 64, false, std::nullopt, 0x40000, {0x60000, 0x60000}});
  phase.transfers.push_back({5, {2}, 16, false, std::nullopt, 0x40000, {0x60000}});
  const auto report = simulate_file(phase);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->phase.runs.size(), 1U) << describe(*report);
  const PhaseFaultRun& run = report->phase.runs.front();
  EXPECT_EQ(run.first.kind, "Overwrite");
  EXPECT_EQ(run.first.tile, 2);
  EXPECT_EQ(run.count, 16U);
  EXPECT_EQ(run.first.address, 0x60000U);
  EXPECT_EQ(run.last_address, 0x6003cU);
  EXPECT_EQ(report->phase.intact, 0U);
  ASSERT_TRUE(run.first.transfer && run.first.colliding);
  EXPECT_EQ(*run.first.transfer + *run.first.colliding, 1U) << "transfers 0 and 1, either way round";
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
  EXPECT_TRUE(report->phase.faults.empty()) << describe(*report);
  EXPECT_EQ(report->phase.intact, phase.transfers.size());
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

// A lone fault is one line naming its kind, tile and transfers, the address,
// the expected word and the one there, and the cycle (absent values are
// dashes); a run of faults is one line with the count and the first and last
// address and cycle; the counts and anything not modelled come last.
TEST(SimulateReport, OneLinePerRunOfFaultsThenTheCounts) {
  const PhaseFault overwrite{"Overwrite", 4, 0x60000, std::nullopt, 0xCAFE, 80, 2, 0};
  const PhaseFault missing{"Missing", 7, 0x60004, 0x12, std::nullopt, std::nullopt, 1, std::nullopt};
  const PhaseFault unknown{"UnknownInstruction", 9, 3, std::nullopt, 0x12345678, 5, std::nullopt, std::nullopt};
  SimulateReport report;
  report.phase.transfers = 3;
  report.phase.intact = 0;
  report.phase.faults = {overwrite, overwrite, overwrite, missing, unknown};
  report.phase.runs = {{overwrite, 3, 0x60008, 82}, {missing, 1, 0x60004, std::nullopt}, {unknown, 1, 3, 5}};
  report.phase.outgoing_base_writes = 2;
  EXPECT_EQ(render_simulation(report, false),
            "Overwrite tile 4 transfer 2 over transfer 0: 3 faults, address 0x60000 to 0x60008, cycle 80 to 82\n"
            "Missing tile 7 transfer 1 address 0x60004 expected 0x00000012 got - cycle -\n"
            "UnknownInstruction tile 9 address 0x3 expected - got 0x12345678 cycle 5\n"
            "0 of 3 transfers delivered intact, 5 faults; 2 outgoing base writes not modelled\n");
}

}  // namespace
}  // namespace vexil_exchange::tool
