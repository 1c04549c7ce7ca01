// Registered checks that drive the phase program builder end to end: staged
// trials and their commits, the validation budget, outgoing base switches,
// loopback and paired multicasts, and speculative trials against encodings
// from scratch.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "detail/schedule_encoder.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"
#include "detail/builder_access.hpp"
#include "support/schedule_layout.hpp"

namespace vexil_exchange {
namespace {

using BuilderAccess = detail::PhaseProgramBuilderAccess;
using ScheduleAccess = TileProgramScheduleTestAccess;

// One transfer as a caller plans it: its plan stays alive for the prepared
// transfer that refers to it.
struct Transfer {
  std::uint16_t source = 0;
  // Tiles the transfer occupies besides its source and receivers. The paired tests put the
  // source's partner here; plain multicasts leave it empty.
  std::vector<std::uint16_t> reserved;
  std::vector<std::uint16_t> receivers;
  std::uint32_t words = 0;
  MulticastPlan plan;
};

// A multicast of `words` words, its sender row reading from `sender_address`
// and every receiver row writing to `receive_address` when they are given.
Transfer multicast(const Topology& topology, std::uint16_t source, std::vector<std::uint16_t> receivers,
                   std::uint32_t words, std::optional<std::uint32_t> sender_address = std::nullopt,
                   std::optional<std::uint32_t> receive_address = std::nullopt) {
  // The receivers move into the transfer first, so the planning call has to read
  // transfer.receivers: the parameter no longer holds them.
  Transfer transfer{source, {}, std::move(receivers), words, {}};
  auto plan = topology.multicast(source, transfer.receivers, words, 0);
  EXPECT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
  // EXPECT_TRUE records the failure but does not leave the function, and the ASSERT macros cannot
  // be used where a value is returned. The early return keeps the missing plan from being
  // dereferenced.
  if (!plan) return transfer;
  transfer.plan = std::move(*plan);
  if (sender_address) {
    EXPECT_EQ(patch_sender_address(transfer.plan.sender, *sender_address), Result<void>{});
  }
  if (receive_address) {
    for (Row& row : transfer.plan.receivers) {
      EXPECT_EQ(patch_receiver_address(row, *receive_address), Result<void>{});
    }
  }
  return transfer;
}

// Places the transfer at its earliest validated offset and appends it there.
Result<std::uint32_t> place(PhaseProgramBuilder& builder, const Transfer& transfer) {
  const auto prepared = prepare(transfer.plan);
  if (!prepared) return std::unexpected(prepared.error());
  // The search starts at offset 0 for every transfer, so the builder alone decides where it fits
  // among those already placed.
  const auto offset =
      builder.earliest_transfer_offset(transfer.source, transfer.reserved, transfer.receivers, *prepared,
                                       transfer.words, 0);
  if (!offset) return offset;
  // Repeating the arguments of the search together with the offset it found lets the append commit
  // the staged trial instead of preparing the transfer again.
  const auto timing = builder.append_transfer_at(transfer.source, transfer.reserved, transfer.receivers, *prepared,
                                                 *offset, transfer.words);
  if (!timing) return std::unexpected(timing.error());
  return offset;
}

// Every cached encoding of the builder's tiles has the words of an encoding
// from scratch of the same schedule.
void expect_cached_encodings_match_full_encoding(const PhaseProgramBuilder& builder) {
  for (std::size_t tile = 0; tile < builder.tile_states().size(); ++tile) {
    const TileProgramSchedule& schedule = builder.tile_states()[tile];
    const auto cached = ScheduleAccess::encoded(schedule).get();
    // A tile that holds no cached encoding has nothing to compare.
    if (!cached) continue;
    SCOPED_TRACE(::testing::Message() << "tile " << tile);
    // The reference comes from the schedule's senders, receive events and horizon, not from the
    // cached words, so an error carried along by incremental encoding shows up as a difference.
    const auto full = build_scheduled_program(schedule.senders(), schedule.receive_events(), schedule.event_cycles(),
                                              std::nullopt);
    // A failed ASSERT ends this helper but not the test that called it.
    ASSERT_TRUE(full.has_value()) << ::testing::PrintToString(full.error());
    EXPECT_TRUE(cached->same_words(*full));
  }
}

// Runs one builder through a commit and then three cases in which a staged trial must not be used:
// another offset, another transfer and a base switch. Each stage builds on the schedules left by
// the one before, so their order matters, and the replay at the end has to follow it.
TEST(encoding, validated_transfer_commits_its_encoded_trial_and_rejects_stale_trials) {
  const Topology topology = Topology::m420();
  PhaseProgramBuilder builder(4);
  const Transfer first = multicast(topology, 0, {2}, 64);
  const auto prepared = prepare(first.plan);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();

  // The search stages an encoded trial of every touched tile, the source
  // first, and committing it at that offset installs exactly those schedules.
  const auto offset = builder.earliest_transfer_offset(0, {}, first.receivers, *prepared, 64, 0);
  ASSERT_TRUE(offset.has_value()) << offset.error();
  ASSERT_TRUE(BuilderAccess::staged(builder).has_value());
  // Copied because the append below clears the builder's trial, while the loop after it still
  // compares the committed schedules with these.
  const detail::StagedTransfer trial = *BuilderAccess::staged(builder);
  EXPECT_TRUE(trial.matches(0, first.receivers, first.plan, *offset, 64));
  // Two tiles are touched: source 0 and receiver 2.
  ASSERT_EQ(trial.updates.size(), 2u);
  EXPECT_EQ(trial.updates[0].first, 0);
  EXPECT_EQ(trial.updates[1].first, 2);
  for (const auto& [tile, schedule] : trial.updates) {
    EXPECT_TRUE(ScheduleAccess::encoded(schedule).has_value()) << "tile " << tile;
  }
  // The search again at the same transfer and offset reuses the trial.
  EXPECT_EQ(builder.earliest_transfer_offset(0, {}, first.receivers, *prepared, 64, *offset), offset);
  EXPECT_EQ(BuilderAccess::staged(builder), trial);

  ASSERT_TRUE(builder.append_transfer_at(0, {}, first.receivers, *prepared, *offset, 64).has_value());
  EXPECT_FALSE(BuilderAccess::staged(builder).has_value());
  for (const auto& [tile, schedule] : trial.updates) {
    EXPECT_EQ(builder.tile_states()[tile], schedule) << "tile " << tile;
    // Equal schedules are not enough here: the encoding made for the trial must have come along
    // with the commit.
    EXPECT_EQ(ScheduleAccess::encoded(builder.tile_states()[tile]).get(), ScheduleAccess::encoded(schedule).get())
        << "tile " << tile;
  }

  // A trial at one offset is not used for an append at another: the transfer
  // is prepared afresh and nothing is encoded.
  const Transfer second = multicast(topology, 1, {2}, 64);
  const auto second_prepared = prepare(second.plan);
  ASSERT_TRUE(second_prepared.has_value());
  const auto second_offset = builder.earliest_transfer_offset(1, {}, second.receivers, *second_prepared, 64, 0);
  ASSERT_TRUE(second_offset.has_value()) << second_offset.error();
  // The offset one past the staged one is still a valid place, but the trial does not match it.
  ASSERT_TRUE(builder.append_transfer_at(1, {}, second.receivers, *second_prepared, *second_offset + 1, 64));
  EXPECT_FALSE(BuilderAccess::staged(builder).has_value());
  EXPECT_FALSE(ScheduleAccess::encoded(builder.tile_states()[1]).has_value());
  // Tile 2 had an encoding from the first commit. The unstaged append changes its schedule, so
  // that encoding must be gone.
  EXPECT_FALSE(ScheduleAccess::encoded(builder.tile_states()[2]).has_value());

  // A trial of one transfer is not used for another: after appending the
  // other, the first is prepared afresh against the schedules as they are.
  const auto third_offset = builder.earliest_transfer_offset(0, {}, first.receivers, *prepared, 64, 0);
  ASSERT_TRUE(third_offset.has_value()) << third_offset.error();
  // This transfer uses tiles 3 and 1, while the staged one uses 0 and 2. The tiles do not overlap,
  // so third_offset remains a valid place after this append and only the trial is lost.
  const Transfer other = multicast(topology, 3, {1}, 64);
  const auto other_prepared = prepare(other.plan);
  ASSERT_TRUE(other_prepared.has_value());
  const auto other_offset = builder.earliest_transfer_offset_deferred(3, {}, other.receivers, *other_prepared, 64, 0);
  ASSERT_TRUE(other_offset.has_value()) << other_offset.error();
  ASSERT_TRUE(builder.append_transfer_at(3, {}, other.receivers, *other_prepared, *other_offset, 64));
  EXPECT_FALSE(BuilderAccess::staged(builder).has_value());
  ASSERT_TRUE(builder.append_transfer_at(0, {}, first.receivers, *prepared, *third_offset, 64));
  // Tile 0 kept its encoding from the first commit until now. Its absence shows that the append
  // did not take the schedule from the old trial.
  EXPECT_FALSE(ScheduleAccess::encoded(builder.tile_states()[0]).has_value());

  // A base switch drops the staged trial as well.
  const auto fourth_offset = builder.earliest_transfer_offset(0, {}, first.receivers, *prepared, 64, 0);
  ASSERT_TRUE(fourth_offset.has_value()) << fourth_offset.error();
  // Tile 3 takes no part in the staged transfer, yet the switch drops the trial all the same.
  ASSERT_EQ(builder.switch_outgoing_base(3, 6), Result<void>{});
  EXPECT_FALSE(BuilderAccess::staged(builder).has_value());
  ASSERT_TRUE(builder.append_transfer_at(0, {}, first.receivers, *prepared, *fourth_offset, 64));
  EXPECT_FALSE(ScheduleAccess::encoded(builder.tile_states()[0]).has_value());

  // The committed trials and the fresh appends make the same programs as a
  // builder that never staged anything.
  PhaseProgramBuilder plain(4);
  // Replays the appends at the recorded offsets without a search, so no trial is staged. The base
  // switch keeps its place between the last two appends.
  ASSERT_TRUE(plain.append_transfer_at(0, {}, first.receivers, *prepared, *offset, 64));
  ASSERT_TRUE(plain.append_transfer_at(1, {}, second.receivers, *second_prepared, *second_offset + 1, 64));
  ASSERT_TRUE(plain.append_transfer_at(3, {}, other.receivers, *other_prepared, *other_offset, 64));
  ASSERT_TRUE(plain.append_transfer_at(0, {}, first.receivers, *prepared, *third_offset, 64));
  ASSERT_EQ(plain.switch_outgoing_base(3, 6), Result<void>{});
  ASSERT_TRUE(plain.append_transfer_at(0, {}, first.receivers, *prepared, *fourth_offset, 64));
  const auto programs = builder.finish();
  ASSERT_TRUE(programs.has_value()) << programs.error();
  EXPECT_EQ(plain.finish(), programs);
}

TEST(encoding, validation_budget_limits_effort_without_invalidating_the_schedule) {
  const Topology topology = Topology::m420();
  // The budget equals the cost of the first search, one entry for tile 0 and one for tile 2, so
  // that search succeeds and leaves exactly 0.
  PhaseProgramBuilder builder = PhaseProgramBuilder(4).with_validation_budget(2);
  const Transfer transfer = multicast(topology, 0, {2}, 64);
  const auto prepared = prepare(transfer.plan);
  ASSERT_TRUE(prepared.has_value());

  // An empty source and an empty receiver: one entry each.
  const auto offset = builder.earliest_transfer_offset(0, {}, transfer.receivers, *prepared, 64, 0);
  ASSERT_TRUE(offset.has_value()) << offset.error();
  EXPECT_EQ(builder.validation_budget_remaining(), std::optional<std::uint64_t>{0});
  ASSERT_TRUE(builder.append_transfer_at(0, {}, transfer.receivers, *prepared, *offset, 64));
  // The programs and schedules are recorded before the refused search, so that the checks after it
  // can show it changed neither.
  const auto programs_before = builder.finish();
  ASSERT_TRUE(programs_before.has_value()) << programs_before.error();
  const std::vector<TileProgramSchedule> schedules_before = builder.tile_states();

  // With the budget at 0 the validating search reports an error; it does not fall back to an
  // offset it has not validated.
  EXPECT_EQ(builder.earliest_transfer_offset(0, {}, transfer.receivers, *prepared, 64, 0),
            Result<std::uint32_t>{std::unexpected(ExchangeError::validation_budget_exceeded())});
  EXPECT_EQ(builder.tile_states(), schedules_before);
  EXPECT_EQ(builder.finish(), programs_before);
  EXPECT_EQ(builder.validation_budget_remaining(), std::optional<std::uint64_t>{0});

  // The deferred search still finds a place; the tiles are encoded at finish.
  const auto deferred = builder.earliest_transfer_offset_deferred(0, {}, transfer.receivers, *prepared, 64, 0);
  ASSERT_TRUE(deferred.has_value()) << deferred.error();
  // The first copy already occupies both tiles, so the second has to lie later.
  EXPECT_GT(*deferred, *offset);
  ASSERT_TRUE(builder.append_transfer_at(0, {}, transfer.receivers, *prepared, *deferred, 64));
  const auto programs = builder.finish();
  ASSERT_TRUE(programs.has_value()) << programs.error();
  EXPECT_TRUE(programs->programs[0].has_value());
  EXPECT_TRUE(programs->programs[2].has_value());
}

// Alternates transfers 0 to 2 and 1 to 0, so tile 0 both sends and receives, and switches its
// outgoing base after each transfer it receives. The encodings are compared after every step,
// which ties a mismatch to the transfer or switch that caused it.
TEST(encoding, outgoing_base_uses_control_gaps_and_preserves_incremental_encoding) {
  const Topology topology = Topology::m420();
  PhaseProgramBuilder builder(4);
  for (std::uint32_t i = 0; i < 32; ++i) {
    SCOPED_TRACE(::testing::Message() << "transfer " << i);
    const bool even = i % 2 == 0;
    // 64 words take 256 bytes, so successive transfers use adjoining buffers that do not overlap:
    // transfer 1 reads from 0x10100 and writes to 0x50100.
    const Transfer transfer = multicast(topology, even ? 0 : 1, {static_cast<std::uint16_t>(even ? 2 : 0)}, 64,
                                        0x10000 + 256 * i, 0x50000 + 256 * i);
    ASSERT_TRUE(place(builder, transfer).has_value());
    ASSERT_TRUE(builder.finish().has_value());
    expect_cached_encodings_match_full_encoding(builder);
    if (!even) {
      // Odd i leaves 1 or 3 modulo 4, so the value goes 15, 6, 15, 6 and every switch differs from
      // the one before it.
      ASSERT_EQ(builder.switch_outgoing_base(0, i % 4 == 1 ? 15 : 6), Result<void>{});
      expect_cached_encodings_match_full_encoding(builder);
    }
  }
  const auto programs = builder.finish();
  ASSERT_TRUE(programs.has_value()) << programs.error();

  // On a tile that only receives, the write goes into a gap between the
  // receive controls, before the end of the receive.
  PhaseProgramBuilder fresh(4);
  ASSERT_TRUE(place(fresh, multicast(topology, 1, {0}, 256, 0x10000, 0x50000)).has_value());
  // Read before the switch, because the checks below need the horizon of the receive alone.
  const std::uint32_t receive_horizon = fresh.tile_states()[0].event_cycles();
  ASSERT_EQ(fresh.switch_outgoing_base(0, 15), Result<void>{});
  ASSERT_EQ(fresh.tile_states()[0].base_switches().size(), 1u);
  EXPECT_LT(fresh.tile_states()[0].base_switches()[0], receive_horizon);
  // A write that fits into a gap must not lengthen the schedule.
  EXPECT_EQ(fresh.tile_states()[0].event_cycles(), receive_horizon);
  EXPECT_TRUE(fresh.finish().has_value());
}

// Tile 0 is the source and also one of the receivers, so its single schedule has to hold a sender
// row and receive events at the same time.
TEST(lib, multicast_loopback_preserves_both_roles) {
  const Topology topology = Topology::m420();
  const std::vector<std::uint16_t> receivers = {0, 274, 1286};
  for (const std::uint32_t count : {1u, 2u, 51u, 52u, 53u, 64u, 65u, 128u, 512u}) {
    SCOPED_TRACE(::testing::Message() << "count " << count);
    const Transfer transfer = multicast(topology, 0, receivers, count);
    // The builder spans the whole board because the receivers include tile 1286.
    PhaseProgramBuilder builder(topology.tile_count());
    ASSERT_TRUE(place(builder, transfer).has_value());
    const TileProgramSchedule& source = builder.tile_states()[0];
    ASSERT_EQ(source.senders().len(), 1u);
    EXPECT_EQ(source.senders()[0].row, transfer.plan.sender);
    const auto has_kind = [&source](ReceiveEventKind kind) {
      return std::ranges::any_of(source.receive_events(), [kind](const ReceiveEvent& e) { return e.kind == kind; });
    };
    // The sender row above proves the sending role; a source selection and a pointer on the same
    // tile prove the receiving one.
    EXPECT_TRUE(has_kind(ReceiveEventKind::OrdinarySource));
    EXPECT_TRUE(has_kind(ReceiveEventKind::Pointer));
    ASSERT_TRUE(source.receive_stream().has_value());

    const auto programs = builder.finish();
    ASSERT_TRUE(programs.has_value()) << programs.error();
    ASSERT_TRUE(programs->programs[0].has_value());
    const std::vector<std::uint32_t>& program = *programs->programs[0];
    // The sends move the payload; the selection of tile 0 as source is the
    // XPIC value 0 in the receive controls, which the validation matched.
    EXPECT_TRUE(std::ranges::any_of(program, [](std::uint32_t w) { return is_payload_send(w); }));
    // The program ends on this word, with no zero padding after it such as the fixed-length rows
    // carry.
    EXPECT_EQ(program.back(), 0x43A00000u);
    for (const std::uint16_t other : {274, 1286}) EXPECT_TRUE(programs->programs[other].has_value()) << other;
  }
  // A source that is its own sole receiver is refused, and so is a list that names a tile twice,
  // even though tile 0 as one of several receivers is accepted above.
  const std::vector<std::uint16_t> only_sender = {0};
  const std::vector<std::uint16_t> repeated = {0, 0, 274};
  EXPECT_EQ(topology.multicast(0, only_sender, 64, 0),
            Result<MulticastPlan>{std::unexpected(ExchangeError::receiver_set())});
  EXPECT_EQ(topology.multicast(0, repeated, 64, 0),
            Result<MulticastPlan>{std::unexpected(ExchangeError::receiver_set())});
}

TEST(lib, paired_multicast64_matches_near_reverse_and_far_sdk_rows) {
  const Topology topology = Topology::m420();
  const struct {
    const char* what;
    std::uint16_t source;
    // The receiver for which paired_receiver_is_early must return true. It is not always the lower
    // number: in the far layout it is 47, against 46 for the late one.
    std::uint16_t early;
    std::uint16_t late;
  } layouts[] = {
      {"near", 0, 2, 3},
      {"reverse", 2, 0, 1},
      {"far", 0, 47, 46},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    EXPECT_EQ(topology.paired_receiver_is_early(layout.early, layout.source), Result<bool>{true});
    EXPECT_EQ(topology.paired_receiver_is_early(layout.late, layout.source), Result<bool>{false});
    // Puts the pair in ascending order, so the far layout passes 46 and 47 with the late tile
    // first.
    const std::vector<std::uint16_t> receivers = {std::min(layout.early, layout.late),
                                                  std::max(layout.early, layout.late)};
    auto plan = topology.paired_multicast(layout.source, receivers, 64);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    const auto partner = topology.paired_logical(layout.source);
    ASSERT_TRUE(partner.has_value()) << partner.error();

    // The plan is copied, not moved, because the near layout still patches and compares its own
    // rows further down. The partner goes in as a reserved tile.
    const Transfer transfer{layout.source, {*partner}, receivers, 64, *plan};
    PhaseProgramBuilder builder(topology.tile_count());
    ASSERT_TRUE(place(builder, transfer).has_value());
    const auto programs = builder.finish();
    ASSERT_TRUE(programs.has_value()) << programs.error();
    // The partner is neither the source nor a receiver, but it must get a program too.
    for (const std::uint16_t tile : {layout.source, *partner, layout.early, layout.late}) {
      EXPECT_TRUE(programs->programs[tile].has_value()) << "tile " << tile;
    }

    // The expected rows below belong to the near layout, so the other two stop here.
    if (std::string_view(layout.what) != "near") continue;
    ASSERT_EQ(patch_sender_address(plan->sender, 0x50000), Result<void>{});
    for (Row& row : plan->receivers) {
      ASSERT_EQ(patch_receiver_address(row, 0x60000), Result<void>{});
    }
    // These words hold for the two addresses patched in above, and zeros fill each row to its
    // fixed length.
    const Row sender = {0x41800003, 0x40A0001E, 0x7FE50005, 0x43A00000, 0, 0, 0, 0, 0};
    const Row early = {0x41800003, 0x64002000, 0x61A40001, 0x60098000, 0x64022640,
                       0x61A40000, 0x40A00006, 0x43A00000, 0};
    const Row late = {0x41800003, 0x61AC0001, 0x60098000, 0x61EC0000, 0x40A00006, 0x43A00000, 0, 0, 0};
    EXPECT_EQ(plan->sender, sender);
    // Receiver rows follow the order of the receiver list, which is 2 and 3 here, so the early
    // tile comes first.
    EXPECT_EQ(plan->receivers[0], early);
    EXPECT_EQ(plan->receivers[1], late);
  }
}

// Places random plain, loopback and paired transfers on eight tiles, which makes most schedules
// grow out of many earlier trials, and then compares the cached encodings with encodings from
// scratch.
TEST(encoding, mixed_speculative_transfers_match_full_encoding) {
  constexpr std::uint64_t kSeed = 0x656e636f6465;  // "encode"
  // A fixed seed repeats the same transfers in every run. The generator is shared by all rounds,
  // so one draw added or removed changes everything after it.
  SplitMix64 rng(kSeed);
  const Topology topology = Topology::m420();
  constexpr std::uint16_t kTiles = 8;
  for (int round = 0; round < 4; ++round) {
    PhaseProgramBuilder builder(kTiles);
    for (std::uint32_t i = 0; i < 256; ++i) {
      const auto words = static_cast<std::uint32_t>(rng.between(64, 128));
      Transfer transfer;
      if (i % 4 == 0) {
        const auto pair = static_cast<std::uint16_t>(rng.below(4));
        // The receivers are the next pair, wrapping at the end: pair 1 sends from tile 2 to 4 and
        // 5, and pair 3 sends from tile 6 to 0 and 1. They therefore never overlap the sending
        // pair.
        const auto first = static_cast<std::uint16_t>((2 * pair + 2) % kTiles);
        const std::vector<std::uint16_t> receivers = {first, static_cast<std::uint16_t>(first + 1)};
        auto plan = topology.paired_multicast(static_cast<std::uint16_t>(2 * pair), receivers, words);
        ASSERT_TRUE(plan.has_value()) << plan.error();
        transfer = Transfer{static_cast<std::uint16_t>(2 * pair), {static_cast<std::uint16_t>(2 * pair + 1)},
                            receivers, words, std::move(*plan)};
      } else {
        const auto source = static_cast<std::uint16_t>(rng.below(kTiles));
        std::vector<std::uint16_t> receivers;
        for (std::uint16_t tile = 0; tile < kTiles; ++tile) {
          // The draw comes before the source test, so eight draws are made whichever tile is the
          // source. The source can join its own receivers just when i is a multiple of 7, which
          // mixes in loopbacks.
          if (rng.chance(1, 2) && (tile != source || i % 7 == 0)) receivers.push_back(tile);
        }
        // A source alone is a receiver set the planner refuses, and an empty set has nothing to
        // send to. Such an iteration places nothing, so a round may hold fewer than 256 transfers.
        if (receivers.empty() || (receivers.size() == 1 && receivers[0] == source)) continue;
        transfer = multicast(topology, source, std::move(receivers), words);
      }
      SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", round " << round << ", transfer " << i << ", source "
                                        << transfer.source << ", " << words << " words");
      const auto offset = place(builder, transfer);
      ASSERT_TRUE(offset.has_value()) << offset.error();
    }
    // The trace set inside the loop ended with its scope, so the seed and round are given again
    // for the checks on the whole round.
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", round " << round);
    const auto programs = builder.finish();
    ASSERT_TRUE(programs.has_value()) << programs.error();
    expect_cached_encodings_match_full_encoding(builder);
  }
}

}  // namespace
}  // namespace vexil_exchange
