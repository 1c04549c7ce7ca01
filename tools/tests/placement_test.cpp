// Placing phases with the phase program builder: the outcome the outputs are
// written from.
#include <gtest/gtest.h>

#include "vexil_exchange/diagnostic.hpp"
#include "vexil_exchange/generate.hpp"
#include "vexil_exchange/phase.hpp"

namespace vexil_exchange::tool {
namespace {

PhaseFile generated(const std::string& pattern, std::uint64_t seed) {
  GenerateOptions options;
  options.pattern = pattern;
  options.seed = seed;
  options.tiles = 92;
  options.transfers = 24;
  options.words = 80;
  auto phase = generate_phase(options);
  EXPECT_TRUE(phase.has_value());
  return *phase;
}

PhaseOutcome placed(const PhaseFile& phase, bool deferred) {
  const Topology topology = Topology::m420();
  auto planned = plan_phase_transfers(phase, topology);
  EXPECT_TRUE(planned.has_value()) << planned.error().message;
  auto outcome = place_phase(phase, *planned, topology, deferred);
  EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
  return outcome ? *outcome : PhaseOutcome{};
}

TEST(PlacePhase, EveryPatternPlacesEveryTransferWithinThePhase) {
  for (const std::string& pattern : kGeneratePatterns) {
    for (const bool deferred : {false, true}) {
      SCOPED_TRACE(pattern + (deferred ? " deferred" : " validated"));
      const auto phase = generated(pattern, 11);
      const auto outcome = placed(phase, deferred);
      ASSERT_EQ(outcome.transfers.size(), phase.transfers.size());
      EXPECT_GE(outcome.event_cycles, busiest_tile_words(phase));
      for (std::size_t i = 0; i < outcome.transfers.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& timing = outcome.transfers[i].timing;
        EXPECT_EQ(timing.receivers.size(), phase.transfers[i].receivers.size());
        EXPECT_LE(timing.horizon, outcome.event_cycles);
      }
      std::uint32_t longest = 0;
      for (const auto& tile : outcome.tiles) {
        SCOPED_TRACE(tile.tile);
        const auto diagnostic = diagnose_plan_program(tile.program, std::nullopt);
        ASSERT_TRUE(diagnostic.has_value());
        EXPECT_EQ(diagnostic->event_cycles, tile.event_cycles);
        longest = std::max(longest, tile.event_cycles);
      }
      EXPECT_EQ(longest, outcome.event_cycles);
    }
  }
}

// A budget of nothing refuses the first trial, so every transfer falls back to
// the deferred search: the phase comes out exactly as with --deferred.
TEST(PlacePhase, AnExhaustedBudgetFallsBackToTheDeferredSearch) {
  auto phase = generated("random", 3);
  const auto deferred = placed(phase, true);
  phase.validation_budget = 0;
  const auto fallen_back = placed(phase, false);
  EXPECT_FALSE(deferred.transfers.empty());
  EXPECT_TRUE(fallen_back == deferred);
}

TEST(PlacePhase, LibraryErrorsNameTheTransferOrSwitch) {
  const Topology topology = Topology::m420();
  PhaseFile phase;
  phase.transfers.push_back({0, {1}, 8, false, std::nullopt, 0x40000, {0x60000}});
  phase.transfers.push_back({4, {5}, 8, false, std::vector<std::uint16_t>{4}, 0x40000, {0x60000}});
  auto planned = plan_phase_transfers(phase, topology);
  ASSERT_TRUE(planned.has_value());
  const auto duplicate = place_phase(phase, *planned, topology, false);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().status, kExitLibraryError);
  EXPECT_EQ(duplicate.error().message, "transfer 1: DuplicateTile");
}

}  // namespace
}  // namespace vexil_exchange::tool
