// Registered checks of the tile schedule operations: the sender cursor
// against an exhaustive search, receive streams cut over from source to
// source, receive controls fused into sends, and a relay tile's receive and
// send on one timeline.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "detail/word_fields.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "support/schedule_layout.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

// The cycles a schedule's sends occupy and those on which a receive control
// takes effect, one flag per cycle up to `limit`.
struct Occupancy {
  // Kept apart from the control flags because the rules differ: a new send may not share any cycle
  // with another send, but it conflicts with a control only on its first two cycles.
  std::vector<bool> payload;
  std::vector<bool> control;
};
Occupancy occupancy(const TileProgramSchedule& schedule, std::size_t limit) {
  Occupancy taken{std::vector<bool>(limit), std::vector<bool>(limit)};
  for (const ScheduledSenderRow& row : schedule.senders().iter()) {
    // Ranges exclude their end, so a send may start on the cycle on which the previous one ends.
    for (std::uint32_t c = row.start_cycles; c < row.end_cycles; ++c) taken.payload[c] = true;
  }
  for (const ReceiveEvent& event : schedule.receive_events().iter()) {
    // An outgoing base switch is stored among the receive events but is not a receive control, so
    // it must not block a send. The flags are written without a bounds check: `limit` has to lie
    // beyond every cycle in the schedule.
    if (event.kind != ReceiveEventKind::OutgoingBase) taken.control[event.cycles] = true;
  }
  return taken;
}

// The first offset at or after `requested` that the outgoing rule admits,
// found by trying every offset in turn. Cycles at or past the end of the
// flags are free.
std::uint32_t exhaustive_sender_offset(const Occupancy& taken, std::uint32_t floor,
                                       const ScheduledPayloadTiming& timing, std::uint32_t requested) {
  // Treating cycles past the flags as free is what ends the search below: once the start has
  // passed the floor and all flags, nothing can refuse it.
  const auto flag = [](const std::vector<bool>& flags, std::uint32_t c) { return c < flags.size() && flags[c]; };
  for (std::uint32_t offset = requested;; ++offset) {
    const std::uint32_t start = timing.payload_start + offset;
    // With a start at cycle 10, a control on 10 or 11 refuses the offset while one on 12 does not,
    // since later controls can be carried by the send itself.
    if (start < floor || flag(taken.control, start) || flag(taken.control, start + 1)) continue;
    bool overlaps = false;
    for (std::uint32_t c = start; c < timing.payload_end + offset; ++c) overlaps = overlaps || flag(taken.payload, c);
    if (!overlaps) return offset;
  }
}

TEST(lib, sender_cursor_matches_exhaustive_offset_search) {
  constexpr std::uint64_t kSeed = 0x637572736f72;  // "cursor"
  SplitMix64 rng(kSeed);
  // The same placeholder row is used for all entries; the search is tested against the start and
  // end cycles stored beside it.
  const Row row{kSyncWord, 0x7FE00001, kReturnWord};
  for (int index = 0; index < 64; ++index) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", case " << index);
    TileProgramSchedule schedule;
    std::uint32_t last_end = 0;
    const auto rows = rng.below(400);
    for (std::uint64_t r = 0; r < rows; ++r) {
      // Starts are measured from the previous end, so rows come out sorted and without overlap. A
      // gap of 0 makes two rows touch, and gaps of up to 11 cycles are too narrow for many of the
      // queries.
      const auto start = static_cast<std::uint32_t>(last_end + rng.below(12));
      last_end = static_cast<std::uint32_t>(start + rng.between(1, 31));
      // Writes to the schedule directly instead of going through append_sender_at, which allows
      // layouts that do not come from real plans.
      TileProgramScheduleTestAccess::senders(schedule).push(ScheduledSenderRow{row, start, last_end});
    }
    std::vector<std::uint32_t> event_cycles;
    for (int e = 0; e < 64; ++e) event_cycles.push_back(static_cast<std::uint32_t>(rng.below(last_end + 80)));
    // Events are stored in cycle order, so the random cycles are sorted before they are pushed.
    // Equal cycles may occur and are kept.
    std::ranges::sort(event_cycles);
    for (const std::uint32_t cycles : event_cycles) {
      TileProgramScheduleTestAccess::receive_events(schedule).push(ReceiveEvent{cycles, 0, ReceiveEventKind::Pointer});
    }
    // The reserved end may lie up to 39 cycles past the last row, in which case it, and not the
    // rows, decides the earliest start.
    TileProgramScheduleTestAccess::reserved_sender_end(schedule) = static_cast<std::uint32_t>(rng.below(last_end + 40));
    const Occupancy taken = occupancy(schedule, last_end + 80);

    for (int query = 0; query < 16; ++query) {
      const auto start = static_cast<std::uint32_t>(rng.below(8));
      const auto end = static_cast<std::uint32_t>(start + rng.between(1, 63));
      // The payload may begin up to 7 cycles into its row, so an offset is not yet a start cycle:
      // payload start 3 at offset 10 occupies the timeline from cycle 13.
      const ScheduledPayloadTiming timing{start, end, end};
      const auto requested = static_cast<std::uint32_t>(rng.below(last_end + 80));
      SCOPED_TRACE(::testing::Message() << "query " << query << ": " << timing << " from " << requested);
      const std::uint32_t expected = exhaustive_sender_offset(taken, schedule.reserved_sender_end(), timing, requested);
      EXPECT_EQ(earliest_sender_offset(schedule, timing, requested), Result<std::uint32_t>(expected));
    }
  }
}

