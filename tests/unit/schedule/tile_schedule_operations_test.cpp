// Tile schedule operations: the sender cursor and the outgoing rule, the
// receiver search around base switches and sends, appends that fail without
// touching the schedule, superseded teardowns, and the encoding cache.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "detail/schedule_encoder.hpp"
#include "support/printers.hpp"
#include "support/schedule_layout.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

// A sender row whose one SEND moves 64 words.
const Row kSenderRow{kSyncWord, 0x7FE00001, kReturnWord};

ReceiveEvent pointer_at(std::uint32_t cycles) { return {cycles, delay_pic(0, 0, 0x14000), ReceiveEventKind::Pointer}; }
ReceiveEvent source_at(std::uint32_t cycles) { return {cycles, delay_xpic(0, 0, 5), ReceiveEventKind::OrdinarySource}; }
ReceiveEvent base_switch_at(std::uint32_t cycles) {
  // The instruction does not depend on the cycle, so tests also use base_switch_at(0).instruction
  // to get just the write word.
  return {cycles, encode_put_special_m(kOutgoingBaseSpecial, 15).value(), ReceiveEventKind::OutgoingBase};
}

// Fills the sequences directly, past the checks an append makes, so the caller must pass rows and
// events in cycle order. Base switches, event cycles and the reserved end stay at their defaults;
// a test that relies on them sets them itself.
TileProgramSchedule with_rows_and_events(std::vector<std::pair<std::uint32_t, std::uint32_t>> rows,
                                         std::vector<ReceiveEvent> events) {
  TileProgramSchedule schedule;
  for (const auto& [start, end] : rows) {
    TileProgramScheduleTestAccess::senders(schedule).push(ScheduledSenderRow{kSenderRow, start, end});
  }
  for (const ReceiveEvent& event : events) TileProgramScheduleTestAccess::receive_events(schedule).push(event);
  return schedule;
}

TEST(SenderCursor, JumpsToTheEndOfAnOverlappedRowThenStepsPastControls) {
  // Payload 2..8 from offset 0 overlaps [5, 12): jump to 10 (payload 12..18);
  // the control at 13 blocks 10 (start 12, 13 after it) and 11 (start 13);
  // 12 starts at 14 and ends at 20, touching the second row.
  const TileProgramSchedule schedule = with_rows_and_events({{5, 12}, {20, 30}}, {pointer_at(13)});
  EXPECT_EQ(earliest_sender_offset(schedule, {2, 8, 8}, 0), Result<std::uint32_t>(12));
}

TEST(SenderCursor, FloorsAtTheLatestBaseSwitchAndReservedEnd) {
  TileProgramSchedule schedule = with_rows_and_events({}, {base_switch_at(40)});
  TileProgramScheduleTestAccess::base_switches(schedule).push_back(40);
  // A base switch is not a receive control: a send may start on its cycle.
  EXPECT_FALSE(receive_control_at_send_start(schedule, 40));
  EXPECT_FALSE(receive_control_at_send_start(schedule, 39));
  // The floor applies to the payload start, not to the offset: the payload starts 3 cycles into
  // the row, so 40 gives offset 37 and the later reserved end of 50 gives 47.
  EXPECT_EQ(earliest_sender_offset(schedule, {3, 10, 10}, 0), Result<std::uint32_t>(37));
  TileProgramScheduleTestAccess::reserved_sender_end(schedule) = 50;
  EXPECT_EQ(earliest_sender_offset(schedule, {3, 10, 10}, 0), Result<std::uint32_t>(47));
  EXPECT_EQ(earliest_sender_offset(schedule, {3, 10, 10}, 60), Result<std::uint32_t>(60));
}

TEST(SenderCursor, ReportsAnOffsetBeyondTheTimeline) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  const TileProgramSchedule schedule = with_rows_and_events({}, {pointer_at(kMax)});
  EXPECT_TRUE(receive_control_at_send_start(schedule, kMax));
  // A control blocks a send that starts on its cycle and one that starts the cycle before.
  EXPECT_TRUE(receive_control_at_send_start(schedule, kMax - 1));
  // Starting at the last cycle but one is blocked by the control on the cycle after, and starting
  // at the last cycle by the control itself. No offset remains, and the search must report that
  // instead of wrapping to 0.
  EXPECT_EQ(earliest_sender_offset(schedule, {0, 1, 1}, kMax - 1),
            Result<std::uint32_t>(schedule_error("send offset overflow")));
}

