// The lower bound of a phase: its single-resource terms against brute force,
// the term for two transfers that cross on a pair of tiles, and the bound
// against every order of small crowded phases.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "detail/lower_bound.hpp"
#include "detail/rng.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

inline void PrintTo(const PhaseError& error, std::ostream* out) { *out << error; }

namespace {

using Tiles = std::vector<std::uint16_t>;
using detail::SerialUse;

const Topology& board() {
  static const Topology topology = Topology::m420();
  return topology;
}

PhaseTransfer transfer_of(std::uint16_t source, Tiles receivers, std::uint32_t words, bool paired) {
  std::vector<std::uint32_t> addresses(receivers.size(), 0x60000);
  return PhaseTransfer{source, std::move(receivers), words, paired, std::nullopt, 0x40000, std::move(addresses)};
}

// The best uninterrupted service of a few uses, by trying every order.
std::uint64_t best_order_span(std::vector<SerialUse> uses) {
  std::vector<std::size_t> order(uses.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  do {
    std::uint64_t clock = 0;
    std::uint64_t span = 0;
    for (const std::size_t u : order) {
      clock = std::max(clock, uses[u].head) + uses[u].length;
      span = std::max(span, clock + uses[u].tail);
    }
    best = std::min(best, span);
  } while (std::next_permutation(order.begin(), order.end()));
  return best;
}

TEST(LowerBoundTerms, UninterruptedServiceOfFewUsesIsExactAndNeverBelowThePreemptiveValue) {
  detail::SplitMix64 rng(0x7365727669636521);  // "service!"
  for (int c = 0; c < 300; ++c) {
    std::vector<SerialUse> uses(rng.between(1, 6));
    for (SerialUse& use : uses) use = {rng.below(120), rng.between(1, 60), rng.below(150)};
    SCOPED_TRACE(::testing::Message() << "case " << c << ", " << uses.size() << " uses");
    const std::uint64_t exact = best_order_span(uses);
    const std::uint64_t preemptive = detail::preemptive_span(uses);
    EXPECT_LE(preemptive, exact);
    EXPECT_EQ(detail::serial_span(uses, 0), exact);
    // A larger floor is kept as it is, a smaller one changes nothing.
    EXPECT_EQ(detail::serial_span(uses, exact + 5), exact + 5);
    EXPECT_EQ(detail::serial_span(uses, preemptive), exact);
  }
}

// Two paired transfers to one pair, 508 and 509: tile 508 selects the source
// of the 12-item transfer early and only formats the 16-item one late, and
// tile 509 the other way round. Each tile alone could take both receives at
// almost the same offset in one of its orders, but the two tiles want
// opposite orders: whichever goes first, the other waits out most of its
// receive on one of the tiles. The pair term sees it; the per-tile terms,
// each free to choose its own order, cannot.
TEST(LowerBoundTerms, TwoTransfersCrossingOnAPairWaitForEachOther) {
  const std::vector<PhaseTransfer> crossing = {transfer_of(537, {508, 509}, 12, true),
                                               transfer_of(469, {228, 229, 508, 509}, 16, true)};
  const auto bound = phase_lower_bound(board(), crossing);
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(*bound, 222U);
  PlacementOptions given;
  given.order = PlacementOrder::Given;
  given.allow_memory_overlap = true;  // both receive at 0x60000 on 508 and 509; only the timing matters here
  std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
  for (const auto& order : {crossing, std::vector<PhaseTransfer>{crossing[1], crossing[0]}}) {
    const auto placed = place_phase(board(), order, {}, given);
    ASSERT_TRUE(placed.has_value()) << placed.error();
    EXPECT_GE(placed->event_cycles, *bound);
    best = std::min(best, placed->event_cycles);
  }
  EXPECT_EQ(best, 223U);
}

// A few transfers among the tiles of three neighbouring pairs, so that nearly
// every two share a tile: ordinary multicasts, loopbacks and paired
// transfers.
std::vector<PhaseTransfer> crowded_phase(detail::SplitMix64& rng) {
  // Logical pairs are neighbours: 2k and 2k + 1.
  const auto first = static_cast<std::uint16_t>(2 * rng.below(1472 / 2 - 3));
  const auto tile = [&] { return static_cast<std::uint16_t>(first + rng.below(6)); };
  std::vector<PhaseTransfer> phase;
  const std::size_t count = rng.between(2, 5);
  while (phase.size() < count) {
    const std::uint16_t source = tile();
    Tiles receivers;
    const bool paired = rng.chance(1, 3);
    const std::uint32_t words = static_cast<std::uint32_t>(rng.between(1, paired ? 40 : 80));
    for (std::uint64_t r = rng.between(1, 3); r > 0; --r) {
      const std::uint16_t receiver = tile();
      if (std::ranges::find(receivers, receiver) != receivers.end()) continue;
      if (receiver == source && !rng.chance(1, 4)) continue;
      receivers.push_back(receiver);
      if (paired) receivers.push_back(*board().paired_logical(receiver));
    }
    PhaseTransfer transfer = transfer_of(source, receivers, words, paired);
    if (!plan_phase_transfer(board(), transfer)) continue;
    if (!place_phase(board(), std::vector<PhaseTransfer>{transfer}, {}, {})) continue;
    phase.push_back(std::move(transfer));
  }
  return phase;
}

// No order the builder can place beats the bound: every order of small
// crowded phases, each transfer at its earliest offset.
TEST(LowerBoundProperty, NoOrderOfASmallCrowdedPhaseIsShorter) {
  detail::SplitMix64 rng(0x626f756e64656421);  // "bounded!"
  PlacementOptions given;
  given.order = PlacementOrder::Given;
  given.allow_memory_overlap = true;  // the crowded tiles receive at one slot; only the timing matters here
  for (int c = 0; c < 40; ++c) {
    const std::vector<PhaseTransfer> phase = crowded_phase(rng);
    SCOPED_TRACE(::testing::Message() << "case " << c << ", " << phase.size() << " transfers");
    const auto bound = phase_lower_bound(board(), phase);
    ASSERT_TRUE(bound.has_value()) << bound.error();
    std::vector<std::size_t> order(phase.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    do {
      std::vector<PhaseTransfer> ordered;
      for (const std::size_t i : order) ordered.push_back(phase[i]);
      const auto placed = place_phase(board(), ordered, {}, given);
      ASSERT_TRUE(placed.has_value()) << placed.error();
      EXPECT_GE(placed->event_cycles, *bound);
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

}  // namespace
}  // namespace vexil_exchange
