// Delay fillers and receive-event emission: wait splitting at the plain
// delay's reach, parity padding, timed controls stretched to their cycle,
// SENDPICP pairs and base writes, the per-group record, and the exact error
// of every broken ordering.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "detail/emission.hpp"
#include "support/printers.hpp"
#include "vexil_exchange/schedule/chunked.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

using Words = std::vector<std::uint32_t>;
using Kind = ReceiveEventKind;

// Control values of the test events, at advance 0 as receive events carry them.
constexpr std::uint32_t kPointer0x100 = 0x60000100;  // PIC delay, pointer word address 0x100
constexpr std::uint32_t kSource5 = 0x64000005;       // XPIC delay, ordinary source 5
constexpr std::uint32_t kNeutral = 0x64000640;       // XPIC delay, neutral selection
constexpr std::uint32_t kBaseWrite = 0x43F080A7;     // put m15 into the outgoing base

// A sink holding `length` filler words, so that parity cases start where they need.
Words sink_of_length(std::size_t length) { return Words(length, 0xDEADBEEF); }

// Copies the words from index `from` on, so that a test compares only what the emitter put behind
// the filler. `from` must not exceed the sink's size, or the iterator would run past the end.
Words appended(const Words& sink, std::size_t from) {
  return Words(sink.begin() + static_cast<std::ptrdiff_t>(from), sink.end());
}

