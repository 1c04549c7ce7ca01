// Registered checks of the incremental schedule encoder: rejected appends
// keep the cached encoding, sender rows inserted out of order, prefix reuse
// across receive-only transfers, a receive control on a send's first cycle;
// and the two manual CPU benchmarks of encoding.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "detail/schedule_encoder.hpp"
#include "support/encoding_scenarios.hpp"
#include "support/manual.hpp"
#include "support/printers.hpp"
#include "support/schedule_layout.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/diagnostics/validation.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

// The 64-word multicast from logical tile 0 to logical tile 2.
MulticastPlan plan_zero_to_two() {
  const std::uint16_t receivers[] = {2};
  auto plan = Topology::m420().multicast(0, receivers, 64, 0);
  // EXPECT is needed because ASSERT returns without a value and so cannot be used in a function
  // that returns a plan.
  EXPECT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
  return plan.value_or(MulticastPlan{});
}

// A refused append must leave no trace. The state is captured in three forms beforehand: a copy of
// the schedule, the shared encoding and the next free offset. Each is compared again after the
// refusal.
TEST(encoding, rejected_receive_preserves_stream_and_encoding) {
  const auto timing = receive_row_timing(plan_zero_to_two().receivers[0], 0);
  ASSERT_TRUE(timing.has_value()) << ::testing::PrintToString(timing);
  TileProgramSchedule schedule;
  ASSERT_TRUE(append_receiver_at(schedule, *timing, 0, 64).has_value());
  const auto encoding = encoded(schedule);
  ASSERT_TRUE(encoding.has_value()) << ::testing::PrintToString(encoding.error());
  // Asked before the failing call, so the same question can be repeated afterwards and must get
  // the same answer.
  const auto noted = earliest_receiver_offset(schedule, *timing, 64, 0);
  ASSERT_TRUE(noted.has_value()) << ::testing::PrintToString(noted);
  const TileProgramSchedule before = schedule;

  // The same 64-word receive at the same offset 0 as the accepted one, so the two streams coincide
  // completely.
  EXPECT_EQ(append_receiver_at(schedule, *timing, 0, 64),
            Result<ScheduledReceiverWindow>(schedule_error("overlapping receive streams")));
  EXPECT_EQ(schedule, before);
  // Compares pointers, not contents: an equal encoding that had been rebuilt would fail, since the
  // refusal must not drop the cache.
  EXPECT_EQ(TileProgramScheduleTestAccess::encoded(schedule).get(), *encoding)
      << "the cached encoding is the very same shared one";
  EXPECT_EQ(earliest_receiver_offset(schedule, *timing, 64, 0), noted);
  // The schedule also stays usable: the offset noted before the refusal is still accepted and the
  // result still encodes.
  ASSERT_TRUE(append_receiver_at(schedule, *timing, *noted, 64).has_value());
  EXPECT_TRUE(finish(schedule).has_value());
}

TEST(encoding, sender_insertion_checks_both_neighbors_without_changing_failed_history) {
  const Row row = plan_zero_to_two().sender;
  const auto timing = scheduled_sender_timing(row, 0);
  ASSERT_TRUE(timing.has_value()) << ::testing::PrintToString(timing);
  // Each placement is followed by an encoding, so the next resumes from it.
  const auto place = [&](TileProgramSchedule& schedule, std::initializer_list<std::uint32_t> offsets) {
    for (const std::uint32_t offset : offsets) {
      SCOPED_TRACE(::testing::Message() << "sender row at " << offset);
      ASSERT_EQ(append_sender_at(schedule, row, *timing, offset), Result<void>());
      ASSERT_TRUE(finish(schedule).has_value());
    }
  };
  TileProgramSchedule out_of_order;
  // The second row goes in front of the first, and the third lands between two existing rows, so
  // both of its neighbors matter. The finished program must equal the one built in ascending
  // order.
  place(out_of_order, {3000, 1000, 2000});
  TileProgramSchedule in_order;
  place(in_order, {1000, 2000, 3000});
  const auto program = finish(out_of_order);
  ASSERT_TRUE(program.has_value()) << ::testing::PrintToString(program);
  EXPECT_EQ(program, finish(in_order));

  // One cycle early, exactly on top and one cycle late relative to the row at 2000. The program is
  // compared after every attempt, so a refused row that left something behind is caught at once.
  for (const std::uint32_t offset : {1999u, 2000u, 2001u}) {
    SCOPED_TRACE(::testing::Message() << "overlapping sender row at " << offset);
    EXPECT_EQ(append_sender_at(out_of_order, row, *timing, offset),
              Result<void>(schedule_error("overlapping outgoing messages")));
    EXPECT_EQ(finish(out_of_order), program);
  }
}

