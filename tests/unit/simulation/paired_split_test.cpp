// Paired transfers whose receive controls would meet on one cycle are placed
// in two parts: every item count compiles in both orders and delivers, and
// everything the caller reads names the caller's one transfer.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexil_exchange/phase/seeded_generator.hpp"
#include "support/random_phase.hpp"
#include "support/phase_transfers.hpp"
#include "support/printers.hpp"
#include "support/simulated_phase.hpp"
#include "vexil_exchange/phase/critical_chain.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/simulation/delivery.hpp"
#include "vexil_exchange/simulation/simulation.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {
namespace {

using testing::board;
using testing::paired;
using testing::Tiles;

const ExchangeError kCoincident = ExchangeError::schedule(ScheduleMessage::PairedReceiveCoincidentControls);

// The simulator's report of `placed`, with the sources' memories filled.
PhaseReport simulated_report(std::span<const PhaseTransfer> transfers, const PlacedPhase& placed) {
  const PhaseMemory memory = testing::source_memory(transfers, board().tile_count());
  const auto simulation = simulate_phase(board(), testing::programs_of(placed, board().tile_count()), memory);
  EXPECT_TRUE(simulation.has_value()) << simulation.error();
  if (!simulation) return {};
  const auto report = report_phase(*simulation, memory, transfers);
  EXPECT_TRUE(report.has_value()) << report.error();
  return report.value_or(PhaseReport{});
}

PlacementOptions in_order(PlacementOrder order) {
  PlacementOptions options;
  options.order = order;
  return options;
}

// Near: the receiver pair beside the source's; far: across the board;
// reverse: the receiver pair below the source; and the two geometries the
// refusals were first seen on.
const struct Layout {
  const char* what;
  std::uint16_t source;
  Tiles receivers;
} kLayouts[] = {
    {"near", 0, {2, 3}},
    {"far", 0, {46, 47}},
    {"reverse", 2, {0, 1}},
    {"one pair, coincident at 2", 963, {960, 961}},
    {"two pairs, coincident at 71, 73, 75", 1031, {1032, 1033, 1034, 1035}},
};

TEST(PairedSplit, EveryCountPlacesInBothOrdersAndDelivers) {
  constexpr std::uint32_t kMostItems = 300;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    int refused = 0;
    for (std::uint32_t items = 1; items <= kMostItems; ++items) {
      SCOPED_TRACE(::testing::Message() << items << " items");
      const std::vector<PhaseTransfer> transfers{paired(layout.source, layout.receivers, items)};
      const auto plan = board().paired_multicast(layout.source, layout.receivers, items);
      if (!plan) {
        // Only coincident controls may refuse a count; the planner keeps
        // refusing those.
        ASSERT_EQ(plan.error(), kCoincident);
        ++refused;
      }
      for (const PlacementOrder order : {PlacementOrder::Given, PlacementOrder::Optimised}) {
        SCOPED_TRACE(order == PlacementOrder::Given ? "given order" : "optimised order");
        const auto placed = place_phase(board(), transfers, {}, in_order(order));
        ASSERT_TRUE(placed.has_value()) << placed.error();
        ASSERT_EQ(placed->transfers.size(), 1U);
        EXPECT_EQ(placed->order, std::vector<std::uint32_t>{0});
        const PhaseReport report = simulated_report(transfers, *placed);
        EXPECT_EQ(report.intact, 1U) << phase_report_summary(report);
        EXPECT_TRUE(report.faults.empty()) << phase_report_summary(report);
      }
    }
    // The sweep reaches the counts the planner refuses on these rows: 2
    // always, and the two counts near the row's format lead.
    EXPECT_GE(refused, 3);
  }
}

// A split transfer in the middle of a phase: the placement, the errors, the
// critical chain and the simulator's report speak of the caller's transfers.
TEST(PairedSplit, TheCallerSeesOneTransferPerIndex) {
  std::vector<PhaseTransfer> transfers{paired(0, {2, 3}, 64), paired(963, {960, 961}, 2),
                                       paired(1031, {1032, 1033, 1034, 1035}, 73)};
  transfers[0].receive_addresses = {0x61000, 0x61000};
  const std::vector<BaseSwitch> switches{{1, 963, 1}};
  for (const PlacementOrder order : {PlacementOrder::Given, PlacementOrder::Optimised}) {
    SCOPED_TRACE(order == PlacementOrder::Given ? "given order" : "optimised order");
    const auto placed = place_phase(board(), transfers, switches, in_order(order));
    ASSERT_TRUE(placed.has_value()) << placed.error();
    ASSERT_EQ(placed->transfers.size(), transfers.size());
    std::vector<std::uint32_t> order_sorted = placed->order;
    std::ranges::sort(order_sorted);
    EXPECT_EQ(order_sorted, (std::vector<std::uint32_t>{0, 1, 2}));
    ASSERT_EQ(placed->base_switch_cycles.size(), 1U);
    // The split transfer's timing spans both parts: 2 items sent and
    // received on each tile, 73 on the other.
    const PhaseTransferTiming& two = placed->transfers[1].timing;
    EXPECT_GE(two.payload_end - two.payload_start, 2U);
    EXPECT_LE(placed->transfers[1].offset, two.payload_start);
    // The base switch on 963 follows both parts of its send.
    EXPECT_GE(placed->base_switch_cycles[0], two.payload_end);
    for (const auto& receiver : placed->transfers[2].timing.receivers) {
      EXPECT_GE(receiver.payload_end - receiver.payload_start, 73U);
    }
    const auto chain = critical_chain(board(), transfers, switches, *placed);
    ASSERT_TRUE(chain.has_value()) << chain.error();
    for (const auto& step : chain->steps) EXPECT_LT(step.transfer.value_or(0), transfers.size());
    EXPECT_EQ(chain->slack.size(), transfers.size());
    // No base register is modelled here: the switch is only counted.
    const PhaseReport report = simulated_report(transfers, *placed);
    EXPECT_EQ(report.intact, transfers.size()) << phase_report_summary(report);
  }

}

