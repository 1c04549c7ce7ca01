// Registered checks of receiver and sender row timing on planned multicasts:
// pointer setup against payload arrival, the closing neutral selection, event
// horizons, and plan offsets beyond the route timing fields.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

// The largest plan_event_cycles over a plan's sender row and receiver rows.
std::uint32_t plan_horizon(const MulticastPlan& plan) {
  // A row that cannot be timed is reported as a failure and then counts as 0, which leaves the
  // maximum of the other rows unchanged.
  const auto sender = plan_event_cycles(plan.sender);
  EXPECT_TRUE(sender.has_value()) << ::testing::PrintToString(sender);
  std::uint32_t horizon = sender.value_or(0);
  for (const Row& row : plan.receivers) {
    const auto cycles = plan_event_cycles(row);
    EXPECT_TRUE(cycles.has_value()) << ::testing::PrintToString(cycles);
    horizon = std::max(horizon, cycles.value_or(0));
  }
  return horizon;
}

TEST(lib, ordinary_pointer_setup_matches_payload_arrival_at_count_boundaries) {
  const Topology topology = Topology::m420();
  // The receivers lie on different parts of the board, so the column term of the expected gap is
  // exercised too. Logical tile 100, for instance, is physical tile 260 and adds 2 x 4 cycles.
  constexpr std::uint16_t kReceivers[] = {2, 46, 100, 736, 1286};
  for (const std::uint16_t receiver : kReceivers) {
    const auto physical = topology.physical(receiver);
    ASSERT_TRUE(physical.has_value());
    // The gap between source selection and pointer must not depend on the word count. 51, 52 and
    // 53 lie around its fixed part of 52 cycles, 64 and 65 around a power of two, and 1 and 4148
    // are the extremes tried here.
    for (const std::uint32_t count : {1u, 51u, 52u, 53u, 64u, 65u, 4148u}) {
      SCOPED_TRACE(::testing::Message() << "receiver " << receiver << " (physical " << *physical << "), count "
                                        << count);
      const std::uint16_t receivers[] = {receiver};
      const auto plan = topology.multicast(0, receivers, count, 0);
      ASSERT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
      const auto timing = receive_row_timing(plan->receivers[0], 0);
      ASSERT_TRUE(timing.has_value()) << ::testing::PrintToString(timing);
      // Both cycles are optional and are dereferenced in the next check, so a row that lacks
      // either has to stop the test first.
      ASSERT_TRUE(timing->source_cycles && timing->pointer_cycles) << *timing;
      // The values are unsigned: a pointer set before its source selection would wrap to a huge
      // number and fail.
      EXPECT_EQ(*timing->pointer_cycles - *timing->source_cycles, 52u + 2u * (*physical / 64u)) << *timing;
    }
  }
}

TEST(lib, randomized_internal_receives_leave_the_neutral_mux_selected) {
  constexpr std::uint64_t kSeed = 0x6e65757472616c;  // "neutral"
  SplitMix64 rng(kSeed);
  const Topology topology = Topology::m420();
  const auto tiles = static_cast<std::uint64_t>(topology.tile_count());
  for (int index = 0; index < 128; ++index) {
    const auto source = static_cast<std::uint16_t>(rng.below(tiles));
    const auto receiver_count = rng.between(1, 4);
    std::vector<std::uint16_t> receivers;
    // Redraws until the list is full of receivers that differ from each other and from the source.
    // At most four are needed, so a few draws suffice.
    while (receivers.size() < receiver_count) {
      const auto receiver = static_cast<std::uint16_t>(rng.below(tiles));
      if (receiver != source && std::ranges::find(receivers, receiver) == receivers.end()) {
        receivers.push_back(receiver);
      }
    }
    const auto count = static_cast<std::uint32_t>(rng.between(1, 4148));
    SCOPED_TRACE(::testing::Message() << "seed 0x" << std::hex << kSeed << std::dec << ", case " << index
                                      << ": source " << source << ", count " << count);
    const auto plan = topology.multicast(source, receivers, count, 0);
    ASSERT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
    for (std::size_t r = 0; r < receivers.size(); ++r) {
      SCOPED_TRACE(::testing::Message() << "receiver " << receivers[r]);
      const Row& row = plan->receivers[r];
      // The search starts at the third word, so a match in the row's first two words does not
      // count as the closing selection. Such a selection has to exist at any drawn count, because
      // a later receive relies on finding the multiplexer neutral.
      EXPECT_TRUE(std::any_of(row.begin() + 2, row.end(), is_neutral_mux_teardown)) << ::testing::PrintToString(row);
    }
  }
}

TEST(lib, event_horizon_tracks_transfer_size_and_route) {
  const Topology topology = Topology::m420();
  const std::uint16_t receivers[] = {736, 1286};
  const auto one_word = topology.multicast(0, receivers, 1, 0);
  const auto many_words = topology.multicast(0, receivers, 1024, 0);
  ASSERT_TRUE(one_word.has_value()) << ::testing::PrintToString(one_word);
  ASSERT_TRUE(many_words.has_value()) << ::testing::PrintToString(many_words);
  // Both plans use the same source and receivers, so the word count is the only thing that can
  // lengthen the second one. The check against 0 also rejects a horizon made up of nothing but
  // failed rows.
  const std::uint32_t short_horizon = plan_horizon(*one_word);
  EXPECT_GT(short_horizon, 0u);
  EXPECT_GT(plan_horizon(*many_words), short_horizon);
  // Each receiver row is timed to its own route, so the rows differ in length.
  EXPECT_NE(plan_event_cycles(one_word->receivers[0]), plan_event_cycles(one_word->receivers[1]));
}

TEST(lib, plan_offsets_extend_beyond_route_timing_fields) {
  constexpr std::uint32_t kOffset = 524358;  // one full plain delay and 70 cycles
  const Topology topology = Topology::m420();
  const std::uint16_t receivers[] = {1, 2};
  const auto plan = topology.multicast(0, receivers, 4096, 0);
  ASSERT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
  std::vector<Row> rows = plan->receivers;
  // The sender row goes in front so that one loop covers all the rows; receiver r is therefore
  // found at index r + 1.
  rows.insert(rows.begin(), plan->sender);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(r == 0 ? ::testing::Message() << "sender row" : ::testing::Message() << "receiver row " << r - 1);
    const Row before = rows[r];
    // offset_plan edits its argument in place, so the untouched copy is needed for the comparison
    // below.
    Row after = before;
    const auto cycles_before = plan_event_cycles(before);
    ASSERT_TRUE(cycles_before.has_value()) << ::testing::PrintToString(cycles_before);
    ASSERT_EQ(offset_plan(after, kOffset), Result<void>{}) << ::testing::PrintToString(before);
    EXPECT_EQ(after[0], kSyncWord);
    // The offset is longer than one delay can hold, so it is split as 524288 + 70. A delay's field
    // is its length minus one, which gives 524287 and 69, and both go directly after the sync
    // word.
    EXPECT_EQ(after[1], delay(524288 - 1));
    EXPECT_EQ(after[2], delay(70 - 1));
    // The two inserted words move the old contents from index 1 to index 3. For a row of n words
    // this compares n - 3 of them and ends at word n of the new row; the last two words of the old
    // row are not compared.
    EXPECT_TRUE(std::equal(before.begin() + 1, before.end() - 2, after.begin() + 3)) << ::testing::PrintToString(after);
    // The inserted delays must add exactly their own length, which shows that no later event moved
    // relative to the others.
    EXPECT_EQ(plan_event_cycles(after), Result<std::uint32_t>{*cycles_before + kOffset});
  }
}

}  // namespace
}  // namespace vexil_exchange
