// The phase program builder: empty phases, tile and set errors that leave
// every schedule as it was, the shared validation budget, base switches
// between receive controls, and whole random phases on the 1472-tile board.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <thread>
#include <utility>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "detail/builder_access.hpp"
#include "support/printers.hpp"
#include "support/board.hpp"
#include "support/random_phase.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "support/schedule_layout.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/diagnostics/validation.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

using PhaseProgramBuilderTestAccess = detail::PhaseProgramBuilderAccess;

// A prepared transfer refers to its plan, so only a plan that outlives the
// call can be prepared: never a temporary, with or without its tiles.
template <class P>
concept Preparable = requires(P&& plan) { prepare(std::forward<P>(plan)); };
template <class P>
concept PreparableForTiles = requires(P&& plan, std::span<const std::uint16_t> tiles) {
  prepare(std::forward<P>(plan), std::uint16_t{0}, tiles);
};
static_assert(Preparable<const MulticastPlan&> && Preparable<MulticastPlan&>);
static_assert(!Preparable<MulticastPlan> && !Preparable<const MulticastPlan>);
static_assert(PreparableForTiles<const MulticastPlan&> && PreparableForTiles<MulticastPlan&>);
static_assert(!PreparableForTiles<MulticastPlan> && !PreparableForTiles<const MulticastPlan>);

namespace {

using Tiles = std::vector<std::uint16_t>;

using testing::board;

MulticastPlan plan_multicast(std::uint16_t source, const Tiles& receivers, std::uint32_t words) {
  auto plan = board().multicast(source, receivers, words, 0);
  EXPECT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
  return plan.value_or(MulticastPlan{});
}

PreparedTransfer prepared_plan(const MulticastPlan& plan) {
  auto prepared = prepare(plan);
  EXPECT_TRUE(prepared.has_value()) << ::testing::PrintToString(prepared.error());
  return std::move(*prepared);
}

template <class T>
Result<T> error(ExchangeError e) {
  return std::unexpected(e);
}

TEST(PhaseProgramBuilder, EmptyPhaseHasNoProgramsAndNoLength) {
  const auto four = PhaseProgramBuilder(4).finish();
  EXPECT_EQ(four, (Result<PhasePrograms>{PhasePrograms{{std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                                      {0, 0, 0, 0},
                                                      0}}));
  EXPECT_EQ(PhaseProgramBuilder(0).finish(), Result<PhasePrograms>{PhasePrograms{}});
}

TEST(PhaseProgramBuilder, TextFormNamesEveryField) {
  const PhasePrograms programs{{std::vector<std::uint32_t>{0x40A00006, 0x43A00000}, std::nullopt}, {7, 0}, 7};
  std::ostringstream text;
  text << programs;
  EXPECT_EQ(text.str(),
            "PhasePrograms { programs: [Some([0x40A00006, 0x43A00000]), None], tile_event_cycles: [7, 0], "
            "event_cycles: 7 }");
}

// Every operation that names a tile outside a 4-tile builder fails with that
// tile, and a receiver list that does not match the plan's rows fails first.
TEST(PhaseProgramBuilder, RejectsTilesOutsideTheBuilderAndMismatchedRowCounts) {
  const MulticastPlan to_two = plan_multicast(0, {2}, 64);
  const MulticastPlan to_four = plan_multicast(0, {4}, 64);
  const MulticastPlan from_four = plan_multicast(4, {2}, 64);
  const PreparedTransfer p2 = prepared_plan(to_two);
  const PreparedTransfer p4 = prepared_plan(to_four);
  const PreparedTransfer f4 = prepared_plan(from_four);
  const Tiles none;
  const Tiles two = {2};
  const Tiles four = {4};
  const Tiles two_three = {2, 3};
  PhaseProgramBuilder builder(4);
  const auto searched = [&](std::uint16_t source, const Tiles& reserved, const Tiles& receivers,
                            const PreparedTransfer& plan) {
    return builder.earliest_transfer_offset(source, reserved, receivers, plan, 64, 0);
  };
  const auto deferred = [&](std::uint16_t source, const Tiles& reserved, const Tiles& receivers,
                            const PreparedTransfer& plan) {
    return builder.earliest_transfer_offset_deferred(source, reserved, receivers, plan, 64, 0);
  };
  const auto appended = [&](std::uint16_t source, const Tiles& reserved, const Tiles& receivers,
                            const PreparedTransfer& plan) -> Result<std::uint32_t> {
    const auto timing = builder.append_transfer_at(source, reserved, receivers, plan, 0, 64);
    if (!timing) return std::unexpected(timing.error());
    return timing->horizon;
  };
  const Result<std::uint32_t> tile_four = error<std::uint32_t>(ExchangeError::tile(4));
  const Result<std::uint32_t> row_count = error<std::uint32_t>(ExchangeError::schedule("receiver row count"));
  const struct {
    const char* what;
    std::function<Result<std::uint32_t>()> run;
    Result<std::uint32_t> want;
  } cases[] = {
      {"horizon of tile 4", [&] { return builder.tile_event_cycles(4); }, tile_four},
      {"search from tile 4", [&] { return searched(4, none, two, f4); }, tile_four},
      {"search to tile 4", [&] { return searched(0, none, four, p4); }, tile_four},
      {"search reserving tile 4", [&] { return searched(0, four, two, p2); }, tile_four},
      {"deferred search from tile 4", [&] { return deferred(4, none, two, f4); }, tile_four},
      {"deferred search to tile 4", [&] { return deferred(0, none, four, p4); }, tile_four},
      {"append from tile 4", [&] { return appended(4, none, two, f4); }, tile_four},
      {"append to tile 4", [&] { return appended(0, none, four, p4); }, tile_four},
      {"append reserving tile 4", [&] { return appended(0, four, two, p2); }, tile_four},
      {"search with two receivers for one row", [&] { return searched(0, none, two_three, p2); }, row_count},
      {"deferred search with two receivers for one row", [&] { return deferred(0, none, two_three, p2); }, row_count},
      {"append with two receivers for one row", [&] { return appended(0, none, two_three, p2); }, row_count},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), c.want);
    EXPECT_EQ(builder.tile_states(), std::vector<TileProgramSchedule>(4));
  }
  EXPECT_EQ(builder.switch_outgoing_base(4, 15), Result<void>{std::unexpected(ExchangeError::tile(4))});
}