// A random logical tile of the board other than `other`.
std::uint16_t other_tile(SplitMix64& rng, const Topology& topology, std::uint16_t other) {
  // Draws again on a match. How many numbers this takes from the generator varies, but it is the
  // same for a given seed.
  for (;;) {
    const auto tile = static_cast<std::uint16_t>(rng.below(topology.tile_count()));
    if (tile != other) return tile;
  }
}

// The receiver row of a `words`-word multicast from `source` to `receiver`
// alone, storing at `byte_address`.
Row addressed_receiver_row(const Topology& topology, std::uint16_t source, std::uint16_t receiver,
                           std::uint32_t words, std::uint32_t byte_address) {
  const std::uint16_t receivers[] = {receiver};
  const auto plan = topology.multicast(source, receivers, words, 0);
  EXPECT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
  // The failure is already recorded; the empty row only lets the function return, and the caller's
  // own check on the timing comes next.
  if (!plan) return Row{};
  // The plan is constant, so the address is patched into a copy of its row.
  Row row = plan->receivers[0];
  EXPECT_EQ(patch_receiver_address(row, byte_address), Result<void>());
  return row;
}

// A control taking effect on a cycle, as the program or the schedule has it.
using TimedControl = std::pair<std::uint32_t, IncomingControl>;

// Controls on the same cycle are ordered by their key. Without that second criterion two equal
// sets could be listed differently and fail the comparison between program and schedule.
bool timed_control_less(const TimedControl& a, const TimedControl& b) {
  return std::tuple(a.first, control_key(a.second)) < std::tuple(b.first, control_key(b.second));
}

// The controls a decoded program writes: a delay's when it ends, a send's one
// cycle after it issues. Sorted by cycle and stream.
std::vector<TimedControl> program_controls(const PlanProgramDiagnostic& diagnostic) {
  // The list is rebuilt from the decoded instructions and knows nothing of the schedule, so
  // comparing it with event_controls shows whether finish kept each control on its cycle.
  std::vector<TimedControl> controls;
  for (const DecodedPlanInstruction& instruction : diagnostic.instructions) {
    if (const auto* control = instruction.operation.get_if<PlanOperation::IncomingControl>()) {
      controls.emplace_back(instruction.end_cycle, control->control);
    } else if (const auto* send = instruction.operation.get_if<PlanOperation::Send>()) {
      // One send can carry several controls, and they all take effect on the same cycle.
      for (const IncomingControl& carried : send->controls) controls.emplace_back(instruction.start_cycle + 1, carried);
    }
  }
  std::ranges::sort(controls, timed_control_less);
  return controls;
}

