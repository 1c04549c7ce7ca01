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

}  // namespace
}  // namespace vexil_exchange
