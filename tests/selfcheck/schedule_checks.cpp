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
#include "support/rng.hpp"
#include "vexil_exchange/diagnostic.hpp"
#include "vexil_exchange/encoding.hpp"
#include "vexil_exchange/receive.hpp"
#include "vexil_exchange/schedule.hpp"
#include "vexil_exchange/topology.hpp"
#include "vexil_exchange/words.hpp"

namespace vexil_exchange {
namespace {

// The cycles a schedule's sends occupy and those on which a receive control
// takes effect, one flag per cycle up to `limit`.
struct Occupancy {
  std::vector<bool> payload;
  std::vector<bool> control;
};
Occupancy occupancy(const TileProgramSchedule& schedule, std::size_t limit) {
  Occupancy taken{std::vector<bool>(limit), std::vector<bool>(limit)};
  for (const ScheduledSenderRow& row : schedule.senders.iter()) {
    for (std::uint32_t c = row.start_cycles; c < row.end_cycles; ++c) taken.payload[c] = true;
  }
  for (const ReceiveEvent& event : schedule.receive_events.iter()) {
    if (event.kind != ReceiveEventKind::OutgoingBase) taken.control[event.cycles] = true;
  }
  return taken;
}

// The first offset at or after `requested` that the outgoing rule admits,
// found by trying every offset in turn. Cycles at or past the end of the
// flags are free.
std::uint32_t exhaustive_sender_offset(const Occupancy& taken, std::uint32_t floor,
                                       const ScheduledPayloadTiming& timing, std::uint32_t requested) {
  const auto flag = [](const std::vector<bool>& flags, std::uint32_t c) { return c < flags.size() && flags[c]; };
  for (std::uint32_t offset = requested;; ++offset) {
    const std::uint32_t start = timing.payload_start + offset;
    if (start < floor || flag(taken.control, start) || flag(taken.control, start + 1)) continue;
    bool overlaps = false;
    for (std::uint32_t c = start; c < timing.payload_end + offset; ++c) overlaps = overlaps || flag(taken.payload, c);
    if (!overlaps) return offset;
  }
}

TEST(lib, sender_cursor_matches_exhaustive_offset_search) {
  constexpr std::uint64_t kSeed = 0x637572736f72;  // "cursor"
  testing::SplitMix64 rng(kSeed);
  const Row row{kSyncWord, 0x7FE00001, kReturnWord};
  for (int index = 0; index < 64; ++index) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", case " << index);
    TileProgramSchedule schedule;
    std::uint32_t last_end = 0;
    const auto rows = rng.below(400);
    for (std::uint64_t r = 0; r < rows; ++r) {
      const auto start = static_cast<std::uint32_t>(last_end + rng.below(12));
      last_end = static_cast<std::uint32_t>(start + rng.between(1, 31));
      schedule.senders.push(ScheduledSenderRow{row, start, last_end});
    }
    std::vector<std::uint32_t> event_cycles;
    for (int e = 0; e < 64; ++e) event_cycles.push_back(static_cast<std::uint32_t>(rng.below(last_end + 80)));
    std::ranges::sort(event_cycles);
    for (const std::uint32_t cycles : event_cycles) {
      schedule.receive_events.push(ReceiveEvent{cycles, 0, ReceiveEventKind::Pointer});
    }
    schedule.reserved_sender_end = static_cast<std::uint32_t>(rng.below(last_end + 40));
    const Occupancy taken = occupancy(schedule, last_end + 80);

    for (int query = 0; query < 16; ++query) {
      const auto start = static_cast<std::uint32_t>(rng.below(8));
      const auto end = static_cast<std::uint32_t>(start + rng.between(1, 63));
      const ScheduledPayloadTiming timing{start, end, end};
      const auto requested = static_cast<std::uint32_t>(rng.below(last_end + 80));
      SCOPED_TRACE(::testing::Message() << "query " << query << ": " << timing << " from " << requested);
      EXPECT_EQ(earliest_sender_offset(schedule, timing, requested),
                Result<std::uint32_t>(exhaustive_sender_offset(taken, schedule.reserved_sender_end, timing, requested)));
    }
  }
}

// A random logical tile of the board other than `other`.
std::uint16_t other_tile(testing::SplitMix64& rng, const Topology& topology, std::uint16_t other) {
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
  if (!plan) return Row{};
  Row row = plan->receivers[0];
  EXPECT_EQ(patch_receiver_address(row, byte_address), Result<void>());
  return row;
}

