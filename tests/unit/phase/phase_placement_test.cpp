// Phase placement: transfer descriptions planned once, the builder refusing a
// prepared transfer used for other tiles, errors that name their site, the
// lower bound, and seeded random phases placed in both orders.
#include <algorithm>
#include <limits>
#include <numeric>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/phase_transfers.hpp"
#include "support/printers.hpp"
#include "support/random_phase.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/phase/critical_chain.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "detail/builder_access.hpp"
#include "detail/placement_progress.hpp"

namespace vexil_exchange {

inline void PrintTo(const PhaseError& error, std::ostream* out) { *out << error; }

namespace {

using testing::board;
using testing::ordinary;
using testing::paired;
using testing::Tiles;

// The phases here are about timing and encoding: many receive into the same
// few slots (some so that a receive continues where the last one ended), a
// reuse of buffers their options allow.
PlacementOptions options_for(PlacementOrder order, std::uint32_t threads = 1) {
  PlacementOptions options;
  options.order = order;
  options.threads = threads;
  options.allow_memory_overlap = true;
  return options;
}

// ---------------------------------------------------------------------------
// The builder refuses a prepared transfer used for other tiles or more words.

struct MismatchCase {
  const char* what;
  std::uint16_t source;
  Tiles receivers;
  std::uint32_t words;
  ExchangeError want;
};

const MismatchCase kMismatches[] = {
    {"another receiver", 0, {2, 1000}, 16, ExchangeError::schedule("prepared transfer receivers")},
    {"the receivers swapped", 0, {46, 2}, 16, ExchangeError::schedule("prepared transfer receivers")},
    {"another source", 1, {2, 46}, 16, ExchangeError::schedule("prepared transfer source")},
    {"more words than planned", 0, {2, 46}, 17, ExchangeError::schedule("prepared transfer word count")},
    {"one receiver too few", 0, {2}, 16, ExchangeError::schedule("receiver row count")},
};

// A builder holding one placed transfer and a staged trial of another.
struct BuilderWithTrial {
  MulticastPlan placed_plan;
  MulticastPlan plan;
  PhaseProgramBuilder builder{static_cast<std::uint16_t>(board().tile_count())};

