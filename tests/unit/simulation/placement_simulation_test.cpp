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

#include "support/printers.hpp"
#include "detail/rng.hpp"
#include "support/simulated_phase.hpp"
#include "vexil_exchange/simulation/delivery.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/simulation/simulation.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {
namespace {

using Tiles = std::vector<std::uint16_t>;

const Topology& board() {
  static const Topology topology = Topology::m420();
  return topology;
}

// Loopback word counts that place; the placement's offset search is still
// refused at some other counts.
constexpr std::uint32_t kLoopbackWords[] = {1, 2, 3, 51, 52, 53, 64, 65, 127, 128};

struct RandomPhase {
  std::vector<PhaseTransfer> transfers;
  std::vector<BaseSwitch> switches;
};

std::uint16_t tile_in(detail::SplitMix64& rng, std::uint16_t first, std::uint16_t count) {
  return static_cast<std::uint16_t>(first + rng.below(count));
}

// A paired transfer to one to three whole pairs outside the source's pair,
// or nothing when the draw found no pair.
std::optional<PhaseTransfer> paired_transfer(detail::SplitMix64& rng, std::uint16_t source, std::uint16_t first,
                                             std::uint16_t window) {
  const auto source_partner = board().paired_logical(source);
  if (!source_partner) return std::nullopt;
  PhaseTransfer transfer;
  transfer.source = source;
  transfer.paired = true;
  const auto pairs = rng.between(1, 3);
  for (std::uint64_t p = 0; p < pairs; ++p) {
    const std::uint16_t tile = tile_in(rng, first, window);
    const auto partner = board().paired_logical(tile);
    if (!partner || tile == source || tile == *source_partner) continue;
    if (std::ranges::find(transfer.receivers, tile) != transfer.receivers.end()) continue;
    transfer.receivers.push_back(tile);
    transfer.receivers.push_back(*partner);
  }
  if (transfer.receivers.empty()) return std::nullopt;
  transfer.words = static_cast<std::uint32_t>(rng.between(1, 96));
  // Half of them hold the source's partner, as by default; the rest name it
  // or hold nothing.
  if (rng.chance(1, 4)) transfer.reserved = Tiles{*source_partner};
  return transfer;
}

// An ordinary multicast to one to four tiles (fewer when the window is
// small), sometimes back to the source itself, sometimes holding another
// tile's outgoing path. Loopbacks move one of kLoopbackWords, or with
// `any_count` any count up to 300.
PhaseTransfer ordinary_transfer(detail::SplitMix64& rng, std::uint16_t source, std::uint16_t first,
                                std::uint16_t window, bool any_count = false) {
  PhaseTransfer transfer;
  transfer.source = source;
  const bool loopback = rng.chance(1, 6);
  if (loopback) transfer.receivers.push_back(source);
  const auto others = rng.between(1, std::min<std::uint64_t>(4, window - 1U));
  while (transfer.receivers.size() < others + (loopback ? 1 : 0)) {
    const std::uint16_t tile = tile_in(rng, first, window);
    if (tile != source && std::ranges::find(transfer.receivers, tile) == transfer.receivers.end()) {
      transfer.receivers.push_back(tile);
    }
  }
  transfer.words = loopback && !any_count ? kLoopbackWords[rng.below(std::size(kLoopbackWords))]
                                         : static_cast<std::uint32_t>(rng.between(1, any_count ? 300 : 200));
  if (rng.chance(1, 6)) {
    const std::uint16_t held = tile_in(rng, first, window);
    if (held != source) transfer.reserved = Tiles{held};
  }
  return transfer;
}

// A phase on a window of 16 to 128 tiles; `crowded`, on 4 to 8 tiles (whole
// pairs), where nearly every transfer shares a tile with every other, with
// word counts and loopback counts drawn unevenly from the whole range the
// generators use.
RandomPhase random_phase(std::uint64_t seed, bool crowded = false) {
  detail::SplitMix64 rng(seed);
  RandomPhase phase;
  const auto first = static_cast<std::uint16_t>(crowded ? 2U * rng.below((board().tile_count() - 128U) / 2U)
                                                        : rng.below(board().tile_count() - 128));
  const auto window = static_cast<std::uint16_t>(crowded ? 2U * rng.between(2, 4) : rng.between(16, 128));
  const std::size_t count = crowded ? rng.between(3, 12) : rng.between(4, 40);
  while (phase.transfers.size() < count) {
    const std::uint16_t source = tile_in(rng, first, window);
    std::optional<PhaseTransfer> transfer = rng.chance(1, 4) ? paired_transfer(rng, source, first, window)
                                                             : ordinary_transfer(rng, source, first, window, crowded);
    if (!transfer) continue;
    transfer->receive_addresses.assign(transfer->receivers.size(), 0);
    if (!plan_phase_transfer(board(), *transfer)) continue;
    phase.transfers.push_back(std::move(*transfer));
  }
  testing::give_own_slots(phase.transfers);
  const auto switches = rng.below(4);
  for (std::uint64_t s = 0; s < switches; ++s) {
    const auto after = static_cast<std::uint32_t>(rng.below(phase.transfers.size()));
    const std::uint16_t tile = phase.transfers[rng.below(phase.transfers.size())].source;
    phase.switches.push_back({after, tile, static_cast<std::uint8_t>(rng.below(16))});
  }
  return phase;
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
  detail::SplitMix64 seeds(kSeed);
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
  detail::SplitMix64 seeds(kSeed ^ 0x63726f7764656421);  // "crowded!"
  for (int c = 0; c < 4 * kPhases; ++c) {
    const std::uint64_t seed = seeds.next();
    SCOPED_TRACE(::testing::Message() << "case " << c << ", seed " << seed);
    expect_both_orders_deliver(random_phase(seed, true), seed, false);
  }
}

// The unvalidated search places by the timing rules alone, receives into
// gaps too in the optimised order; its phases must deliver just the same.
TEST(PlacedPhaseSimulation, DeferredPlacementsDeliver) {
  detail::SplitMix64 seeds(kSeed ^ 0x6465666572726564);  // "deferred"
  for (int c = 0; c < kPhases / 4; ++c) {
    const std::uint64_t seed = seeds.next();
    SCOPED_TRACE(::testing::Message() << "case " << c << ", seed " << seed);
    expect_both_orders_deliver(random_phase(seed), seed, true);
  }
}

}  // namespace
}  // namespace vexil_exchange