// The controls of receive events (outgoing base switches left out), sorted.
std::vector<TimedControl> event_controls(const std::vector<ReceiveEvent>& events) {
  std::vector<TimedControl> controls;
  for (const ReceiveEvent& event : events) {
    // The value is read out of the event's own instruction with the field of its stream, which
    // makes it comparable with a control decoded from a send, where the surrounding word is a
    // different one.
    if (is_xpic(event.kind)) {
      const std::uint32_t value = detail::kXpicValue.extract(event.instruction);
      controls.emplace_back(event.cycles, IncomingControl{IncomingControlStream::Xpic, value});
    } else if (is_pic(event.kind)) {
      const std::uint32_t value = detail::kPicValue.extract(event.instruction);
      controls.emplace_back(event.cycles, IncomingControl{IncomingControlStream::Pic, value});
    }
  }
  std::ranges::sort(controls, timed_control_less);
  return controls;
}

TEST(lib, randomized_receiver_streams_schedule_source_and_pointer_cutovers) {
  constexpr std::uint64_t kSeed = 0x6d75785f6375746f;  // "mux_cuto"
  SplitMix64 rng(kSeed);
  const Topology topology = Topology::m420();
  for (int index = 0; index < 128; ++index) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", case " << index);
    const auto receiver = static_cast<std::uint16_t>(rng.below(topology.tile_count()));
    const auto receives = rng.between(2, 12);
    // All receives of a case have the same length, so the address advances by a fixed 4 x words
    // after each of them.
    const auto words = static_cast<std::uint32_t>(rng.between(53, 512));
    auto address = static_cast<std::uint32_t>(0x50000 + 4 * rng.below(8193));
    std::uint32_t gaps = 0;
    TileProgramSchedule schedule;
    for (std::uint64_t k = 0; k < receives; ++k) {
      SCOPED_TRACE(::testing::Message() << "receive " << k << " of " << words << " words at " << address);
      // In about half of the cases the next receive does not start where the last one ended. Only
      // such a gap requires a new pointer, so the gaps are counted for the check at the end. The
      // first receive sets its pointer in any event.
      if (k > 0 && rng.chance(1, 2)) {
        address += static_cast<std::uint32_t>(4 * rng.between(1, 16));
        ++gaps;
      }
      const std::uint16_t source = other_tile(rng, topology, receiver);
      const auto timing = receive_row_timing(addressed_receiver_row(topology, source, receiver, words, address), 0);
      ASSERT_TRUE(timing.has_value()) << ::testing::PrintToString(timing);
      // Asks for the earliest offset from 0 on, so each receive is packed as closely behind the
      // earlier ones as the schedule permits.
      const auto offset = earliest_receiver_offset(schedule, *timing, words, 0);
      ASSERT_TRUE(offset.has_value()) << ::testing::PrintToString(offset);
      const auto window = append_receiver_at(schedule, *timing, *offset, words);
      ASSERT_TRUE(window.has_value()) << ::testing::PrintToString(window);
      // Finishing after each receive tests every prefix of the stream. The schedule is still used
      // afterwards, so finish must leave it intact.
      const auto program = finish(schedule);
      ASSERT_TRUE(program.has_value()) << ::testing::PrintToString(program);
      address += 4 * words;
    }
    const auto program = finish(schedule);
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(plan_event_cycles(*program), Result<std::uint32_t>(schedule.event_cycles()));
    const auto diagnostic = diagnose_plan_program(*program, std::nullopt);
    ASSERT_TRUE(diagnostic.has_value()) << ::testing::PrintToString(diagnostic);
    std::uint32_t neutral = 0;
    std::uint32_t xpic_delays = 0;
    std::uint32_t pic_delays = 0;
    for (const DecodedPlanInstruction& instruction : diagnostic->instructions) {
      const std::uint32_t word = (*program)[instruction.word_offset];
      neutral += is_neutral_mux_teardown(word) ? 1 : 0;
      xpic_delays += detail::kXpicDelayPattern.matches(word) ? 1 : 0;
      pic_delays += detail::kPicDelayPattern.matches(word) ? 1 : 0;
    }
    // Inside the stream the next source selection takes the place of the return to neutral, so a
    // single one is left, at the very end.
    EXPECT_EQ(neutral, 1u);
    // One selection for each source plus the closing neutral one. Five receives with two gaps give
    // 6 of these delays and 3 pointer delays: the first pointer and one for each gap.
    EXPECT_EQ(xpic_delays, receives + 1);
    EXPECT_EQ(pic_delays, 1 + gaps);
  }
}