  BuilderWithTrial() {
    placed_plan = *board().multicast(5, Tiles{2}, 8, 0);
    plan = *board().multicast(0, Tiles{2, 46}, 16, 0);
    const auto placed = *prepare(placed_plan, 5, Tiles{2});
    const auto offset = builder.earliest_transfer_offset(5, {}, Tiles{2}, placed, 8, 0);
    EXPECT_TRUE(offset.has_value());
    EXPECT_TRUE(builder.append_transfer_at(5, {}, Tiles{2}, placed, *offset, 8).has_value());
    const auto prepared = *prepare(plan, 0, Tiles{2, 46});
    EXPECT_TRUE(builder.earliest_transfer_offset(0, {}, Tiles{2, 46}, prepared, 16, 0).has_value());
  }
};

TEST(PreparedForItsTiles, EveryBuilderEntryRefusesAnotherTransferAndChangesNothing) {
  for (const MismatchCase& c : kMismatches) {
    SCOPED_TRACE(c.what);
    BuilderWithTrial fixture;
    const auto prepared = prepare(fixture.plan, 0, Tiles{2, 46});
    ASSERT_TRUE(prepared.has_value());
    const auto states = fixture.builder.tile_states();
    const auto staged = detail::PhaseProgramBuilderAccess::staged(fixture.builder);
    ASSERT_TRUE(staged.has_value());

    EXPECT_EQ(fixture.builder.earliest_transfer_offset(c.source, {}, c.receivers, *prepared, c.words, 0),
              Result<std::uint32_t>(std::unexpected(c.want)));
    EXPECT_EQ(fixture.builder.earliest_transfer_offset_deferred(c.source, {}, c.receivers, *prepared, c.words, 0),
              Result<std::uint32_t>(std::unexpected(c.want)));
    EXPECT_EQ(fixture.builder.append_transfer_at(c.source, {}, c.receivers, *prepared, 200, c.words),
              Result<PhaseTransferTiming>(std::unexpected(c.want)));
    EXPECT_TRUE(fixture.builder.tile_states() == states);
    EXPECT_TRUE(detail::PhaseProgramBuilderAccess::staged(fixture.builder) == staged);
  }
}

// A plan prepared without its tiles still refuses more words than it moves;
// fewer are accepted as before.
TEST(PreparedForItsTiles, APlanPreparedAloneChecksItsWordCount) {
  const auto plan = board().multicast(0, Tiles{2, 46}, 16, 0);
  ASSERT_TRUE(plan.has_value());
  const auto prepared = prepare(*plan);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_FALSE(prepared->parties.has_value());
  EXPECT_EQ(prepared->plan_words(), 16U);
  PhaseProgramBuilder builder(static_cast<std::uint16_t>(board().tile_count()));
  EXPECT_EQ(builder.earliest_transfer_offset_deferred(0, {}, Tiles{2, 46}, *prepared, 17, 0),
            Result<std::uint32_t>(schedule_error("prepared transfer word count")));
  EXPECT_TRUE(builder.earliest_transfer_offset_deferred(0, {}, Tiles{2, 46}, *prepared, 16, 0).has_value());
  const auto too_few = prepare(*plan, 0, Tiles{2});
  ASSERT_FALSE(too_few.has_value());
  EXPECT_EQ(too_few.error(), ExchangeError::schedule("receiver row count"));
}

// ---------------------------------------------------------------------------
// Planning a description.

TEST(PlanPhaseTransfer, BindsTheAddressesOfTheDescription) {
  PhaseTransfer transfer = ordinary(0, {1, 2}, 65);
  transfer.send_address = 335936;
  transfer.receive_addresses = {340096, 0x8F000};
  const auto planned = plan_phase_transfer(board(), transfer);
  ASSERT_TRUE(planned.has_value());
  auto want = *board().multicast(0, Tiles{1, 2}, 65, 0);
  ASSERT_TRUE(patch_sender_address(want.sender, 335936).has_value());
  ASSERT_TRUE(patch_receiver_address(want.receivers[0], 340096).has_value());
  ASSERT_TRUE(patch_receiver_address(want.receivers[1], 0x8F000).has_value());
  EXPECT_EQ(planned->plan, want);
  EXPECT_TRUE(planned->reserved.empty());
}

TEST(PlanPhaseTransfer, RefusesWhatCannotBePlannedOrBound) {
  PhaseTransfer three_addresses = ordinary(0, {1, 2}, 8);
  three_addresses.receive_addresses.push_back(0x60000);
  PhaseTransfer odd_address = ordinary(0, {1}, 8);
  odd_address.receive_addresses = {2};
  PhaseTransfer big_send = ordinary(0, {1}, 8);
  big_send.send_address = 0x100000;
  const struct {
    const char* what;
    PhaseTransfer transfer;
    ExchangeError want;
  } cases[] = {
      {"more addresses than receivers", three_addresses, ExchangeError::schedule("receive address count")},
      {"an address off the word grid", odd_address, ExchangeError::address(2)},
      {"a send address too far", big_send, ExchangeError::address(0x100000)},
      {"a repeated receiver", ordinary(0, {1, 1}, 8), ExchangeError::receiver_set()},
      {"half a pair", paired(0, {2}, 8), ExchangeError::receiver_set()},
      {"no words", ordinary(0, {1}, 0), ExchangeError::count(0)},
      {"a source off the board", ordinary(1472, {1}, 8), ExchangeError::tile(1472)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto planned = plan_phase_transfer(board(), c.transfer);
    ASSERT_FALSE(planned.has_value());
    EXPECT_EQ(planned.error(), c.want);
  }
}

// ---------------------------------------------------------------------------
// Errors name where they happened.

TEST(PlacePhase, ErrorsNameTheTransferTheSwitchOrTheTile) {
  const std::vector<PhaseTransfer> repeated = {ordinary(0, {1}, 8), ordinary(3, {4, 4}, 8)};
  PhaseTransfer reserves_itself = ordinary(4, {5}, 8);
  reserves_itself.reserved = Tiles{4};
  const std::vector<PhaseTransfer> reserving = {ordinary(0, {1}, 8), reserves_itself};
  const std::vector<PhaseTransfer> two = {ordinary(0, {1}, 8), ordinary(2, {3}, 8)};
  const std::vector<BaseSwitch> off_board = {{0, 2, 1}, {1, 1472, 1}};
  const std::vector<BaseSwitch> too_late = {{2, 2, 1}};
  const struct {
    const char* what;
    std::span<const PhaseTransfer> transfers;
    std::span<const BaseSwitch> switches;
    PhaseError structural;
    std::string want;
  } cases[] = {
      {"a repeated receiver", repeated, {}, {PhaseErrorSite::Transfer, 1, ExchangeError::receiver_set()},
       "transfer 1: receivers[1]: 4 repeats receivers[0] (each receiver is named once)"},
      {"a source that reserves itself", reserving, {}, {PhaseErrorSite::Transfer, 1, ExchangeError::duplicate_tile()},
       "transfer 1: reserved[0]: tile 4 is the source (reserved tiles are other tiles whose outgoing path the "
       "transfer holds)"},
      {"a switch off the board", two, off_board, {PhaseErrorSite::BaseSwitch, 1, ExchangeError::tile(1472)},
       "base switch 1: tile 1472: not on the board (0 to 1471)"},
      {"a switch after no transfer", two, too_late,
       {PhaseErrorSite::BaseSwitch, 0, ExchangeError::schedule(ScheduleMessage::BaseSwitchTransferIndex)},
       "base switch 0: after_transfer 2: not a transfer of the phase (0 to 1)"},
  };
  for (const auto& c : cases) {
    for (const auto order : {PlacementOrder::Given, PlacementOrder::Optimised}) {
      SCOPED_TRACE(std::string(c.what) + (order == PlacementOrder::Given ? ", given" : ", optimised"));
      const auto placed = place_phase(board(), c.transfers, c.switches, options_for(order));
      ASSERT_FALSE(placed.has_value());
      EXPECT_EQ(placed.error(), c.structural);
      EXPECT_EQ(to_string(placed.error()), c.want);
    }
  }
  EXPECT_EQ(to_string(PhaseError{PhaseErrorSite::Tile, 12, ExchangeError::schedule("setzi operand")}),
            "tile 12: Schedule(\"setzi operand\")");
}

// Each placed transfer tells whether the validated search placed it: all of
// them with no budget, none with `deferred`, and with a budget that runs out
// partway a run of validated ones first in placement order, then none.
TEST(PlacePhase, TellsWhichTransfersTheValidatedSearchPlaced) {
  std::vector<PhaseTransfer> transfers;
  for (std::uint16_t t = 0; t < 12; ++t) transfers.push_back(ordinary(t, {static_cast<std::uint16_t>(t + 20)}, 16));
  const auto validated_in_order = [&](const PlacementOptions& options) {
    const auto placed = place_phase(board(), transfers, {}, options);
    EXPECT_TRUE(placed.has_value());
    std::vector<bool> validated;
    if (!placed) return validated;
    for (const auto i : placed->order) validated.push_back(placed->transfers[i].validated);
    return validated;
  };
  for (const auto order : {PlacementOrder::Given, PlacementOrder::Optimised}) {
    SCOPED_TRACE(order == PlacementOrder::Given ? "given" : "optimised");
    PlacementOptions options = options_for(order);
    EXPECT_EQ(validated_in_order(options), std::vector<bool>(transfers.size(), true));
    options.deferred = true;
    EXPECT_EQ(validated_in_order(options), std::vector<bool>(transfers.size(), false));
    options.deferred = false;
    options.validation_budget = 0;
    EXPECT_EQ(validated_in_order(options), std::vector<bool>(transfers.size(), false));
    options.validation_budget = 12;  // two schedule entries a transfer: six fit
    const auto partly = validated_in_order(options);
    const auto first_unvalidated = std::find(partly.begin(), partly.end(), false);
    EXPECT_NE(first_unvalidated, partly.begin());
    EXPECT_NE(first_unvalidated, partly.end());
    EXPECT_TRUE(std::none_of(first_unvalidated, partly.end(), [](bool v) { return v; }));
  }
}

// ---------------------------------------------------------------------------
// The lower bound.

TEST(PhaseLowerBound, ASingleTransferPlacedAloneMeetsItExactly) {
  const std::vector<std::vector<PhaseTransfer>> phases = {
      {ordinary(0, {274, 1286}, 3)},
      {ordinary(736, {100, 900}, 52)},
      {ordinary(0, {1}, 4148)},
      {paired(0, {46, 47}, 64)},
  };
  for (std::size_t p = 0; p < phases.size(); ++p) {
    SCOPED_TRACE(p);
    const auto bound = phase_lower_bound(board(), phases[p]);
    ASSERT_TRUE(bound.has_value());
    const auto placed = place_phase(board(), phases[p], {}, options_for(PlacementOrder::Given));
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->lower_bound, *bound);
    EXPECT_EQ(placed->event_cycles, *bound);
  }
}

// A given order that meets the bound wins the tie with any other order: the
// optimised placement is the given one, on one thread or two, whether the
// search stopped before it began or beside it.
TEST(PhaseLowerBound, AGivenOrderThatMeetsItIsTheOptimisedPlacement) {
  const std::vector<PhaseTransfer> apart = {ordinary(0, {274, 1286}, 3), ordinary(736, {100, 900}, 52),
                                            paired(46, {1000, 1001}, 16)};
  auto given = place_phase(board(), apart, {}, options_for(PlacementOrder::Given));
  ASSERT_TRUE(given.has_value()) << given.error();
  ASSERT_EQ(given->event_cycles, given->lower_bound);
  given->given_event_cycles = given->event_cycles;
  for (const std::uint32_t threads : {1U, 2U}) {
    SCOPED_TRACE(threads);
    const auto optimised = place_phase(board(), apart, {}, options_for(PlacementOrder::Optimised, threads));
    ASSERT_TRUE(optimised.has_value()) << optimised.error();
    EXPECT_TRUE(*optimised == *given);
  }
}

// Transfers that share a tile add up: the sends of one tile, and the receives
// of one tile, each take their payload's length one after another.
TEST(PhaseLowerBound, GrowsWithTheWordsOneTileMoves) {
  const std::vector<PhaseTransfer> one = {ordinary(0, {700}, 200)};
  const std::vector<PhaseTransfer> sends = {ordinary(0, {700}, 200), ordinary(0, {900}, 200)};
  const std::vector<PhaseTransfer> receives = {ordinary(0, {700}, 200), ordinary(900, {700}, 200)};
  const auto single = phase_lower_bound(board(), one);
  const auto two_sends = phase_lower_bound(board(), sends);
  const auto two_receives = phase_lower_bound(board(), receives);
  ASSERT_TRUE(single && two_sends && two_receives);
  // One 200-word transfer alone lasts less than 400 cycles; two through one
  // tile cannot.
  EXPECT_LT(*single, 400U);
  EXPECT_GT(*two_sends, 400U);
  EXPECT_GT(*two_receives, 400U);
  EXPECT_EQ(phase_lower_bound(board(), std::vector<PhaseTransfer>{}), PhaseResult<std::uint32_t>(0U));
}

// A tile held by a paired transfer from its partner sends neither during
// that transfer's sending nor across it: its own sends and the hold add up.
TEST(PhaseLowerBound, CountsTheHoldOfAReservedTileAmongItsSends) {
  std::vector<PhaseTransfer> transfers = {paired(6, {2, 3}, 400)};
  for (const std::uint16_t far : {900, 1000, 1100}) transfers.push_back(ordinary(7, {far}, 300));
  const auto held = phase_lower_bound(board(), transfers);
  transfers.front().reserved = Tiles{};
  const auto free = phase_lower_bound(board(), transfers);
  ASSERT_TRUE(held && free);
  EXPECT_GT(*held, *free + 300);
  const auto placed = place_phase(board(), transfers, {}, options_for(PlacementOrder::Optimised));
  ASSERT_TRUE(placed.has_value());
  EXPECT_LE(*free, placed->event_cycles);
}

// Sends of one tile whose transfers go on for different times after them:
// served longest tail first, as the bound assumes, the phase meets it.
TEST(PhaseLowerBound, OneSenderWithLongAndShortTailsIsMetByTheOptimisedOrder) {
  const std::vector<PhaseTransfer> transfers = {ordinary(0, {1}, 64), ordinary(0, {1400}, 64),
                                                ordinary(0, {2}, 64), ordinary(0, {1300}, 64)};
  const auto placed = place_phase(board(), transfers, {}, options_for(PlacementOrder::Optimised));
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->event_cycles, placed->lower_bound);
  EXPECT_LT(placed->event_cycles, *placed->given_event_cycles);
}

// ---------------------------------------------------------------------------
// Seeded random phases.

using testing::RandomPhase;

// Transfers on a window of the board, so that they contend for tiles:
// ordinary multicasts, loopbacks, paired transfers to whole pairs, transfers
// that reserve a tile, and base switches on sending tiles; receives share a
// few slots.
RandomPhase random_phase(std::uint64_t seed) {
  testing::RandomPhaseOptions options;
  options.fewest_tiles = 24;
  options.fewest_transfers = 6;
  options.paired_in = 5;
  options.most_pairs = 2;
  options.most_words = 160;
  options.loopback_in = 8;
  options.reserved_in = 8;
  options.slots = testing::PhaseSlots::Shared;
  return testing::random_phase(board(), seed, options);
}

// The order is a permutation, and on every switched tile the sends before the
// switch in the input come before the sends after it.
void expect_order_keeps_the_switches(const RandomPhase& phase, const std::vector<std::uint32_t>& order) {
  std::vector<std::uint32_t> sorted = order;
  std::ranges::sort(sorted);
  std::vector<std::uint32_t> every(phase.transfers.size());
  for (std::uint32_t i = 0; i < every.size(); ++i) every[i] = i;
  ASSERT_EQ(sorted, every);
  std::vector<std::size_t> position(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) position[order[k]] = k;
  for (const BaseSwitch& s : phase.switches) {
    for (std::uint32_t before = 0; before <= s.after_transfer; ++before) {
      if (phase.transfers[before].source != s.tile) continue;
      for (std::uint32_t after = s.after_transfer + 1; after < phase.transfers.size(); ++after) {
        if (phase.transfers[after].source != s.tile) continue;
        EXPECT_LT(position[before], position[after]) << "tile " << s.tile << ": " << before << " then " << after;
      }
    }
  }
}

// Every program decodes to its tile's event horizon, and the longest is the
// phase length; every transfer ends within the phase.
void expect_complete(const PlacedPhase& placed, std::size_t transfers) {
  ASSERT_EQ(placed.transfers.size(), transfers);
  EXPECT_LE(placed.lower_bound, placed.event_cycles);
  std::uint32_t longest = 0;
  for (const PhaseTileProgram& tile : placed.tiles) {
    const auto diagnostic = diagnose_plan_program(tile.program, std::nullopt);
    ASSERT_TRUE(diagnostic.has_value()) << "tile " << tile.tile;
    EXPECT_EQ(diagnostic->event_cycles, tile.event_cycles) << "tile " << tile.tile;
    EXPECT_EQ(board().physical(tile.tile), Result<std::uint16_t>(tile.physical));
    longest = std::max(longest, tile.event_cycles);
  }
  EXPECT_EQ(longest, placed.event_cycles);
  for (const PlacedTransfer& transfer : placed.transfers) EXPECT_LE(transfer.timing.horizon, placed.event_cycles);
}

constexpr std::uint64_t kRandomPhaseSeed = 0x706c6163656d656e;  // "placemen"
constexpr int kRandomPhases = 48;

TEST(PlacePhaseProperty, BothOrdersPlaceEveryTransferOnceAndKeepTheSwitches) {
  SplitMix64 seeds(kRandomPhaseSeed);
  for (int c = 0; c < kRandomPhases; ++c) {
    const std::uint64_t seed = seeds.next();
    SCOPED_TRACE(::testing::Message() << "case " << c << ", seed " << seed);
    const RandomPhase phase = random_phase(seed);
    const auto given = place_phase(board(), phase.transfers, phase.switches, options_for(PlacementOrder::Given));
    ASSERT_TRUE(given.has_value()) << given.error();
    expect_complete(*given, phase.transfers.size());
    expect_order_keeps_the_switches(phase, given->order);
    EXPECT_FALSE(given->given_event_cycles.has_value());

    const auto optimised =
        place_phase(board(), phase.transfers, phase.switches, options_for(PlacementOrder::Optimised));
    ASSERT_TRUE(optimised.has_value()) << optimised.error();
    expect_complete(*optimised, phase.transfers.size());
    expect_order_keeps_the_switches(phase, optimised->order);
    EXPECT_EQ(optimised->given_event_cycles, std::optional<std::uint32_t>(given->event_cycles));
    EXPECT_LE(optimised->event_cycles, given->event_cycles);
    EXPECT_EQ(optimised->lower_bound, given->lower_bound);

    // By the timing rules alone, encoded only at the end, both orders still
    // finish and the optimised one is no longer.
    PlacementOptions deferred = options_for(PlacementOrder::Optimised);
    deferred.deferred = true;
    const auto unvalidated = place_phase(board(), phase.transfers, phase.switches, deferred);
    ASSERT_TRUE(unvalidated.has_value()) << unvalidated.error();
    expect_complete(*unvalidated, phase.transfers.size());
    expect_order_keeps_the_switches(phase, unvalidated->order);
    EXPECT_LE(unvalidated->event_cycles, *unvalidated->given_event_cycles);
  }
}

TEST(PlacePhaseProperty, TheOptimisedOrderIsTheSameOnOneAndTwoThreads) {
  SplitMix64 seeds(kRandomPhaseSeed ^ 0x7468726561647321);  // "threads!"
  for (int c = 0; c < kRandomPhases / 4; ++c) {
    const std::uint64_t seed = seeds.next();
    SCOPED_TRACE(::testing::Message() << "case " << c << ", seed " << seed);
    const RandomPhase phase = random_phase(seed);
    PlacementOptions options = options_for(PlacementOrder::Optimised, 1);
    options.seed = seed;
    const auto one = place_phase(board(), phase.transfers, phase.switches, options);
    options.threads = 2;
    const auto two = place_phase(board(), phase.transfers, phase.switches, options);
    ASSERT_TRUE(one.has_value() && two.has_value());
    EXPECT_TRUE(*one == *two);
  }
}

// The offsets and order a placement reports rebuild the same programs on a
// fresh builder.
TEST(PlacePhaseProperty, TheReportedOffsetsAndOrderRebuildThePrograms) {
  SplitMix64 seeds(kRandomPhaseSeed ^ 0x72656275696c6421);  // "rebuild!"
  for (int c = 0; c < kRandomPhases / 4; ++c) {
    const std::uint64_t seed = seeds.next();
    SCOPED_TRACE(::testing::Message() << "case " << c << ", seed " << seed);
    const RandomPhase phase = random_phase(seed);
    const auto placed = place_phase(board(), phase.transfers, {}, options_for(PlacementOrder::Optimised));
    ASSERT_TRUE(placed.has_value()) << placed.error();
    auto fresh = PhaseProgramBuilder(static_cast<std::uint16_t>(board().tile_count())).with_receive_gaps(true);
    for (const std::uint32_t i : placed->order) {
      const PhaseTransfer& transfer = phase.transfers[i];
      const auto planned = plan_phase_transfer(board(), transfer);
      ASSERT_TRUE(planned.has_value());
      const auto prepared = prepare(planned->plan, transfer.source, transfer.receivers);
      ASSERT_TRUE(prepared.has_value());
      const auto timing = fresh.append_transfer_at(transfer.source, planned->reserved, transfer.receivers, *prepared,
                                                   placed->transfers[i].offset, transfer.words);
      ASSERT_TRUE(timing.has_value()) << timing.error();
      EXPECT_EQ(*timing, placed->transfers[i].timing);
    }
    const auto programs = fresh.finish();
    ASSERT_TRUE(programs.has_value()) << programs.error();
    EXPECT_EQ(programs->event_cycles, placed->event_cycles);
    for (const PhaseTileProgram& tile : placed->tiles) {
      EXPECT_EQ(programs->programs.at(tile.tile), std::optional<std::vector<std::uint32_t>>(tile.program));
    }
  }
}

// Progress rises from 0 to the total, one report at a time on the caller's
// thread, in either order and on one thread or two, and within each stint
// of the optimised order's work; in a phase of eight transfers too, whose
// orders are searched behind the list schedules.
TEST(PlacePhase, ReportsProgressFromNothingToTheTotal) {
  const RandomPhase large = random_phase(kRandomPhaseSeed);
  SplitMix64 rng(kRandomPhaseSeed);
  const RandomPhase eight = testing::random_phase(board(), rng, testing::crowded_options(8, 8));
  ASSERT_EQ(eight.transfers.size(), 8U);
  const struct {
    const RandomPhase& phase;
    PlacementOrder order;
    std::uint32_t threads;
  } cases[] = {{large, PlacementOrder::Given, 1},
               {large, PlacementOrder::Optimised, 1},
               {large, PlacementOrder::Optimised, 2},
               {eight, PlacementOrder::Optimised, 1},
               {eight, PlacementOrder::Optimised, 2}};
  for (const auto& c : cases) {
    const RandomPhase& phase = c.phase;
    SCOPED_TRACE(::testing::Message() << phase.transfers.size() << " transfers, "
                                      << (c.order == PlacementOrder::Given ? "given" : "optimised") << ", "
                                      << c.threads << " threads");
    std::vector<std::pair<std::size_t, std::size_t>> heard;
    const auto caller = std::this_thread::get_id();
    PlacementOptions options = options_for(c.order, c.threads);
    options.progress = [&](std::size_t done, std::size_t total) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      heard.emplace_back(done, total);
    };
    ASSERT_TRUE(place_phase(board(), phase.transfers, phase.switches, options).has_value());
    ASSERT_GE(heard.size(), 2U);
    const std::size_t total = heard.front().second;
    EXPECT_EQ(heard.front().first, 0U);
    EXPECT_EQ(heard.back().first, total);
    for (std::size_t k = 1; k < heard.size(); ++k) {
      EXPECT_EQ(heard[k].second, total);
      EXPECT_LT(heard[k - 1].first, heard[k].first) << "report " << k;
    }
    // The optimised order's pieces of work are stints of steps that report
    // as their transfers are placed, not once each piece is done.
    if (c.order == PlacementOrder::Optimised) {
      EXPECT_EQ(total % detail::kStintSteps, 0U);
      EXPECT_GT(heard.size(), 2 * total / detail::kStintSteps);
    }
  }
}