// A plain delay word is 0x40A00000 plus its cycles minus one, and the largest field, 0x7FFFF,
// covers 524288 cycles. Longer waits take full words first and the rest last: 2 * 524288 + 5
// cycles give 0x40A7FFFF twice, then 0x40A00004.
TEST(PlainDelay, SplitsWaitsAtTheLongestDelay) {
  const struct {
    const char* what;
    // Both are absolute cycles and the wait is their difference: from 0xFFFFFFF0 to 0xFFFFFFFF it
    // is 15 cycles, encoded as 0xE.
    std::uint32_t clock, target;
    Result<Words> want;
  } cases[] = {
      {"no wait", 40, 40, Words{}},
      {"one cycle", 40, 41, Words{0x40A00000}},
      {"the longest single delay", 0, 524288, Words{0x40A7FFFF}},
      {"one cycle past it", 0, 524289, Words{0x40A7FFFF, 0x40A00000}},
      {"two full words and a bit", 7, 7 + 2 * 524288 + 5, Words{0x40A7FFFF, 0x40A7FFFF, 0x40A00004}},
      {"up to the last cycle", 0xFFFFFFF0, 0xFFFFFFFF, Words{0x40A0000E}},
      {"target before the clock", 41, 40, schedule_error("plan delay order")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Words words;
    std::uint32_t clock = c.clock;
    const auto result = append_plain_delay(words, clock, c.target);
    // A target behind the clock is refused before anything is emitted, so both the clock and the
    // sink keep their state.
    if (!c.want) {
      EXPECT_EQ(result, std::unexpected(c.want.error()));
      EXPECT_EQ(clock, c.clock);
      EXPECT_TRUE(words.empty());
      continue;
    }
    ASSERT_EQ(result, Result<void>{});
    EXPECT_EQ(words, *c.want);
    EXPECT_EQ(clock, c.target);
  }
}

// `parity` is that of the sink's size after the padding. If the shortest split misses it, one more
// word is used, and as a delay word lasts at least one cycle, the wait needs as many cycles as
// words. Five cycles in two words become 4 + 1, and 524288 cycles, which fit one word, become
// 524287 + 1.
TEST(PlainDelay, AlignedPaddingReachesTheParityOrFails) {
  const struct {
    const char* what;
    std::size_t length;
    std::uint32_t distance, parity;
    Result<Words> want;
  } cases[] = {
      {"even sink, one cycle, even parity: no room for two words", 0, 1, 0,
       schedule_error("SENDPICP instruction alignment")},
      {"even sink, two cycles, even parity", 0, 2, 0, Words{0x40A00000, 0x40A00000}},
      {"odd sink, one cycle, even parity", 1, 1, 0, Words{0x40A00000}},
      {"even sink, five cycles, odd parity", 2, 5, 1, Words{0x40A00004}},
      {"even sink, five cycles over two words", 2, 5, 0, Words{0x40A00003, 0x40A00000}},
      {"no wait, parity already right", 4, 0, 0, Words{}},
      {"no wait, parity wrong", 3, 0, 0, schedule_error("SENDPICP instruction alignment")},
      {"one full word turned into two", 0, 524288, 0, Words{0x40A7FFFE, 0x40A00000}},
      {"two words already even", 0, 524289, 0, Words{0x40A7FFFF, 0x40A00000}},
      {"two words made three", 1, 524289, 0, Words{0x40A7FFFE, 0x40A00000, 0x40A00000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Words words = sink_of_length(c.length);
    // Starting at 100 keeps the absolute target apart from the distance, so a mix-up of the two
    // would show.
    std::uint32_t clock = 100;
    const auto result = append_plain_delay_aligned(words, clock, 100 + c.distance, c.parity);
    if (!c.want) {
      EXPECT_EQ(result, std::unexpected(c.want.error()));
      EXPECT_EQ(words.size(), c.length);
      continue;
    }
    ASSERT_EQ(result, Result<void>{});
    EXPECT_EQ(appended(words, c.length), *c.want);
    EXPECT_EQ(clock, 100 + c.distance);
    EXPECT_EQ(words.size() % 2, c.parity);
  }
  // The empty sink already has parity 0, so the error can come only from the target 9 lying behind
  // the clock 10.
  Words words;
  std::uint32_t clock = 10;
  EXPECT_EQ(append_plain_delay_aligned(words, clock, 9, 0), schedule_error("plan delay order"));
}

// One call of the record callback.
using Recorded = std::tuple<std::size_t, std::size_t, std::uint32_t, std::optional<std::uint32_t>>;

// What one run leaves behind: the words after the filler, the clock the emitter stopped at, the
// record calls in order, and the result.
struct Emission {
  Words words;
  std::uint32_t clock = 0;
  std::vector<Recorded> records;
  Result<void> result;
};

// Runs the emitter on `length` filler words from the given starting clock; the callback stores its
// calls in `e` while the run is under way. `horizon` is the cycle that the emitter pads to after
// the last event.
Emission emit_events(const std::vector<ReceiveEvent>& events, std::uint32_t horizon, bool align,
                     std::size_t length = 0, std::uint32_t clock = 0) {
  Emission e;
  e.words = sink_of_length(length);
  e.clock = clock;
  e.result = append_receive_events_record(
      e.words, e.clock, events, horizon, align,
      [&](std::size_t consumed, std::size_t words, std::uint32_t cycles, std::optional<std::uint32_t> lookahead) {
        e.records.emplace_back(consumed, words, cycles, lookahead);
      });
  e.words = appended(e.words, length);
  return e;
}

// 600000 cycles are one full word of 524288 and a rest of 75712, encoded as 0x127BF. The closing
// padding makes no record call, as no event is consumed.
TEST(ReceiveEventEmission, WithoutEventsOnlyPadsToTheHorizon) {
  const Emission e = emit_events({}, 600000, true);
  ASSERT_EQ(e.result, Result<void>{});
  EXPECT_EQ(e.words, (Words{0x40A7FFFF, 0x40A127BF}));
  EXPECT_EQ(e.clock, 600000u);
  EXPECT_TRUE(e.records.empty());
}

// A timed control is stretched so that its last cycle falls on the event. For XPIC the delay field
// starts at bit 14 and reaches 4096 cycles: 5000 leaves 904 for a plain delay, encoded as 0x387.
// For PIC it starts at bit 19 and reaches 128: 100 cycles put 99 there, which gives 0x63180100.
TEST(ReceiveEventEmission, SingleControlsEndOnTheirCycle) {
  const struct {
    const char* what;
    ReceiveEvent event;
    Words want;
  } cases[] = {
      {"XPIC 5000 cycles on: bridged, then stretched to 4096", {5000, kSource5, Kind::OrdinarySource},
       Words{0x40A00387, 0x67FFC005}},
      {"XPIC exactly 4096 cycles on", {4096, kSource5, Kind::OrdinarySource}, Words{0x67FFC005}},
      {"PIC 100 cycles on: one word", {100, kPointer0x100, Kind::Pointer}, Words{0x63180100}},
      {"PIC 129 cycles on: one plain cycle first", {129, kPointer0x100, Kind::Pointer}, Words{0x40A00000, 0x63F80100}},
      {"PIC one cycle on", {1, kPointer0x100, Kind::Pointer}, Words{0x60000100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With the horizon on the event's own cycle no closing padding follows, so the words are the
    // event's alone.
    const Emission e = emit_events({c.event}, c.event.cycles, true);
    ASSERT_EQ(e.result, Result<void>{});
    EXPECT_EQ(e.words, c.want);
    EXPECT_EQ(e.clock, c.event.cycles);
    EXPECT_EQ(e.records, (std::vector<Recorded>{{1, c.want.size(), c.event.cycles, std::nullopt}}));
  }
}

TEST(ReceiveEventEmission, PairBecomesASendpicpBoundedByTheNextIssue) {
  // Pointer and source at 10; the teardown at 211 issues at 210, 201 cycles
  // after the pair issues at 9, so the pair sends its largest 64 words.
  const std::vector<ReceiveEvent> events = {
      {10, kPointer0x100, Kind::Pointer}, {10, kSource5, Kind::OrdinarySource}, {211, kNeutral, Kind::OrdinaryNeutral}};
  // Nine plain cycles lead to the issue at 9, and 64 words bring the clock to 73. The teardown
  // covers the remaining 138 cycles to 211 by itself (137 in its delay field), and 89 plain cycles
  // reach 300. In the data word, source 5 sits at bit 18 above the pointer address.
  const Emission plain = emit_events(events, 300, false);
  ASSERT_EQ(plain.result, Result<void>{});
  EXPECT_EQ(plain.words, (Words{0x40A00008, 0xF7E00000, 0x00140100, 0x64224640, 0x40A00058}));
  EXPECT_EQ(plain.clock, 300u);
  // Each record holds the events consumed so far, the word count, the clock, and for a pair the
  // next issue that bounded it, here 210. The single control has no such bound.
  EXPECT_EQ(plain.records, (std::vector<Recorded>{{2, 3, 73, 210}, {3, 4, 211, std::nullopt}}));

  // Aligned, the padding takes two words so that the pair starts at index 2.
  const Emission aligned = emit_events(events, 300, true);
  ASSERT_EQ(aligned.result, Result<void>{});
  EXPECT_EQ(aligned.words, (Words{0x40A00007, 0x40A00000, 0xF7E00000, 0x00140100, 0x64224640, 0x40A00058}));
  // The extra padding word raises both word counts by one, while the cycles and the bound stay as
  // they were.
  EXPECT_EQ(aligned.records, (std::vector<Recorded>{{2, 4, 73, 210}, {3, 5, 211, std::nullopt}}));

  // A pair near the horizon sends only up to it.
  const Emission last = emit_events({events[0], events[1]}, 20, false);
  ASSERT_EQ(last.result, Result<void>{});
  EXPECT_EQ(last.words, (Words{0x40A00008, 0xF1400000, 0x00140100}));
  // From the issue at 9 to the horizon 20 there are 11 cycles, hence 11 words and a count field of
  // 10. With no event to follow, the horizon itself is the recorded bound.
  EXPECT_EQ(last.records, (std::vector<Recorded>{{2, 3, 20, 20}}));
}

TEST(ReceiveEventEmission, BaseWriteIssuesThirteenCyclesAhead) {
  // The write for cycle 20 issues at 7, after seven plain cycles, and its own 13 cycles end at 20.
  // The neutral control then stretches over the ten cycles to 30. The write lands at index 1
  // although alignment is on: parity is kept for pairs, not for base writes.
  const Emission e = emit_events({{20, kBaseWrite, Kind::OutgoingBase}, {30, kNeutral, Kind::OrdinaryNeutral}}, 30,
                                 true);
  ASSERT_EQ(e.result, Result<void>{});
  EXPECT_EQ(e.words, (Words{0x40A00006, kBaseWrite, 0x64024640}));
  EXPECT_EQ(e.records, (std::vector<Recorded>{{1, 2, 20, std::nullopt}, {2, 3, 30, std::nullopt}}));
}

TEST(ReceiveEventEmission, SameWordsInEitherSink) {
  const std::vector<ReceiveEvent> events = {{20, kBaseWrite, Kind::OutgoingBase},
                                            {40, kPointer0x100, Kind::Pointer},
                                            {40, kSource5, Kind::OrdinarySource},
                                            {6000, kNeutral, Kind::OrdinaryNeutral}};
  // Both sinks start with one word, so the parity padding before the pair has to count what is
  // already there. The gap before cycle 6000 exceeds the reach of an XPIC control and the one
  // before 700000 that of a plain delay, so split waits are compared too.
  Words vector_sink{1};
  Chunked<std::uint32_t> chunked_sink;
  chunked_sink.push(1);
  std::uint32_t vector_clock = 0;
  std::uint32_t chunked_clock = 0;
  ASSERT_EQ(append_receive_events(vector_sink, vector_clock, events, 700000, true), Result<void>{});
  ASSERT_EQ(append_receive_events(chunked_sink, chunked_clock, events, 700000, true), Result<void>{});
  EXPECT_EQ(chunked_sink.to_vec(), vector_sink);
  EXPECT_EQ(chunked_clock, vector_clock);
  EXPECT_EQ(vector_clock, 700000u);
}

// Event lists that break the emitter's preconditions or its limits: each
// ends with its own error, and the caller drops the attempt.
TEST(ReceiveEventEmission, BrokenListsFailWithTheirError) {
  const ReceiveEvent pointer10{10, kPointer0x100, Kind::Pointer};
  const ReceiveEvent source10{10, kSource5, Kind::OrdinarySource};
  // An event pair at cycle 10 issues at 9 and a base write 13 cycles before its own. So a write at
  // 21 issues at 8, before the pair, and one at 22 issues at 9, leaving the pair no cycle to send
  // in. A third event on the cycle is refused because a SENDPICP carries two controls.
  const struct {
    const char* what;
    std::vector<ReceiveEvent> events;
    std::uint32_t clock, horizon;
    ExchangeError want;
  } cases[] = {
      {"base write sharing its cycle",
       {{20, kBaseWrite, Kind::OutgoingBase}, {20, kPointer0x100, Kind::Pointer}},
       0, 30, ExchangeError::schedule("base write overlaps receive control")},
      {"base write before cycle 13", {{12, kBaseWrite, Kind::OutgoingBase}}, 0, 30,
       ExchangeError::schedule("plan delay order")},
      {"base write issuing before the clock", {{20, kBaseWrite, Kind::OutgoingBase}}, 8, 30,
       ExchangeError::schedule("plan delay order")},
      {"pair at cycle 0", {{0, kPointer0x100, Kind::Pointer}, {0, kSource5, Kind::OrdinarySource}}, 0, 30,
       ExchangeError::schedule("receive control at phase entry")},
      {"pair issuing before the clock", {pointer10, source10}, 10, 30, ExchangeError::schedule("plan delay order")},
      {"next issue before the pair", {pointer10, source10, {21, kBaseWrite, Kind::OutgoingBase}}, 0, 30,
       ExchangeError::schedule("receive control order")},
      {"next issue at the pair", {pointer10, source10, {22, kBaseWrite, Kind::OutgoingBase}}, 0, 30,
       ExchangeError::schedule("empty SENDPICP interval")},
      {"pair of two pointers", {pointer10, pointer10}, 0, 30, ExchangeError::schedule("SENDPICP XPIC control")},
      {"three events on one cycle", {pointer10, source10, source10}, 0, 30,
       ExchangeError::schedule("SENDPICP operand")},
      {"single event before the clock", {{50, kNeutral, Kind::OrdinaryNeutral}}, 60, 90,
       ExchangeError::schedule("receive event order")},
      {"events out of order", {{50, kNeutral, Kind::OrdinaryNeutral}, {40, kSource5, Kind::OrdinarySource}}, 0, 90,
       ExchangeError::schedule("receive event order")},
      {"single event at the clock", {{60, kNeutral, Kind::OrdinaryNeutral}}, 60, 90,
       ExchangeError::schedule("receive control issue interval")},
      {"single event that is no timed control", {{60, 0x40A00000, Kind::OrdinaryNeutral}}, 0, 90,
       ExchangeError::schedule("receive timed event")},
      {"horizon before the last event", {{60, kNeutral, Kind::OrdinaryNeutral}}, 0, 59,
       ExchangeError::schedule("plan delay order")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Alignment must not change which error is reported, so each list runs both ways from its own
    // starting clock.
    for (const bool align : {false, true}) {
      SCOPED_TRACE(align ? "aligned" : "unaligned");
      const Emission e = emit_events(c.events, c.horizon, align, 0, c.clock);
      EXPECT_EQ(e.result, std::unexpected(c.want));
    }
  }
}

}  // namespace
}  // namespace vexil_exchange