TEST(lib, randomized_mixed_role_programs_fuse_receive_controls_into_sends) {
  constexpr std::uint64_t kSeed = 0x73656e64706963;  // "sendpic"
  SplitMix64 rng(kSeed);
  const Topology topology = Topology::m420();
  std::uint32_t fused_programs = 0;
  for (int index = 0; index < 256; ++index) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", case " << index);
    const auto relay = static_cast<std::uint16_t>(rng.below(topology.tile_count()));
    const auto words = static_cast<std::uint32_t>(rng.between(2, 256));
    const std::uint16_t source = other_tile(rng, topology, relay);
    const auto address = static_cast<std::uint32_t>(0x50000 + 4 * rng.below(4096));
    // Source and destination both differ from the relay but may be the same tile.
    const std::uint16_t destination = other_tile(rng, topology, relay);
    SCOPED_TRACE(::testing::Message() << source << " -> " << relay << " -> " << destination << ", " << words
                                      << " words");

    TileProgramSchedule schedule;
    const auto receive = receive_row_timing(addressed_receiver_row(topology, source, relay, words, address), 0);
    ASSERT_TRUE(receive.has_value()) << ::testing::PrintToString(receive);
    // The receive goes in first, at offset 0, so its controls are already fixed when the place for
    // the send is chosen.
    const auto window = append_receiver_at(schedule, *receive, 0, words);
    ASSERT_TRUE(window.has_value()) << ::testing::PrintToString(window);

    const std::uint16_t destinations[] = {destination};
    const auto outbound = topology.multicast(relay, destinations, words, 0);
    ASSERT_TRUE(outbound.has_value()) << ::testing::PrintToString(outbound);
    const auto send = scheduled_sender_timing(outbound->sender, 0);
    ASSERT_TRUE(send.has_value()) << ::testing::PrintToString(send);
    // The send may overlap the receive. Controls that fall inside it cannot be separate delay
    // instructions and have to be carried by the sends themselves.
    const auto offset = earliest_sender_offset(schedule, *send, 0);
    ASSERT_TRUE(offset.has_value()) << ::testing::PrintToString(offset);
    ASSERT_EQ(append_sender_at(schedule, outbound->sender, *send, *offset), Result<void>());
    const std::uint32_t payload_start = send->payload_start + *offset;
    const std::uint32_t payload_end = send->payload_end + *offset;

    const auto program = finish(schedule);
    ASSERT_TRUE(program.has_value()) << ::testing::PrintToString(program);
    EXPECT_EQ(plan_event_cycles(*program), Result<std::uint32_t>(schedule.event_cycles()));
    const auto diagnostic = diagnose_plan_program(*program, std::nullopt);
    ASSERT_TRUE(diagnostic.has_value()) << ::testing::PrintToString(diagnostic);
    // Fused or not, each control must take effect on exactly the cycle and with the value that the
    // receive asked for.
    EXPECT_EQ(program_controls(*diagnostic), event_controls(window->events));

    std::uint32_t payload_words = 0;
    std::uint32_t explicit_sends = 0;
    bool fused = false;
    for (const DecodedPlanInstruction& instruction : diagnostic->instructions) {
      const auto* sent = instruction.operation.get_if<PlanOperation::Send>();
      if (sent == nullptr) continue;
      explicit_sends += sent->encoding == SendEncoding::Explicit ? 1 : 0;
      // Only sends that start inside the placed payload range count, so words sent outside of it
      // make the total below fall short.
      if (instruction.start_cycle >= payload_start && instruction.start_cycle < payload_end) {
        payload_words += sent->words;
        fused = fused || !sent->controls.empty();
      }
    }
    EXPECT_EQ(payload_words, words);
    // Carrying controls splits a payload into several instructions. Only the first names an
    // address; the others continue from it, and a second explicit send would mean that the stream
    // was restarted.
    EXPECT_EQ(explicit_sends, 1u);
    fused_programs += fused ? 1 : 0;
  }
  // Whether a single case fuses anything depends on the draw, so this is required of the whole
  // run; otherwise the test could pass without reaching the fusing code.
  EXPECT_GT(fused_programs, 0u) << "assertion failed: fused_programs > 0";
}