// Appends 128 receives one after another and encodes after each, so every later encoding has an
// earlier one to resume from. The final check is about reuse, not about the words themselves.
TEST(encoding, receive_only_rows_reuse_the_prefix_before_a_source_cutover) {
  const Row plan_row = plan_zero_to_two().receivers[0];
  TileProgramSchedule schedule;
  for (std::uint32_t i = 0; i < 128; ++i) {
    SCOPED_TRACE(::testing::Message() << "transfer " << i);
    // Patching changes the row in place, so each transfer starts from a fresh copy of the planned
    // one.
    Row row = plan_row;
    // The step of 256 bytes is the size of one 64-word message, so destinations are adjacent
    // without overlapping: transfer 1 goes to 0x50100 and transfer 127 to 0x57f00.
    ASSERT_EQ(patch_receiver_address(row, 0x50000 + 256 * i), Result<void>());
    const auto timing = receive_row_timing(row, 0);
    ASSERT_TRUE(timing.has_value()) << ::testing::PrintToString(timing);
    const auto offset = earliest_receiver_offset(schedule, *timing, 64, 0);
    ASSERT_TRUE(offset.has_value()) << ::testing::PrintToString(offset);
    ASSERT_TRUE(append_receiver_at(schedule, *timing, *offset, 64).has_value());
    // Encoding inside the loop is essential: without it there would be no previous encoding to
    // take a prefix from.
    ASSERT_TRUE(finish(schedule).has_value());
  }
  const auto encoding = encoded(schedule);
  ASSERT_TRUE(encoding.has_value());
  // More than half of the words in the last encoding must have been carried over instead of
  // encoded again.
  EXPECT_GT((*encoding)->resumed_words(), (*encoding)->chunked_words().len() / 2);
}

// The control takes effect on cycle 5354, the very cycle on which the send starts, so its word has
// to come earlier and spend its delay before the send.
TEST(encoding, receive_control_at_send_start_is_issued_before_the_payload) {
  Chunked<ScheduledSenderRow> senders;
  senders.push(ScheduledSenderRow{Row{kSyncWord, 0x40A0001C, 0x7B6B8003, kReturnWord}, 5354, 5382});
  Chunked<ReceiveEvent> events;
  events.push(ReceiveEvent{5354, 0x6406C640, ReceiveEventKind::OrdinaryNeutral});
  const auto encoding = build_scheduled_program(senders, events, 5382, std::nullopt);
  ASSERT_TRUE(encoding.has_value()) << ::testing::PrintToString(encoding.error());
  // The first delay stores 0x4E9 = 1257 and lasts 1258 cycles. The control word has its delay
  // stretched to 4096 cycles, which reaches 1258 + 4096 = 5354. The send then takes 28 cycles and
  // ends at 5382, the total checked below.
  const std::vector<std::uint32_t> expected = {0x40A004E9, 0x67FFC640, 0x7B6B8003, kReturnWord};
  EXPECT_EQ(encoding->words(), expected);
  EXPECT_EQ(plan_event_cycles(encoding->chunked_words()), Result<std::uint32_t>(5382));
  TileProgramSchedule schedule;
  // The fields are filled directly, bypassing the append functions, so that the validator sees
  // exactly the senders, events and cycle count given to the encoder above. Changing one of them
  // means changing both places.
  TileProgramScheduleTestAccess::senders(schedule) = senders;
  TileProgramScheduleTestAccess::receive_events(schedule) = events;
  TileProgramScheduleTestAccess::event_cycles(schedule) = 5382;
  const auto validated = validate_tile_program(0, schedule, encoding->words());
  EXPECT_TRUE(validated.has_value()) << ::testing::PrintToString(validated.error());
}

