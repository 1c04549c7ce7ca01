// The improvement search around what ends a phase: a list schedule rebuilt
// behind the transfers it keeps where an earlier schedule placed them, the
// chain of waits behind the transfers that end a schedule, and how much
// later each transfer could start.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "detail/phase_placement.hpp"
#include "support/phase_transfers.hpp"
#include "support/printers.hpp"
#include "support/random_phase.hpp"
#include "vexil_exchange/phase/phase_file.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"

namespace vexil_exchange {

inline void PrintTo(const PhaseError& error, std::ostream* out) { *out << error; }

namespace {

using testing::board;
using testing::ordinary;

const std::uint16_t kTiles = static_cast<std::uint16_t>(board().tile_count());

// Crowded phases with loopbacks, paired transfers, held tiles and base
// switches, so that a kept part can strand a send behind a switch.
testing::RandomPhase crowded_phase(std::uint64_t seed) {
  testing::RandomPhaseOptions options;
  options.fewest_tiles = 8;
  options.most_tiles = 24;
  options.fewest_transfers = 10;
  options.most_transfers = 40;
  options.paired_in = 5;
  options.most_pairs = 2;
  options.loopback_in = 8;
  options.reserved_in = 8;
  options.slots = testing::PhaseSlots::Own;
  return testing::random_phase(board(), seed, options);
}

// Whatever part of a schedule is kept, the schedule rebuilt behind it places
// every transfer once, keeps the base switches placeable, and its order and
// offsets place and finish as a candidate order does; keeping everything
// gives back the schedule itself.
TEST(PlacementRepairProperty, AScheduleRebuiltBehindAKeptPartIsComplete) {
  SplitMix64 seeds(0x6b65707470617274);  // "keptpart"
  for (int c = 0; c < 24; ++c) {
    const std::uint64_t seed = seeds.next();
    const testing::RandomPhase drawn = crowded_phase(seed);
    auto phase = detail::prepare_phase(board(), drawn.transfers, drawn.switches);
    ASSERT_TRUE(phase.has_value()) << phase.error();
    const auto first = detail::list_schedule_behind(*phase, kTiles, {});
    ASSERT_TRUE(first.has_value()) << first.error();

    // Kept: the transfers placed before a cycle, which all stay, or every
    // other transfer of the order, some of which a switch behind a transfer
    // taken out strands, or all of them.
    const struct {
      const char* what;
      std::function<bool(std::size_t position, std::uint32_t transfer)> keep;
      bool all_stay;
    } parts[] = {
        {"nothing", [](std::size_t, std::uint32_t) { return false; }, true},
        {"before a third of the length",
         [&](std::size_t, std::uint32_t i) { return first->offsets[i] * 3 < first->length; }, true},
        {"before two thirds of the length",
         [&](std::size_t, std::uint32_t i) { return first->offsets[i] * 3 < first->length * 2; }, true},
        {"every other transfer", [](std::size_t position, std::uint32_t) { return position % 2 == 0; }, false},
        {"everything", [](std::size_t, std::uint32_t) { return true; }, true},
    };
    for (const auto& part : parts) {
      SCOPED_TRACE(::testing::Message() << "case " << c << ", seed " << seed << ", kept: " << part.what);
      std::vector<detail::PlacedAt> kept;
      for (std::size_t p = 0; p < first->order.size(); ++p) {
        const std::uint32_t i = first->order[p];
        if (part.keep(p, i)) kept.push_back({i, first->offsets[i]});
      }
      const auto rebuilt = detail::list_schedule_behind(*phase, kTiles, kept);
      ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();

      std::vector<std::uint32_t> sorted = rebuilt->order;
      std::ranges::sort(sorted);
      std::vector<std::uint32_t> every(phase->transfers.size());
      for (std::uint32_t i = 0; i < every.size(); ++i) every[i] = i;
      ASSERT_EQ(sorted, every);
      for (const std::uint32_t i : rebuilt->order) EXPECT_LE(rebuilt->ends[i], rebuilt->length);
      // The kept transfers that stay go first, in their order, at their
      // offsets.
      std::size_t stayed = 0;
      for (const detail::PlacedAt& at : kept) {
        if (stayed < rebuilt->order.size() && rebuilt->order[stayed] == at.transfer) {
          EXPECT_EQ(rebuilt->offsets[at.transfer], at.offset) << "transfer " << at.transfer;
          ++stayed;
        }
      }
      EXPECT_TRUE(part.all_stay ? stayed == kept.size() : stayed * 2 >= kept.size())
          << stayed << " of " << kept.size() << " kept transfers stayed";
      if (kept.size() == first->order.size()) {
        EXPECT_EQ(rebuilt->order, first->order);
        EXPECT_EQ(rebuilt->offsets, first->offsets);
        EXPECT_EQ(rebuilt->length, first->length);
      }

      PlacementOptions options;
      options.deferred = true;
      const auto steps = detail::steps_of_order(*phase, rebuilt->order);
      const auto placed = detail::place_steps(*phase, kTiles, steps, rebuilt->offsets, true, options, {});
      ASSERT_TRUE(placed.has_value()) << placed.error();
      const auto programs = placed->builder.finish();
      ASSERT_TRUE(programs.has_value()) << programs.error();
      EXPECT_GE(programs->event_cycles, rebuilt->length);
    }
  }
}

// Tile 20 receives from tiles 10 and 30 in turn, and tile 30 sends on to
// tile 40 behind that; a transfer between tiles 50 and 60 runs apart. The
// phase ends with the send to tile 40, which waited for tile 30's send to
// tile 20, which waited for tile 20's receive from tile 10. What is on that
// chain has no slack; the transfer apart has.
TEST(PlacementRepair, TheChainOfWaitsRunsBackFromTheEndAndHasNoSlack) {
  const std::vector<PhaseTransfer> transfers = {
      ordinary(10, {20}, 64),
      ordinary(30, {20}, 64),
      ordinary(30, {40}, 64),
      ordinary(50, {60}, 8),
  };
  auto phase = detail::prepare_phase(board(), transfers, {});
  ASSERT_TRUE(phase.has_value()) << phase.error();
  PlacementOptions options;
  options.deferred = true;
  const auto given = detail::place_steps(*phase, kTiles, detail::given_steps(*phase), {}, true, options, {});
  ASSERT_TRUE(given.has_value()) << given.error();
  std::vector<detail::PlacedAt> kept;
  for (std::uint32_t i = 0; i < transfers.size(); ++i) kept.push_back({i, given->transfers[i].offset});
  const auto schedule = detail::list_schedule_behind(*phase, kTiles, kept);
  ASSERT_TRUE(schedule.has_value()) << schedule.error();
  ASSERT_EQ(schedule->order, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  ASSERT_EQ(schedule->ends[2], schedule->length);

  std::vector<std::uint32_t> chain = detail::chain_of_waits(*phase, kTiles, *schedule);
  std::ranges::sort(chain);
  EXPECT_EQ(chain, (std::vector<std::uint32_t>{0, 1, 2}));

  const std::vector<std::uint32_t> slack = detail::slacks_behind(*phase, kTiles, *schedule);
  ASSERT_EQ(slack.size(), transfers.size());
  // The chain runs back to back, so none of it can start later without
  // moving the end; the transfer apart can start as much later as it ends
  // before the phase does.
  EXPECT_EQ(slack[0], 0U);
  EXPECT_EQ(slack[1], 0U);
  EXPECT_EQ(slack[2], 0U);
  EXPECT_EQ(slack[3], schedule->length - schedule->ends[3]);
  EXPECT_GT(slack[3], 0U);
}

// The paired example: its first list schedule ends with transfer 5 (tile 7
// to tiles 2, 3, 12 and 13), whose send waited for tile 7's send of
// transfer 15 to the pair {56, 57}, whose receives waited for transfer 10's
// (tile 63 to the same pair, from cycle 0). Tries around that chain find a
// schedule that finishes shorter than the best of the three first list
// schedules, and rebuild a complete order.
TEST(PlacementRepair, TriesAroundTheEndBeatTheListSchedulesOnThePairedExample) {
  const auto file = read_phase_file(std::filesystem::path(VEXIL_EXAMPLES_DIR) / "paired.json");
  ASSERT_TRUE(file.has_value());
  auto phase = detail::prepare_phase(board(), file->transfers, file->base_switches);
  ASSERT_TRUE(phase.has_value()) << phase.error();
  const auto first = detail::list_schedule_behind(*phase, kTiles, {});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->ends[5], first->length);
  auto chain = detail::chain_of_waits(*phase, kTiles, *first);
  std::ranges::sort(chain);
  EXPECT_EQ(chain, (std::vector<std::uint32_t>{5, 10, 15}));

  const auto repaired = detail::repaired_schedule(*phase, kTiles, *first, 1, 64);
  ASSERT_TRUE(repaired.has_value()) << repaired.error();
  ASSERT_LT(repaired->length, first->length);

  PlacementOptions validated;
  const auto placed = detail::place_steps(*phase, kTiles, detail::steps_of_order(*phase, repaired->order),
                                          repaired->offsets, true, validated, {});
  ASSERT_TRUE(placed.has_value()) << placed.error();
  const auto programs = placed->builder.finish();
  ASSERT_TRUE(programs.has_value()) << programs.error();
  EXPECT_EQ(placed->order.size(), file->transfers.size());

  // The three first list schedules alone, finished: place_phase at effort 0.
  PlacementOptions listed;
  listed.effort = 0;
  const auto alone = place_phase(board(), file->transfers, file->base_switches, listed);
  ASSERT_TRUE(alone.has_value()) << alone.error();
  EXPECT_LT(programs->event_cycles, alone->event_cycles);
}

}  // namespace
}  // namespace vexil_exchange
