// Registered checks of the paired multicast plans: seeded scenarios over the
// m420 board that read every paired receiver row back through the receiver
// row timing, and that provoke a teardown on the format start.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {
namespace {


// A receiver pair in logical numbers, lower number first.
using Pair = std::pair<std::uint16_t, std::uint16_t>;

// Lists each pair once, when the loop meets its lower tile; tiles without a partner are passed
// over.
std::vector<Pair> board_pairs(const Topology& topology) {
  std::vector<Pair> pairs;
  for (std::uint16_t tile = 0; tile < topology.tile_count(); ++tile) {
    const auto partner = topology.paired_logical(tile);
    if (partner && tile < *partner) pairs.emplace_back(tile, *partner);
  }
  return pairs;
}

// The lookup result is dereferenced directly, so `logical` has to be a tile of the board. The
// callers pass numbers below tile_count() or tiles taken from board_pairs.
std::uint32_t phys(const Topology& topology, std::uint16_t logical) { return *topology.physical(logical); }

// Cycles from a paired source selection to the format start on `receiver`.
std::int64_t format_lead(std::uint32_t receiver_physical) { return 51 + 2 * std::int64_t{receiver_physical / 64}; }

TEST(lib, randomized_paired_multicasts_preserve_route_relative_timing) {
  constexpr std::uint64_t kSeed = 0x7061697265643634;
  constexpr std::uint32_t kItems = 512;
  SplitMix64 rng(kSeed);
  const Topology topology = Topology::m420();
  const std::vector<Pair> pairs = board_pairs(topology);

  // Two passes, one with pairs whose selection time is below 2 cycles and one with the rest, so
  // that plans which must be shifted and plans which need no shift both occur. One generator runs
  // through both passes, so repeating a single case means replaying those before it.
  for (const bool near : {true, false}) {
    for (int index = 0; index < 64; ++index) {
      SCOPED_TRACE(::testing::Message() << "seed 0x" << std::hex << kSeed << std::dec << ", "
                                        << (near ? "near" : "far") << " case " << index);
      // A source with at least one pair of the pass's class outside its own pair.
      std::uint16_t source = 0;
      std::vector<Pair> candidates;
      // Draws sources until one has a suitable pair. There is no limit on the draws, so the board
      // must offer such a source in both passes.
      while (candidates.empty()) {
        source = static_cast<std::uint16_t>(rng.below(topology.tile_count()));
        const std::uint32_t s = phys(topology, source);
        for (const Pair& pair : pairs) {
          if (pair.first == source || pair.second == source) continue;
          // The first tile alone decides the class of a pair; the minimum taken further down looks
          // at both tiles.
          if ((paired_time_to_mux(s, phys(topology, pair.first)) < 2) == near) candidates.push_back(pair);
        }
      }
      const std::size_t chosen = rng.between(1, std::min<std::size_t>(12, candidates.size()));
      std::vector<std::uint16_t> receivers;
      for (std::size_t i = 0; i < chosen; ++i) {
        // A partial shuffle: position i is swapped with a random position from i to the end, so
        // the first `chosen` pairs are random and distinct.
        std::swap(candidates[i], candidates[i + rng.below(candidates.size() - i)]);
        // Varies the order inside a pair, since a plan must not depend on the lower tile being
        // listed first.
        const bool upper_first = rng.chance(1, 2);
        receivers.push_back(upper_first ? candidates[i].second : candidates[i].first);
        receivers.push_back(upper_first ? candidates[i].first : candidates[i].second);
      }
      SCOPED_TRACE(::testing::Message() << "source " << source << ", " << chosen << " pairs");

      const auto plan = topology.paired_multicast(source, receivers, kItems);
      ASSERT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
      ASSERT_EQ(plan->receivers.size(), receivers.size());

      const std::uint32_t s = phys(topology, source);
      std::int32_t minimum_double_mux = INT32_MAX;
      for (const std::uint16_t receiver : receivers) {
        minimum_double_mux = std::min(minimum_double_mux, paired_time_to_mux(s, phys(topology, receiver)));
      }
      // The selection time can be negative, so the plan is moved until its earliest selection
      // falls on cycle 1. A minimum of -3 gives a shift of 4; a minimum of 1 or more gives none.
      // The shift is shared by all receivers, which keeps their relative timing.
      const std::int64_t epoch_shift = std::max<std::int64_t>(1 - std::int64_t{minimum_double_mux}, 0);

      for (std::size_t i = 0; i < receivers.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "receiver " << receivers[i]);
        const std::uint32_t r = phys(topology, receivers[i]);
        const std::int64_t source_event = epoch_shift + paired_time_to_mux(s, r);
        // For physical tile 260 the lead is 51 + 2 x 4 = 59 cycles. The pointer follows the format
        // start by 2 cycles, and the format ends one cycle per item after its start.
        const std::int64_t format_start = source_event + format_lead(r);
        const auto timing = receive_row_timing(plan->receivers[i], 0);
        ASSERT_TRUE(timing.has_value()) << ::testing::PrintToString(timing);
        EXPECT_EQ(timing->mode, ReceiveMode::Paired64);
        EXPECT_EQ(timing->format_start_cycles, format_start);
        EXPECT_EQ(timing->pointer_cycles, format_start + 2);
        EXPECT_EQ(timing->format_end_cycles, format_start + kItems);

        const auto early = topology.paired_receiver_is_early(receivers[i], source);
        ASSERT_TRUE(early.has_value());
        const auto partner_early = topology.paired_receiver_is_early(*topology.paired_logical(receivers[i]), source);
        // The two tiles of a pair share one source selection, so at most one of them may carry it.
        // The early tile also carries the return to neutral; the other row must have neither
        // event.
        EXPECT_FALSE(*early && *partner_early) << "both tiles of a pair are early";
        if (*early) {
          EXPECT_EQ(timing->source_cycles, source_event);
          EXPECT_EQ(timing->neutral_cycles, source_event + kItems);
        } else {
          EXPECT_EQ(timing->source_cycles, std::nullopt);
          EXPECT_EQ(timing->neutral_cycles, std::nullopt);
        }
      }
    }
  }
}

