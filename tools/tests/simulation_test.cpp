// Simulating phases placed from phase files: the bundled examples and every
// generated pattern deliver each word to its receivers and nothing
// elsewhere, once every receive has a slot of its own; a file that points
// two receives of one tile at one slot shows up as overwrites.
#include "vexil_exchange/delivery.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/simulated_phase.hpp"
#include "vexil_exchange/generate.hpp"
#include "vexil_exchange/phase.hpp"

namespace vexil_exchange::tool {
namespace {

struct Simulated {
  PhaseSimulation simulation;
  DeliveryCheck delivery;
  std::size_t transfers = 0;
};

std::string describe(const Simulated& s) {
  std::ostringstream out;
  constexpr std::size_t kShown = 8;
  for (std::size_t i = 0; i < std::min(kShown, s.simulation.faults.size()); ++i) out << s.simulation.faults[i] << "\n";
  for (std::size_t i = 0; i < std::min(kShown, s.delivery.faults.size()); ++i) out << s.delivery.faults[i] << "\n";
  return out.str();
}

// Every transfer sends from a region of its own on its source and lands in a
// slot of its own on each receiver.
PhaseFile readdressed(PhaseFile phase) {
  std::unordered_map<std::uint16_t, std::uint32_t> next_send;
  std::unordered_map<std::uint16_t, std::uint32_t> next_receive;
  for (auto& t : phase.transfers) {
    const std::uint32_t region = (testing::transfer_bytes(t.words, t.paired) + 7U) & ~7U;
    auto& send = next_send.try_emplace(t.source, testing::kFirstSendAddress).first->second;
    t.send_address = send;
    send += region;
    for (std::size_t r = 0; r < t.receivers.size(); ++r) {
      auto& slot = next_receive.try_emplace(t.receivers[r], testing::kFirstReceiveAddress).first->second;
      t.receive_addresses[r] = slot;
      slot += region;
    }
  }
  return phase;
}

// Plans and places the file as the phase command does, fills every source
// region with words that differ per tile and address, and simulates.
std::optional<Simulated> simulate_file(const PhaseFile& phase) {
  const Topology topology = Topology::m420();
  PlacementOptions options;
  options.order = PlacementOrder::Given;
  auto outcome = compile_phase(phase, topology, options);
  EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
  if (!outcome) return std::nullopt;
  TilePrograms programs(topology.tile_count());
  for (const auto& tile : outcome->tiles) programs[tile.tile] = tile.program;
  PhaseMemory memory(topology.tile_count());
  const std::vector<PhaseTransfer>& transfers = phase.transfers;
  for (const auto& t : transfers) {
    for (std::uint32_t b = 0; b < testing::transfer_bytes(t.words, t.paired); b += 4) {
      memory[t.source].write(t.send_address + b, testing::pattern_word(t.source, t.send_address + b));
    }
  }
  auto simulation = simulate_phase(topology, programs, memory);
  EXPECT_TRUE(simulation.has_value());
  if (!simulation) return std::nullopt;
  auto delivery = check_delivery(*simulation, memory, transfers);
  EXPECT_TRUE(delivery.has_value());
  if (!delivery) return std::nullopt;
  return Simulated{std::move(*simulation), std::move(*delivery), transfers.size()};
}

void expect_delivered(const PhaseFile& phase) {
  const auto simulated = simulate_file(phase);
  ASSERT_TRUE(simulated.has_value());
  EXPECT_TRUE(simulated->simulation.faults.empty()) << describe(*simulated);
  EXPECT_TRUE(simulated->delivery.faults.empty()) << describe(*simulated);
  EXPECT_EQ(simulated->delivery.delivered, simulated->transfers);
}

PhaseFile read_file(const std::string& path) {
  auto phase = read_phase_file(path);
  EXPECT_TRUE(phase.has_value()) << phase.error().message;
  return phase.value_or(PhaseFile{});
}

TEST(SimulatePhaseFile, EveryExampleDeliversWithASlotPerReceive) {
  for (const char* name : {"halo", "broadcast", "paired", "random-256"}) {
    SCOPED_TRACE(name);
    expect_delivered(readdressed(read_file(std::string(VEXIL_EXAMPLES_DIR) + "/" + name + ".json")));
  }
  SCOPED_TRACE("the documented phase, with a base switch and reserved tiles");
  expect_delivered(readdressed(read_file(std::string(VEXIL_CASES_DIR) + "/documented.json")));
}

TEST(SimulatePhaseFile, HaloExampleDeliversAsWritten) {
  // Each halo receiver keeps one slot per neighbour, so its addresses need no change.
  expect_delivered(read_file(std::string(VEXIL_EXAMPLES_DIR) + "/halo.json"));
}

TEST(SimulatePhaseFile, TwoReceivesIntoOneSlotAreOverwrites) {
  // Tile 2 receives the first and the paired transfer of the documented
  // phase, both at 0x60000.
  const auto simulated = simulate_file(read_file(std::string(VEXIL_CASES_DIR) + "/documented.json"));
  ASSERT_TRUE(simulated.has_value());
  bool overwritten = false;
  for (const auto& f : simulated->simulation.faults) {
    overwritten = overwritten || (f.kind == SimulationFaultKind::Overwrite && f.tile == 2 && f.address >= 0x60000);
  }
  EXPECT_TRUE(overwritten) << describe(*simulated);
  EXPECT_LT(simulated->delivery.delivered, simulated->transfers);
}

TEST(SimulatePhaseFile, EveryGeneratedPatternDelivers) {
  for (const std::string& pattern : kGeneratePatterns) {
    for (const std::uint64_t seed : {1u, 7u, 11u}) {
      SCOPED_TRACE(pattern + " seed " + std::to_string(seed));
      GenerateOptions options;
      options.pattern = pattern;
      options.seed = seed;
      options.tiles = 92;
      options.transfers = 24;
      options.words = 80;
      auto phase = generate_phase(options);
      ASSERT_TRUE(phase.has_value()) << phase.error().message;
      expect_delivered(readdressed(*phase));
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
    expect_delivered(readdressed(*phase));
  }
}

}  // namespace
}  // namespace vexil_exchange::tool