// A fixture with one transfer from tile 0 to tile 2 already committed, so that
// a failure has schedules and cached encodings to disturb.
class FailedTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(place(plan_, Tiles{2}).has_value());
    before_ = builder_.finish();
    ASSERT_TRUE(before_.has_value()) << before_.error();
    schedules_ = builder_.tile_states();
  }

  Result<std::uint32_t> place(const PreparedTransfer& plan, const Tiles& receivers) {
    const auto offset = builder_.earliest_transfer_offset(0, {}, receivers, plan, 64, 0);
    if (!offset) return offset;
    const auto timing = builder_.append_transfer_at(0, {}, receivers, plan, *offset, 64);
    if (!timing) return std::unexpected(timing.error());
    return offset;
  }

  void expect_unchanged() {
    EXPECT_EQ(builder_.tile_states(), schedules_);
    EXPECT_EQ(builder_.finish(), before_);
  }

  MulticastPlan rows_ = plan_multicast(0, {2}, 64);
  PreparedTransfer plan_ = prepared_plan(rows_);
  PhaseProgramBuilder builder_{4};
  Result<PhasePrograms> before_;
  std::vector<TileProgramSchedule> schedules_;
};

TEST_F(FailedTransfer, RepeatedReceiverIsRejectedByTheTrialAndTheAppend) {
  // The planner refuses a repeated receiver, so the rows are put together
  // here: tile 2's row twice.
  const MulticastPlan twice{rows_.sender, {rows_.receivers[0], rows_.receivers[0]}};
  const PreparedTransfer plan = prepared_plan(twice);
  const Tiles receivers = {2, 2};
  EXPECT_EQ(builder_.earliest_transfer_offset(0, {}, receivers, plan, 64, 0),
            error<std::uint32_t>(ExchangeError::duplicate_tile()));
  EXPECT_FALSE(PhaseProgramBuilderTestAccess::staged(builder_).has_value());
  expect_unchanged();
  const auto offset = builder_.earliest_transfer_offset_deferred(0, {}, receivers, plan, 64, 0);
  ASSERT_TRUE(offset.has_value()) << offset.error();
  EXPECT_EQ(builder_.append_transfer_at(0, {}, receivers, plan, *offset, 64),
            error<PhaseTransferTiming>(ExchangeError::duplicate_tile()));
  expect_unchanged();
}