TEST(lib, randomized_coincident_paired_controls_are_rejected) {
  constexpr std::uint64_t kSeed = 0x636f696e63696465;
  SplitMix64 rng(kSeed);
  const Topology topology = Topology::m420();
  const std::vector<Pair> pairs = board_pairs(topology);

  int cases = 0;
  // The limit on draws ends the loop even if suitable pairs are rare, and the count checked after
  // the loop makes such a run fail instead of passing with too few cases.
  for (int draw = 0; draw < 10000 && cases < 64; ++draw) {
    const auto source = static_cast<std::uint16_t>(rng.below(topology.tile_count()));
    const Pair pair = pairs[rng.below(pairs.size())];
    if (pair.first == source || pair.second == source) continue;
    const auto first_early = topology.paired_receiver_is_early(pair.first, source);
    const auto second_early = topology.paired_receiver_is_early(pair.second, source);
    ASSERT_TRUE(first_early.has_value() && second_early.has_value());
    // Without an early tile there is no source selection and thus no teardown that could meet the
    // format start.
    if (!*first_early && !*second_early) continue;
    const std::uint16_t early = *first_early ? pair.first : pair.second;
    // The teardown of the early tile lands exactly on its format start.
    const std::int64_t count = format_lead(phys(topology, early));
    // Leads of 51 to 63, from physical tiles below 448, are too short to serve as an item count
    // here. Tile 448 is the first that qualifies, with 51 + 2 x 7 = 65: teardown and format start
    // then both fall 65 cycles after the selection.
    if (count < 64) continue;
    SCOPED_TRACE(::testing::Message() << "seed 0x" << std::hex << kSeed << std::dec << ", draw " << draw
                                      << ", source " << source << ", pair " << pair.first << "/" << pair.second
                                      << ", count " << count);
    const std::vector<std::uint16_t> receivers{pair.first, pair.second};
    // Compares the complete Result, so a rejection for another reason fails as well.
    EXPECT_EQ(topology.paired_multicast(source, receivers, static_cast<std::uint32_t>(count)),
              Result<MulticastPlan>{schedule_error("paired receive coincident controls")});
    ++cases;
  }
  EXPECT_EQ(cases, 64);
}

}  // namespace
}  // namespace vexil_exchange