// Keeps `value` from being optimised away.
template <class T>
void keep(const T& value) {
  // Emits no instruction. Passing the address together with the memory clobber makes the compiler
  // assume that the value is read, so the work producing it has to be done.
  asm volatile("" : : "g"(&value) : "memory");
}

using BenchmarkClock = std::chrono::steady_clock;

TEST(encoding, benchmark_receive_validation) {
  VEXIL_MANUAL_CHECK();
  // Built once, outside the timed part, so that only the benchmark run is measured.
  const std::vector<ReceiveRowTiming> receives = testing::validation_benchmark_receives();
  std::printf("transfers,elapsed_us,words,checksum\n");
  for (const std::size_t transfers : {256u, 1024u, 4096u}) {
    const auto start = BenchmarkClock::now();
    const auto encoding = testing::run_validation_benchmark(receives, transfers);
    // The clock is read before the null check, the checksum and the printing, which keeps them out
    // of the measurement.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(BenchmarkClock::now() - start);
    ASSERT_NE(encoding, nullptr);
    const Chunked<std::uint32_t>& words = encoding->chunked_words();
    std::printf("%zu,%lld,%zu,%llu\n", transfers, static_cast<long long>(elapsed.count()), words.len(),
                static_cast<unsigned long long>(testing::program_checksum(words)));
  }
}

TEST(encoding, benchmark_incremental_encoding) {
  VEXIL_MANUAL_CHECK();
  constexpr int kRounds = 5;
  constexpr int kEncodings = 100;
  std::printf("transfers,full_ns,incremental_ns,speedup\n");
  for (const std::size_t transfers : {32u, 128u, 512u, 2048u}) {
    const TileProgramSchedule schedule = testing::incremental_benchmark_tile(transfers);
    const std::optional<EncodingPrefix> prefix = testing::prefix_of(schedule);
    // One lambda serves both variants: without a prefix it encodes from the start, with one it
    // resumes. Its EXPECT runs inside the timed loop too, at the same cost for both.
    const auto encode = [&](const std::optional<EncodingPrefix>& from) {
      auto encoding =
          build_scheduled_program(schedule.senders(), schedule.receive_events(), schedule.event_cycles(), from);
      EXPECT_TRUE(encoding.has_value()) << ::testing::PrintToString(encoding.error());
      return encoding;
    };
    const auto full = encode(std::nullopt);
    const auto incremental = encode(prefix);
    ASSERT_TRUE(full && incremental);
    // Checked before timing, because a speedup means nothing unless both variants give the same
    // words and the incremental one really resumed.
    ASSERT_TRUE(incremental->same_words(*full));
    ASSERT_GT(incremental->resumed_words(), 0u);

    // Nanoseconds per encoding over one round of kEncodings.
    const auto time_round = [&](const std::optional<EncodingPrefix>& from) {
      const auto start = BenchmarkClock::now();
      for (int i = 0; i < kEncodings; ++i) keep(encode(from));
      const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(BenchmarkClock::now() - start);
      return static_cast<double>(elapsed.count()) / kEncodings;
    };
    std::array<double, kRounds> full_ns{};
    std::array<double, kRounds> incremental_ns{};
    for (int round = 0; round < kRounds; ++round) {
      // Alternates which variant runs first, so that warm caches or clock drift do not favor one
      // side: full leads in rounds 0, 2 and 4, incremental in 1 and 3.
      if (round % 2 == 0) {
        full_ns[round] = time_round(std::nullopt);
        incremental_ns[round] = time_round(prefix);
      } else {
        incremental_ns[round] = time_round(prefix);
        full_ns[round] = time_round(std::nullopt);
      }
    }
    std::ranges::sort(full_ns);
    std::ranges::sort(incremental_ns);
    // After sorting, index 5 / 2 = 2 is the middle of five rounds, so a single disturbed round
    // does not shift the result. An even kRounds would pick the upper of the two middle values.
    const double full_median = full_ns[kRounds / 2];
    const double incremental_median = incremental_ns[kRounds / 2];
    // Speedup is full time over incremental time: 200 ns against 50 ns prints 4.0.
    std::printf("%zu,%.0f,%.0f,%.1f\n", transfers, full_median, incremental_median, full_median / incremental_median);
  }
}

}  // namespace
}  // namespace vexil_exchange