// The largest plan_event_cycles over a plan's rows.
std::uint32_t plan_horizon(const MulticastPlan& plan) {
  // Unlike a check, this records no failure: a row that cannot be timed counts as 0.
  std::uint32_t horizon = plan_event_cycles(plan.sender).value_or(0);
  for (const Row& row : plan.receivers) horizon = std::max(horizon, plan_event_cycles(row).value_or(0));
  return horizon;
}

TEST(lib, encoder_places_receive_then_send_on_one_event_timeline) {
  const Topology topology = Topology::m420();
  constexpr std::uint16_t kRelay = 736;
  const std::uint16_t relay[] = {kRelay};
  const auto inbound = topology.multicast(0, relay, 64, 0);
  ASSERT_TRUE(inbound.has_value()) << ::testing::PrintToString(inbound);
  const std::uint16_t destination[] = {1286};
  // This plan is delayed until one cycle after the inbound plan is over, which gives the strictly
  // sequential arrangement used as the upper limit at the end.
  const auto outbound = topology.multicast(kRelay, destination, 64, plan_horizon(*inbound) + 1);
  ASSERT_TRUE(outbound.has_value()) << ::testing::PrintToString(outbound);

  TileProgramSchedule schedule;
  const auto receive = receive_row_timing(inbound->receivers[0], 0);
  ASSERT_TRUE(receive.has_value()) << ::testing::PrintToString(receive);
  ASSERT_TRUE(append_receiver_at(schedule, *receive, 0, 64).has_value());
  const auto send = scheduled_sender_timing(outbound->sender, 0);
  ASSERT_TRUE(send.has_value()) << ::testing::PrintToString(send);
  // The search starts from offset 0 and may not move the send earlier than its own row allows.
  const auto offset = earliest_sender_offset(schedule, *send, 0);
  ASSERT_TRUE(offset.has_value()) << ::testing::PrintToString(offset);
  ASSERT_EQ(append_sender_at(schedule, outbound->sender, *send, *offset), Result<void>());

  const auto program = finish(schedule);
  ASSERT_TRUE(program.has_value()) << ::testing::PrintToString(program);
  ASSERT_FALSE(program->empty());
  EXPECT_EQ(program->back(), kReturnWord);
  // Single rows begin with a sync word. A finished schedule is one program on one timeline, so
  // those of the rows must not be carried over.
  EXPECT_EQ(std::ranges::count(*program, kSyncWord), 0);
  EXPECT_EQ(plan_event_cycles(*program), Result<std::uint32_t>(schedule.event_cycles()));
  // Placing both roles on one timeline must not take longer than running them one after the other.
  EXPECT_LE(schedule.event_cycles(), plan_horizon(*outbound));
}

// Plans a transfer and reads `receiver_index`'s row at offset 0, with its
// pointer at `byte_address` when given.
ReceiveRowTiming planned_receive(const Result<MulticastPlan>& plan, std::size_t receiver_index,
                                 std::optional<std::uint32_t> byte_address = std::nullopt) {
  EXPECT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
  // An empty timing is returned after a failure, so the caller's own checks go on and report where
  // it was used.
  if (!plan) return {};
  // The access is bounds-checked: a wrong index throws instead of reading past the receiver rows.
  Row row = plan->receivers.at(receiver_index);
  if (byte_address) {
    EXPECT_EQ(patch_receiver_address(row, *byte_address), Result<void>());
  }
  const auto timing = receive_row_timing(row, 0);
  EXPECT_TRUE(timing.has_value()) << ::testing::PrintToString(timing);
  return timing.value_or(ReceiveRowTiming{});
}

