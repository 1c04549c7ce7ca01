// Placements found by the deferred search (the fallback once the validation
// budget is spent) must encode when the phase is finished, like those of the
// validated search. Found by the builder-sequence fuzz target.
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {
namespace {

using Tiles = std::vector<std::uint16_t>;

// Places one transfer at the deferred search's offset on an empty builder
// and finishes the phase. Requests that do not plan are left out, and so is
// a loopback the search refuses because no offset can place it (success).
Result<void> place_deferred_and_finish(const Topology& board, std::uint16_t source, const Tiles& receivers,
                                       const Tiles& reserved, std::uint32_t words, bool paired) {
  const auto plan = paired ? board.paired_multicast(source, receivers, words)
                           : board.multicast(source, receivers, words, 0);
  if (!plan) return {};
  const auto prepared = prepare(*plan);
  if (!prepared) return std::unexpected(prepared.error());
  PhaseProgramBuilder builder(static_cast<std::uint16_t>(board.tile_count()));
  const auto offset = builder.earliest_transfer_offset_deferred(source, reserved, receivers, *prepared, words, 0);
  if (!offset) return std::unexpected(offset.error());
  const auto timing = builder.append_transfer_at(source, reserved, receivers, *prepared, *offset, words);
  if (!timing) return std::unexpected(timing.error());
  const auto programs = builder.finish();
  if (!programs) return std::unexpected(programs.error());
  return {};
}

// A loopback transfer (the source among its receivers) placed by the deferred
// search: tile 994 sending 29 items to its own pair was placed, and then
// failed at finish with Schedule("unencodable initial send control"), because
// the search did not keep the source's own receive controls off the first
// cycles of its send. Its own teardown now comes a cycle late and its send
// holds the outgoing path for that cycle: every count places and finishes.
TEST(DeferredPlacement, LoopbackTransfersEncodeAtFinishForEveryCount) {
  const Topology board = Topology::m420();
  struct Case {
    const char* what;
    std::uint16_t source;
    Tiles receivers;
    Tiles reserved;
    bool paired;
  };
  const Case cases[] = {
      {"paired loopback of tile 994", 994, {994, 995}, {995}, true},
      {"paired loopback of tile 1446 and another pair", 1446, {1446, 1447, 154, 155}, {1447}, true},
      {"ordinary loopback multicast of tile 0", 0, {0, 274, 1286}, {}, false},
  };
  for (const auto& c : cases) {
    for (std::uint32_t words = 1; words <= 128; ++words) {
      SCOPED_TRACE(::testing::Message() << c.what << ", " << words << " words");
      EXPECT_EQ(place_deferred_and_finish(board, c.source, c.receivers, c.reserved, words, c.paired), Result<void>{});
    }
  }
}

// A transfer of a sequence placed by searches alone: validated placements
// while the budget lasts, then the deferred search.
struct SearchedTransfer {
  std::uint16_t source;
  Tiles receivers;
  std::uint32_t words;
  bool paired;
  bool deferred;
  std::optional<std::uint8_t> switch_before;  // a base switch of the source first
};

Result<void> place_searched(PhaseProgramBuilder& builder, const Topology& board, const SearchedTransfer& t) {
  if (t.switch_before) {
    if (auto switched = builder.switch_outgoing_base(t.source, *t.switch_before); !switched) return switched;
  }
  const auto plan = t.paired ? board.paired_multicast(t.source, t.receivers, t.words)
                             : board.multicast(t.source, t.receivers, t.words, 0);
  if (!plan) return std::unexpected(plan.error());
  const auto prepared = prepare(*plan);
  if (!prepared) return std::unexpected(prepared.error());
  const Tiles reserved;
  const auto offset =
      t.deferred ? builder.earliest_transfer_offset_deferred(t.source, reserved, t.receivers, *prepared, t.words, 0)
                 : builder.earliest_transfer_offset(t.source, reserved, t.receivers, *prepared, t.words, 0);
  if (!offset) return std::unexpected(offset.error());
  const auto timing = builder.append_transfer_at(t.source, reserved, t.receivers, *prepared, *offset, t.words);
  if (!timing) return std::unexpected(timing.error());
  return {};
}

// The deferred search only takes offsets at which every SENDPICP pair it
// touches aligns whatever the parity of the words before it. A pair the
// validated search left behind, aligned only for the words actually before
// it, lies in the span a later receive supersedes, so past the end of the
// timelines the rule still refused every offset and the search never
// returned (loopback 1 -> {1, 3} here; found by a seeded search over
// sequences of searched placements). It now lets the encoder decide there.
TEST(DeferredPlacement, SearchReturnsWhereThePairRuleNeverHolds) {
  const auto board = Topology::from_table(std::vector<std::uint16_t>{1449, 925, 1451, 927});
  ASSERT_TRUE(board.has_value());
  const SearchedTransfer sequence[] = {
      {0, {1}, 36, false, false, {}},
      {1, {0, 2}, 7, true, false, {}},
      {3, {1, 3, 0}, 39, false, false, {}},
      {3, {1, 0}, 37, false, false, 4},
      {1, {2, 3}, 39, false, false, {}},
      {3, {1}, 3, false, false, {}},
      {1, {1, 3}, 13, false, true, {}},
      {1, {0, 2, 1, 3}, 9, true, true, {}},
  };
  PhaseProgramBuilder builder(board->tile_count());
  for (std::size_t i = 0; i < std::size(sequence); ++i) {
    SCOPED_TRACE(::testing::Message() << "transfer " << i);
    ASSERT_EQ(place_searched(builder, *board, sequence[i]), Result<void>{});
  }
  EXPECT_TRUE(builder.finish().has_value());
}

// After an append at an explicit offset, which keeps the timing rules alone,
// a tile need not encode; the validated search then tried one cycle later
// for ever, each trial failing with the same alignment error (found by the
// builder-sequence fuzz target, past offset 11 000 000 after 20 minutes).
// It now gives up once the touched tiles are seen not to encode as they
// stand, saying so, or once it is past every touched timeline.
TEST(ValidatedSearch, ReturnsWhenATouchedTileDoesNotEncodeAsItStands) {
  const auto board = Topology::from_table(
      std::vector<std::uint16_t>{560, 1293, 1275, 1438, 859, 562, 1295, 1273, 1436, 857});
  ASSERT_TRUE(board.has_value());
  PhaseProgramBuilder builder(board->tile_count());
  struct Step {
    std::optional<std::uint16_t> switch_tile;  // a base switch first, on this tile
    std::uint8_t switch_register;
    std::uint16_t source;
    Tiles receivers;
    Tiles reserved;
    std::uint32_t words;
    bool paired;
    std::optional<std::uint32_t> explicit_offset;  // else the search's, deferred for the first
  };
  const Step steps[] = {
      {3, 11, 2, {2, 7}, {7}, 16, true, {}},
      {2, 5, 2, {0, 2}, {}, 1, false, {}},
      {3, 12, 2, {2, 7, 1, 6}, {7}, 1626, true, {}},
      {{}, 0, 0, {1, 0}, {}, 67, false, {}},
      {{}, 0, 3, {0, 2, 4}, {}, 14, false, 1887},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(::testing::Message() << "step " << i);
    if (step.switch_tile) {
      ASSERT_TRUE(builder.switch_outgoing_base(*step.switch_tile, step.switch_register).has_value());
    }
    const auto plan = step.paired ? board->paired_multicast(step.source, step.receivers, step.words)
                                  : board->multicast(step.source, step.receivers, step.words, 0);
    ASSERT_TRUE(plan.has_value());
    const auto prepared = prepare(*plan);
    ASSERT_TRUE(prepared.has_value());
    auto offset = step.explicit_offset ? Result<std::uint32_t>(*step.explicit_offset)
                  : i == 0 ? builder.earliest_transfer_offset_deferred(step.source, step.reserved, step.receivers,
                                                                      *prepared, step.words, 0)
                           : builder.earliest_transfer_offset(step.source, step.reserved, step.receivers, *prepared,
                                                              step.words, 0);
    ASSERT_TRUE(offset.has_value()) << offset.error();
    ASSERT_TRUE(
        builder.append_transfer_at(step.source, step.reserved, step.receivers, *prepared, *offset, step.words));
  }
  // The explicit append left the phase unencodable.
  ASSERT_EQ(builder.finish().error(), ExchangeError::schedule(ScheduleMessage::SendpicpInstructionAlignment));

  const Tiles receivers = {3, 0};
  const auto plan = board->multicast(3, receivers, 28, 0);
  ASSERT_TRUE(plan.has_value());
  const auto prepared = prepare(*plan);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(builder.earliest_transfer_offset(3, {}, receivers, *prepared, 28, 0),
            Result<std::uint32_t>(std::unexpected(ExchangeError::schedule(ScheduleMessage::TouchedTileUnencodable))));
}

}  // namespace
}  // namespace vexil_exchange