TEST_F(FailedTransfer, RepeatedOrSourceReservedTileIsRejectedAndDropsTheTrial) {
  const struct {
    const char* what;
    Tiles reserved;
  } cases[] = {
      {"reserved tile listed twice", {1, 1}},
      {"reserved tile equal to the source", {0}},
      {"reserved tile listed twice after a receiver", {2, 3, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto offset = builder_.earliest_transfer_offset(0, c.reserved, Tiles{2}, plan_, 64, 0);
    ASSERT_TRUE(offset.has_value()) << offset.error();
    ASSERT_TRUE(PhaseProgramBuilderTestAccess::staged(builder_).has_value());
    EXPECT_EQ(builder_.append_transfer_at(0, c.reserved, Tiles{2}, plan_, *offset, 64),
              error<PhaseTransferTiming>(ExchangeError::duplicate_tile()));
    EXPECT_FALSE(PhaseProgramBuilderTestAccess::staged(builder_).has_value());
    expect_unchanged();
  }
}

TEST_F(FailedTransfer, BudgetFailureKeepsTheStagedTrialAndTheCounter) {
  PhaseProgramBuilder builder = PhaseProgramBuilder(4).with_validation_budget(2);
  const auto offset = builder.earliest_transfer_offset(0, {}, Tiles{2}, plan_, 64, 0);
  ASSERT_TRUE(offset.has_value()) << offset.error();
  const auto staged = PhaseProgramBuilderTestAccess::staged(builder);
  ASSERT_TRUE(staged.has_value());
  // The trial cached the encodings of the empty tiles it touched.
  const std::vector<TileProgramSchedule> schedules = builder.tile_states();
  // A matching search costs nothing; another transfer needs two entries.
  EXPECT_EQ(builder.earliest_transfer_offset(0, {}, Tiles{2}, plan_, 64, 0), offset);
  EXPECT_EQ(builder.earliest_transfer_offset(0, {}, Tiles{2}, plan_, 64, *offset + 1),
            error<std::uint32_t>(ExchangeError::validation_budget_exceeded()));
  EXPECT_EQ(PhaseProgramBuilderTestAccess::staged(builder), staged);
  EXPECT_EQ(builder.validation_budget_remaining(), std::optional<std::uint64_t>{0});
  EXPECT_EQ(builder.tile_states(), schedules);
}

// A named builder takes a budget in place, and a second call starts a fresh
// counter that copies made before it do not share.
TEST(PhaseProgramBuilder, NamedBuilderTakesABudgetInPlace) {
  const MulticastPlan rows = plan_multicast(0, {2}, 64);
  const PreparedTransfer plan = prepared_plan(rows);
  PhaseProgramBuilder builder(4);
  EXPECT_EQ(builder.validation_budget_remaining(), std::nullopt);
  EXPECT_EQ(&builder.with_validation_budget(5), &builder);
  EXPECT_EQ(builder.validation_budget_remaining(), std::optional<std::uint64_t>{5});
  const PhaseProgramBuilder before = builder;
  ASSERT_TRUE(builder.earliest_transfer_offset(0, {}, Tiles{2}, plan, 64, 0).has_value());
  EXPECT_EQ(before.validation_budget_remaining(), std::optional<std::uint64_t>{3});
  builder.with_validation_budget(7);
  EXPECT_EQ(builder.validation_budget_remaining(), std::optional<std::uint64_t>{7});
  EXPECT_EQ(before.validation_budget_remaining(), std::optional<std::uint64_t>{3});
}

// Copies of a builder, on several threads, draw from one counter: each trial
// on an empty 4-tile builder costs two entries, so a budget of 10 admits
// exactly five of eight.
TEST(PhaseProgramBuilder, CopiesDrawWholeTrialsFromOneBudget) {
  const MulticastPlan rows = plan_multicast(0, {2}, 64);
  const PreparedTransfer plan = prepared_plan(rows);
  const PhaseProgramBuilder original = PhaseProgramBuilder(4).with_validation_budget(10);
  std::vector<PhaseProgramBuilder> copies(8, original);
  std::atomic<int> admitted = 0;
  std::atomic<int> refused = 0;
  {
    std::vector<std::jthread> threads;
    for (PhaseProgramBuilder& copy : copies) {
      threads.emplace_back([&copy, &plan, &admitted, &refused] {
        const auto offset = copy.earliest_transfer_offset(0, {}, Tiles{2}, plan, 64, 0);
        if (offset) ++admitted;
        if (!offset && offset.error() == ExchangeError::validation_budget_exceeded()) ++refused;
      });
    }
  }
  EXPECT_EQ(admitted.load(), 5);
  EXPECT_EQ(refused.load(), 3);
  EXPECT_EQ(original.validation_budget_remaining(), std::optional<std::uint64_t>{0});
  EXPECT_EQ(PhaseProgramBuilder(4).validation_budget_remaining(), std::nullopt);
}

// A tile whose last send ends at cycle 100, with receive controls at 105 and
// 120: the control at 105 issues within 13 cycles of 100, so the write issues
// at 105 and takes effect at 118, before the control at 120.
TEST(PhaseProgramBuilder, BaseSwitchGoesIntoTheFirstGapBetweenControls) {
  const MulticastPlan outgoing = plan_multicast(0, {2}, 16);
  const auto sender = scheduled_sender_timing(outgoing.sender, 0);
  ASSERT_TRUE(sender.has_value()) << sender.error();
  ASSERT_LT(sender->payload_end, 100u);
  const std::uint32_t shift = 100 - sender->payload_end;
  const MulticastPlan incoming = plan_multicast(1, {0}, 16);
  const auto receive = receive_row_timing(incoming.receivers[0], 0);
  ASSERT_TRUE(receive.has_value()) << receive.error();
  const auto event_of = [&](ReceiveEventKind kind, std::uint32_t cycles) {
    const auto found = std::ranges::find(receive->events, kind, &ReceiveEvent::kind);
    EXPECT_TRUE(found != receive->events.end()) << kind;
    return ReceiveEvent{cycles, found == receive->events.end() ? 0 : found->instruction, kind};
  };

  PhaseProgramBuilder builder(4);
  TileProgramSchedule& tile = PhaseProgramBuilderTestAccess::tile(builder, 0);
  TileProgramScheduleTestAccess::senders(tile).push(
      ScheduledSenderRow{outgoing.sender, sender->payload_start + shift, 100});
  TileProgramScheduleTestAccess::receive_events(tile).push(event_of(ReceiveEventKind::OrdinarySource, 105));
  TileProgramScheduleTestAccess::receive_events(tile).push(event_of(ReceiveEventKind::Pointer, 120));
  TileProgramScheduleTestAccess::event_cycles(tile) = std::max(sender->horizon + shift, 130u);
  const std::uint32_t horizon = tile.event_cycles();

  ASSERT_EQ(builder.switch_outgoing_base(0, 15), Result<void>{});
  const TileProgramSchedule& switched = builder.tile_states()[0];
  EXPECT_EQ(switched.base_switches(), std::vector<std::uint32_t>{118});
  ASSERT_EQ(switched.receive_events().len(), 3u);
  EXPECT_EQ(switched.receive_events()[1].cycles, 118u);
  EXPECT_EQ(switched.receive_events()[1].kind, ReceiveEventKind::OutgoingBase);
  EXPECT_EQ(switched.event_cycles(), horizon);
  EXPECT_TRUE(TileProgramScheduleTestAccess::encoded(switched).has_value());

  // On an empty tile the new base takes effect 13 cycles into the phase, and
  // a second switch waits for the first.
  ASSERT_EQ(builder.switch_outgoing_base(1, 6), Result<void>{});
  EXPECT_EQ(builder.tile_states()[1].base_switches(), std::vector<std::uint32_t>{13});
  EXPECT_EQ(builder.tile_event_cycles(1), Result<std::uint32_t>{13});
  ASSERT_EQ(builder.switch_outgoing_base(1, 7), Result<void>{});
  EXPECT_EQ(builder.tile_states()[1].base_switches(), (std::vector<std::uint32_t>{13, 26}));
  EXPECT_TRUE(builder.finish().has_value());
}

// Whether every rule of the offset search admits `offset`: the source's
// sends, each reserved tile's outgoing path, each receiver's timeline.
bool all_rules_admit(const PhaseProgramBuilder& builder, std::uint16_t source, const Tiles& reserved,
                     const Tiles& receivers, const PreparedTransfer& plan, std::uint32_t words,
                     std::uint32_t offset) {
  const auto& tiles = builder.tile_states();
  if (earliest_sender_offset(tiles[source], plan.sender, offset) != Result<std::uint32_t>{offset}) return false;
  for (const std::uint16_t tile : reserved) {
    const auto& schedule = tiles[tile];
    const std::uint32_t last_end = schedule.senders().empty() ? 0 : schedule.senders().last()->end_cycles;
    if (offset < std::max(last_end, schedule.reserved_sender_end())) return false;
  }
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    const auto admitted = earliest_receiver_offset(tiles[receivers[i]], plan.receivers[i], words, offset);
    if (admitted != Result<std::uint32_t>{offset}) return false;
  }
  return true;
}

// Sixty-four multicasts of up to 128 words to up to three receivers among
// the first 16 tiles, about one in three with reserved tiles.
constexpr std::uint16_t kCrowdedTiles = 16;
testing::RandomPhaseOptions crowded_with_reserved_tiles() {
  testing::RandomPhaseOptions options;
  options.fewest_tiles = options.most_tiles = kCrowdedTiles;
  options.from_tile_zero = true;
  options.fewest_transfers = options.most_transfers = 64;
  options.paired_in = 0;
  options.loopback_in = 0;
  options.most_receivers = 3;
  options.most_words = 128;
  options.reserved_in = 3;
  options.most_switches = 0;
  return options;
}

// The deferred search on crowded tiles, with reserved tiles, returns an
// offset every rule admits and no earlier one that all of them admit (checked
// over the 200 offsets before it); the validated search never returns an
// earlier offset.
TEST(PhaseProgramBuilder, OffsetSearchFindsTheFirstOffsetAllRulesAdmit) {
  constexpr std::uint64_t kSeed = 0x6669786564;  // "fixed"
  SplitMix64 rng(kSeed);
  const auto drawn = testing::random_phase(board(), rng, crowded_with_reserved_tiles());
  PhaseProgramBuilder builder(kCrowdedTiles);
  for (std::size_t index = 0; index < drawn.transfers.size(); ++index) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", transfer " << index);
    const PhaseTransfer& transfer = drawn.transfers[index];
    const std::uint16_t source = transfer.source;
    const Tiles& receivers = transfer.receivers;
    const Tiles reserved = transfer.reserved.value_or(Tiles{});
    const std::uint32_t words = transfer.words;
    const MulticastPlan plan = plan_multicast(source, receivers, words);
    const PreparedTransfer prepared = prepared_plan(plan);
    const auto requested = static_cast<std::uint32_t>(rng.below(64));
    const auto deferred =
        builder.earliest_transfer_offset_deferred(source, reserved, receivers, prepared, words, requested);
    ASSERT_TRUE(deferred.has_value()) << deferred.error();
    EXPECT_TRUE(all_rules_admit(builder, source, reserved, receivers, prepared, words, *deferred));
    for (std::uint32_t earlier = std::max(requested, *deferred - std::min(*deferred, 200u)); earlier < *deferred;
         ++earlier) {
      ASSERT_FALSE(all_rules_admit(builder, source, reserved, receivers, prepared, words, earlier)) << earlier;
    }
    const auto validated = builder.earliest_transfer_offset(source, reserved, receivers, prepared, words, requested);
    ASSERT_TRUE(validated.has_value()) << validated.error();
    EXPECT_GE(*validated, *deferred);
    ASSERT_TRUE(builder.append_transfer_at(source, reserved, receivers, prepared, *validated, words).has_value());
  }
  EXPECT_TRUE(builder.finish().has_value());
}

