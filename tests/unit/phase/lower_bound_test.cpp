// The lower bound of a phase: its single-resource terms against brute force,
// the term for two transfers that cross on a pair of tiles, the terms of
// sets of transfers, and the bound against every order of small crowded
// phases and shuffled orders of a larger one.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/board.hpp"
#include "support/random_phase.hpp"
#include "support/printers.hpp"
#include "detail/lower_bound.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/phase/phase_patterns.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

inline void PrintTo(const PhaseError& error, std::ostream* out) { *out << error; }

namespace {

using Tiles = std::vector<std::uint16_t>;
using detail::SerialUse;

using testing::board;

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
  SplitMix64 rng(0x7365727669636521);  // "service!"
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

// Three transfers on a few one-at-a-time resources, each use one interval
// of its transfer's span: the shortest length of any offsets that keep every
// resource's intervals apart, by trying every offset up to the sum of the
// spans with the earliest at 0.
std::uint64_t best_offsets_span(const std::vector<std::vector<detail::TileUse>>& uses,
                                const std::vector<std::uint64_t>& spans) {
  const std::uint64_t reach = spans[0] + spans[1] + spans[2];
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t o[3];
  for (o[0] = 0; o[0] <= reach; ++o[0]) {
    for (o[1] = 0; o[1] <= reach; ++o[1]) {
      for (o[2] = 0; o[2] <= reach; ++o[2]) {
        if (std::min({o[0], o[1], o[2]}) != 0) continue;
        const bool apart = std::ranges::all_of(uses, [&](const std::vector<detail::TileUse>& resource) {
          for (const auto& x : resource) {
            for (const auto& y : resource) {
              if (x.transfer < y.transfer && o[x.transfer] + x.first_start < o[y.transfer] + y.first_end &&
                  o[y.transfer] + y.first_start < o[x.transfer] + x.first_end) {
                return false;
              }
            }
          }
          return true;
        });
        if (apart) best = std::min(best, std::max({o[0] + spans[0], o[1] + spans[1], o[2] + spans[2]}));
      }
    }
  }
  return best;
}

TEST(LowerBoundTerms, PairsSequencesCliquesAndWindowsOfSeparatedTransfersAreNeverAboveTheBestOffsets) {
  SplitMix64 rng(0x7365717565636521);  // "sequenc!"
  for (int c = 0; c < 60; ++c) {
    std::vector<std::uint64_t> spans(3);
    for (std::uint64_t& span : spans) span = rng.between(8, 24);
    std::vector<std::vector<detail::TileUse>> uses(rng.between(1, 3));
    for (auto& resource : uses) {
      for (std::uint32_t t = 0; t < 3; ++t) {
        if (!rng.chance(2, 3)) continue;
        const std::uint64_t start = rng.below(spans[t] - 1);
        const std::uint64_t end = rng.between(start + 1, spans[t]);
        resource.push_back({t, spans[t], start, end, 0, 0});
      }
    }
    SCOPED_TRACE(::testing::Message() << "case " << c << ", " << uses.size() << " resources");
    const std::uint64_t best = best_offsets_span(uses, spans);
    EXPECT_LE(detail::pair_span(uses, 0).cycles, best);
    EXPECT_LE(detail::sequence_span(uses, 3, 0).cycles, best);
    EXPECT_LE(detail::clique_span(uses, 3, 0).cycles, best);
    EXPECT_LE(detail::conflict_span(uses, 3, 0).cycles, best);
    // The windows hold each pair to its admitted differences, so they see
    // at least what the pair term sees.
    const std::uint64_t windows = detail::window_span(uses, 3, 0);
    EXPECT_LE(windows, best);
    EXPECT_GE(windows, detail::pair_span(uses, 0).cycles);
  }
}

// Three transfers that overlap two by two, each pair on a tile of its own:
// no tile holds all three, so the terms of one tile or one pair leave room
// for two of them at once, but any placement puts all three 16 cycles apart.
TEST(LowerBoundTerms, TransfersThatOverlapTwoByTwoOnDifferentTilesGoOneAfterAnother) {
  const std::vector<std::uint64_t> spans = {20, 20, 20};
  const auto use = [](std::uint32_t transfer) { return detail::TileUse{transfer, 20, 0, 16, 0, 0}; };
  const std::vector<std::vector<detail::TileUse>> triangle = {{use(0), use(1)}, {use(1), use(2)}, {use(0), use(2)}};
  const std::uint64_t best = best_offsets_span(triangle, spans);
  EXPECT_EQ(best, 52U);
  EXPECT_EQ(detail::pair_span(triangle, 0).cycles, 36U);
  EXPECT_EQ(detail::clique_span(triangle, 3, 0).cycles, 36U);
  EXPECT_EQ(detail::conflict_span(triangle, 3, 0).cycles, best);
  EXPECT_EQ(detail::window_span(triangle, 3, 0), best);
}

// One resource, three transfers: a and b use it from their offsets for 10
// cycles, h from 8 cycles after its offset to 18. Either of a and b can
// start 2 cycles before h, so h is the nearest successor of both, but only
// one of them can be followed by it: the other waits out a whole use. With
// each transfer's nearest successor alone the term counted 2 + 2 + the last
// span's 20 (24); with a successor of its own for each it is the best
// placement's 32.
TEST(LowerBoundTerms, TransfersOfOneResourceCannotAllBeFollowedByTheSameOne) {
  const std::vector<std::uint64_t> spans = {20, 20, 20};
  const std::vector<std::vector<detail::TileUse>> star = {
      {{0, 20, 0, 10, 0, 0}, {1, 20, 0, 10, 0, 0}, {2, 20, 8, 18, 0, 0}}};
  const std::uint64_t best = best_offsets_span(star, spans);
  EXPECT_EQ(best, 32U);
  EXPECT_LT(detail::pair_span(star, 0).cycles, best);
  EXPECT_EQ(detail::clique_span(star, 3, 0).cycles, best);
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

// Three transfers on one quad that exclude one another two by two, each pair
// on a resource of its own: the paired transfer of 1351 holds 1350's
// outgoing path, which the transfer of 1350 needs; it receives on 1349
// with the transfer of 1347; and that one sends from 1347 while the
// transfer of 1350 receives there. Least gaps alone leave room for two of
// them to overlap; the windows, each offset tried in halves, do not.
TEST(LowerBoundTerms, ThreeTransfersExcludingOneAnotherOnAQuadWaitInTurn) {
  const std::vector<PhaseTransfer> triangle = {transfer_of(1351, {1349, 1348}, 18, true),
                                               transfer_of(1347, {1349}, 51, false),
                                               transfer_of(1350, {1346, 1347}, 59, false)};
  const auto bound = phase_lower_bound(board(), triangle);
  ASSERT_TRUE(bound.has_value()) << bound.error();
  EXPECT_EQ(*bound, 199U);
  PlacementOptions given;
  given.order = PlacementOrder::Given;
  given.allow_memory_overlap = true;  // only the timing matters here
  std::vector<std::size_t> order = {0, 1, 2};
  std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
  do {
    const std::vector<PhaseTransfer> ordered = {triangle[order[0]], triangle[order[1]], triangle[order[2]]};
    const auto placed = place_phase(board(), ordered, {}, given);
    ASSERT_TRUE(placed.has_value()) << placed.error();
    best = std::min(best, placed->event_cycles);
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(best, 199U);
}

// Multicasts to up to 12 of 40 tiles: their receivers meet two by two on
// many tiles, so long sets of them exclude one another. The optimised order
// and shuffled given orders all stay at or above the bound.
TEST(LowerBoundTerms, LongSetsOfWideMulticastsAreNeverBeaten) {
  struct Case {
    std::uint32_t transfers;
    std::uint32_t words;
    std::uint64_t seed;
    std::uint32_t at_least;
  };
  const Case cases[] = {
      // Growing a set one transfer at a time stops at 864 cycles; the sets
      // that exchanges and removals climb to from there reach further.
      {50, 100, 6, 950},
      // The sets are longer than 12, too long to weigh in every order; a
      // successor of its own for each member raises the bound from 625 to
      // 666.
      {60, 48, 1, 660},
  };
  PlacementOptions given;
  given.order = PlacementOrder::Given;
  given.allow_memory_overlap = true;  // shuffled, the receives still share their slots; only the timing matters
  SplitMix64 rng(0x73756363657373);    // "success"
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.transfers << " transfers of up to " << c.words << " words");
    GenerateOptions options;
    options.pattern = "random";
    options.transfers = c.transfers;
    options.tiles = 40;
    options.max_receivers = 12;
    options.words = c.words;
    options.seed = c.seed;
    const auto file = generate_phase(options);
    ASSERT_TRUE(file.has_value());
    const auto bound = phase_lower_bound(board(), file->transfers);
    ASSERT_TRUE(bound.has_value()) << bound.error();
    EXPECT_GE(*bound, c.at_least);
    const auto placed = place_phase(board(), file->transfers, file->base_switches, {});
    ASSERT_TRUE(placed.has_value()) << placed.error();
    EXPECT_LE(*bound, placed->event_cycles);
    // No tile and no pair sets it: a set of the multicasts does.
    EXPECT_EQ(placed->lower_bound_reason.term, LowerBoundTerm::ExcludingSet);
    std::vector<PhaseTransfer> shuffled = file->transfers;
    for (int k = 0; k < 20; ++k) {
      for (std::size_t i = shuffled.size() - 1; i > 0; --i) std::swap(shuffled[i], shuffled[rng.below(i + 1)]);
      const auto in_order = place_phase(board(), shuffled, {}, given);
      ASSERT_TRUE(in_order.has_value()) << in_order.error();
      EXPECT_GE(in_order->event_cycles, *bound) << "shuffle " << k;
    }
  }
}

// No order the builder can place beats the bound: every order of small
// crowded phases, each transfer at its earliest offset.
TEST(LowerBoundProperty, NoOrderOfASmallCrowdedPhaseIsShorter) {
  SplitMix64 rng(0x626f756e64656421);  // "bounded!"
  PlacementOptions given;
  given.order = PlacementOrder::Given;
  given.allow_memory_overlap = true;  // the crowded tiles receive at one slot; only the timing matters here
  for (int c = 0; c < 40; ++c) {
    const std::vector<PhaseTransfer> phase = testing::random_phase(board(), rng, testing::crowded_options(2, 5)).transfers;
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
