// The list schedule's priority: which of two ready transfers that share a
// tile goes first, by the backlogs of their tiles.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "detail/list_schedule.hpp"
#include "detail/phase_placement.hpp"
#include "support/phase_transfers.hpp"
#include "support/printers.hpp"

namespace vexil_exchange {
namespace {

using testing::board;

// Transfer k sends from its own region and receives into its own region on
// every receiver, so no two transfers share memory.
PhaseTransfer own_regions(std::uint32_t k, std::uint16_t source, testing::Tiles receivers, std::uint32_t words) {
  PhaseTransfer transfer = testing::ordinary(source, std::move(receivers), words);
  transfer.send_address = 0x40000 + 0x1000 * k;
  std::ranges::fill(transfer.receive_addresses, 0x60000 + 0x1000 * k);
  return transfer;
}

// A narrow transfer from a busy source and a wide multicast share the
// busiest receiver, tile 1; the multicast's other receivers are busy too.
// Weighing the busiest tile and half the next, the narrow transfer is the
// more urgent (100 + 80/2 words against 100 + 40/2); counting an eighth of
// every other tile, the multicast is (100 + 180/8 against 100 + 80/8).
TEST(ListSchedule, CountingEveryTilePutsTheWideMulticastFirst) {
  const std::vector<PhaseTransfer> transfers = {
      own_regions(0, 0, {1}, 40),              // narrow
      own_regions(1, 2, {1, 3, 4, 5, 6}, 20),  // wide
      own_regions(2, 0, {7}, 40),              // the narrow one's source: 80 words to send
      own_regions(3, 8, {1}, 40),              // tile 1: 100 words to receive
      own_regions(4, 9, {3, 4, 5, 6}, 20),     // tiles 3 to 6: 40 each
  };
  const auto phase = detail::prepare_phase(board(), transfers, {});
  ASSERT_TRUE(phase.has_value());
  const auto tiles = static_cast<std::uint16_t>(board().tile_count());
  const auto spans = detail::own_spans(*phase);
  const auto position = [](const detail::PlacementOrderTrial& trial, std::uint32_t transfer) {
    return std::ranges::find(trial.order, transfer) - trial.order.begin();
  };

  detail::Priority busiest_two = detail::first_priority(*phase, spans);
  const auto classic = detail::list_schedule(*phase, tiles, busiest_two);
  ASSERT_TRUE(classic.has_value());
  EXPECT_LT(position(*classic, 0), position(*classic, 1)) << ::testing::PrintToString(classic->order);

  detail::Priority every_tile = busiest_two;
  every_tile.other_tiles_shift = 3;
  const auto wide_first = detail::list_schedule(*phase, tiles, every_tile);
  ASSERT_TRUE(wide_first.has_value());
  EXPECT_LT(position(*wide_first, 1), position(*wide_first, 0)) << ::testing::PrintToString(wide_first->order);
}

}  // namespace
}  // namespace vexil_exchange