// On random phases in both orders the chain of waits runs from the phase end
// back to cycle 0 without gaps, every step released no later than it went,
// and no transfer has more slack than its own horizon leaves.
TEST(PlacePhaseProperty, TheChainOfWaitsCoversThePhase) {
  SplitMix64 seeds(kRandomPhaseSeed ^ 0x636861696e732121);  // "chains!!"
  for (int c = 0; c < kRandomPhases / 2; ++c) {
    const std::uint64_t seed = seeds.next();
    const RandomPhase phase = random_phase(seed);
    for (const PlacementOrder order : {PlacementOrder::Given, PlacementOrder::Optimised}) {
      SCOPED_TRACE(::testing::Message() << "case " << c << ", seed " << seed
                                        << (order == PlacementOrder::Given ? ", given" : ", optimised"));
      const auto placed = place_phase(board(), phase.transfers, phase.switches, options_for(order));
      ASSERT_TRUE(placed.has_value()) << placed.error();
      const auto chain = critical_chain(board(), phase.transfers, phase.switches, *placed);
      ASSERT_TRUE(chain.has_value()) << chain.error();
      ASSERT_FALSE(chain->steps.empty());
      EXPECT_EQ(chain->steps.front().end_cycles, placed->event_cycles);
      EXPECT_EQ(chain->steps.back().ready_cycles, 0U);
      std::int64_t covered = 0;
      for (std::size_t k = 0; k < chain->steps.size(); ++k) {
        const ChainStep& step = chain->steps[k];
        EXPECT_LE(step.ready_cycles, step.start_cycles) << "step " << k;
        if (k + 1 < chain->steps.size()) {
          EXPECT_EQ(step.ready_cycles, chain->steps[k + 1].end_cycles) << "step " << k;
        }
        covered += step.cycles();
      }
      EXPECT_EQ(covered, std::int64_t{placed->event_cycles});
      ASSERT_EQ(chain->slack.size(), phase.transfers.size());
      for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
        EXPECT_LE(chain->slack[i], placed->event_cycles - placed->transfers[i].timing.horizon) << "transfer " << i;
      }
    }
  }
}

