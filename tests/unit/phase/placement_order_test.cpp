// The optimised orders: which chains the rounds improve; on several threads,
// the candidate handed early, and the placement it finishes, which is the
// one a single thread makes.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "detail/lower_bound.hpp"
#include "detail/phase_placement.hpp"
#include "support/board.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/phase/phase_patterns.hpp"
#include "vexil_exchange/phase/placement.hpp"

namespace vexil_exchange {
namespace {

using testing::board;

// The tool's random phase of `transfers` multicasts on `tiles` tiles (none
// when the generator refuses the options).
std::vector<PhaseTransfer> generated_random(std::uint32_t transfers, std::uint32_t tiles, std::uint64_t seed = 1,
                                        std::uint32_t max_receivers = 4) {
  GenerateOptions options;
  options.pattern = "random";
  options.transfers = transfers;
  options.tiles = tiles;
  options.seed = seed;
  options.max_receivers = max_receivers;
  const auto file = generate_phase(options);
  return file ? file->transfers : std::vector<PhaseTransfer>{};
}

// 4000 random multicasts on 256 tiles: too many for the tries around what
// ends the phase, and the fifth chain's first schedule (632 cycles) is
// shorter than every other chain's first (641 to 790), so whenever it is
// handed early it is the shortest known.
std::vector<PhaseTransfer> random_4000_on_256() { return generated_random(4000, 256); }

// 1000 multicasts of up to eight receivers among 200 tiles: the fifth
// chain's first schedule is the shortest (547 cycles, the other chains' 554
// to 641), and the rounds of the other chains find nothing shorter.
TEST(OptimisedOrders, TheRoundsGoToTheShortestFirstSchedules) {
  const std::vector<PhaseTransfer> transfers = generated_random(1000, 200, 3, 8);
  ASSERT_EQ(transfers.size(), 1000U);
  PlacementOptions options;
  options.effort = 0;
  const auto first = place_phase(board(), transfers, {}, options);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->event_cycles, 547U);
  options.effort = 4;
  for (const std::uint32_t threads : {1U, 3U}) {
    options.threads = threads;
    const auto improved = place_phase(board(), transfers, {}, options);
    ASSERT_TRUE(improved.has_value()) << improved.error();
    EXPECT_LT(improved->event_cycles, first->event_cycles) << threads << " threads";
  }
}

TEST(OptimisedOrders, HandTheBestFirstScheduleEarlyOnlyWithAThreadForEveryChainAndOneMore) {
  const std::vector<PhaseTransfer> transfers = random_4000_on_256();
  ASSERT_EQ(transfers.size(), 4000U);
  const auto phase = detail::prepare_phase(board(), transfers, {});
  ASSERT_TRUE(phase.has_value()) << phase.error();
  const auto bound = detail::prepared_lower_bound(*phase);
  ASSERT_TRUE(bound.has_value()) << bound.error();
  const auto tiles = static_cast<std::uint16_t>(board().tile_count());
  for (const std::uint32_t threads : {1U, 5U, 6U, 8U}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    PlacementOptions options;
    options.threads = threads;
    const std::atomic<bool> settled{false};
    const detail::PlacementProgress::Report silent;  // the progress holds on to it
    detail::PlacementProgress progress(silent, detail::order_stints(transfers.size(), options));
    std::mutex handing;
    std::vector<detail::OrderCandidate> handed;
    const auto orders = detail::optimised_orders(*phase, tiles, bound->cycles, options, settled, progress,
                                                 [&](const detail::OrderCandidate& candidate) {
                                                   const std::lock_guard lock(handing);
                                                   handed.push_back(candidate);
                                                 });
    ASSERT_TRUE(orders.has_value()) << orders.error();
    // Five chains, and the given order finished beside them.
    if (threads < 6) {
      EXPECT_TRUE(handed.empty());
      continue;
    }
    ASSERT_EQ(handed.size(), 1U);
    EXPECT_EQ(handed.front().length, 632U);
    EXPECT_TRUE(std::ranges::any_of(*orders, [&](const detail::OrderCandidate& candidate) {
      return candidate.order == handed.front().order && candidate.offsets == handed.front().offsets;
    }));
  }
}

// The candidate finished early is the one finishing would choose, so the
// placement is the same on one thread and on eight.
TEST(OptimisedOrders, FinishingEarlyPlacesWhatOneThreadPlaces) {
  const std::vector<PhaseTransfer> transfers = random_4000_on_256();
  PlacementOptions options;
  options.threads = 1;
  const auto one = place_phase(board(), transfers, {}, options);
  ASSERT_TRUE(one.has_value()) << one.error();
  options.threads = 8;
  const auto eight = place_phase(board(), transfers, {}, options);
  ASSERT_TRUE(eight.has_value()) << eight.error();
  EXPECT_EQ(one->event_cycles, 632U);
  EXPECT_TRUE(*one == *eight);
}

}  // namespace
}  // namespace vexil_exchange
