// Paired multicast plans: the reference rows of the near, reverse and far
// layouts, which tile of a pair selects the source, receiver lists that are
// not sets of complete pairs, and the errors of the paired receiver row.
#include <climits>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using Tiles = std::vector<std::uint16_t>;

// Wraps an error as a plan result, so a table can hold it and EXPECT_EQ can compare a whole call
// result, error payload included, in one step.
Result<MulticastPlan> plan_error(ExchangeError error) { return std::unexpected(error); }

TEST(PairedMulticast, NearLayoutMatchesTheReferenceRows) {
  const Topology topology = Topology::m420();
  auto plan = topology.paired_multicast(0, Tiles{2, 3}, 64);
  ASSERT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
  ASSERT_EQ(plan->receivers.size(), 2u);
  // Both patches must succeed before the rows are compared, because the reference words carry
  // these addresses. For the SEND, 0x50000 / 8 = 0xA000 goes in from bit 3, which gives the
  // 0x50000 inside 0x7FE50005. For the receivers, 0x60000 / 4 = 0x18000 goes into the low bits of
  // 0x60098000.
  ASSERT_EQ(patch_sender_address(plan->sender, 0x50000), Result<void>{});
  for (Row& row : plan->receivers) ASSERT_EQ(patch_receiver_address(row, 0x60000), Result<void>{});

  EXPECT_EQ(plan->sender, (Row{0x41800003, 0x40A0001E, 0x7FE50005, 0x43A00000}));
  EXPECT_EQ(plan->receivers[0], (Row{0x41800003, 0x64002000, 0x61A40001, 0x60098000, 0x64022640, 0x61A40000,
                                     0x40A00006, 0x43A00000}));
  // The late tile's row has no 0x64 words, while the early tile's row above has two. The two rows
  // of a pair are therefore not interchangeable.
  EXPECT_EQ(plan->receivers[1], (Row{0x41800003, 0x61AC0001, 0x60098000, 0x61EC0000, 0x40A00006, 0x43A00000}));
}

TEST(PairedMulticast, OnlyTheEarlyTileOfAPairSelectsTheSource) {
  const Topology topology = Topology::m420();
  // The early tile depends on the sender and is not simply the lower number: it is 2 and 0 in the
  // first two layouts but 47 in the far one.
  const struct {
    const char* what;
    std::uint16_t sender;
    Tiles receivers;
    std::uint16_t early, late;
  } cases[] = {
      {"near", 0, {2, 3}, 2, 3},
      {"reverse", 2, {0, 1}, 0, 1},
      {"far", 0, {46, 47}, 47, 46},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The receiver is the first argument here and the sender the second, the reverse of
    // paired_receiver_row. Both are plain tile numbers, so the compiler can't catch a swap.
    EXPECT_EQ(topology.paired_receiver_is_early(c.early, c.sender), Result<bool>{true});
    EXPECT_EQ(topology.paired_receiver_is_early(c.late, c.sender), Result<bool>{false});
    const auto plan = topology.paired_multicast(c.sender, c.receivers, 64);
    ASSERT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
    for (std::size_t i = 0; i < c.receivers.size(); ++i) {
      const auto timing = receive_row_timing(plan->receivers[i], 0);
      ASSERT_TRUE(timing.has_value()) << ::testing::PrintToString(timing);
      EXPECT_EQ(timing->mode, ReceiveMode::Paired64);
      // Plan rows follow the order of the receiver list, so index i names the same tile in both. A
      // late tile must have neither a source nor a teardown time, not merely different ones.
      EXPECT_EQ(timing->source_cycles.has_value(), c.receivers[i] == c.early) << "receiver " << c.receivers[i];
      EXPECT_EQ(timing->neutral_cycles.has_value(), c.receivers[i] == c.early) << "receiver " << c.receivers[i];
    }
  }
}

TEST(PairedMulticast, FarSourceAndTeardownPrecedeTheFormat) {
  const Topology topology = Topology::m420();
  const auto plan = topology.paired_multicast(0, Tiles{46, 47}, 64);
  ASSERT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
  // Index 1 is tile 47, the early one of the far pair. Index 0 would be the late row, which has no
  // source time to check.
  const auto timing = receive_row_timing(plan->receivers[1], 0);
  ASSERT_TRUE(timing.has_value());
  EXPECT_EQ(timing->source_cycles, 1u);
  // Teardown follows the source by the item count: 1 + 64 = 65. The format interval has the same
  // length, 96 + 64 = 160.
  EXPECT_EQ(timing->neutral_cycles, 65u);
  EXPECT_EQ(timing->format_start_cycles, 96u);
  EXPECT_EQ(timing->pointer_cycles, 98u);
  EXPECT_EQ(timing->format_end_cycles, 160u);
  // The upper tile of its pair sees the sender's number with bit 1 flipped.
  ASSERT_FALSE(timing->events.empty());
  EXPECT_EQ(timing->events.front().kind, ReceiveEventKind::PairedSource);
  // The mask keeps the low 14 bits. Sender 0 with bit 1 flipped is 2, hence 0x2002, where the near
  // layout's 0x64002000 has 0x2000.
  EXPECT_EQ(timing->events.front().instruction & 0x3FFF, 0x2002u);
}

