/*
 * Tests how a receiver row is decoded into timed events and how those events are then placed on a
 * tile's timeline. receive_row_timing walks the row's words on a running clock and yields a
 * ReceiveRowTiming, which receive_row_timing_from_base can shift. scheduled_receive_window
 * combines such a timing with an offset, a word count and the previous stream into events, source
 * and payload ranges and a horizon. The sample rows at the top feed all of these steps, so editing
 * one word there moves expected cycles in many tests. Cycles are 32-bit, and overflow is expected
 * to be refused rather than wrapped.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using Kind = ReceiveEventKind;
// Selecting this source is what turns a selection into a teardown: delay_xpic with kNeutral reads
// as OrdinaryNeutral or PairedNeutral, with another source as a source event.
constexpr std::uint32_t kNeutral = kNeutralSelection;

// The first receiver row of a 3-word multicast from logical tile 0 to logical
// tiles 274 and 1286: source selection, teardown, pointer 0x14000, delay.
constexpr Row kMulticastReceiver = {kSyncWord, 0x64000000, 0x64008640, 0x61814000, 0x40A00007, kReturnWord, 0, 0, 0};

// A paired receive: paired source of tile 5 at 1, format 1 starts at 2,
// pointer 0x14000 at 12, paired teardown at 32, format end at 37.
const Row kPairedReceiver = {kSyncWord,           delay_xpic(0, 1, 5),         delay_pic(0, 1, 1),
                             delay_pic(9, 0, 0x14000), delay_xpic(19, 1, kNeutral), delay_pic(4, 1, 0),
                             kReturnWord,         0,                           0};

// A SENDPICP pair of 43 words whose data word selects source 0x1800 and
// points at 0x15000; read as an instruction that data word would be a PIC
// delay. A teardown follows when the pair's 43 cycles have passed.
const Row kPairReceiver = {kSyncWord, 0xF54A0109, 0x60015000, delay_xpic(0, 0, kNeutral), kReturnWord, 0, 0, 0, 0};

Result<ReceiveRowTiming> read(const Row& row, std::uint32_t offset = 0) { return receive_row_timing(row, offset); }

// A failed read is recorded but does not stop the test. The empty timing from value_or keeps the
// callers from dereferencing a missing value.
ReceiveRowTiming read_ok(const Row& row) {
  auto timing = receive_row_timing(row, 0);
  EXPECT_TRUE(timing.has_value()) << ::testing::PrintToString(timing);
  return timing.value_or(ReceiveRowTiming{});
}

TEST(ReceiveRowTiming, ReadsTheMulticastReceiverRow) {
  ReceiveRowTiming want;
  want.mode = ReceiveMode::Ordinary;
  // The sync word takes no time, a delay field of n advances the clock n + 1 cycles, and an event
  // is stamped after its own delay. So the row gives 1, then 1 + 3 = 4, then 4 + 49 = 53, and the
  // closing delay of field 7 adds 8 for the horizon of 61.
  want.events = {{1, 0x64000000, Kind::OrdinarySource}, {4, 0x64008640, Kind::OrdinaryNeutral},
                 {53, 0x61814000, Kind::Pointer}};
  want.neutral_cycles = 4;
  want.source_cycles = 1;
  want.pointer_cycles = 53;
  want.horizon_cycles = 61;
  // The instruction holds the pointer in 4-byte words: 0x14000 * 4 = 0x50000.
  want.pointer_address = 0x50000;
  EXPECT_EQ(read(kMulticastReceiver), want);
  EXPECT_EQ(want.paired_format(), std::nullopt);
}

TEST(ReceiveRowTiming, ReadsAPairedRowWithItsPointerAsPaired) {
  const ReceiveRowTiming timing = read_ok(kPairedReceiver);
  EXPECT_EQ(timing.mode, ReceiveMode::Paired64);
  // The clock runs 1, 1 + 1 = 2, 2 + 10 = 12, 12 + 20 = 32, 32 + 5 = 37. The pointer word has the
  // same form as an ordinary one, with 0 as its second argument; it becomes PairedPointer because
  // the row as a whole is paired.
  const std::vector<ReceiveEvent> want = {
      {1, delay_xpic(0, 1, 5), Kind::PairedSource},         {2, delay_pic(0, 1, 1), Kind::Format},
      {12, delay_pic(9, 0, 0x14000), Kind::PairedPointer},  {32, delay_xpic(19, 1, kNeutral), Kind::PairedNeutral},
      {37, delay_pic(4, 1, 0), Kind::Format}};
  EXPECT_EQ(timing.events, want);
  EXPECT_EQ(timing.format_start_cycles, 2u);
  EXPECT_EQ(timing.format_end_cycles, 37u);
  EXPECT_EQ(timing.paired_format(), 1u);
  // No delay follows the format end, so the horizon is the cycle of the last event.
  EXPECT_EQ(timing.horizon_cycles, 37u);
}

TEST(ReceiveRowTiming, ReadsBothControlsOfASendPairOnOneCycle) {
  const ReceiveRowTiming timing = read_ok(kPairReceiver);
  // The pair is reported as two single instructions with zero delay, not as its own two words.
  // Both fall on cycle 1, and the teardown follows at 43 + 1 = 44.
  const std::vector<ReceiveEvent> want = {{1, delay_xpic(0, 0, 0x1800), Kind::OrdinarySource},
                                          {1, delay_pic(0, 0, 0x15000), Kind::Pointer},
                                          {44, delay_xpic(0, 0, kNeutral), Kind::OrdinaryNeutral}};
  EXPECT_EQ(timing.events, want);
  EXPECT_EQ(timing.horizon_cycles, 44u) << "the pair advances its 43 words once";
  EXPECT_EQ(timing.pointer_address, 0x54000u);
  // A source selection and a pointer may share a cycle; two selections on one cycle are what the
  // validation refuses.
  EXPECT_EQ(validate_receive_events(timing.events), Result<void>{});
}

TEST(ReceiveRowTiming, RejectsMalformedRows) {
  const auto source = delay_xpic(0, 0, 1);
  const auto teardown = delay_xpic(0, 0, kNeutral);
  const auto pointer = delay_pic(0, 0, 0x14000);
  // The cases also fix which error wins. A missing sync word is reported ahead of a missing
  // return, and a repeated format start or end is reported even though those rows select no source
  // at all.
  const struct {
    const char* what;
    Row row;
    // Non-zero only for the clock cases. From 0xFFFFFFF0 there are 15 cycles left, so the
    // multicast events at 1 and 4 fit and the pointer at 53 does not; from 0xFFFFFFFF even the
    // pair's first cycle is out of range.
    std::uint32_t offset;
    const char* error;
  } cases[] = {
      {"no sync word", {0, source, teardown, pointer, kReturnWord}, 0, "receive row entry"},
      {"no sync word and no return", {0, source, teardown, pointer}, 0, "receive row entry"},
      {"no return", {kSyncWord, source, teardown, pointer}, 0, "receive row return"},
      {"clock passes the last cycle", kMulticastReceiver, 0xFFFFFFF0, "receive event horizon overflow"},
      {"send pair controls past the last cycle", kPairReceiver, 0xFFFFFFFF, "receive event horizon overflow"},
      {"two sources", {kSyncWord, source, delay_xpic(0, 0, 2), teardown, pointer, kReturnWord}, 0,
       "multiple receive sources"},
      {"two teardowns", {kSyncWord, source, teardown, teardown, pointer, kReturnWord}, 0,
       "multiple receive teardowns"},
      {"two pointers", {kSyncWord, source, pointer, delay_pic(0, 0, 2), teardown, kReturnWord}, 0,
       "multiple receive pointers"},
      {"two format starts", {kSyncWord, delay_pic(0, 1, 1), delay_pic(0, 1, 2), delay_pic(0, 1, 0), kReturnWord}, 0,
       "multiple paired format starts"},
      {"two format ends", {kSyncWord, delay_pic(0, 1, 1), delay_pic(0, 1, 0), delay_pic(0, 1, 0), kReturnWord}, 0,
       "multiple paired format ends"},
      {"format value 3", {kSyncWord, source, delay_pic(0, 1, 3), teardown, kReturnWord}, 0,
       "paired receive format value"},
      {"source without teardown", {kSyncWord, source, pointer, kReturnWord}, 0, "incomplete ordinary receive mux"},
      {"teardown without source", {kSyncWord, teardown, pointer, kReturnWord}, 0, "incomplete ordinary receive mux"},
      {"no controls at all", {kSyncWord, delay(5), kReturnWord}, 0, "incomplete ordinary receive mux"},
      {"format start without end",
       {kSyncWord, delay_xpic(0, 1, 5), delay_pic(0, 1, 1), pointer, delay_xpic(0, 1, kNeutral), kReturnWord}, 0,
       "incomplete paired receive format"},
      {"paired selections without format",
       {kSyncWord, delay_xpic(0, 1, 5), pointer, delay_xpic(0, 1, kNeutral), kReturnWord}, 0,
       "incomplete paired receive format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.row, c.offset), schedule_error(c.error));
  }
}

TEST(ReceiveRowTiming, ShiftingAReadRowEqualsReadingItAtTheOffset) {
  for (const Row& row : {kMulticastReceiver, kPairedReceiver, kPairReceiver}) {
    SCOPED_TRACE(::testing::Message() << "row word 1 " << testing::Hex{row[1]});
    const ReceiveRowTiming base = read_ok(row);
    // A shift moves the cycles but not the instructions or the pointer address: by 100, the
    // multicast pointer goes from cycle 53 to 153 and still names 0x50000.
    EXPECT_EQ(receive_row_timing_from_base(base, 100), read(row, 100));
    EXPECT_EQ(receive_row_timing_from_base(base, 0), base);
  }
  // The row is 61 cycles long, so this offset puts its horizon on 0xFFFFFF9C. That leaves room for
  // exactly 99 more cycles, since 0xFFFFFF9C + 0x63 = 0xFFFFFFFF.
  const auto late = read(kMulticastReceiver, 0xFFFFFF9C - 61);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->horizon_cycles, 0xFFFFFF9Cu);
  EXPECT_EQ(receive_row_timing_from_base(*late, 99)->horizon_cycles, 0xFFFFFFFFu);
  // Shifting blames the offset, while reading a row too late on the timeline reports the event
  // horizon, so callers see different errors for the two routes.
  EXPECT_EQ(receive_row_timing_from_base(*late, 100), schedule_error("receive offset overflow"));
}

ReceiveStream ordinary_stream(std::uint32_t next_address) {
  // The 4 and 56 are the source end and payload end of the 3-word multicast window at offset 0;
  // the tests vary only the address at which the stream left off.
  return ReceiveStream{ReceiveMode::Ordinary, std::nullopt, std::nullopt, 4, 56, next_address};
}

TEST(ScheduledReceiveWindow, ShortOrdinaryReceiveTearsDownBeforeItsPointer) {
  ScheduledReceiverWindow want;
  want.events = {{1, 0x64000000, Kind::OrdinarySource}, {4, 0x64008640, Kind::OrdinaryNeutral},
                 {53, 0x61814000, Kind::Pointer}};
  // The source is held for one cycle per word, 1 + 3 = 4, and the payload lands from the pointer
  // cycle on, 53 + 3 = 56. The row's own end at 61 is later than both, so it stays the horizon.
  want.source_start = 1;
  want.source_end = 4;
  want.payload_start = 53;
  want.payload_end = 56;
  want.horizon = 61;
  want.pointer_address = 0x50000;
  EXPECT_EQ(scheduled_receive_window(read_ok(kMulticastReceiver), 0, 3, std::nullopt), want);
}

TEST(ScheduledReceiveWindow, OrdinaryTeardownFollowsTheSourceEnd) {
  const auto window = scheduled_receive_window(read_ok(kMulticastReceiver), 0, 53, std::nullopt);
  ASSERT_TRUE(window.has_value()) << ::testing::PrintToString(window);
  // With 53 words the source must stay selected until 1 + 53 = 54, so the teardown leaves the
  // row's cycle 4 for 54. The payload end, 53 + 53 = 106, now passes the row's 61 and becomes the
  // horizon.
  EXPECT_EQ(window->source_end, 54u);
  EXPECT_EQ(window->payload_end, 106u);
  EXPECT_EQ(window->horizon, 106u);
  // The moved teardown now comes after the pointer, so the events have to be put in cycle order
  // again.
  const std::vector<ReceiveEvent> want = {{1, 0x64000000, Kind::OrdinarySource},
                                          {53, 0x61814000, Kind::Pointer},
                                          {54, 0x64008640, Kind::OrdinaryNeutral}};
  EXPECT_EQ(window->events, want);
}

TEST(ScheduledReceiveWindow, CarriesThePointerOverOnlyFromAnOrdinaryReceiveEndingAtItsAddress) {
  const ReceiveRowTiming base = read_ok(kMulticastReceiver);
  // This stream ends at the right address but is paired, which shows that a matching address alone
  // is not enough to drop the pointer.
  const ReceiveStream paired{ReceiveMode::Paired64, 1, 60, 4, 56, 0x50000};
  const struct {
    const char* what;
    std::optional<ReceiveStream> previous;
    bool pointer_written;
  } cases[] = {
      {"no previous receive", std::nullopt, true},
      {"previous ends exactly at the address", ordinary_stream(0x50000), false},
      {"previous ends one word short", ordinary_stream(0x4FFFC), true},
      {"previous ends one word beyond", ordinary_stream(0x50004), true},
      {"previous paired receive ends at the address", paired, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The row stores at 0x50000. Only when the previous ordinary receive stopped exactly there
    // does the hardware pointer already hold the right value, so the pointer event can be left
    // out.
    const auto window = scheduled_receive_window(base, 100, 3, c.previous);
    ASSERT_TRUE(window.has_value()) << ::testing::PrintToString(window);
    const bool has_pointer =
        std::ranges::any_of(window->events, [](const ReceiveEvent& e) { return e.kind == Kind::Pointer; });
    EXPECT_EQ(has_pointer, c.pointer_written);
    EXPECT_EQ(window->payload_start, 153u) << "the payload still arrives at the row's pointer cycle";
  }
}

TEST(ScheduledReceiveWindow, ContinuesAPairedFormatEndingAtItsFormatStart) {
  const ReceiveRowTiming base = read_ok(kPairedReceiver);
  const auto placed = [&](std::optional<ReceiveStream> previous) {
    // Offset 135 puts the row's format start, cycle 2, on 137, which is the cycle the previous
    // format has to end on to be continued.
    return scheduled_receive_window(base, 135, 10, previous);
  };
  const auto alone = placed(std::nullopt);
  ASSERT_TRUE(alone.has_value()) << ::testing::PrintToString(alone);
  EXPECT_FALSE(alone->continues_format);
  EXPECT_EQ(alone->events.size(), 5u);
  EXPECT_EQ(alone->source_start, 136u);
  EXPECT_EQ(alone->source_end, 146u);
  EXPECT_EQ(alone->payload_start, 147u);
  EXPECT_EQ(alone->payload_end, 157u);
  EXPECT_EQ(alone->horizon, 172u);
  EXPECT_EQ(alone->events[3], (ReceiveEvent{167, delay_xpic(19, 1, kNeutral), Kind::PairedNeutral}))
      << "a paired teardown keeps its own cycle";

  // Same format, ending on 137: the format start is dropped and the other four events remain. The
  // pointer stays, as the previous stream stops at 0x40000 and this row stores at 0x50000.
  const auto continued = placed(ReceiveStream{ReceiveMode::Paired64, 1, 137, 120, 130, 0x40000});
  ASSERT_TRUE(continued.has_value()) << ::testing::PrintToString(continued);
  EXPECT_TRUE(continued->continues_format);
  const std::vector<ReceiveEvent> want = {{136, delay_xpic(0, 1, 5), Kind::PairedSource},
                                          {147, delay_pic(9, 0, 0x14000), Kind::PairedPointer},
                                          {167, delay_xpic(19, 1, kNeutral), Kind::PairedNeutral},
                                          {172, delay_pic(4, 1, 0), Kind::Format}};
  EXPECT_EQ(continued->events, want);

  // Each of these misses one condition, the first by format 2 instead of 1 and the second by
  // ending at 136, a cycle early. Both get the same events as a receive with no predecessor.
  for (const ReceiveStream& other : {ReceiveStream{ReceiveMode::Paired64, 2, 137, 120, 130, 0x40000},
                                     ReceiveStream{ReceiveMode::Paired64, 1, 136, 120, 130, 0x40000}}) {
    SCOPED_TRACE(::testing::Message() << other);
    const auto separate = placed(other);
    ASSERT_TRUE(separate.has_value());
    EXPECT_FALSE(separate->continues_format);
    EXPECT_EQ(separate->events, alone->events);
  }
}

TEST(ScheduledReceiveWindow, RejectsWindowsThatCannotBePlaced) {
  const ReceiveRowTiming multicast = read_ok(kMulticastReceiver);
  // Reading accepts a row without a pointer. Placing it does not, because the payload range starts
  // at the pointer cycle.
  const ReceiveRowTiming without_pointer =
      read_ok({kSyncWord, delay_xpic(0, 0, 1), delay_xpic(0, 0, kNeutral), kReturnWord});
  ReceiveRowTiming without_source = multicast;
  without_source.source_cycles.reset();
  const struct {
    const char* what;
    const ReceiveRowTiming& base;
    // The word counts sit on the limits. 1 + 0xFFFFFFFF overflows the source end, while 0xFFFFFFFF
    // - 52 words still fit behind the source at 1 and overflow by one cycle behind the pointer at
    // 53. Zero words put the teardown on the source's own cycle.
    std::uint32_t offset, words;
    const char* error;
  } cases[] = {
      {"offset past the last cycle", multicast, 0xFFFFFFFF, 3, "receive offset overflow"},
      {"no source selection or format start", without_source, 0, 3, "receive source timing"},
      {"source end past the last cycle", multicast, 0, 0xFFFFFFFF, "receive source timing overflow"},
      {"no pointer", without_pointer, 0, 3, "receive pointer event"},
      {"payload end past the last cycle", multicast, 0, 0xFFFFFFFF - 52, "receive payload timing overflow"},
      {"no words: teardown on the source cycle", multicast, 0, 0, "incompatible simultaneous receive controls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scheduled_receive_window(c.base, c.offset, c.words, std::nullopt), schedule_error(c.error));
  }
}

}  // namespace
}  // namespace vexil_exchange