// A control taking effect on a cycle, as the program or the schedule has it.
using TimedControl = std::pair<std::uint32_t, IncomingControl>;

bool timed_control_less(const TimedControl& a, const TimedControl& b) {
  return std::tuple(a.first, control_key(a.second)) < std::tuple(b.first, control_key(b.second));
}

// The controls a decoded program writes: a delay's when it ends, a send's one
// cycle after it issues. Sorted by cycle and stream.
std::vector<TimedControl> program_controls(const PlanProgramDiagnostic& diagnostic) {
  std::vector<TimedControl> controls;
  for (const DecodedPlanInstruction& instruction : diagnostic.instructions) {
    if (const auto* control = instruction.operation.get_if<PlanOperation::IncomingControl>()) {
      controls.emplace_back(instruction.end_cycle, control->control);
    } else if (const auto* send = instruction.operation.get_if<PlanOperation::Send>()) {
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
    if (is_xpic(event.kind)) {
      controls.emplace_back(event.cycles,
                            IncomingControl{IncomingControlStream::Xpic, detail::kXpicValue.extract(event.instruction)});
    } else if (is_pic(event.kind)) {
      controls.emplace_back(event.cycles,
                            IncomingControl{IncomingControlStream::Pic, detail::kPicValue.extract(event.instruction)});
    }
  }
  std::ranges::sort(controls, timed_control_less);
  return controls;
}

TEST(lib, randomized_receiver_streams_schedule_source_and_pointer_cutovers) {
  constexpr std::uint64_t kSeed = 0x6d75785f6375746f;  // "mux_cuto"
  testing::SplitMix64 rng(kSeed);
  const Topology topology = Topology::m420();
  for (int index = 0; index < 128; ++index) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", case " << index);
    const auto receiver = static_cast<std::uint16_t>(rng.below(topology.tile_count()));
    const auto receives = rng.between(2, 12);
    const auto words = static_cast<std::uint32_t>(rng.between(53, 512));
    auto address = static_cast<std::uint32_t>(0x50000 + 4 * rng.below(8193));
    std::uint32_t gaps = 0;
    TileProgramSchedule schedule;
    for (std::uint64_t k = 0; k < receives; ++k) {
      SCOPED_TRACE(::testing::Message() << "receive " << k << " of " << words << " words at " << address);
      if (k > 0 && rng.chance(1, 2)) {
        address += static_cast<std::uint32_t>(4 * rng.between(1, 16));
        ++gaps;
      }
      const std::uint16_t source = other_tile(rng, topology, receiver);
      const auto timing = receive_row_timing(addressed_receiver_row(topology, source, receiver, words, address), 0);
      ASSERT_TRUE(timing.has_value()) << ::testing::PrintToString(timing);
      const auto offset = earliest_receiver_offset(schedule, *timing, words, 0);
      ASSERT_TRUE(offset.has_value()) << ::testing::PrintToString(offset);
      const auto window = append_receiver_at(schedule, *timing, *offset, words);
      ASSERT_TRUE(window.has_value()) << ::testing::PrintToString(window);
      const auto program = finish(schedule);
      ASSERT_TRUE(program.has_value()) << ::testing::PrintToString(program);
      address += 4 * words;
    }
    const auto program = finish(schedule);
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(plan_event_cycles(*program), Result<std::uint32_t>(schedule.event_cycles));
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
    EXPECT_EQ(neutral, 1u);
    EXPECT_EQ(xpic_delays, receives + 1);
    EXPECT_EQ(pic_delays, 1 + gaps);
  }
}

