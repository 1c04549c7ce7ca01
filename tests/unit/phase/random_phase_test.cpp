// The tests' random-phase generator: every phase it draws holds as many
// transfers as asked, on the window asked for, each of which plans; and its
// draws reach every kind of transfer the placement and simulation tests
// count on meeting, so that an option that silently stops drawing one kind
// shows here rather than as weaker tests elsewhere.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "support/board.hpp"
#include "support/printers.hpp"
#include "support/random_phase.hpp"
#include "vexil_exchange/phase/placement.hpp"

namespace vexil_exchange {
namespace {

using testing::board;
using testing::RandomPhase;
using testing::RandomPhaseOptions;

bool is_loopback(const PhaseTransfer& t) { return std::ranges::find(t.receivers, t.source) != t.receivers.end(); }

// Draws `phases` phases with `options` from `seed`, checks each and returns them.
std::vector<RandomPhase> draw_checked(const RandomPhaseOptions& options, std::uint64_t seed, int phases) {
  SplitMix64 rng(seed);
  std::vector<RandomPhase> drawn;
  for (int c = 0; c < phases; ++c) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", phase " << c);
    RandomPhase phase = testing::random_phase(board(), rng, options);
    EXPECT_GE(phase.transfers.size(), options.fewest_transfers);
    EXPECT_LE(phase.transfers.size(), options.most_transfers);
    EXPECT_LE(phase.switches.size(), options.most_switches);
    std::uint16_t lowest = UINT16_MAX;
    std::uint16_t highest = 0;
    for (const PhaseTransfer& t : phase.transfers) {
      EXPECT_TRUE(plan_phase_transfer(board(), t).has_value());
      lowest = std::min(lowest, t.source);
      highest = std::max(highest, t.source);
      // Off whole pairs, a paired receiver's partner may lie outside the window.
      if (t.paired && !options.whole_pairs) continue;
      for (const std::uint16_t r : t.receivers) {
        lowest = std::min(lowest, r);
        highest = std::max(highest, r);
      }
    }
    EXPECT_LT(highest - lowest, options.most_tiles);
    if (options.from_tile_zero) {
      EXPECT_LT(highest, options.most_tiles);
    }
    for (const BaseSwitch& s : phase.switches) {
      EXPECT_LT(s.after_transfer, phase.transfers.size());
      EXPECT_TRUE(std::ranges::any_of(phase.transfers, [&](const PhaseTransfer& t) { return t.source == s.tile; }));
    }
    drawn.push_back(std::move(phase));
  }
  return drawn;
}

TEST(RandomPhase, DrawsEveryKindOfTransferTheTestsCountOn) {
  const std::vector<RandomPhase> drawn = draw_checked(RandomPhaseOptions{}, 0x6b696e6473212121, 48);  // "kinds!!!"
  const struct {
    const char* what;
    std::function<bool(const PhaseTransfer&)> is;
  } kinds[] = {
      {"an ordinary multicast", [](const PhaseTransfer& t) { return !t.paired && !is_loopback(t); }},
      {"an ordinary loopback", [](const PhaseTransfer& t) { return !t.paired && is_loopback(t); }},
      {"a loopback of 29 words", [](const PhaseTransfer& t) { return !t.paired && is_loopback(t) && t.words == 29; }},
      {"a paired transfer", [](const PhaseTransfer& t) { return t.paired && !is_loopback(t); }},
      {"a paired loopback", [](const PhaseTransfer& t) { return t.paired && is_loopback(t); }},
      {"a reserved tile", [](const PhaseTransfer& t) { return !t.paired && t.reserved.has_value(); }},
      {"a paired transfer naming its partner", [](const PhaseTransfer& t) { return t.paired && t.reserved; }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    EXPECT_TRUE(std::ranges::any_of(drawn, [&](const RandomPhase& p) { return std::ranges::any_of(p.transfers, kind.is); }));
  }
  EXPECT_TRUE(std::ranges::any_of(drawn, [](const RandomPhase& p) { return !p.switches.empty(); }));
}

// With own slots every phase passes the memory check and places in the
// given order; each transfer of a crowded phase (on three neighbouring
// pairs) places alone.
TEST(RandomPhase, OwnSlotsPassTheMemoryCheckAndCrowdedTransfersPlaceAlone) {
  PlacementOptions given;
  given.order = PlacementOrder::Given;
  for (const RandomPhase& phase : draw_checked(RandomPhaseOptions{}, 0x736c6f7473212121, 8)) {  // "slots!!!"
    const auto placed = place_phase(board(), phase.transfers, phase.switches, given);
    EXPECT_TRUE(placed.has_value()) << placed.error();
  }
  for (const RandomPhase& phase : draw_checked(testing::crowded_options(2, 6), 0x63726f7764656421, 16)) {
    for (const PhaseTransfer& t : phase.transfers) {
      EXPECT_TRUE(place_phase(board(), std::vector<PhaseTransfer>{t}, {}, {}).has_value());
    }
  }
}

}  // namespace
}  // namespace vexil_exchange