// What the deferred search made of the touched tiles at the offset it
// returns, committed by the append, leaves every tile as an append that
// makes them afresh: crowded seeded transfers with reserved tiles, receives
// going into gaps, on two builders side by side. A transfer the append
// refuses (a repeated receiver, which the search leaves to the append) is
// refused the same way.
TEST(PhaseProgramBuilder, WhatTheDeferredSearchMadeCommitsAsAFreshAppend) {
  constexpr std::uint64_t kSeed = 0x6b657074;  // "kept"
  SplitMix64 rng(kSeed);
  const auto drawn = testing::random_phase(board(), rng, crowded_with_reserved_tiles());
  PhaseProgramBuilder committed = PhaseProgramBuilder(kCrowdedTiles).with_receive_gaps(true);
  PhaseProgramBuilder fresh = PhaseProgramBuilder(kCrowdedTiles).with_receive_gaps(true);
  for (std::size_t index = 0; index < drawn.transfers.size(); ++index) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", transfer " << index);
    const PhaseTransfer& transfer = drawn.transfers[index];
    const Tiles reserved = transfer.reserved.value_or(Tiles{});
    const MulticastPlan plan = plan_multicast(transfer.source, transfer.receivers, transfer.words);
    const PreparedTransfer prepared = prepared_plan(plan);
    detail::PhaseProgramBuilderAccess::Prepared made;
    const auto offset = detail::PhaseProgramBuilderAccess::deferred_offset(
        committed, transfer.source, reserved, transfer.receivers, prepared, transfer.words, 0, made);
    ASSERT_TRUE(offset.has_value()) << offset.error();
    EXPECT_FALSE(made.updates.empty());
    EXPECT_EQ(fresh.earliest_transfer_offset_deferred(transfer.source, reserved, transfer.receivers, prepared,
                                                      transfer.words, 0),
              offset);
    EXPECT_EQ(detail::PhaseProgramBuilderAccess::append_prepared(committed, transfer.source, reserved,
                                                                 transfer.receivers, prepared, *offset,
                                                                 transfer.words, std::move(made)),
              fresh.append_transfer_at(transfer.source, reserved, transfer.receivers, prepared, *offset,
                                       transfer.words));
    ASSERT_EQ(committed.tile_states(), fresh.tile_states());
  }

  const Tiles twice = {2, 2};
  // The planner refuses a repeated receiver; the plan is laid out by hand.
  const MulticastPlan to_two = plan_multicast(0, {2}, 8);
  const MulticastPlan twice_to_two{to_two.sender, {to_two.receivers[0], to_two.receivers[0]}};
  const PreparedTransfer repeated = prepared_plan(twice_to_two);
  detail::PhaseProgramBuilderAccess::Prepared made;
  const auto offset = detail::PhaseProgramBuilderAccess::deferred_offset(committed, 0, {}, twice, repeated, 8, 0, made);
  ASSERT_TRUE(offset.has_value()) << offset.error();
  EXPECT_TRUE(made.updates.empty());
  EXPECT_EQ(detail::PhaseProgramBuilderAccess::append_prepared(committed, 0, {}, twice, repeated, *offset, 8,
                                                               std::move(made)),
            error<PhaseTransferTiming>(ExchangeError::duplicate_tile()));
  ASSERT_EQ(fresh.earliest_transfer_offset_deferred(0, {}, twice, repeated, 8, 0), offset);
  EXPECT_EQ(fresh.append_transfer_at(0, {}, twice, repeated, *offset, 8),
            error<PhaseTransferTiming>(ExchangeError::duplicate_tile()));
  EXPECT_EQ(committed.tile_states(), fresh.tile_states());
  EXPECT_EQ(committed.finish(), fresh.finish());
}

