// Placements found by the deferred search (the fallback once the validation
// budget is spent) must encode when the phase is finished, like those of the
// validated search. Found by the builder-sequence fuzz target.
#include <cstdint>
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

}  // namespace
}  // namespace vexil_exchange
