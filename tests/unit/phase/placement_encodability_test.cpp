// Placements the offset searches return are encodable: loopback transfers,
// whose source tile also receives, over every word count, and phases placed
// by the unvalidated (deferred) search, which finish without a trial having
// proved any of their tiles.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "detail/rng.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {
namespace {

using Tiles = std::vector<std::uint16_t>;

const Topology& board() {
  static const Topology topology = Topology::m420();
  return topology;
}

const auto kUnencodableInitialSendControl = ExchangeError::schedule("unencodable initial send control");

// Places the transfer on an empty board by the validated or the deferred
// search and finishes the phase (which validates every program).
Result<PhasePrograms> place_alone(bool validated, std::uint16_t source, const Tiles& receivers,
                                  const MulticastPlan& plan, std::uint32_t words) {
  const auto prepared = prepare(plan);
  if (!prepared) return std::unexpected(prepared.error());
  PhaseProgramBuilder builder(static_cast<std::uint16_t>(board().tile_count()));
  const auto offset = validated ? builder.earliest_transfer_offset(source, {}, receivers, *prepared, words, 0)
                                : builder.earliest_transfer_offset_deferred(source, {}, receivers, *prepared, words, 0);
  if (!offset) return std::unexpected(offset.error());
  if (auto timing = builder.append_transfer_at(source, {}, receivers, *prepared, *offset, words); !timing) {
    return std::unexpected(timing.error());
  }
  return builder.finish();
}

// A loopback transfer over every word count that plans is placed by both
// searches and finishes, unless the transfer's own receive control on the
// source tile takes effect on the cycle after its own send starts. Both move
// with the offset, so then no offset encodes it: both searches refuse it at
// once, rather than leave the failure to finish, and appending it at any of
// the first 64 offsets confirms that no offset would have done.
TEST(PlacementEncodability, LoopbackTransfersPlaceOverEveryWordCount) {
  const struct {
    const char* what;
    bool paired;
    std::uint16_t source;
    Tiles receivers;
  } cases[] = {
      {"ordinary, the source first of three", false, 0, {0, 274, 1286}},
      {"ordinary, the source last", false, 736, {100, 900, 736}},
      {"ordinary, the source and its partner", false, 995, {994, 995}},
      {"paired, the source's own pair", true, 994, {994, 995}},
      {"paired, the upper tile of the pair sending", true, 995, {994, 995}},
      {"paired, the source's pair and another", true, 0, {2, 3, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint32_t planned = 0;
    std::vector<std::uint32_t> refused;
    for (std::uint32_t words = 1; words <= 5000; ++words) {
      SCOPED_TRACE(::testing::Message() << "words " << words);
      const auto plan = c.paired ? board().paired_multicast(c.source, c.receivers, words)
                                 : board().multicast(c.source, c.receivers, words, 0);
      if (!plan) continue;  // beyond the count range, or a paired row with coincident controls
      ++planned;
      const auto validated = place_alone(true, c.source, c.receivers, *plan, words);
      const auto deferred = place_alone(false, c.source, c.receivers, *plan, words);
      if (validated) {
        ASSERT_TRUE(deferred.has_value()) << deferred.error();
        EXPECT_EQ(deferred->programs, validated->programs);
        continue;
      }
      ASSERT_EQ(validated.error(), kUnencodableInitialSendControl);
      refused.push_back(words);
      const auto prepared = prepare(*plan);
      ASSERT_TRUE(prepared.has_value());
      // The deferred search itself refuses: no offset to append at.
      const PhaseProgramBuilder empty(static_cast<std::uint16_t>(board().tile_count()));
      EXPECT_EQ(empty.earliest_transfer_offset_deferred(c.source, {}, c.receivers, *prepared, words, 0),
                Result<std::uint32_t>{std::unexpected(kUnencodableInitialSendControl)});
      for (std::uint32_t offset = 0; offset < 64; ++offset) {
        PhaseProgramBuilder builder(static_cast<std::uint16_t>(board().tile_count()));
        ASSERT_TRUE(builder.append_transfer_at(c.source, {}, c.receivers, *prepared, offset, words).has_value());
        EXPECT_EQ(builder.finish(), Result<PhasePrograms>{std::unexpected(kUnencodableInitialSendControl)})
            << "offset " << offset;
      }
    }
    EXPECT_GT(planned, 1000u);
    // Only the one count whose own teardown meets the send's first word.
    EXPECT_LE(refused.size(), 1u) << ::testing::PrintToString(refused);
  }
}

// Seven ordinary multicasts, cut down from a random phase of a thousand,
// placed by the deferred search. On tile 568 the last one's teardown would
// take effect together with the first one's pointer, one cycle after its own
// source selection: a SENDPICP pair right behind a single control, which
// aligns only when the words before it are even in number, and they are not.
TEST(PlacementEncodability, DeferredSearchKeepsAPairAfterASingleControlAlignable) {
  const struct {
    std::uint16_t source;
    Tiles receivers;
    std::uint32_t words;
  } transfers[] = {
      {918, {634, 52, 677, 568}, 1}, {358, {866, 983, 978}, 16},    {406, {866, 633}, 8},
      {1213, {180, 866, 779, 1092}, 5}, {1042, {1092, 595, 585}, 9}, {809, {956, 1128, 88, 585}, 6},
      {1019, {610, 967, 88, 568}, 1},
  };
  PhaseProgramBuilder builder(static_cast<std::uint16_t>(board().tile_count()));
  for (const auto& t : transfers) {
    SCOPED_TRACE(::testing::Message() << "from " << t.source);
    const auto plan = board().multicast(t.source, t.receivers, t.words, 0);
    ASSERT_TRUE(plan.has_value());
    const auto prepared = prepare(*plan);
    ASSERT_TRUE(prepared.has_value());
    const auto offset = builder.earliest_transfer_offset_deferred(t.source, {}, t.receivers, *prepared, t.words, 0);
    ASSERT_TRUE(offset.has_value()) << offset.error();
    ASSERT_TRUE(builder.append_transfer_at(t.source, {}, t.receivers, *prepared, *offset, t.words).has_value());
  }
  const auto programs = builder.finish();
  ASSERT_TRUE(programs.has_value()) << programs.error();
  EXPECT_TRUE(programs->programs[568].has_value());
}

// Random phases on a crowded pool of tiles, with ordinary, paired and
// loopback transfers: placed by the deferred search alone, or by the
// validated search until a small budget runs out and the deferred search
// after it, every phase finishes and its programs validate.
TEST(PlacementEncodability, PhasesPlacedByTheDeferredSearchFinish) {
  constexpr std::uint64_t kSeed = 0x6465666572726564;  // "deferred"
  detail::SplitMix64 rng(kSeed);
  const auto tile_count = static_cast<std::uint16_t>(board().tile_count());
  for (int round = 0; round < 48; ++round) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", round " << round);
    // Pairs of tiles, so that paired transfers find whole pairs in the pool.
    Tiles pool;
    const auto pairs = rng.between(3, 12);
    while (pool.size() < 2 * pairs) {
      const auto tile = static_cast<std::uint16_t>(rng.below(tile_count) & ~1u);
      if (std::ranges::find(pool, tile) == pool.end()) pool.insert(pool.end(), {tile, static_cast<std::uint16_t>(tile + 1)});
    }
    const bool with_budget = round % 2 == 1;
    PhaseProgramBuilder builder(tile_count);
    if (with_budget) builder = std::move(builder).with_validation_budget(rng.below(400));
    std::vector<MulticastPlan> plans;
    plans.reserve(256);
    for (int index = 0; index < 256; ++index) {
      SCOPED_TRACE(::testing::Message() << "transfer " << index);
      const std::uint16_t source = pool[rng.below(pool.size())];
      const bool paired = rng.chance(1, 4);
      const bool loopback = rng.chance(1, 6);
      const auto words = static_cast<std::uint32_t>(rng.between(1, 64));
      Tiles receivers;
      Tiles reserved;
      if (paired) {
        // Whole pairs; the source's own pair only in a loopback transfer,
        // and then first. The source's partner is reserved unless it receives.
        const auto own_pair = static_cast<std::uint16_t>(source & ~1u);
        if (loopback) receivers.insert(receivers.end(), {own_pair, static_cast<std::uint16_t>(own_pair + 1)});
        const auto count = rng.between(1, std::min<std::uint64_t>(3, pairs - 1));
        while (receivers.size() < 2 * count) {
          const auto low = static_cast<std::uint16_t>(pool[rng.below(pool.size())] & ~1u);
          if (low == own_pair || std::ranges::find(receivers, low) != receivers.end()) continue;
          receivers.insert(receivers.end(), {low, static_cast<std::uint16_t>(low + 1)});
        }
        if (!loopback) reserved.push_back(static_cast<std::uint16_t>(source ^ 1u));
      } else {
        if (loopback) receivers.push_back(source);
        const auto count = rng.between(1, 4);
        while (receivers.size() < count + (loopback ? 1 : 0)) {
          const std::uint16_t tile = pool[rng.below(pool.size())];
          if (tile != source && std::ranges::find(receivers, tile) == receivers.end()) receivers.push_back(tile);
        }
      }
      auto plan = paired ? board().paired_multicast(source, receivers, words)
                         : board().multicast(source, receivers, words, 0);
      if (!plan) continue;  // a paired row with coincident controls
      plans.push_back(std::move(*plan));
      const auto prepared = prepare(plans.back());
      ASSERT_TRUE(prepared.has_value()) << prepared.error();
      auto offset = std::optional<Result<std::uint32_t>>{};
      if (with_budget) offset = builder.earliest_transfer_offset(source, reserved, receivers, *prepared, words, 0);
      if (!offset || *offset == Result<std::uint32_t>{std::unexpected(ExchangeError::validation_budget_exceeded())}) {
        offset = builder.earliest_transfer_offset_deferred(source, reserved, receivers, *prepared, words, 0);
      }
      // A loopback whose own teardown meets its own send's first word.
      if (*offset == Result<std::uint32_t>{std::unexpected(kUnencodableInitialSendControl)}) continue;
      ASSERT_TRUE(offset->has_value()) << offset->error();
      ASSERT_TRUE(builder.append_transfer_at(source, reserved, receivers, *prepared, **offset, words).has_value());
    }
    const auto programs = builder.finish();
    EXPECT_TRUE(programs.has_value()) << programs.error();
  }
}

}  // namespace
}  // namespace vexil_exchange