// Random multicasts on the 1472-tile board, among 12 neighbouring tiles so
// that they crowd each other, each at its earliest validated offset: the
// phase finishes, every program validates against its schedule, and a second
// builder given the same transfers at the same offsets through appends alone
// finishes with the same programs.
TEST(PhaseProgramBuilder, RandomPhasesFinishAndMatchPlainAppends) {
  constexpr std::uint64_t kSeed = 0x7068617365;  // "phase"
  SplitMix64 rng(kSeed);
  const std::uint16_t tile_count = board().tile_count();
  testing::RandomPhaseOptions options;
  options.fewest_tiles = options.most_tiles = 12;
  options.fewest_transfers = options.most_transfers = 48;
  options.paired_in = 0;
  options.loopback_in = 0;
  options.most_receivers = 4;
  options.most_words = 256;
  options.reserved_in = 0;
  options.most_switches = 0;
  for (int round = 0; round < 3; ++round) {
    const auto drawn = testing::random_phase(board(), rng, options);
    Tiles pool;
    for (const PhaseTransfer& transfer : drawn.transfers) {
      for (const std::uint16_t tile : transfer.receivers) {
        if (std::ranges::find(pool, tile) == pool.end()) pool.push_back(tile);
      }
      if (std::ranges::find(pool, transfer.source) == pool.end()) pool.push_back(transfer.source);
    }
    struct Placed {
      std::uint16_t source;
      Tiles receivers;
      std::uint32_t words;
      MulticastPlan plan;
      std::uint32_t offset;
    };
    std::vector<Placed> placed;
    PhaseProgramBuilder builder(tile_count);
    for (std::size_t index = 0; index < drawn.transfers.size(); ++index) {
      SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", round " << round << ", transfer " << index);
      const std::uint16_t source = drawn.transfers[index].source;
      const Tiles& receivers = drawn.transfers[index].receivers;
      const std::uint32_t words = drawn.transfers[index].words;
      MulticastPlan plan = plan_multicast(source, receivers, words);
      const PreparedTransfer prepared = prepared_plan(plan);
      const auto offset = builder.earliest_transfer_offset(source, {}, receivers, prepared, words, 0);
      ASSERT_TRUE(offset.has_value()) << offset.error();
      const auto timing = builder.append_transfer_at(source, {}, receivers, prepared, *offset, words);
      ASSERT_TRUE(timing.has_value()) << timing.error();
      EXPECT_GE(builder.tile_event_cycles(source).value_or(0), timing->sender_horizon);
      placed.push_back({source, receivers, words, std::move(plan), *offset});
    }
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", round " << round);
    const auto programs = builder.finish();
    ASSERT_TRUE(programs.has_value()) << programs.error();
    for (const std::uint16_t tile : pool) {
      ASSERT_TRUE(programs->programs[tile].has_value()) << "tile " << tile;
      const auto valid = validate_tile_program(tile, builder.tile_states()[tile], *programs->programs[tile]);
      EXPECT_TRUE(valid.has_value()) << "tile " << tile << ": " << valid.error();
    }

    PhaseProgramBuilder plain(tile_count);
    for (const Placed& transfer : placed) {
      const PreparedTransfer prepared = prepared_plan(transfer.plan);
      ASSERT_TRUE(
          plain.append_transfer_at(transfer.source, {}, transfer.receivers, prepared, transfer.offset, transfer.words)
              .has_value());
    }
    EXPECT_EQ(plain.finish(), programs);
  }
}

}  // namespace
}  // namespace vexil_exchange