// Places a receive at its earliest offset; returns the row read there.
ReceiveRowTiming place_at_earliest(TileProgramSchedule& schedule, const ReceiveRowTiming& base, std::uint32_t words) {
  const auto offset = earliest_receiver_offset(schedule, base, words, 0);
  EXPECT_TRUE(offset.has_value()) << ::testing::PrintToString(offset);
  if (!offset) return {};
  // The shifted timing is for the caller to inspect. The append below gets the base timing
  // together with the offset; passing it the shifted timing would apply the offset twice.
  const auto placed = receive_row_timing_from_base(base, *offset);
  EXPECT_TRUE(placed.has_value()) << ::testing::PrintToString(placed);
  const auto window = append_receiver_at(schedule, base, *offset, words);
  EXPECT_TRUE(window.has_value()) << ::testing::PrintToString(window);
  return placed.value_or(ReceiveRowTiming{});
}

TEST(lib, paired_format_waits_for_the_previous_ordinary_payload_to_drain) {
  const Topology topology = Topology::m420();
  for (const std::uint16_t receiver : {2, 3, 46, 47}) {
    SCOPED_TRACE(::testing::Message() << "receiver " << receiver);
    const std::uint16_t alone[] = {receiver};
    TileProgramSchedule schedule;
    const ReceiveRowTiming first = planned_receive(topology.multicast(0, alone, 972, 0), 0);
    const auto ordinary = append_receiver_at(schedule, first, 0, 972);
    ASSERT_TRUE(ordinary.has_value()) << ::testing::PrintToString(ordinary);
    // Clearing and setting the lowest bit gives both tiles of the pair from either one: 47 gives
    // 46 and 47. The same bit then serves as the index of the receiver in the pair.
    const std::uint16_t pair[] = {static_cast<std::uint16_t>(receiver & ~1), static_cast<std::uint16_t>(receiver | 1)};
    const ReceiveRowTiming paired = planned_receive(topology.paired_multicast(4, pair, 176), receiver & 1);
    const ReceiveRowTiming placed = place_at_earliest(schedule, paired, 176);
    ASSERT_TRUE(placed.format_start_cycles.has_value()) << placed;
    // The paired format may not begin while ordinary words are still arriving, as they would
    // otherwise be taken in under the wrong format.
    EXPECT_GE(*placed.format_start_cycles, ordinary->payload_end);
    EXPECT_TRUE(finish(schedule).has_value());
  }
}

TEST(lib, paired_source_setup_does_not_merge_with_an_ordinary_pointer) {
  const Topology topology = Topology::m420();
  const std::uint16_t two[] = {2};
  TileProgramSchedule schedule;
  ASSERT_TRUE(append_receiver_at(schedule, planned_receive(topology.multicast(0, two, 53, 0), 0), 0, 53));
  const std::uint16_t pair[] = {2, 3};
  const ReceiveRowTiming paired = planned_receive(topology.paired_multicast(4, pair, 176), 0);
  const ReceiveRowTiming placed = place_at_earliest(schedule, paired, 176);
  // With the source at 56, the format start follows 53 cycles later at 109 and the pointer at 111,
  // the same distances as in the first receive of the continuous stream below.
  EXPECT_EQ(placed.source_cycles, std::optional<std::uint32_t>(56)) << placed;
  const auto program = finish(schedule);
  EXPECT_TRUE(program.has_value()) << ::testing::PrintToString(program);
}

TEST(lib, ordinary_source_setup_does_not_merge_with_a_paired_pointer) {
  const Topology topology = Topology::m420();
  std::vector<std::uint16_t> pairs;
  for (std::uint16_t tile = 1206; tile <= 1223; ++tile) pairs.push_back(tile);
  const auto paired_plan = topology.paired_multicast(966, pairs, 72);
  TileProgramSchedule schedule;
  // Here the paired receive comes first. The pairs are the consecutive tiles 1206 to 1223, so tile
  // 1216 is found at index 10.
  const auto paired = append_receiver_at(schedule, planned_receive(paired_plan, 1216 - 1206), 0, 72);
  ASSERT_TRUE(paired.has_value()) << ::testing::PrintToString(paired);
  const std::uint16_t receivers[] = {244, 730, 1216};
  const ReceiveRowTiming placed =
      place_at_earliest(schedule, planned_receive(topology.multicast(612, receivers, 4148, 0), 2), 4148);
  ASSERT_TRUE(placed.source_cycles.has_value()) << placed;
  // payload_start is the cycle on which the paired pointer is set. A source selection on that
  // cycle would have to share one instruction with it.
  EXPECT_NE(*placed.source_cycles, paired->payload_start) << "the paired receive's pointer";
  const auto program = finish(schedule);
  EXPECT_TRUE(program.has_value()) << ::testing::PrintToString(program);
}