// The shortest length the given placement makes of any order of `phase`.
std::uint32_t best_given_order(const std::vector<PhaseTransfer>& phase) {
  std::vector<std::size_t> order(phase.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
  do {
    std::vector<PhaseTransfer> ordered;
    for (const std::size_t i : order) ordered.push_back(phase[i]);
    const auto placed = place_phase(board(), ordered, {}, options_for(PlacementOrder::Given));
    if (placed) best = std::min(best, placed->event_cycles);
  } while (std::next_permutation(order.begin(), order.end()));
  return best;
}

// The optimised order is never longer than the best order, with one thread
// or two.
void expect_no_order_beats_the_optimised_one(const std::vector<PhaseTransfer>& phase) {
  const std::uint32_t best = best_given_order(phase);
  for (const std::uint32_t threads : {1U, 2U}) {
    const auto optimised = place_phase(board(), phase, {}, options_for(PlacementOrder::Optimised, threads));
    ASSERT_TRUE(optimised.has_value()) << optimised.error();
    EXPECT_LE(optimised->event_cycles, best) << threads << " threads";
    expect_complete(*optimised, phase.size());
  }
}

// Small phases are searched over every order. Three transfers of tile 342 to
// its neighbours and one from 340 back: the chains of list schedules place
// it in 251 cycles, the order 3, 0, 1, 2 in 175.
TEST(PlacePhaseProperty, NoOrderOfASmallPhaseBeatsTheOptimisedOne) {
  PhaseTransfer first = paired(342, {340, 341}, 31);
  first.send_address = 0x0;
  PhaseTransfer second = ordinary(342, {341, 340}, 1);
  second.send_address = 0xf8;
  second.receive_addresses = {0x600f8, 0x600f8};
  PhaseTransfer third = ordinary(342, {341}, 52);
  third.reserved = Tiles{341, 340};
  third.send_address = 0x100;
  third.receive_addresses = {0x60100};
  PhaseTransfer fourth = ordinary(340, {341, 342}, 4);
  fourth.send_address = 0x0;
  fourth.receive_addresses = {0x602a0, 0x60000};
  {
    SCOPED_TRACE("four transfers around tile 342");
    expect_no_order_beats_the_optimised_one({first, second, third, fourth});
  }
  SplitMix64 rng(0x6578686175737421);  // "exhaust!"
  for (int c = 0; c < 24; ++c) {
    const std::vector<PhaseTransfer> phase = testing::random_phase(board(), rng, testing::crowded_options(2, 6)).transfers;
    SCOPED_TRACE(::testing::Message() << "case " << c << ", " << phase.size() << " transfers");
    expect_no_order_beats_the_optimised_one(phase);
  }
}

// Phases of seven transfers have their orders searched within a number of
// tries, enough on a crowded one to find its best order, which the list
// schedules alone miss on this one, the fifth drawn here (217 cycles against
// 215; three of the first eight such phases come out longer than their best
// order without the search).
TEST(PlacePhaseProperty, TheOrderSearchFindsTheBestOrderOfSevenTransfers) {
  SplitMix64 rng(0x7365766e6f726473);  // "sevnords"
  std::vector<PhaseTransfer> phase;
  for (int c = 0; c < 5; ++c) phase = testing::random_phase(board(), rng, testing::crowded_options(7, 7)).transfers;
  expect_no_order_beats_the_optimised_one(phase);
}

}  // namespace
}  // namespace vexil_exchange
