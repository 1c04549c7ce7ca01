// The incremental schedule encoder: empty timelines, where encoding resumes
// from a prefix and where it must not, and a randomized property over tile
// schedules built by the append operations: after every append the
// incremental encoding equals the encoding from scratch and validates.
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/printers.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "detail/schedule_encoder.hpp"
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

using Words = std::vector<std::uint32_t>;

// A sender row whose one SEND moves 64 words.
const Row kSenderRow{kSyncWord, 0x7FE00001, kReturnWord};

// The cycle passed in is the one on which the control takes effect. The encoder issues a control
// one cycle earlier, so a control at 30 is issued at 29; the expected checkpoints and errors below
// depend on that.
ReceiveEvent pointer_at(std::uint32_t cycles) { return {cycles, delay_pic(0, 0, 0x14000), ReceiveEventKind::Pointer}; }
ReceiveEvent source_at(std::uint32_t cycles) { return {cycles, delay_xpic(0, 0, 5), ReceiveEventKind::OrdinarySource}; }
ReceiveEvent neutral_at(std::uint32_t cycles) {
  return {cycles, delay_xpic(0, 0, kNeutralSelection), ReceiveEventKind::OrdinaryNeutral};
}
// A base switch is issued 13 cycles before it takes effect, so one at 80 has to be written at 67.
// That early issue, not the effect cycle, limits how far a control before it may run.
ReceiveEvent base_switch_at(std::uint32_t cycles) {
  return {cycles, encode_put_special_m(kOutgoingBaseSpecial, 15).value(), ReceiveEventKind::OutgoingBase};
}

// Each row lasts 64 cycles because kSenderRow moves 64 words at one word a cycle. The encoder
// refuses overlapping or unordered rows, so several starts must ascend by at least 64.
Chunked<ScheduledSenderRow> rows_starting_at(std::initializer_list<std::uint32_t> starts) {
  Chunked<ScheduledSenderRow> rows;
  for (const std::uint32_t start : starts) rows.push(ScheduledSenderRow{kSenderRow, start, start + 64});
  return rows;
}

// Keeps the order of the list, also for controls that share a cycle, so callers must list the
// events in timeline order.
Chunked<ReceiveEvent> events_of(std::initializer_list<ReceiveEvent> list) {
  Chunked<ReceiveEvent> events;
  for (const ReceiveEvent& event : list) events.push(event);
  return events;
}

// Builds the reference that resumed encodings are compared with, and the shared encoding that an
// EncodingPrefix holds. A failure is recorded and returned as nullptr, because a gtest ASSERT
// needs a function returning void; tests that keep the result as a prefix check it with ASSERT_NE
// first.
std::shared_ptr<const EncodedSchedule> encode_from_scratch(const Chunked<ScheduledSenderRow>& senders,
                                                           const Chunked<ReceiveEvent>& events,
                                                           std::uint32_t horizon) {
  auto encoding = build_scheduled_program(senders, events, horizon, std::nullopt);
  // The streamed message is evaluated only when the expectation fails, so error() is not read from
  // an encoding that holds a value.
  EXPECT_TRUE(encoding.has_value()) << ::testing::PrintToString(encoding.error());
  if (!encoding) return nullptr;
  return std::make_shared<const EncodedSchedule>(std::move(*encoding));
}