// Tile 2's receives of 176-item paired multicasts to tiles 2 and 3 from each
// of `sources` in turn, the i-th stored at 0x90000 + 4096 x i.
TileProgramSchedule consecutive_paired_receives(std::initializer_list<std::uint16_t> sources) {
  const Topology topology = Topology::m420();
  const std::uint16_t pair[] = {2, 3};
  TileProgramSchedule schedule;
  std::uint32_t index = 0;
  for (const std::uint16_t source : sources) {
    SCOPED_TRACE(::testing::Message() << "paired receive from " << source);
    const auto plan = topology.paired_multicast(source, pair, 176);
    // The addresses are 4096 bytes apart and do not continue each other, so each receive has to
    // set its own pointer. The returned timing is not needed, as the events are read from the
    // schedule.
    place_at_earliest(schedule, planned_receive(plan, 0, 0x90000 + 4096 * index), 176);
    ++index;
  }
  return schedule;
}

// The cycles of the schedule's events of `kind`, in order.
std::vector<std::uint32_t> cycles_of(const TileProgramSchedule& schedule, ReceiveEventKind kind) {
  // The schedule's order is kept, so the result can be compared with a list of ascending cycles.
  std::vector<std::uint32_t> cycles;
  for (const ReceiveEvent& event : schedule.receive_events().iter()) {
    if (event.kind == kind) cycles.push_back(event.cycles);
  }
  return cycles;
}

TEST(lib, consecutive_paired_receives_match_the_sdks_continuous_format_stream) {
  const TileProgramSchedule schedule = consecutive_paired_receives({0, 4, 6, 8});
  using Cycles = std::vector<std::uint32_t>;
  // The sources follow each other at intervals of exactly 176, the item count, so no cycle is lost
  // between receives.
  EXPECT_EQ(cycles_of(schedule, ReceiveEventKind::PairedSource), (Cycles{1, 177, 353, 529}));
  EXPECT_EQ(cycles_of(schedule, ReceiveEventKind::PairedPointer), (Cycles{56, 232, 408, 584}));
  // The format is switched on once at 54 and off once at 54 + 4 x 176 = 758. A switch between two
  // receives would interrupt the stream.
  EXPECT_EQ(cycles_of(schedule, ReceiveEventKind::Format), (Cycles{54, 758}));
  // Only the last source is torn down: 529 + 176 = 705.
  EXPECT_EQ(cycles_of(schedule, ReceiveEventKind::PairedNeutral), (Cycles{705}));
  // The sum proves that there are no events besides the four kinds listed above.
  EXPECT_EQ(schedule.receive_events().len(), 4u + 4u + 2u + 1u) << schedule;
  const auto program = finish(schedule);
  EXPECT_TRUE(program.has_value()) << ::testing::PrintToString(program);
}

TEST(lib, consecutive_paired_receives_separate_format_teardown_from_next_source) {
  const TileProgramSchedule schedule = consecutive_paired_receives({0, 4});
  const std::vector<std::uint32_t> formats = cycles_of(schedule, ReceiveEventKind::Format);
  // Without any format event the loop below would have nothing to compare and would pass for no
  // reason.
  ASSERT_FALSE(formats.empty());
  for (const ReceiveEvent& event : schedule.receive_events().iter()) {
    if (is_xpic(event.kind)) {
      // A source or neutral selection on the cycle of a format change would need both controls at
      // once, so the two must stay on separate cycles.
      EXPECT_EQ(std::ranges::count(formats, event.cycles), 0) << event;
    }
  }
  const auto program = finish(schedule);
  EXPECT_TRUE(program.has_value()) << ::testing::PrintToString(program);
}

}  // namespace
}  // namespace vexil_exchange