TEST(PairedSplit, ErrorsNameTheCallersTransfer) {
  const PhaseTransfer split = paired(963, {960, 961}, 2);  // [0x60000, 0x60010) on 960 and 961
  PhaseTransfer overlapping = paired(1031, {960, 961}, 4);
  overlapping.receive_addresses = {0x60008, 0x60008};
  const struct {
    const char* what;
    std::vector<PhaseTransfer> transfers;
    std::string want;
  } cases[] = {
      {"a planning error after the split transfer", {split, paired(1031, {1032, 1033, 1034, 1472}, 73)},
       "transfer 1: receivers[3]: tile 1472 is not on the board (0 to 1471)"},
      {"a receive overlapping the split transfer's", {split, overlapping},
       "transfer 1: receives into 0x60008 to 0x6000f on tile 960, where transfer 0 also receives"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto placed = place_phase(board(), c.transfers, {}, in_order(PlacementOrder::Given));
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(to_string(placed.error()), c.want);
  }
}

// Seeded crowded phases (few tiles, uneven counts, paired transfers,
// loopbacks, reserved tiles), each given one more paired transfer among its
// tiles at a count the planner refuses, every receive in a slot of its own:
// each compiles in both orders and delivers.
TEST(PairedSplit, CrowdedPhasesWithSplitTransfersCompileInBothOrdersAndDeliver) {
  constexpr std::uint64_t kSeed = 0x73706c6974212121;  // "split!!!"
  constexpr int kPhases = 24;
  SplitMix64 seeds(kSeed);
  for (int c = 0; c < kPhases; ++c) {
    const std::uint64_t seed = seeds.next();
    SCOPED_TRACE(::testing::Message() << "case " << c << ", seed " << seed);
    SplitMix64 rng(seed);
    std::vector<PhaseTransfer> transfers = testing::random_phase(board(), rng, testing::crowded_options(3, 8)).transfers;
    // From a source of the phase to the pair of one of its receivers (the
    // source's own pair included), at one of the refused counts.
    const PhaseTransfer& model = transfers[rng.below(transfers.size())];
    const std::uint16_t receiver = model.receivers[rng.below(model.receivers.size())];
    const Tiles pair{static_cast<std::uint16_t>(receiver & ~1U), static_cast<std::uint16_t>(receiver | 1U)};
    std::vector<std::uint32_t> refused;
    for (std::uint32_t items = 1; items <= 300; ++items) {
      if (!board().paired_multicast(model.source, pair, items)) refused.push_back(items);
    }
    ASSERT_FALSE(refused.empty());
    PhaseTransfer split = paired(model.source, pair, refused[rng.below(refused.size())]);
    SCOPED_TRACE(::testing::Message() << "split transfer " << split.source << " -> " << pair[0] << ", " << pair[1]
                                      << " x " << split.words);
    const auto at = static_cast<std::ptrdiff_t>(rng.below(transfers.size() + 1));
    transfers.insert(transfers.begin() + at, std::move(split));
    testing::give_own_slots(transfers);
    for (const PlacementOrder order : {PlacementOrder::Given, PlacementOrder::Optimised}) {
      SCOPED_TRACE(order == PlacementOrder::Given ? "given order" : "optimised order");
      PlacementOptions options = in_order(order);
      options.seed = seed;
      const auto placed = place_phase(board(), transfers, {}, options);
      ASSERT_TRUE(placed.has_value()) << placed.error();
      const PhaseReport report = simulated_report(transfers, *placed);
      EXPECT_EQ(report.intact, transfers.size()) << phase_report_summary(report);
      EXPECT_TRUE(report.faults.empty()) << phase_report_summary(report);
    }
  }
}

}  // namespace
}  // namespace vexil_exchange