// A delay word holds its cycles minus one in the low 19 bits, so 0x40A7FFFF waits 0x7FFFF + 1 =
// 524288 cycles, the longest single delay. A horizon of 524289 needs a second word with zero in
// that field for the one cycle left, and a horizon of 0 needs no delay at all.
TEST(ScheduleEncoder, AnEmptyTimelineIsDelaysAndTheReturn) {
  const struct {
    const char* what;
    std::uint32_t horizon;
    Words want;
  } cases[] = {
      {"horizon 0", 0, {kReturnWord}},
      {"one full delay", 524288, {0x40A7FFFF, kReturnWord}},
      {"one cycle more", 524289, {0x40A7FFFF, 0x40A00000, kReturnWord}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto encoding = build_scheduled_program({}, {}, c.horizon, std::nullopt);
    ASSERT_TRUE(encoding.has_value()) << ::testing::PrintToString(encoding.error());
    EXPECT_EQ(encoding->words(), c.want);
    // Without controls or rows there is no position to resume from later, so no checkpoint is
    // recorded.
    EXPECT_TRUE(encoding->checkpoints().empty());
    EXPECT_EQ(encoding->resumed_words(), 0u);
  }
}

// No sender rows are involved, so the errors come from the controls alone. A cycle can carry at
// most a pair of controls, the horizon may not lie before the last control, and a control at cycle
// 0 would have to be issued before the phase begins.
TEST(ScheduleEncoder, ReportsTheEmittersErrorsAndInvalidChangedEvents) {
  const struct {
    const char* what;
    Chunked<ReceiveEvent> events;
    std::uint32_t horizon;
    ExchangeError want;
  } cases[] = {
      {"three controls on one cycle", events_of({pointer_at(30), source_at(30), neutral_at(30)}), 200,
       ExchangeError::schedule("incompatible simultaneous receive controls")},
      {"horizon before the last control", events_of({pointer_at(100)}), 50,
       ExchangeError::schedule("plan delay order")},
      {"a control pair at phase entry", events_of({pointer_at(0), source_at(0)}), 50,
       ExchangeError::schedule("receive control at phase entry")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(build_scheduled_program({}, c.events, c.horizon, std::nullopt).error(), c.want);
  }
}

TEST(ScheduleEncoder, RefusesSenderRowsOutOfShape) {
  // Takes start and end freely instead of deriving the end from the 64 words of kSenderRow, which
  // is what lets the cases describe empty, reversed and overlapping rows.
  const auto rows = [](std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> spans) {
    Chunked<ScheduledSenderRow> senders;
    for (const auto& [start, end] : spans) senders.push(ScheduledSenderRow{kSenderRow, start, end});
    return senders;
  };
  // A row must end after it starts, and may not start before the previous row ends: 163 is one
  // cycle short of 164. Rows out of order give the same overlap error, since 100 also lies before
  // the previous end at 364.
  const struct {
    const char* what;
    Chunked<ScheduledSenderRow> senders;
    ExchangeError want;
  } cases[] = {
      {"a row without a payload", rows({{100, 100}}), ExchangeError::schedule("sender payload")},
      {"a row ending before it starts", rows({{100, 99}}), ExchangeError::schedule("sender payload")},
      {"a row starting inside the previous one", rows({{100, 164}, {163, 227}}),
       ExchangeError::schedule("overlapping outgoing messages")},
      {"rows out of timeline order", rows({{300, 364}, {100, 164}}),
       ExchangeError::schedule("overlapping outgoing messages")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The horizon of 400 lies beyond the end of every row in the table, so it cannot be the cause
    // of the error.
    const auto encoding = build_scheduled_program(c.senders, {}, 400, std::nullopt);
    ASSERT_FALSE(encoding.has_value());
    EXPECT_EQ(encoding.error(), c.want);
  }
}

TEST(ScheduleEncoder, APrefixWithoutAnEncodingStartsFromScratch) {
  const Chunked<ScheduledSenderRow> senders = rows_starting_at({100});
  const Chunked<ReceiveEvent> events = events_of({pointer_at(30)});
  const auto scratch = encode_from_scratch(senders, events, 164);
  ASSERT_NE(scratch, nullptr);
  // The prefix claims one unchanged row and one unchanged event but holds no encoding. The counts
  // alone must not make the encoder skip anything.
  const auto resumed = build_scheduled_program(senders, events, 164, EncodingPrefix{nullptr, 1, 1});
  ASSERT_TRUE(resumed.has_value()) << ::testing::PrintToString(resumed.error());
  EXPECT_EQ(resumed->words(), scratch->words());
  EXPECT_EQ(resumed->resumed_words(), 0u);
}

// The old row starts at 1000, long after both controls, so the gap before it holds one checkpoint
// per control, and a third follows the row. When the first row moves, the encoder may keep only
// the controls that still come before it.
TEST(ScheduleEncoder, ResumesInsideTheReceiveGapBeforeAChangedFirstRow) {
  const Chunked<ReceiveEvent> events = events_of({source_at(100), pointer_at(200)});
  const auto previous = encode_from_scratch(rows_starting_at({1000}), events, 1064);
  ASSERT_NE(previous, nullptr);
  ASSERT_EQ(previous->checkpoints().len(), 3u);
  const Checkpoint after_pointer = previous->checkpoints()[1];
  // The checkpoint after the pointer has encoded no rows and two events and stands at cycle 200. A
  // single control has no lookahead, as its words do not depend on what follows. The word count is
  // compared with itself because the test does not fix it.
  EXPECT_EQ(after_pointer, (Checkpoint{0, 2, after_pointer.words, 200, std::nullopt}));

  // With the row at 900 both controls stay ahead of it and the second checkpoint is used. At 150
  // only the control at 100 is still ahead, so the first one is used. At 50 the row covers cycles
  // 50 to 114, the control at 100 falls into its payload, and nothing can be kept.
  const struct {
    const char* what;
    std::uint32_t new_start;
    std::size_t resumed;
  } cases[] = {
      {"row moved earlier, still after both controls", 900, after_pointer.words},
      {"row moved between the controls", 150, previous->checkpoints()[0].words},
      {"row moved before both controls", 50, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Chunked<ScheduledSenderRow> senders = rows_starting_at({c.new_start});
    // The horizon has to cover both the row and the last control. A row at 50 ends at 114, before
    // the pointer at 200, so 200 is taken there.
    const std::uint32_t horizon = std::max(c.new_start + 64, 200u);
    const auto resumed = build_scheduled_program(senders, events, horizon, EncodingPrefix{previous, 0, 2});
    ASSERT_TRUE(resumed.has_value()) << ::testing::PrintToString(resumed.error());
    EXPECT_EQ(resumed->resumed_words(), c.resumed);
    EXPECT_TRUE(resumed->same_words(*encode_from_scratch(senders, events, horizon)));
    EXPECT_EQ(previous->words(), encode_from_scratch(rows_starting_at({1000}), events, 1064)->words())
        << "the prefix is never changed";
  }
}

TEST(ScheduleEncoder, ReusesAControlPairOnlyWhenTheNextIssueStartIsUnchanged) {
  // A single control at 50, then a pointer and source pair at 100 whose
  // SENDPICP runs to the next issue start (capped at 64 words).
  const Chunked<ReceiveEvent> old_events = events_of({source_at(50), pointer_at(100), source_at(100)});
  const auto previous = encode_from_scratch({}, old_events, 1000);
  ASSERT_NE(previous, nullptr);
  ASSERT_EQ(previous->checkpoints().len(), 2u);
  const Checkpoint single = previous->checkpoints()[0];
  const Checkpoint pair = previous->checkpoints()[1];
  // Nothing follows the pair, so the next issue start it was encoded against is the horizon
  // itself.
  ASSERT_EQ(pair.lookahead, std::optional<std::uint32_t>(1000));

  // The pair is issued at 99 and sends at most 64 words, up to 163. A control at 130 is issued at
  // 129 and cuts it to 30 words. The control at 400 and the later horizon would leave the pair's
  // words as they are, but the recorded boundary of 1000 no longer holds, so the encoder still
  // falls back to the checkpoint before the pair.
  const struct {
    const char* what;
    Chunked<ReceiveEvent> events;
    std::uint32_t horizon;
    std::size_t resumed;
  } cases[] = {
      {"a control after the pair's reach, horizon unchanged", events_of({source_at(50), pointer_at(100),
                                                                        source_at(100), neutral_at(400)}),
       1000, single.words},
      {"a control inside the pair's reach", events_of({source_at(50), pointer_at(100), source_at(100),
                                                       neutral_at(130)}),
       1000, single.words},
      {"only the horizon moves on", old_events, 1200, single.words},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All three old events are unchanged in every case, so the counts in the prefix would allow
    // the pair's checkpoint; only its lookahead rules it out.
    const auto resumed = build_scheduled_program({}, c.events, c.horizon, EncodingPrefix{previous, 0, 3});
    ASSERT_TRUE(resumed.has_value()) << ::testing::PrintToString(resumed.error());
    EXPECT_EQ(resumed->resumed_words(), c.resumed);
    EXPECT_TRUE(resumed->same_words(*encode_from_scratch({}, c.events, c.horizon)));
  }
}

TEST(ScheduleEncoder, ABaseSwitchOnTheNextRowsStartBoundsAControlPair) {
  // The pair at 10 issues at 9; with nothing after it up to the horizon 80
  // its SENDPICP takes 64 words. A base switch taking effect at 80 with a row
  // starting there makes the write issue at 67, so the pair must end there:
  // the pair's checkpoint cannot be reused although the boundary it recorded
  // (80) is the new row's start.
  const Chunked<ReceiveEvent> old_events = events_of({pointer_at(10), source_at(10)});
  const auto previous = encode_from_scratch({}, old_events, 80);
  ASSERT_NE(previous, nullptr);
  ASSERT_EQ(previous->checkpoints().len(), 1u);
  ASSERT_EQ(previous->checkpoints()[0].lookahead, std::optional<std::uint32_t>(80));

  const Chunked<ReceiveEvent> events = events_of({pointer_at(10), source_at(10), base_switch_at(80)});
  const Chunked<ScheduledSenderRow> senders = rows_starting_at({80});
  // With the write issued at 67, the pair issued at 9 may send only 58 words instead of 64.
  // Reusing the old words would run past the issue cycle of the write.
  EXPECT_FALSE(previous->checkpoints()[0].reusable(senders, events, 144));
  const auto resumed = build_scheduled_program(senders, events, 144, EncodingPrefix{previous, 0, 2});
  ASSERT_TRUE(resumed.has_value()) << ::testing::PrintToString(resumed.error());
  // The pair's checkpoint is the only one, so once it is refused the encoding starts from the
  // first word.
  EXPECT_EQ(resumed->resumed_words(), 0u);
  EXPECT_TRUE(resumed->same_words(*encode_from_scratch(senders, events, 144)));
}

// Property: tile schedules grown by random receives and sends, each at its
// earliest offset from a random requested offset, encode after every append
// exactly as they do from scratch, and the program validates against them.
class RandomTile {
 public:
  // The generator and the topology are held by reference and must outlive the object. Drawing the
  // tile advances the generator, which the caller shares between all cases.
  RandomTile(SplitMix64& rng, const Topology& topology)
      : rng_(rng), topology_(topology), tile_(static_cast<std::uint16_t>(rng.below(topology.tile_count()))) {}

  const TileProgramSchedule& schedule() const { return schedule_; }

  // Appends one random transfer of the tile. Like the phase builder, a
  // placement whose SENDPICP pair cannot reach an even word index is retried
  // one cycle later.
  void append_random_transfer() {
    const auto words = static_cast<std::uint32_t>(rng_.between(1, 300));
    const std::uint16_t other = other_tile();
    const std::uint16_t others[] = {other};
    // The requested offset may fall inside the existing timeline or up to 299 cycles past it, so
    // appends fill gaps as well as extend the end.
    const auto requested = static_cast<std::uint32_t>(rng_.below(schedule_.event_cycles() + 300));
    if (rng_.chance(1, 2)) {
      const auto plan = topology_.multicast(tile_, others, words, 0);
      ASSERT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
      const auto timing = scheduled_sender_timing(plan->sender, 0);
      ASSERT_TRUE(timing.has_value()) << ::testing::PrintToString(timing);
      // The callback places the transfer in the schedule it is handed, not in schedule_, and
      // returns the offset it used, which place needs to choose the next attempt.
      place(
          [&](TileProgramSchedule& schedule, std::uint32_t from) -> Result<std::uint32_t> {
            const auto offset = earliest_sender_offset(schedule, *timing, from);
            if (!offset) return offset;
            const auto appended = append_sender_at(schedule, plan->sender, *timing, *offset);
            if (!appended) return std::unexpected(appended.error());
            return offset;
          },
          requested);
      return;
    }
    // A third of the receives are paired, to the tile and its partner.
    const auto partner = topology_.paired_logical(tile_);
    // A pair is ruled out when the tile has no partner or when the partner is the sender, which
    // would then receive its own message.
    const bool paired = partner.has_value() && other != *partner && rng_.chance(1, 3);
    const std::uint16_t alone[] = {tile_};
    // The fallback to tile_ only keeps the array well formed; the array is used only when there is
    // a partner.
    const std::uint16_t pair[] = {tile_, partner.value_or(tile_)};
    const auto plan =
        paired ? topology_.paired_multicast(other, pair, words) : topology_.multicast(other, alone, words, 0);
    // Some pairs cannot be planned from some senders (their controls coincide).
    if (paired && !plan) return;
    ASSERT_TRUE(plan.has_value()) << ::testing::PrintToString(plan);
    // The tile is listed first in both destination arrays, so the first receiver row is taken as
    // its own. It is copied because the address is patched into it.
    Row row = plan->receivers[0];
    // Half of the receives after the first carry on at the address where the stream stands, and
    // the others start at a random multiple of 8 from 0x50000. The stream is tested first because
    // next_address cannot be read without one.
    const bool continues = schedule_.receive_stream() && rng_.chance(1, 2);
    const auto address = continues ? *schedule_.receive_stream()->next_address
                                   : static_cast<std::uint32_t>(0x50000 + 8 * rng_.below(4096));
    // A fresh address ends well below this limit, at most 0x57FF8 plus 2400, so only a stream that
    // has been continued many times is turned away here. The step then appends nothing.
    if (address + 8 * words >= 0x100000) return;
    ASSERT_EQ(patch_receiver_address(row, address), Result<void>());
    const auto timing = receive_row_timing(row, 0);
    ASSERT_TRUE(timing.has_value()) << ::testing::PrintToString(timing);
    paired_receives_ += paired ? 1 : 0;
    place(
        [&](TileProgramSchedule& schedule, std::uint32_t from) -> Result<std::uint32_t> {
          const auto offset = earliest_receiver_offset(schedule, *timing, words, from);
          if (!offset) return offset;
          const auto window = append_receiver_at(schedule, *timing, *offset, words);
          if (!window) return std::unexpected(window.error());
          return offset;
        },
        requested);
  }

  std::size_t resumed_encodings() const { return resumed_encodings_; }
  std::size_t paired_receives() const { return paired_receives_; }

 private:
  // Draws again until the tile differs from tile_, so the topology must have at least two tiles.
  std::uint16_t other_tile() {
    for (;;) {
      const auto tile = static_cast<std::uint16_t>(rng_.below(topology_.tile_count()));
      if (tile != tile_) return tile;
    }
  }

  template <class Append>
  void place(Append&& append, std::uint32_t requested) {
    for (;;) {
      // Every attempt works on a copy, so one that fails to encode leaves schedule_ as it was.
      TileProgramSchedule trial = schedule_;
      const auto offset = append(trial, requested);
      ASSERT_TRUE(offset.has_value()) << ::testing::PrintToString(offset.error());
      const auto incremental = encoded(trial);
      // Only this error leads to another attempt. The next request starts one cycle after the
      // offset just tried, so the same placement cannot come back; any other error fails the test
      // below.
      if (!incremental && incremental.error() == ExchangeError::schedule("SENDPICP instruction alignment")) {
        requested = *offset + 1;
        continue;
      }
      ASSERT_TRUE(incremental.has_value()) << ::testing::PrintToString(incremental.error()) << "\n" << trial;
      const auto full =
          build_scheduled_program(trial.senders(), trial.receive_events(), trial.event_cycles(), std::nullopt);
      ASSERT_TRUE(full.has_value()) << ::testing::PrintToString(full.error());
      EXPECT_TRUE((*incremental)->same_words(*full)) << trial;
      // Counts the cycles again from the finished words, which ties the encoding to the schedule's
      // length independently of the comparison with the full encoding.
      EXPECT_EQ(plan_event_cycles((*incremental)->chunked_words()), Result<std::uint32_t>(trial.event_cycles()));
      const auto validated = validate_tile_program(tile_, trial, (*incremental)->words());
      EXPECT_TRUE(validated.has_value()) << ::testing::PrintToString(validated.error()) << "\n" << trial;
      resumed_encodings_ += (*incremental)->resumed_words() > 0 ? 1 : 0;
      schedule_ = trial;
      return;
    }
  }

  SplitMix64& rng_;
  const Topology& topology_;
  std::uint16_t tile_;
  TileProgramSchedule schedule_;
  std::size_t resumed_encodings_ = 0;
  std::size_t paired_receives_ = 0;
};

TEST(ScheduleEncoderProperty, IncrementalEncodingEqualsEncodingFromScratchAfterEveryAppend) {
  constexpr std::uint64_t kSeed = 0x696e6372656d;  // "increm"
  // One generator runs through all cases, so a failing case can be replayed only by running the
  // cases before it as well.
  SplitMix64 rng(kSeed);
  const Topology topology = Topology::m420();
  std::size_t resumed = 0;
  std::size_t paired = 0;
  for (int index = 0; index < 48; ++index) {
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed << ", case " << index);
    RandomTile tile(rng, topology);
    const auto appends = rng.between(2, 40);
    for (std::uint64_t step = 0; step < appends; ++step) {
      SCOPED_TRACE(::testing::Message() << "append " << step);
      tile.append_random_transfer();
      // An ASSERT inside the helpers returns only from the helper, so the test has to stop here
      // itself.
      if (::testing::Test::HasFatalFailure()) return;
    }
    resumed += tile.resumed_encodings();
    paired += tile.paired_receives();
  }
  // The property would also hold if no encoding ever resumed or no receive were paired; these two
  // checks make sure both paths were really taken.
  EXPECT_GT(resumed, 0u) << "some encodings resumed from a prefix";
  EXPECT_GT(paired, 0u) << "some receives were paired";
}

}  // namespace
}  // namespace vexil_exchange
