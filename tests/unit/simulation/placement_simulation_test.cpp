// Seeded random phases placed by place_phase in both orders and run on the
// phase simulation: every word reaches every receiver's slot and nothing is
// written anywhere else, whatever order the placement chose. The phases mix
// ordinary multicasts, loopbacks, paired transfers, reserved tiles and base
// switches on a window of the board, so that transfers contend for tiles.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/board.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "support/random_phase.hpp"
#include "support/simulated_phase.hpp"
#include "vexil_exchange/simulation/delivery.hpp"
#include "vexil_exchange/phase/phase_patterns.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/simulation/simulation.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {
namespace {

using Tiles = std::vector<std::uint16_t>;

using testing::board;

using testing::RandomPhase;

// A phase on a window of 16 to 128 tiles, every receive in a slot of its
// own; `crowded`, on 4 to 8 tiles (whole pairs), where nearly every transfer
// shares a tile with every other, with loopbacks of any count up to 300.
RandomPhase random_phase(std::uint64_t seed, bool crowded = false) {
  testing::RandomPhaseOptions options;
  if (crowded) {
    options.fewest_tiles = 4;
    options.most_tiles = 8;
    options.whole_pairs = true;
    options.fewest_transfers = 3;
    options.most_transfers = 12;
    options.most_words = 300;
    options.loopback_any_count = true;
  }
  return testing::random_phase(board(), seed, options);
}

std::string describe(const PhaseSimulation& simulation, const DeliveryCheck& delivery) {
  std::ostringstream out;
  constexpr std::size_t kShown = 8;
  for (std::size_t i = 0; i < std::min(kShown, simulation.faults.size()); ++i) out << simulation.faults[i] << "\n";
  for (std::size_t i = 0; i < std::min(kShown, delivery.faults.size()); ++i) out << delivery.faults[i] << "\n";
  return out.str();
}

void expect_delivered(const RandomPhase& phase, const PlacedPhase& placed) {
  const PhaseMemory memory = testing::source_memory(phase.transfers, board().tile_count());
  const auto simulation = simulate_phase(board(), testing::programs_of(placed, board().tile_count()), memory);
  ASSERT_TRUE(simulation.has_value()) << simulation.error();
  const auto delivery = check_delivery(*simulation, memory, phase.transfers);
  ASSERT_TRUE(delivery.has_value()) << delivery.error();
  EXPECT_TRUE(simulation->faults.empty()) << describe(*simulation, *delivery);
  EXPECT_TRUE(delivery->faults.empty()) << describe(*simulation, *delivery);
  EXPECT_EQ(delivery->delivered, phase.transfers.size());
  // The phase ends when its programs say it does: no tile stores after the
  // placed phase length.
  EXPECT_LE(simulation->last_active_cycle, placed.event_cycles + 1);
}

// Places the phase in the given and the optimised order (by the timing rules
// alone when `deferred`), and expects each placement to deliver.
void expect_both_orders_deliver(const RandomPhase& phase, std::uint64_t seed, bool deferred) {
  for (const PlacementOrder order : {PlacementOrder::Given, PlacementOrder::Optimised}) {
    SCOPED_TRACE(order == PlacementOrder::Given ? "given order" : "optimised order");
    PlacementOptions options;
    options.order = order;
    options.seed = seed;
    options.deferred = deferred;
    const auto placed = place_phase(board(), phase.transfers, phase.switches, options);
    ASSERT_TRUE(placed.has_value()) << placed.error();
    expect_delivered(phase, *placed);
  }
}

constexpr std::uint64_t kSeed = 0x706c616365642173;  // "placed!s"
constexpr int kPhases = 32;

// True when some receive went into the gap before one placed earlier on its
// tile: its payload comes first although its transfer was placed later.
bool fills_a_gap(const RandomPhase& phase, const PlacedPhase& placed) {
  std::map<std::uint16_t, std::uint32_t> last_payload;  // by tile, in placement order
  for (const std::uint32_t i : placed.order) {
    const auto& receivers = phase.transfers[i].receivers;
    for (std::size_t r = 0; r < receivers.size(); ++r) {
      const std::uint32_t start = placed.transfers[i].timing.receivers[r].payload_start;
      const auto [held, fresh] = last_payload.try_emplace(receivers[r], start);
      if (fresh) continue;
      if (start < held->second) return true;
      held->second = start;
    }
  }
  return false;
}

TEST(PlacedPhaseSimulation, SeededRandomPhasesDeliverInBothOrders) {
  SplitMix64 seeds(kSeed);
  int gaps_filled = 0;
  for (int c = 0; c < kPhases; ++c) {
    const std::uint64_t seed = seeds.next();
    SCOPED_TRACE(::testing::Message() << "case " << c << ", seed " << seed);
    const RandomPhase phase = random_phase(seed);
    for (const PlacementOrder order : {PlacementOrder::Given, PlacementOrder::Optimised}) {
      SCOPED_TRACE(order == PlacementOrder::Given ? "given order" : "optimised order");
      PlacementOptions options;
      options.order = order;
      options.seed = seed;
      const auto placed = place_phase(board(), phase.transfers, phase.switches, options);
      ASSERT_TRUE(placed.has_value()) << placed.error();
      expect_delivered(phase, *placed);
      if (order == PlacementOrder::Given) {
        EXPECT_FALSE(fills_a_gap(phase, *placed)) << "the given order only appends receives";
      } else if (fills_a_gap(phase, *placed)) {
        ++gaps_filled;
      }
    }
  }
  EXPECT_GT(gaps_filled, 0) << "no optimised placement put a receive into a gap";
}

// Crowded phases: few tiles, uneven counts, paired transfers, loopbacks and
// reserved tiles, every receive in its own slot. Every one the planner
// accepts compiles in both orders and delivers.
TEST(PlacedPhaseSimulation, CrowdedPhasesOfFewTilesCompileAndDeliverInBothOrders) {
  SplitMix64 seeds(kSeed ^ 0x63726f7764656421);  // "crowded!"
  for (int c = 0; c < 4 * kPhases; ++c) {
    const std::uint64_t seed = seeds.next();
    SCOPED_TRACE(::testing::Message() << "case " << c << ", seed " << seed);
    expect_both_orders_deliver(random_phase(seed, true), seed, false);
  }
}

// The unvalidated search places by the timing rules alone, receives into
// gaps too in the optimised order; its phases must deliver just the same.
TEST(PlacedPhaseSimulation, DeferredPlacementsDeliver) {
  SplitMix64 seeds(kSeed ^ 0x6465666572726564);  // "deferred"
  for (int c = 0; c < kPhases / 4; ++c) {
    const std::uint64_t seed = seeds.next();
    SCOPED_TRACE(::testing::Message() << "case " << c << ", seed " << seed);
    expect_both_orders_deliver(random_phase(seed), seed, true);
  }
}

// Every generated pattern places and delivers as generated: on 92 tiles with
// few receiver tiles per group, so that broadcast groups share tiles, in both
// orders, validated or by the timing rules alone; and over the whole board in
// the optimised order.
TEST(PlacedPhaseSimulation, GeneratedPatternsDeliver) {
  const auto deliver = [](const GenerateOptions& options, PlacementOrder order, bool deferred) {
    const auto generated = generate_phase(options);
    ASSERT_TRUE(generated.has_value()) << generated.error().message;
    const RandomPhase phase{generated->transfers, generated->base_switches};
    PlacementOptions placement;
    placement.order = order;
    placement.seed = options.seed;
    placement.deferred = deferred;
    const auto placed = place_phase(board(), phase.transfers, phase.switches, placement);
    ASSERT_TRUE(placed.has_value()) << placed.error();
    expect_delivered(phase, *placed);
  };
  for (const std::string& pattern : kGeneratePatterns) {
    for (const std::uint64_t seed : {1U, 7U, 11U}) {
      SCOPED_TRACE(pattern + " seed " + std::to_string(seed));
      GenerateOptions options;
      options.pattern = pattern;
      options.seed = seed;
      options.tiles = 92;
      options.transfers = 24;
      options.words = 80;
      options.group_size = 40;
      options.groups = 6;
      for (const PlacementOrder order : {PlacementOrder::Given, PlacementOrder::Optimised}) {
        for (const bool deferred : {false, true}) {
          SCOPED_TRACE(::testing::Message() << (order == PlacementOrder::Given ? "given" : "optimised")
                                            << (deferred ? ", deferred" : ""));
          deliver(options, order, deferred);
        }
      }
    }
  }
  for (const std::string pattern : {"halo", "random", "paired"}) {
    SCOPED_TRACE(pattern + " over the whole board");
    GenerateOptions options;
    options.pattern = pattern;
    options.seed = 3;
    options.transfers = 300;
    options.words = 64;
    deliver(options, PlacementOrder::Optimised, false);
  }
}

}  // namespace
}  // namespace vexil_exchange