namespace vexil_exchange {
namespace {

// Found by fuzzing the builder: two explicit appends at one offset, an
// ordinary transfer from tile 34 and a paired loopback from 35, leave tile
// 35 with a receive control on the first word of its send, which no program
// can encode (append_transfer_at does not encode). A search for another
// transfer on those tiles cannot help that at any offset and says so, rather
// than pass on the tile's error as if the new transfer had caused it; on
// tiles that encode, the same transfer finds an offset.
TEST(PhaseProgramBuilder, SearchOnTilesThatDoNotEncodeSaysSo) {
  const std::uint16_t tiles = static_cast<std::uint16_t>(board().tile_count());
  const MulticastPlan ordinary = plan_multicast(34, {0}, 613);
  const auto loopback_plan = [](std::uint32_t items) {
    auto plan = board().paired_multicast(35, Tiles{34, 35}, items);
    EXPECT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
    return plan.value_or(MulticastPlan{});
  };
  const MulticastPlan first_loopback = loopback_plan(137);
  const MulticastPlan second_loopback = loopback_plan(187);
  const Tiles pair{34, 35};

  PhaseProgramBuilder builder(tiles);
  ASSERT_TRUE(builder.append_transfer_at(34, {}, Tiles{0}, prepared_plan(ordinary), 1535, 613).has_value());
  ASSERT_TRUE(builder.append_transfer_at(35, {}, pair, prepared_plan(first_loopback), 1535, 137).has_value());
  EXPECT_EQ(builder.finish(), error<PhasePrograms>(ExchangeError::schedule("unencodable initial send control")));
  EXPECT_EQ(builder.earliest_transfer_offset(35, {}, pair, prepared_plan(second_loopback), 187, 0),
            error<std::uint32_t>(ExchangeError::schedule("touched tile unencodable")));

  PhaseProgramBuilder searched(tiles);
  for (const auto& [source, receivers, plan, words] :
       {std::tuple{std::uint16_t{34}, Tiles{0}, &ordinary, 613U}, std::tuple{std::uint16_t{35}, pair, &first_loopback, 137U},
        std::tuple{std::uint16_t{35}, pair, &second_loopback, 187U}}) {
    const auto prepared = prepared_plan(*plan);
    const auto offset = searched.earliest_transfer_offset(source, {}, receivers, prepared, words, 1535);
    ASSERT_TRUE(offset.has_value()) << ::testing::PrintToString(offset.error());
    ASSERT_TRUE(searched.append_transfer_at(source, {}, receivers, prepared, *offset, words).has_value());
  }
  EXPECT_TRUE(searched.finish().has_value());
}

}  // namespace
}  // namespace vexil_exchange