TEST(ReceiveEventsAt, ListsTheEventsOfOneCycleInOrder) {
  const TileProgramSchedule schedule =
      with_rows_and_events({}, {source_at(4), pointer_at(9), source_at(9), pointer_at(12)});
  // Events on one cycle come back in stored order, which a sort by kind or instruction would
  // change.
  EXPECT_EQ(receive_events_at(schedule, 9), (std::vector<ReceiveEvent>{pointer_at(9), source_at(9)}));
  EXPECT_TRUE(receive_events_at(schedule, 10).empty());
}

TEST(AppendSender, RejectsWithoutChangingTheSchedule) {
  TileProgramSchedule base = with_rows_and_events({{100, 164}}, {pointer_at(300)});
  TileProgramScheduleTestAccess::event_cycles(base) = 400;
  // The payload covers offset + 1 up to but not including offset + 65, and the row ends at offset
  // + 66. Offset 35 gives 36 to 100, touching the row at 100; offset 36 gives 37 to 101 and
  // overlaps it.
  const ScheduledPayloadTiming timing{1, 65, 66};
  const struct {
    const char* what;
    std::uint32_t offset;
    Result<void> want;
  } cases[] = {
      {"payload ends exactly where the next row starts", 35, {}},
      {"payload one cycle into the next row", 36, schedule_error("overlapping outgoing messages")},
      {"payload starts exactly at the previous row's end", 163, {}},
      {"payload starts one cycle before the previous row's end", 162, schedule_error("overlapping outgoing messages")},
      {"a receive control on the payload's first cycle", 299, schedule_error("unencodable initial send control")},
      {"a receive control on the cycle after it", 298, schedule_error("unencodable initial send control")},
      {"horizon past the last cycle", 0xFFFFFFC0, schedule_error("sender event horizon overflow")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TileProgramSchedule schedule = base;
    EXPECT_EQ(append_sender_at(schedule, kSenderRow, timing, c.offset), c.want);
    if (!c.want) {
      // Schedule equality includes the cached encoding, the prefix and the dirty counts, so a
      // refused append may not even drop the cache.
      EXPECT_EQ(schedule, base);
    }
  }
}

TEST(AppendSender, StartsNoEarlierThanTheLatestBaseSwitch) {
  TileProgramSchedule schedule = with_rows_and_events({}, {base_switch_at(400)});
  TileProgramScheduleTestAccess::base_switches(schedule).push_back(400);
  TileProgramScheduleTestAccess::event_cycles(schedule) = 400;
  const TileProgramSchedule before = schedule;
  // Offset 398 starts the payload at 399, one cycle before the new base holds; offset 399 starts
  // it on 400, which is allowed.
  EXPECT_EQ(append_sender_at(schedule, kSenderRow, {1, 65, 66}, 398),
            Result<void>(schedule_error("send crosses outgoing base transition")));
  EXPECT_EQ(schedule, before);
  EXPECT_EQ(append_sender_at(schedule, kSenderRow, {1, 65, 66}, 399), Result<void>());
  // finish also encodes the schedule, which shows that the earliest start the append allows can be
  // expressed in instructions.
  EXPECT_TRUE(finish(schedule).has_value());
}

TEST(AppendSender, InsertsInOrderAndLowersTheUnchangedRowCount) {
  TileProgramSchedule schedule = with_rows_and_events({{100, 164}, {300, 364}}, {});
  TileProgramScheduleTestAccess::event_cycles(schedule) = 364;
  // Encoding first gives the cell something to hand over; without it the append would have no
  // prefix to keep.
  ASSERT_TRUE(encoded(schedule).has_value());
  ASSERT_EQ(append_sender_at(schedule, kSenderRow, {1, 65, 70}, 199), Result<void>());
  EXPECT_EQ(schedule.senders().len(), 3u);
  EXPECT_EQ(schedule.senders()[1].start_cycles, 200u);
  EXPECT_EQ(schedule.senders()[1].end_cycles, 264u);
  // Despite its name, dirty_senders counts the leading rows that are unchanged since the prefix
  // was encoded. The new row lands at index 1, so only the row at 100 still counts.
  EXPECT_EQ(TileProgramScheduleTestAccess::dirty_senders(schedule), 1u);
  EXPECT_EQ(TileProgramScheduleTestAccess::dirty_events(schedule), 0u);
  EXPECT_NE(TileProgramScheduleTestAccess::encoding_prefix(schedule), nullptr);
  EXPECT_FALSE(TileProgramScheduleTestAccess::encoded(schedule).has_value());
  // The new row ends at 199 + 70 = 269, before the existing horizon of 364, so the horizon stays.
  EXPECT_EQ(schedule.event_cycles(), 364u);
}

TEST(AppendSender, RefusesATimingWithoutAPayload) {
  const TileProgramSchedule base = with_rows_and_events({{100, 164}}, {});
  // An empty payload and one that ends before it starts are both refused before anything is
  // changed.
  for (const ScheduledPayloadTiming timing : {ScheduledPayloadTiming{5, 5, 9}, ScheduledPayloadTiming{6, 5, 9}}) {
    SCOPED_TRACE(::testing::PrintToString(timing));
    TileProgramSchedule schedule = base;
    EXPECT_EQ(append_sender_at(schedule, kSenderRow, timing, 0), Result<void>(schedule_error("sender payload")));
    EXPECT_EQ(schedule, base);
  }
}

TEST(BaseSwitch, GoesBehindTheEventsOnItsCycleAndLowersTheUnchangedEventCount) {
  TileProgramSchedule schedule = with_rows_and_events({{100, 164}}, {pointer_at(30), pointer_at(250)});
  TileProgramScheduleTestAccess::event_cycles(schedule) = 250;
  const auto first = encoded(schedule);
  ASSERT_TRUE(first.has_value()) << ::testing::PrintToString(first.error());
  const std::uint32_t write = base_switch_at(0).instruction;
  // The write takes 13 cycles and completes on the given cycle, so it runs from 187, after the
  // send that ended at 164.
  ASSERT_EQ(insert_base_switch(schedule, 200, write), Result<void>());
  EXPECT_EQ(schedule.base_switches(), std::vector<std::uint32_t>{200});
  ASSERT_EQ(schedule.receive_events().len(), 3u);
  EXPECT_EQ(schedule.receive_events()[1], base_switch_at(200));
  EXPECT_EQ(TileProgramScheduleTestAccess::encoding_prefix(schedule), *first);
  EXPECT_EQ(TileProgramScheduleTestAccess::dirty_events(schedule), 1u)
      << "only the event before the switch is unchanged";
  // The switch does not touch the sender rows, so the one row still counts as unchanged.
  EXPECT_EQ(TileProgramScheduleTestAccess::dirty_senders(schedule), 1u);
  EXPECT_FALSE(TileProgramScheduleTestAccess::encoded(schedule).has_value());
  EXPECT_EQ(schedule.event_cycles(), 250u) << "a switch before the horizon keeps it";

  ASSERT_EQ(insert_base_switch(schedule, 250, write), Result<void>());
  ASSERT_EQ(schedule.receive_events().len(), 4u);
  EXPECT_EQ(schedule.receive_events()[2], pointer_at(250));
  EXPECT_EQ(schedule.receive_events()[3], base_switch_at(250)) << "behind the event already on its cycle";
  ASSERT_EQ(insert_base_switch(schedule, 400, write), Result<void>());
  EXPECT_EQ(schedule.base_switches(), (std::vector<std::uint32_t>{200, 250, 400}));
  EXPECT_EQ(schedule.event_cycles(), 400u) << "a later switch raises the horizon";
}

TEST(BaseSwitch, RefusesAWriteBeforeTheLastSendEndsOrTheLastSwitch) {
  // The send ends at 74, so the earliest write runs 74 to 87. The second must start at 87 or later
  // and so complete at 100 or later; 99 would begin at 86. A switch at 12 would have to begin
  // before cycle 0.
  TileProgramSchedule base = with_rows_and_events({{10, 74}}, {});
  TileProgramScheduleTestAccess::event_cycles(base) = 74;
  const std::uint32_t write = base_switch_at(0).instruction;
  const struct {
    const char* what;
    std::uint32_t first, second;
    Result<void> want;
  } cases[] = {
      {"each write starts where the previous activity ends", 87, 100, Result<void>()},
      {"the first write starts a cycle before the send ends", 86, 100, schedule_error("base switch order")},
      {"a switch within the first 13 cycles of the phase", 12, 100, schedule_error("base switch order")},
      {"the second write starts a cycle before the first switch", 87, 99, schedule_error("base switch order")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TileProgramSchedule schedule = base;
    // want describes the whole sequence. When the first write is refused, its error is the
    // expected one and the second is not attempted; otherwise want applies to the second write.
    const auto first = insert_base_switch(schedule, c.first, write);
    if (!first) {
      EXPECT_EQ(first, c.want);
      EXPECT_EQ(schedule, base);
      continue;
    }
    // Taken after the first write succeeded, because a refusal of the second must keep the first.
    const TileProgramSchedule before = schedule;
    EXPECT_EQ(insert_base_switch(schedule, c.second, write), c.want);
    if (!c.want) {
      EXPECT_EQ(schedule, before);
    }
  }
}

TEST(Reservation, RaisesTheReservedEndAndTheHorizonButNeverLowersThem) {
  TileProgramSchedule schedule = with_rows_and_events({{10, 74}}, {});
  TileProgramScheduleTestAccess::event_cycles(schedule) = 80;
  ASSERT_TRUE(encoded(schedule).has_value());
  reserve_outgoing_until(schedule, 60);
  EXPECT_EQ(schedule.reserved_sender_end(), 60u);
  EXPECT_EQ(schedule.event_cycles(), 80u);
  EXPECT_FALSE(TileProgramScheduleTestAccess::encoded(schedule).has_value())
      << "the horizon may change, so the cache goes";
  // The reservation alone would allow 60 - 3 = 57, but that payload overlaps the row ending at 74,
  // so the row decides: 74 - 3 = 71.
  EXPECT_EQ(earliest_sender_offset(schedule, {3, 10, 10}, 0), Result<std::uint32_t>(71));
  reserve_outgoing_until(schedule, 300);
  // The earlier reservation must not undo the later one; both ends stay at 300 and the next offset
  // is 300 - 3 = 297.
  reserve_outgoing_until(schedule, 200);
  EXPECT_EQ(schedule.reserved_sender_end(), 300u);
  EXPECT_EQ(schedule.event_cycles(), 300u);
  EXPECT_EQ(earliest_sender_offset(schedule, {3, 10, 10}, 0), Result<std::uint32_t>(297));
}

// The receiver row timing of the 64-word multicast from logical tile 0 to 2,
// storing at `byte_address`.
ReceiveRowTiming zero_to_two_receive(std::uint32_t byte_address = 0x50000) {
  const std::uint16_t receivers[] = {2};
  auto plan = Topology::m420().multicast(0, receivers, 64, 0);
  EXPECT_TRUE(plan.has_value());
  // The row is copied out of the plan because the address is patched into its pointer instruction.
  // Giving receives different addresses keeps a later one from carrying over the pointer of an
  // earlier one.
  Row row = plan->receivers[0];
  EXPECT_EQ(patch_receiver_address(row, byte_address), Result<void>());
  auto timing = receive_row_timing(row, 0);
  EXPECT_TRUE(timing.has_value());
  return timing.value_or(ReceiveRowTiming{});
}

TEST(ReceiverSearch, BackToBackOrdinaryReceivesReplaceTheTeardown) {
  const ReceiveRowTiming first = zero_to_two_receive(0x50000);
  const ReceiveRowTiming second = zero_to_two_receive(0x60000);
  TileProgramSchedule schedule;
  const auto window = append_receiver_at(schedule, first, 0, 64);
  ASSERT_TRUE(window.has_value()) << ::testing::PrintToString(window);
  ASSERT_TRUE(encoded(schedule).has_value());
  // The first source is held until this cycle, where its teardown stands.
  const std::uint32_t cutover = window->source_end;
  ASSERT_EQ(receive_events_at(schedule, cutover).size(), 1u);
  EXPECT_EQ(receive_events_at(schedule, cutover)[0].kind, ReceiveEventKind::OrdinaryNeutral);

  // The search starts from 0, so the result comes from the previous stream's end and not from the
  // requested offset.
  const auto offset = earliest_receiver_offset(schedule, second, 64, 0);
  ASSERT_TRUE(offset.has_value()) << ::testing::PrintToString(offset);
  EXPECT_EQ(*offset + *second.source_cycles, cutover) << "the next source is selected as the previous one ends";
  const std::size_t events_before = schedule.receive_events().len();
  ASSERT_TRUE(append_receiver_at(schedule, second, *offset, 64).has_value());
  const std::vector<ReceiveEvent> at_cutover = receive_events_at(schedule, cutover);
  // A teardown and a new source selection both set the receive source, so they cannot share a
  // cycle. The new selection takes the place of the teardown, leaving a single event.
  ASSERT_EQ(at_cutover.size(), 1u);
  EXPECT_EQ(at_cutover[0].kind, ReceiveEventKind::OrdinarySource);
  EXPECT_LT(TileProgramScheduleTestAccess::dirty_events(schedule), events_before)
      << "removing the teardown lowers the unchanged event count";
  ASSERT_TRUE(schedule.receive_stream().has_value());
  // The stream now describes the second receive: 64 words of 4 bytes from 0x60000 end at 0x60100,
  // where a following receive could carry the pointer on.
  EXPECT_EQ(schedule.receive_stream()->next_address, std::optional<std::uint32_t>(0x60000 + 64 * 4));
  EXPECT_TRUE(finish(schedule).has_value());
}

TEST(ReceiverSearch, MovesEventsOutOfABaseSwitchWriteAndOffSendStarts) {
  const ReceiveRowTiming receive = zero_to_two_receive();
  ASSERT_TRUE(receive.source_cycles.has_value());
  const std::uint32_t source = *receive.source_cycles;

  // The source selection would take effect while the switch at 100 is
  // being written (cycles 88 to 100): it moves to 101.
  TileProgramSchedule switched = with_rows_and_events({}, {base_switch_at(100)});
  TileProgramScheduleTestAccess::base_switches(switched).push_back(100);
  TileProgramScheduleTestAccess::event_cycles(switched) = 100;
  EXPECT_EQ(earliest_receiver_offset(switched, receive, 64, 90 - source), Result<std::uint32_t>(101 - source));
  // The source selection on 87 is one cycle before the write begins at 88, so this offset is kept.
  EXPECT_EQ(earliest_receiver_offset(switched, receive, 64, 87 - source), Result<std::uint32_t>(87 - source));

  // A send starting at 500: no control on 500 or 501.
  const TileProgramSchedule sending = with_rows_and_events({{500, 564}}, {});
  EXPECT_EQ(earliest_receiver_offset(sending, receive, 64, 499 - source), Result<std::uint32_t>(499 - source));
  // 500 is the send's first cycle and 501 the one after it; both are closed to receive controls,
  // so the selection moves on to 502. On 499 it may stay.
  EXPECT_EQ(earliest_receiver_offset(sending, receive, 64, 500 - source), Result<std::uint32_t>(502 - source));
}

TEST(AppendReceiver, RejectsWithoutChangingTheSchedule) {
  const ReceiveRowTiming receive = zero_to_two_receive();
  TileProgramSchedule base;
  ASSERT_TRUE(append_receiver_at(base, receive, 0, 64).has_value());
  ASSERT_TRUE(encoded(base).has_value());
  ReceiveRowTiming far_address = receive;
  // 64 words of 4 bytes are 0x100 bytes, and 0xFFFFFF00 + 0x100 is one past the 32-bit range.
  far_address.pointer_address = 0xFFFFFF00;
  const struct {
    const char* what;
    // Held by reference, so the timings above have to outlive the table. An offset of 63 selects
    // the source one cycle before the first receive's 64 words have passed.
    const ReceiveRowTiming& timing;
    std::uint32_t offset;
    Result<ScheduledReceiverWindow> want;
  } cases[] = {
      {"source before the previous source end", receive, 63, schedule_error("overlapping receive streams")},
      {"stored words past the address range", far_address, 64, schedule_error("receive address overflow")},
      {"row shifted past the last cycle", receive, 0xFFFFFFF0, schedule_error("receive offset overflow")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TileProgramSchedule schedule = base;
    EXPECT_EQ(append_receiver_at(schedule, c.timing, c.offset, 64), c.want);
    EXPECT_EQ(schedule, base);
  }
}

// Two 64-word receives on one tile, the second far behind the first at
// its own address, so that its controls are all its own.
struct TwoReceives {
  // The windows record where each receive was placed, so tests can derive gap limits from them
  // instead of fixed cycles.
  TileProgramSchedule schedule;
  ScheduledReceiverWindow first;
  ScheduledReceiverWindow last;
};

TwoReceives two_receives(std::uint32_t last_offset, std::uint32_t last_address) {
  TwoReceives tile;
  auto first = append_receiver_at(tile.schedule, zero_to_two_receive(0x50000), 0, 64);
  auto last = append_receiver_at(tile.schedule, zero_to_two_receive(last_address), last_offset, 64);
  EXPECT_TRUE(first.has_value() && last.has_value());
  // The windows are dereferenced only when both appends succeeded; otherwise they stay at their
  // defaults and the expectation above has already failed.
  if (first && last) tile = {tile.schedule, *first, *last};
  return tile;
}

TEST(ReceiveGaps, AReceiveGoesIntoTheGapBeforeTheLastAndLeavesItsNeighboursAlone) {
  TwoReceives tile = two_receives(400, 0x70000);
  ASSERT_EQ(tile.schedule.receive_slots().len(), 2u);
  // The last receive writes its own pointer, which makes it self-contained: a receive placed
  // before it can move the pointer without harming it.
  EXPECT_TRUE(tile.schedule.receive_slots()[1].self_contained);
  const ReceiveRowTiming middle = zero_to_two_receive(0x60000);
  const std::uint32_t source = *middle.source_cycles;

  // Behind the first receive: its source end holds its teardown, which a
  // receive in a gap does not supersede, so the selection comes a cycle
  // later than an append's would.
  const auto offset = earliest_receiver_gap_offset(tile.schedule, middle, 64, 0);
  ASSERT_TRUE(offset.has_value()) << ::testing::PrintToString(offset);
  EXPECT_EQ(*offset + source, tile.first.source_end + 1);
  // The search honours a later lower bound inside the gap; it does not return to the earliest
  // place.
  EXPECT_EQ(earliest_receiver_gap_offset(tile.schedule, middle, 64, *offset + 1), Result<std::uint32_t>(*offset + 1));

  // The events are copied out because the insertion changes the sequence they are later compared
  // with.
  const std::vector<ReceiveEvent> first_events(tile.schedule.receive_events().begin(),
                                               tile.schedule.receive_events().end());
  const auto stream = tile.schedule.receive_stream();
  const auto window = insert_receiver_at(tile.schedule, middle, *offset, 64);
  ASSERT_TRUE(window.has_value()) << ::testing::PrintToString(window);
  // The stream describes the receive that ends last, so filling an earlier gap must not replace
  // it, or the next append would continue from the wrong place.
  EXPECT_EQ(tile.schedule.receive_stream(), stream) << "the last receive still leaves the stream";
  ASSERT_EQ(tile.schedule.receive_slots().len(), 3u);
  // Slots are kept in time order, so the inserted receive takes index 1, between its neighbours.
  EXPECT_EQ(tile.schedule.receive_slots()[1].source_start, window->source_start);
  for (const ReceiveEvent& event : first_events) {
    EXPECT_FALSE(receive_events_at(tile.schedule, event.cycles).empty()) << "kept: " << event;
  }
  // Together with the loop above, the count shows that no old event was removed and that every
  // event of the window was added.
  EXPECT_EQ(tile.schedule.receive_events().len(), first_events.size() + window->events.size());
  EXPECT_TRUE(std::ranges::is_sorted(tile.schedule.receive_events(), {}, &ReceiveEvent::cycles));
  EXPECT_TRUE(finish(tile.schedule).has_value());
}

// At offset 100 only 100 - 64 = 36 cycles lie between the two sources, too few for 64 words. At
// 0x50100 the last receive starts where the first one stops, so it relies on the first one's
// pointer, and a receive in between would move that pointer.
TEST(ReceiveGaps, OnlyAGapWideEnoughBeforeASelfContainedReceiveTakesOne) {
  const ReceiveRowTiming middle = zero_to_two_receive(0x60000);
  const struct {
    const char* what;
    std::uint32_t last_offset;
    std::uint32_t last_address;
  } cases[] = {
      {"a gap of fewer cycles than the words", 100, 0x70000},
      {"the last receive carries the first one's pointer over", 400, 0x50000 + 64 * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoReceives tile = two_receives(c.last_offset, c.last_address);
    const auto appended = earliest_receiver_offset(tile.schedule, middle, 64, 0);
    // With no usable gap, the gap search falls back to the same answer as the append search.
    EXPECT_EQ(earliest_receiver_gap_offset(tile.schedule, middle, 64, 0), appended);
    const TileProgramSchedule before = tile.schedule;
    // Offset 70 is behind the first receive's 64 words, so the refusal comes from the last receive
    // and not from the first.
    EXPECT_EQ(insert_receiver_at(tile.schedule, middle, 70, 64), schedule_error("overlapping receive streams"));
    EXPECT_EQ(tile.schedule, before);
  }
}

TEST(ReceiveGaps, InsertRefusesWhatDoesNotFitAGapWithoutChangingTheSchedule) {
  const TwoReceives tile = two_receives(400, 0x70000);
  const ReceiveRowTiming middle = zero_to_two_receive(0x60000);
  const std::uint32_t source = *middle.source_cycles;
  // Equals 64, one offset per word. An append could use it by replacing the teardown, but an
  // insertion into a gap must leave that event alone.
  const std::uint32_t first_end = tile.first.source_end - source;  // the offset selecting at the first's end
  const struct {
    const char* what;
    std::uint32_t offset;
  } cases[] = {
      {"selected before the first receive's source ends", first_end - 1},
      {"selected on the first receive's teardown", first_end},
      {"still selected when the last receive selects", tile.last.source_start - source - 63},
      {"behind the last receive", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TileProgramSchedule schedule = tile.schedule;
    EXPECT_EQ(insert_receiver_at(schedule, middle, c.offset, 64), schedule_error("overlapping receive streams"));
    EXPECT_EQ(schedule, tile.schedule);
  }
}

TEST(EncodingCache, InvalidationTurnsTheCachedEncodingIntoThePrefix) {
  TileProgramSchedule schedule = with_rows_and_events({{100, 164}}, {pointer_at(30)});
  TileProgramScheduleTestAccess::event_cycles(schedule) = 164;
  const TileProgramSchedule unencoded = schedule;
  invalidate_encoding(schedule);
  EXPECT_EQ(schedule, unencoded) << "nothing cached, nothing to keep";

  const auto first = encoded(schedule);
  ASSERT_TRUE(first.has_value()) << ::testing::PrintToString(first.error());
  EXPECT_EQ(encoded(schedule), first) << "a second request returns the cached encoding";
  const TileProgramSchedule copy = schedule;
  EXPECT_EQ(encoded(copy), first) << "a copy shares the cached encoding";

  invalidate_encoding(schedule);
  EXPECT_EQ(TileProgramScheduleTestAccess::encoding_prefix(schedule), *first);
  // Both counts are set to the full lengths, one row and one event, as nothing has been edited
  // since the encoding that is now the prefix.
  EXPECT_EQ(TileProgramScheduleTestAccess::dirty_senders(schedule), 1u);
  EXPECT_EQ(TileProgramScheduleTestAccess::dirty_events(schedule), 1u);
  EXPECT_FALSE(TileProgramScheduleTestAccess::encoded(schedule).has_value());
  invalidate_encoding(schedule);
  // The second call finds no cached encoding; overwriting the prefix with null would lose the work
  // that a later encoding can reuse.
  EXPECT_EQ(TileProgramScheduleTestAccess::encoding_prefix(schedule), *first) << "an empty cache keeps the prefix";
  // The copy has its own cell, so emptying the one in schedule does not reach it, and the shared
  // encoding stays alive through its handle.
  EXPECT_EQ(encoded(copy), first) << "the copy keeps its encoding";
}

TEST(EncodingCache, AFailedEncodingCachesNothing) {
  // Two source selections on cycle 30 cannot be encoded together. The sequences are filled
  // directly because these events are meant to reach the encoder.
  TileProgramSchedule schedule = with_rows_and_events({}, {source_at(30), pointer_at(30), source_at(30)});
  TileProgramScheduleTestAccess::event_cycles(schedule) = 40;
  const auto error = Result<std::shared_ptr<const EncodedSchedule>>(
      schedule_error("incompatible simultaneous receive controls"));
  EXPECT_EQ(encoded(schedule), error);
  EXPECT_FALSE(TileProgramScheduleTestAccess::encoded(schedule).has_value());
  // finish passes the encoder's error on unchanged. Only the value type differs, so the error is
  // wrapped again for the comparison.
  EXPECT_EQ(finish(schedule), Result<std::vector<std::uint32_t>>(std::unexpected(error.error())));
}

}  // namespace
}  // namespace vexil_exchange