TEST(lib, randomized_mixed_role_programs_fuse_receive_controls_into_sends) {
  constexpr std::uint64_t kSeed = 0x73656e64706963;  // "sendpic"
  testing::SplitMix64 rng(kSeed);
  const Topology topology = Topology::m420();
  std::uint32_t fused_programs = 0;
  for (int index = 0; index < 256; ++index) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", case " << index);
    const auto relay = static_cast<std::uint16_t>(rng.below(topology.tile_count()));
    const auto words = static_cast<std::uint32_t>(rng.between(2, 256));
    const std::uint16_t source = other_tile(rng, topology, relay);
    const auto address = static_cast<std::uint32_t>(0x50000 + 4 * rng.below(4096));
    const std::uint16_t destination = other_tile(rng, topology, relay);
    SCOPED_TRACE(::testing::Message() << source << " -> " << relay << " -> " << destination << ", " << words
                                      << " words");

    TileProgramSchedule schedule;
    const auto receive = receive_row_timing(addressed_receiver_row(topology, source, relay, words, address), 0);
    ASSERT_TRUE(receive.has_value()) << ::testing::PrintToString(receive);
    const auto window = append_receiver_at(schedule, *receive, 0, words);
    ASSERT_TRUE(window.has_value()) << ::testing::PrintToString(window);

    const std::uint16_t destinations[] = {destination};
    const auto outbound = topology.multicast(relay, destinations, words, 0);
    ASSERT_TRUE(outbound.has_value()) << ::testing::PrintToString(outbound);
    const auto send = scheduled_sender_timing(outbound->sender, 0);
    ASSERT_TRUE(send.has_value()) << ::testing::PrintToString(send);
    const auto offset = earliest_sender_offset(schedule, *send, 0);
    ASSERT_TRUE(offset.has_value()) << ::testing::PrintToString(offset);
    ASSERT_EQ(append_sender_at(schedule, outbound->sender, *send, *offset), Result<void>());
    const std::uint32_t payload_start = send->payload_start + *offset;
    const std::uint32_t payload_end = send->payload_end + *offset;

    const auto program = finish(schedule);
    ASSERT_TRUE(program.has_value()) << ::testing::PrintToString(program);
    EXPECT_EQ(plan_event_cycles(*program), Result<std::uint32_t>(schedule.event_cycles));
    const auto diagnostic = diagnose_plan_program(*program, std::nullopt);
    ASSERT_TRUE(diagnostic.has_value()) << ::testing::PrintToString(diagnostic);
    EXPECT_EQ(program_controls(*diagnostic), event_controls(window->events));

    std::uint32_t payload_words = 0;
    std::uint32_t explicit_sends = 0;
    bool fused = false;
    for (const DecodedPlanInstruction& instruction : diagnostic->instructions) {
      const auto* sent = instruction.operation.get_if<PlanOperation::Send>();
      if (sent == nullptr) continue;
      explicit_sends += sent->encoding == SendEncoding::Explicit ? 1 : 0;
      if (instruction.start_cycle >= payload_start && instruction.start_cycle < payload_end) {
        payload_words += sent->words;
        fused = fused || !sent->controls.empty();
      }
    }
    EXPECT_EQ(payload_words, words);
    EXPECT_EQ(explicit_sends, 1u);
    fused_programs += fused ? 1 : 0;
  }
  EXPECT_GT(fused_programs, 0u) << "assertion failed: fused_programs > 0";
}

// The largest plan_event_cycles over a plan's rows.
std::uint32_t plan_horizon(const MulticastPlan& plan) {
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
  const auto outbound = topology.multicast(kRelay, destination, 64, plan_horizon(*inbound) + 1);
  ASSERT_TRUE(outbound.has_value()) << ::testing::PrintToString(outbound);

  TileProgramSchedule schedule;
  const auto receive = receive_row_timing(inbound->receivers[0], 0);
  ASSERT_TRUE(receive.has_value()) << ::testing::PrintToString(receive);
  ASSERT_TRUE(append_receiver_at(schedule, *receive, 0, 64).has_value());
  const auto send = scheduled_sender_timing(outbound->sender, 0);
  ASSERT_TRUE(send.has_value()) << ::testing::PrintToString(send);
  const auto offset = earliest_sender_offset(schedule, *send, 0);
  ASSERT_TRUE(offset.has_value()) << ::testing::PrintToString(offset);
  ASSERT_EQ(append_sender_at(schedule, outbound->sender, *send, *offset), Result<void>());

  const auto program = finish(schedule);
  ASSERT_TRUE(program.has_value()) << ::testing::PrintToString(program);
  ASSERT_FALSE(program->empty());
  EXPECT_EQ(program->back(), kReturnWord);
  EXPECT_EQ(std::ranges::count(*program, kSyncWord), 0);
  EXPECT_EQ(plan_event_cycles(*program), Result<std::uint32_t>(schedule.event_cycles));
  EXPECT_LE(schedule.event_cycles, plan_horizon(*outbound));
}

}  // namespace
}  // namespace vexil_exchange