TEST(PairedMulticast, ReceiversMustBeASetOfCompletePairs) {
  const Topology topology = Topology::m420();
  // Each bad list isolates one rule. {2, 4} has even length and no repeats, so only the pairing
  // can refuse it. In {2, 3, 3, 2} each tile has its partner, so the repeat must be noticed. An
  // unknown receiver counts as a bad set, whereas an unknown sender is reported by its tile
  // number.
  const struct {
    const char* what;
    std::uint16_t sender;
    Tiles receivers;
    std::uint32_t count;
    Result<MulticastPlan> want;
  } cases[] = {
      {"count before the receiver set", 0, {}, 0, plan_error(ExchangeError::count(0))},
      {"empty list", 0, {}, 64, plan_error(ExchangeError::receiver_set())},
      {"odd length", 0, {2, 3, 4}, 64, plan_error(ExchangeError::receiver_set())},
      {"one tile of a pair without the other", 0, {2, 4}, 64, plan_error(ExchangeError::receiver_set())},
      {"a repeated tile", 0, {2, 2}, 64, plan_error(ExchangeError::receiver_set())},
      {"a pair and a repeat of it", 0, {2, 3, 3, 2}, 64, plan_error(ExchangeError::receiver_set())},
      {"an unknown tile", 0, {2, 1472}, 64, plan_error(ExchangeError::receiver_set())},
      {"an unknown sender", 1472, {2, 3}, 64, plan_error(ExchangeError::tile(1472))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(topology.paired_multicast(c.sender, c.receivers, c.count), c.want);
  }
}

TEST(PairedMulticast, SenderInsideTheListSendsBothWays) {
  const Topology topology = Topology::m420();
  const auto plan = topology.paired_multicast(2, Tiles{2, 3}, 8);
  ASSERT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
  // The SEND: 8 items from base 0 with send control 7.
  EXPECT_EQ(plan->sender[2], 0x78E00007u);
}

TEST(PairedReceiverRow, FailsWithTheNamedError) {
  const Topology topology = Topology::m420();
  // The far pair of tile 0 alone: its source selection lands on cycle 1.
  const std::int32_t far_minimum = paired_time_to_mux(*topology.physical(0), *topology.physical(47));
  // The last argument is the minimum mux time that the receiver's own time is measured against.
  // With far_minimum the two are equal and the source lands on cycle 1, so a count of 95 puts
  // teardown on 1 + 95 = 96, the format start. The calls run while the table is built, before a
  // trace is set.
  const struct {
    const char* what;
    Result<Row> got;
    ExchangeError want;
  } cases[] = {
      // The early receiver's teardown would land on its format start.
      {"teardown on the format start", topology.paired_receiver_row(0, 47, 95, far_minimum),
       ExchangeError::schedule("paired receive coincident controls")},
      {"a minimum above the receiver's own mux time", topology.paired_receiver_row(0, 2, 64, 1000),
       ExchangeError::schedule("paired source timing")},
      {"a minimum far below every mux time", topology.paired_receiver_row(0, 2, 64, INT32_MIN),
       ExchangeError::schedule("paired receive row capacity")},
      {"unknown sender before unknown receiver", topology.paired_receiver_row(1473, 1472, 64, 1),
       ExchangeError::tile(1473)},
      {"unknown receiver", topology.paired_receiver_row(0, 1472, 64, 1), ExchangeError::tile(1472)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, std::unexpected(c.want));
  }
  // The same collision must come back unchanged through the full plan, which takes no minimum from
  // its caller.
  EXPECT_EQ(topology.paired_multicast(0, Tiles{46, 47}, 95), plan_error(ExchangeError::schedule(
                                                                 "paired receive coincident controls")));
}

TEST(PairedReceiverRow, EarlyTileLookupChecksTheReceiverFirst) {
  const Topology topology = Topology::m420();
  // Both tiles are unknown, so the error shows which is checked first. paired_receiver_row reports
  // the sender first instead.
  EXPECT_EQ(topology.paired_receiver_is_early(1472, 1473), std::unexpected(ExchangeError::tile(1472)));
  EXPECT_EQ(topology.paired_receiver_is_early(2, 1473), std::unexpected(ExchangeError::tile(1473)));
}

}  // namespace
}  // namespace vexil_exchange
