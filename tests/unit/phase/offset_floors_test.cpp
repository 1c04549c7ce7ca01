// The floors a list schedule keys its queue by: neither what a placement
// raises them to nor what clearing every placed use gives lies past the
// offset the builder's search finds.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "detail/offset_floors.hpp"
#include "detail/phase_placement.hpp"
#include "support/phase_transfers.hpp"
#include "support/printers.hpp"
#include "support/random_phase.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"

namespace vexil_exchange {
namespace {

using testing::board;

const std::uint16_t kTiles = static_cast<std::uint16_t>(board().tile_count());

// Places the phase's transfers one by one in a seeded order, each at its
// earliest offset by the deferred search on a builder that fills receive
// gaps, and after each placement checks every transfer still to come: its
// floor, raised and then cleared (every other transfer, so that raises also
// start from cleared floors), does not lie past its earliest offset.
void check_floors_along_a_placement(const testing::RandomPhase& drawn, std::uint64_t seed) {
  auto phase = detail::prepare_phase(board(), drawn.transfers, drawn.switches);
  ASSERT_TRUE(phase.has_value()) << phase.error();
  PhaseProgramBuilder builder = PhaseProgramBuilder(kTiles).with_receive_gaps(true);
  detail::OffsetFloors floors(*phase, kTiles);
  const auto earliest = [&](std::uint32_t i) {
    const PhaseTransfer& t = phase->transfers[i];
    return builder.earliest_transfer_offset_deferred(t.source, (*phase->planned)[i].reserved, t.receivers,
                                                     phase->prepared[i], t.words, 0);
  };
  std::vector<std::uint32_t> order(phase->transfers.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  SplitMix64 rng(seed);
  for (std::size_t k = order.size(); k > 1; --k) std::swap(order[k - 1], order[rng.below(k)]);

  std::vector<bool> placed(order.size(), false);
  std::uint32_t raised = 0;
  for (const std::uint32_t i : order) {
    const auto offset = earliest(i);
    ASSERT_TRUE(offset.has_value()) << "transfer " << i << ": " << offset.error();
    const PhaseTransfer& t = phase->transfers[i];
    ASSERT_TRUE(builder
                    .append_transfer_at(t.source, (*phase->planned)[i].reserved, t.receivers, phase->prepared[i],
                                        *offset, t.words)
                    .has_value());
    placed[i] = true;
    floors.placed(i, *offset);
    for (std::uint32_t j = 0; j < placed.size(); ++j) {
      if (placed[j]) continue;
      const auto later = earliest(j);
      if (!later) continue;
      EXPECT_LE(floors.floor(j), *later) << "transfer " << j << " after transfer " << i << " at " << *offset;
      if (floors.floor(j) > 0) ++raised;
      if ((i + j) % 2 == 0) {
        EXPECT_LE(floors.clear(j), *later) << "cleared transfer " << j << " after transfer " << i;
      }
    }
  }
  // The phases are crowded: placements raise floors.
  if (order.size() > 2) {
    EXPECT_GT(raised, 0U);
  }
}

TEST(OffsetFloorsProperty, NoRaisedOrClearedFloorLiesPastTheEarliestOffset) {
  SplitMix64 seeds(0x666c6f6f7273);  // "floors"
  for (int c = 0; c < 60; ++c) {
    const std::uint64_t seed = seeds.next();
    SCOPED_TRACE(::testing::Message() << "case " << c << ", seed " << seed);
    testing::RandomPhaseOptions options = c % 2 == 0 ? testing::crowded_options(3, 12) : testing::RandomPhaseOptions{};
    if (c % 2 != 0) {
      // Wider phases: holds, reserved tiles and loopbacks of any length.
      options.fewest_tiles = 8;
      options.most_tiles = 24;
      options.fewest_transfers = 10;
      options.most_transfers = 30;
      options.most_switches = 0;
      options.loopback_any_count = true;
    }
    check_floors_along_a_placement(testing::random_phase(board(), seed, options), seed);
  }
}

// Three receives of 10 words on tile 2. The second is placed first, 15
// cycles on; the first then goes into the gap before it, and raises the
// third's floor behind it, to 10, where the third would meet the second:
// clearing the floor of every placed use takes it behind the second, to 25,
// no later than the search.
TEST(OffsetFloors, ClearingTakesAFloorPastTheUsesThatItsRaisesDidNotMeet) {
  const std::vector<PhaseTransfer> transfers = {testing::ordinary(0, {2}, 10), testing::ordinary(1, {2}, 10),
                                                testing::ordinary(3, {2}, 10)};
  auto phase = detail::prepare_phase(board(), transfers, {});
  ASSERT_TRUE(phase.has_value()) << phase.error();
  PhaseProgramBuilder builder = PhaseProgramBuilder(kTiles).with_receive_gaps(true);
  detail::OffsetFloors floors(*phase, kTiles);
  const auto place = [&](std::uint32_t i, std::uint32_t offset) {
    const PhaseTransfer& t = phase->transfers[i];
    ASSERT_TRUE(builder.append_transfer_at(t.source, {}, t.receivers, phase->prepared[i], offset, t.words));
    floors.placed(i, offset);
  };
  place(1, 15);
  EXPECT_EQ(floors.floor(2), 0U);
  place(0, 0);
  EXPECT_EQ(floors.floor(2), 10U);
  const PhaseTransfer& third = phase->transfers[2];
  const auto earliest = builder.earliest_transfer_offset_deferred(third.source, {}, third.receivers,
                                                                  phase->prepared[2], third.words, 0);
  ASSERT_TRUE(earliest.has_value()) << earliest.error();
  EXPECT_EQ(floors.clear(2), 25U);
  EXPECT_EQ(floors.floor(2), 25U);
  EXPECT_LE(25U, *earliest);
}

}  // namespace
}  // namespace vexil_exchange
